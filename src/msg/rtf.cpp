#include "msg/rtf.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "mail/html_tokens.h"
#include "mail/unicode.h"
#include "msg/byte_io.h"

namespace vantix::msg {

using mail::AppendUtf8;
using mail::NextUtf8;

namespace {

constexpr std::uint32_t kMagicCompressed = 0x75465A4C;    // "LZFu"
constexpr std::uint32_t kMagicUncompressed = 0x414C454D;  // "MELA"
constexpr std::size_t kDictSize = 4096;
constexpr std::size_t kMaxMatch = 17;  // 4-bit length field + 2
constexpr std::size_t kHeaderSize = 16;

// The 207 bytes every compressed RTF dictionary starts with.
constexpr std::string_view kPrelude =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern "
    "\\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0"
    "\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
static_assert(kPrelude.size() == 207);

const std::array<std::uint32_t, 256>& CrcTable() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

}  // namespace

std::uint32_t RtfCrc32(std::string_view data, std::uint32_t crc) {
  const auto& table = CrcTable();
  for (char ch : data) crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
  return crc;
}

std::string CompressRtf(std::string_view rtf) {
  // The compressor works on the prelude followed by the input: an absolute position p in this
  // sequence lives at dictionary slot p % 4096, and the decoder's write position for input
  // byte i is 207 + i. A match may start anywhere in the last 4095 positions (the slot at the
  // write position itself would read as the end marker) and may run on into the bytes it
  // produces, as the decoder copies byte by byte.
  if (rtf.size() > 0xFFFFFFFFu - kPrelude.size() - kDictSize)
    throw RtfError("cannot compress the RTF body: it is too large");
  using Pos = std::uint32_t;
  const Pos end = static_cast<Pos>(kPrelude.size() + rtf.size());
  // The sequence is not copied: positions before the input read from a small buffer holding the
  // prelude and the first input bytes a match starting in the prelude can reach.
  std::array<char, kPrelude.size() + kMaxMatch> start{};
  std::copy(kPrelude.begin(), kPrelude.end(), start.begin());
  std::copy_n(rtf.begin(), std::min(kMaxMatch, rtf.size()), start.begin() + kPrelude.size());
  auto at = [&](Pos p) -> const unsigned char* {
    return reinterpret_cast<const unsigned char*>(
        p < kPrelude.size() ? start.data() + p : rtf.data() + (p - kPrelude.size()));
  };

  // Candidates are found through chains of earlier positions whose first two bytes hash alike;
  // only positions inside the window matter, so the chain links live in a ring of window size
  // and the heads in a small table, both a few kilobytes whatever the input. Among the longest
  // matches the one at the lowest dictionary offset wins, which is the choice a front-to-back
  // scan of the dictionary makes; a match of the greatest length a token holds ends the search
  // at once, as no later candidate can be longer. Chains are cut after kMaxChain steps so long runs
  // of one byte stay linear.
  constexpr int kMaxChain = 512;
  constexpr int kHashBits = 12;
  constexpr Pos kNone = static_cast<Pos>(-1);
  std::array<Pos, std::size_t{1} << kHashBits> head;
  head.fill(kNone);
  std::array<Pos, kDictSize> prev;  // prev[p % 4096]: the previous position in p's chain
  auto hashAt = [&](Pos p) {
    const unsigned char* b = at(p);
    const std::uint32_t key = (std::uint32_t{b[0]} << 8) | b[1];
    return (key * 0x9E3779B1u) >> (32 - kHashBits);
  };
  auto insert = [&](Pos p) {
    if (p + 2 > end) return;
    const auto h = hashAt(p);
    prev[p % kDictSize] = head[h];
    head[h] = p;
  };
  for (Pos p = 0; p < kPrelude.size(); ++p) insert(p);

  // The header is written last, over its 16 placeholder bytes.
  std::string out(kHeaderSize, '\0');
  // RTF is text and shrinks; room for half of it, grown only for input that compresses badly,
  // keeps a large body from holding a second copy of its size.
  out.reserve(kHeaderSize + rtf.size() / 2 + 64);
  std::size_t controlAt = 0;
  int tokens = 8;  // forces a new control byte before the first token
  std::uint8_t control = 0;
  auto beginToken = [&] {
    if (tokens == 8) {
      if (controlAt) out[controlAt] = static_cast<char>(control);
      controlAt = out.size();
      out.push_back('\0');
      control = 0;
      tokens = 0;
    }
  };

  Pos pos = static_cast<Pos>(kPrelude.size());
  while (pos < end) {
    const Pos maxLen = std::min<Pos>(kMaxMatch, end - pos);
    Pos bestLen = 0;
    Pos bestPos = 0;
    if (maxLen >= 2) {
      const unsigned char* here = at(pos);
      int steps = 0;
      for (Pos cand = head[hashAt(pos)];
           cand != kNone && pos - cand < kDictSize && steps < kMaxChain;
           cand = prev[cand % kDictSize], ++steps) {
        const unsigned char* there = at(cand);
        if (there[0] != here[0] || there[1] != here[1]) continue;  // another key, same hash
        Pos len = 2;
        while (len < maxLen && there[len] == here[len]) ++len;
        if (len > bestLen || (len == bestLen && cand % kDictSize < bestPos % kDictSize)) {
          bestLen = len;
          bestPos = cand;
        }
        if (bestLen == maxLen) break;
      }
    }
    beginToken();
    if (bestLen >= 2) {
      control |= static_cast<std::uint8_t>(1u << tokens);
      const auto ref = static_cast<std::uint16_t>(((bestPos % kDictSize) << 4) | (bestLen - 2));
      out.push_back(static_cast<char>(ref >> 8));
      out.push_back(static_cast<char>(ref & 0xFF));
      for (Pos k = 0; k < bestLen; ++k) insert(pos + k);
      pos += bestLen;
    } else {
      out.push_back(static_cast<char>(*at(pos)));
      insert(pos);
      ++pos;
    }
    ++tokens;
  }
  // End marker: a reference whose offset is the current write position.
  beginToken();
  control |= static_cast<std::uint8_t>(1u << tokens);
  const auto marker = static_cast<std::uint16_t>((pos % kDictSize) << 4);
  out.push_back(static_cast<char>(marker >> 8));
  out.push_back(static_cast<char>(marker & 0xFF));
  out[controlAt] = static_cast<char>(control);

  const std::string_view body = std::string_view(out).substr(kHeaderSize);
  ByteWriter header;
  header.U32(static_cast<std::uint32_t>(body.size() + 12));
  header.U32(static_cast<std::uint32_t>(rtf.size()));
  header.U32(kMagicCompressed);
  header.U32(RtfCrc32(body));
  if (!header.ok() || body.size() > 0xFFFFFFFFu - 12)
    throw RtfError("cannot compress the RTF body");
  std::copy_n(header.data().begin(), kHeaderSize, out.begin());
  return out;
}

std::string DecompressRtf(std::string_view compressed) {
  ByteReader header(compressed);
  const std::uint32_t compSize = header.U32();
  const std::uint32_t rawSize = header.U32();
  const std::uint32_t magic = header.U32();
  const std::uint32_t crc = header.U32();
  if (!header.ok()) throw RtfError("compressed RTF: header is truncated");
  if (compSize < 12 || compSize - 12 > compressed.size() - kHeaderSize)
    throw RtfError("compressed RTF: size field exceeds the data");
  const std::string_view contents = compressed.substr(kHeaderSize, compSize - 12);
  if (magic == kMagicUncompressed) {
    if (rawSize > contents.size()) throw RtfError("compressed RTF: raw size exceeds the data");
    return std::string(contents.substr(0, rawSize));
  }
  if (magic != kMagicCompressed) throw RtfError("compressed RTF: unknown compression type");
  if (RtfCrc32(contents) != crc) throw RtfError("compressed RTF: CRC mismatch");

  std::array<char, kDictSize> dict{};
  std::copy(kPrelude.begin(), kPrelude.end(), dict.begin());
  std::size_t writePos = kPrelude.size();
  std::string out;
  out.reserve(std::min<std::size_t>(rawSize, contents.size() * 8 + 16));
  ByteReader in(contents);
  while (in.remaining() > 0) {
    const std::uint8_t control = in.U8();
    for (int bit = 0; bit < 8 && in.remaining() > 0; ++bit) {
      if (control & (1u << bit)) {
        const std::uint16_t ref = in.U16BE();
        if (!in.ok()) throw RtfError("compressed RTF: truncated reference");
        const std::size_t offset = ref >> 4;
        const std::size_t length = (ref & 0x0F) + 2;
        if (offset == writePos % kDictSize) {
          if (out.size() != rawSize) throw RtfError("compressed RTF: raw size mismatch");
          return out;
        }
        for (std::size_t k = 0; k < length; ++k) {
          const char c = dict[(offset + k) % kDictSize];
          dict[writePos % kDictSize] = c;
          ++writePos;
          out.push_back(c);
        }
      } else {
        const char c = static_cast<char>(in.U8());
        dict[writePos % kDictSize] = c;
        ++writePos;
        out.push_back(c);
      }
      if (out.size() > rawSize) throw RtfError("compressed RTF: data exceeds the raw size");
    }
  }
  throw RtfError("compressed RTF: end marker missing");
}

namespace {

// Appends text as RTF: escapes the specials, writes non-ASCII as \uN with a '?' fallback.
void AppendRtfText(std::string& out, std::string_view utf8, bool keepLineBreaks) {
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = NextUtf8(utf8, i);
    switch (cp) {
      case '\\':
        out += "\\\\";
        continue;
      case '{':
        out += "\\{";
        continue;
      case '}':
        out += "\\}";
        continue;
      case '\r':
        continue;
      case '\n':
        out += keepLineBreaks ? "\\par\r\n" : " ";
        continue;
      case '\t':
        out += "\\tab ";
        continue;
      default:
        break;
    }
    if (cp >= 0x20 && cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    if (cp < 0x20) continue;
    auto unit = [&](std::uint32_t u) {
      char digits[8];
      const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(u));
      const auto written = std::to_chars(digits, digits + sizeof digits, value);
      out += "\\u";
      out.append(digits, written.ptr);
      out.push_back('?');
    };
    if (cp >= 0x10000) {
      const std::uint32_t v = cp - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(cp);
    }
  }
}

constexpr std::string_view kRtfFonts =
    "\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\fmodern\\fcharset0 Courier New;}}";

bool IsBlockTag(std::string_view name) {
  static constexpr std::string_view kBlocks[] = {
      "p",  "div", "br", "tr", "li",    "h1",         "h2",  "h3",      "h4", "h5",
      "h6", "ul",  "ol", "hr", "table", "blockquote", "pre", "address", "dt", "dd"};
  return std::find(std::begin(kBlocks), std::end(kBlocks), name) != std::end(kBlocks);
}

void AppendHtmlTagGroup(std::string& out, std::string_view raw) {
  out += "{\\*\\htmltag64 ";
  AppendRtfText(out, raw, true);
  out += "}";
}

}  // namespace

