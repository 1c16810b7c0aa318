#include "eml/text_decode.h"

#include "eml/gmime_init.h"
#include "mail/ascii.h"
#include "mail/iconv_pool.h"
#include "mail/unicode.h"
#include "mail/windows1252.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include <gmime/gmime.h>
#include <iconv.h>

namespace vantix::eml {
namespace {

using mail::AppendUtf8;
using mail::LowerAscii;

// GMime caches the charset names it resolves in tables that g_mime_init sets up; opened before
// that, every resolved name would be lost.
iconv_t OpenThroughGMime(const char* to, const char* from) {
  EnsureGMimeInitialized();
  return g_mime_iconv_open(to, from);
}

// A converter into UTF-8, lent by the thread's pool and returned to it when it goes out of scope.
class Converter : public mail::PooledIconv {
 public:
  explicit Converter(const char* from) : PooledIconv("UTF-8", from, &OpenThroughGMime) {}
};

// The bytes converted; a byte the charset does not define becomes U+FFFD and sets `rejected`.
std::string Iconv(Converter& converter, std::string_view bytes, bool& rejected) {
  rejected = false;
  std::string out;
  std::string chunk(std::min<std::size_t>(bytes.size() * 2 + 64, 64 * 1024), '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* outPtr = chunk.data();
    std::size_t outLeft = chunk.size();
    const std::size_t rc = iconv(converter.get(), &in, &inLeft, &outPtr, &outLeft);
    const int err = errno;
    out.append(chunk.data(), static_cast<std::size_t>(outPtr - chunk.data()));
    if (rc != static_cast<std::size_t>(-1) || err == E2BIG) continue;
    // EILSEQ: a byte the charset does not define; EINVAL: a sequence cut off at the end.
    rejected = true;
    AppendUtf8(out, 0xFFFD);
    if (err == EINVAL) break;
    ++in;
    --inLeft;
  }
  // A null input returns stateful encodings such as ISO-2022-JP to their initial state.
  char* outPtr = chunk.data();
  std::size_t outLeft = chunk.size();
  iconv(converter.get(), nullptr, nullptr, &outPtr, &outLeft);
  out.append(chunk.data(), static_cast<std::size_t>(outPtr - chunk.data()));
  std::erase(out, '\0');
  return out;
}

// The bytes converted, or nothing when the charset does not define one of them (or one is cut
// off at the end).
std::optional<std::string> IconvExact(Converter& converter, std::string_view bytes) {
  std::optional<std::string> out = mail::ConvertExactly(converter, bytes);
  if (out) std::erase(*out, '\0');
  return out;
}

// Whether the converter reads printable ASCII as itself, which header syntax (quotes, angle
// brackets, encoded words) relies on. UTF-16 and UTF-7, for example, do not.
bool KeepsAscii(Converter& converter) {
  std::string ascii = "\t";
  for (char c = 0x20; c < 0x7F; ++c) ascii.push_back(c);
  const std::optional<std::string> read = IconvExact(converter, ascii);
  return read && *read == ascii;
}

// Charsets whose 8-bit bytes the usual header reading (UTF-8 where valid, else windows-1252)
// already reads as meant.
bool UsualHeaderReading(const std::string& name) {
  static constexpr std::string_view kNames[] = {
      "utf-8",   "utf8",         "us-ascii",  "ascii",      "unknown-8bit", "x-unknown",
      "default", "iso-8859-1",   "iso8859-1", "iso_8859-1", "latin1",       "latin-1",
      "l1",      "windows-1252", "cp1252",    "x-cp1252"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Mail labelled with an East Asian national charset is usually written by software that uses the
// vendor superset (NEC and IBM extensions, GBK additions); decoding with the superset keeps those
// characters instead of turning them into replacement marks.
const char* SupersetOf(const std::string& name) {
  if (name == "gb2312" || name == "gbk" || name == "x-gbk" || name == "euc-cn" || name == "cp936") {
    return "GB18030";
  }
  if (name == "shift_jis" || name == "shift-jis" || name == "sjis" || name == "x-sjis" ||
      name == "ms_kanji" || name == "windows-31j") {
    return "CP932";
  }
  if (name == "euc-kr" || name == "ks_c_5601-1987" || name == "ks_c_5601" || name == "ksc5601") {
    return "CP949";
  }
  if (name == "big5") return "BIG5-HKSCS";
  if (name == "tis-620" || name == "iso-8859-11") return "CP874";
  return name.c_str();
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos) {
  std::size_t next = pos;
  const char32_t cp = mail::NextUtf8(text, next);
  // An invalid sequence reads as U+FFFD one byte long; a written U+FFFD takes three.
  return cp == 0xFFFD && next - pos == 1 ? 0 : next - pos;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t pos = mail::PlainAsciiEnd(text, 0); pos < text.size();
       pos = mail::PlainAsciiEnd(text, pos)) {
    const std::size_t length = Utf8SequenceLength(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string Windows1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char c : bytes) {
    if (c != '\0') AppendUtf8(out, mail::Windows1252ToUnicode(static_cast<std::uint8_t>(c)));
  }
  return out;
}

std::string Utf8OrWindows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    // The longest run of valid UTF-8 without NUL goes over in one piece: all of a valid text.
    std::size_t run = pos;
    while ((run = mail::PlainAsciiEnd(bytes, run)) < bytes.size() && bytes[run] != '\0') {
      const std::size_t length = Utf8SequenceLength(bytes, run);
      if (length == 0) break;
      run += length;
    }
    out.append(bytes.data() + pos, run - pos);
    pos = run;
    if (pos == bytes.size()) break;
    if (bytes[pos] != '\0')  // NUL is dropped; a byte that starts no sequence is windows-1252
      AppendUtf8(out, mail::Windows1252ToUnicode(static_cast<std::uint8_t>(bytes[pos])));
    ++pos;
  }
  return out;
}

std::string DecodeToUtf8(std::string_view bytes, std::string_view charset) {
  const std::string name = LowerAscii(charset);
  if (name.empty() || name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii" ||
      name == "unknown-8bit" || name == "x-unknown" || name == "default") {
    return Utf8OrWindows1252(bytes);
  }
  if (name == "iso-8859-1" || name == "iso8859-1" || name == "latin1" || name == "l1" ||
      name == "windows-1252" || name == "cp1252" || name == "x-cp1252") {
    // Mail labelled Latin-1 is often UTF-8 in fact; Latin-1 text almost never forms valid
    // multi-byte UTF-8 sequences by chance, so such text is taken as UTF-8.
    if (IsValidUtf8(bytes)) return Utf8OrWindows1252(bytes);
    return Windows1252ToUtf8(bytes);
  }
  Converter converter(SupersetOf(name));
  if (!converter.ok()) return Utf8OrWindows1252(bytes);
  bool rejected = false;
  std::string text = Iconv(converter, bytes, rejected);
  // UTF-8 text sent under another label (a mail program's default charset, say): where the label
  // does not fit the bytes and they are well-formed UTF-8, they are read as UTF-8.
  // Plain ASCII is left to the label: stateful charsets such as ISO-2022-JP are written in it.
  const bool eightBit = std::any_of(bytes.begin(), bytes.end(),
                                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (rejected && eightBit && IsValidUtf8(bytes)) return Utf8OrWindows1252(bytes);
  return text;
}

}  // namespace vantix::eml

namespace vantix::eml {

namespace {

// Decodes one encoded word's payload (B: base64, Q: the header form of quoted-printable).
std::string DecodeWordPayload(char encoding, std::string_view text) {
  std::string out;
  if (encoding == 'B' || encoding == 'b') {
    Base64Decoder().Feed(text, out);
    return out;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=' && i + 2 < text.size() && mail::HexDigitValue(text[i + 1]) >= 0 &&
               mail::HexDigitValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(mail::HexDigitValue(text[i + 1]) * 16 +
                                      mail::HexDigitValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

struct EncodedWord {
  std::size_t end = 0;  // position after "?="
  std::string charset;
  std::string bytes;
};

// Parses "=?charset?B|Q?text?=" at pos; nothing when the text there is no well-formed encoded word.
std::optional<EncodedWord> ParseEncodedWord(std::string_view s, std::size_t pos) {
  if (s.substr(pos, 2) != "=?") return std::nullopt;
  const std::size_t q1 = s.find('?', pos + 2);
  if (q1 == std::string_view::npos || q1 + 2 >= s.size() || s[q1 + 2] != '?') return std::nullopt;
  const char encoding = s[q1 + 1];
  if (encoding != 'B' && encoding != 'b' && encoding != 'Q' && encoding != 'q') return std::nullopt;
  const std::size_t close = s.find("?=", q1 + 3);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view charset = s.substr(pos + 2, q1 - pos - 2);
  const std::string_view text = s.substr(q1 + 3, close - q1 - 3);
  if (charset.empty() || charset.find_first_of(" \t\r\n") != std::string_view::npos ||
      text.find_first_of(" \t\r\n") != std::string_view::npos)
    return std::nullopt;
  if (const std::size_t star = charset.find('*'); star != std::string_view::npos)
    charset = charset.substr(0, star);  // RFC 2231 language suffix
  return EncodedWord{close + 2, std::string(charset), DecodeWordPayload(encoding, text)};
}

}  // namespace

std::string DecodeEncodedWords(std::string_view raw) {
  std::string unfolded;
  unfolded.reserve(raw.size());
  for (char c : raw)
    if (c != '\r' && c != '\n') unfolded.push_back(c);

  std::string out;
  std::string pendingBytes, pendingCharset, gap;
  bool pending = false;
  auto flush = [&] {
    if (pending) out += DecodeToUtf8(pendingBytes, pendingCharset);
    pending = false;
    pendingBytes.clear();
  };

  const std::string_view s = unfolded;
  std::size_t literalStart = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (auto word = ParseEncodedWord(s, i)) {
      const std::string_view between = s.substr(literalStart, i - literalStart);
      const bool onlySpace = between.find_first_not_of(" \t") == std::string_view::npos;
      // White space between two encoded words is dropped; other text ends the run.
      if (!(pending && onlySpace)) {
        flush();
        out += Utf8OrWindows1252(between);
      }
      if (pending && !mail::EqualsNoCase(pendingCharset, word->charset)) flush();
      if (!pending) {
        pending = true;
        pendingCharset = word->charset;
      }
      pendingBytes += word->bytes;
      i = literalStart = word->end;
    } else {
      ++i;
    }
  }
  flush();
  out += Utf8OrWindows1252(s.substr(literalStart));

  const std::size_t first = out.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const std::size_t last = out.find_last_not_of(" \t");
  return out.substr(first, last - first + 1);
}

void KeepCommonConvertersLoaded() {
  const mail::PooledIconv windows1252("UTF-8", "windows-1252", &OpenThroughGMime);
  const mail::PooledIconv latin1("UTF-8", "iso-8859-1", &OpenThroughGMime);
}

std::optional<std::string> DecodeRawHeaderText(std::string_view raw, std::string_view charset) {
  if (IsValidUtf8(raw)) return std::nullopt;
  std::string_view label = charset;
  while (!label.empty() && (label.front() == ' ' || label.front() == '"')) label.remove_prefix(1);
  while (!label.empty() && (label.back() == ' ' || label.back() == '"')) label.remove_suffix(1);
  const std::string name = LowerAscii(label);
  if (name.empty() || UsualHeaderReading(name)) return std::nullopt;
  Converter converter(SupersetOf(name));
  if (!converter.ok() || !KeepsAscii(converter)) return std::nullopt;

  std::string out;
  out.reserve(raw.size() * 2);
  bool converted = false;
  // Text between encoded words: kept when UTF-8, else read in the charset.
  auto literal = [&](std::string_view text) {
    if (IsValidUtf8(text)) {
      out.append(text);
      return true;
    }
    const std::optional<std::string> read = IconvExact(converter, text);
    if (!read) return false;
    out.append(*read);
    converted = true;
    return true;
  };
  std::size_t literalStart = 0;
  for (std::size_t i = 0; i < raw.size();) {
    if (auto word = ParseEncodedWord(raw, i)) {
      if (!literal(raw.substr(literalStart, i - literalStart))) return std::nullopt;
      out.append(raw.substr(i, word->end - i));
      i = literalStart = word->end;
    } else {
      ++i;
    }
  }
  if (!literal(raw.substr(literalStart))) return std::nullopt;
  if (!converted) return std::nullopt;
  return out;
}

}  // namespace vantix::eml