std::string RtfFromText(std::string_view text) {
  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\fromtext ";
  out += kRtfFonts;
  out += "\r\n\\uc1\\pard\\plain\\f0\\fs20 ";
  AppendRtfText(out, text, true);
  out += "\\par\r\n}";
  return out;
}

std::string RtfFromHtmlAndText(std::string_view html, std::string_view text) {
  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 ";
  out += kRtfFonts;
  out += "\r\n\\uc1\\pard\\plain\\f0\\fs20 ";
  // The HTML line by line, each line with its line break, as markup only.
  while (!html.empty()) {
    const std::size_t newline = html.find('\n');
    const std::size_t end = newline == std::string_view::npos ? html.size() : newline + 1;
    AppendHtmlTagGroup(out, html.substr(0, end));
    html.remove_prefix(end);
  }
  // The text as only the RTF view shows it.
  out += "\\htmlrtf ";
  AppendRtfText(out, text, true);
  out += "\\htmlrtf0 }";
  return out;
}

std::string RtfFromHtml(std::string_view html) {
  // Each piece of markup is kept verbatim in a {\*\htmltag} group and text between tags is
  // ordinary RTF text, so a reader can restore the HTML; \htmlrtf ... \htmlrtf0 holds what
  // only the RTF view needs (line breaks after block elements, decoded entities).
  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 ";
  out += kRtfFonts;
  out += "\r\n\\uc1\\pard\\plain\\f0\\fs20 ";
  mail::HtmlTokenizer tokens(html);
  while (!tokens.done()) {
    const mail::HtmlToken token = tokens.Next();
    switch (token.kind) {
      case mail::HtmlToken::Kind::Comment:
      case mail::HtmlToken::Kind::Declaration:
        AppendHtmlTagGroup(out, token.raw);
        continue;
      case mail::HtmlToken::Kind::Entity: {
        AppendHtmlTagGroup(out, token.raw);
        std::string decoded;
        AppendUtf8(decoded, token.codePoint == 0xA0 ? U' ' : token.codePoint);
        out += "\\htmlrtf ";
        AppendRtfText(out, decoded, false);
        out += "\\htmlrtf0 ";
        continue;
      }
      case mail::HtmlToken::Kind::Text: {
        // Line breaks in the source stay markup.
        std::string_view text = token.raw;
        while (!text.empty()) {
          const std::size_t newline = text.find('\n');
          AppendRtfText(out, text.substr(0, newline), false);
          if (newline == std::string_view::npos) break;
          out += "{\\*\\htmltag0 \\par }";
          text.remove_prefix(newline + 1);
        }
        continue;
      }
      case mail::HtmlToken::Kind::Tag:
        break;
    }
    AppendHtmlTagGroup(out, token.raw);
    const std::string& name = token.name;
    if (!token.closing && (name == "script" || name == "style" || name == "title")) {
      // Everything up to the end tag is markup for the RTF view.
      const std::string_view content = tokens.SkipRawText(name);
      if (!content.empty()) AppendHtmlTagGroup(out, content);
      continue;
    }
    if (IsBlockTag(name) && (token.closing || name == "br" || name == "hr"))
      out += "\\htmlrtf \\par\r\n\\htmlrtf0 ";
  }
  out += "}";
  return out;
}

}  // namespace vantix::msg
