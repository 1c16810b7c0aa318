/*
 * Converts text between UTF-8, code points and UTF-16LE. Utf8SequenceAt is the strict UTF-8
 * decoder. NextUtf8 builds on it by turning each bad byte into U+FFFD. DecodeUtf8 and Utf16Length,
 * and AppendUtf16Le for non-ASCII bytes, all walk text through NextUtf8, so they agree on how
 * malformed input is counted. ASCII runs take fast paths that test eight bytes per step:
 * PlainAsciiEnd for counting, and an inline scan in AppendUtf16Le for converting. Utf16LeToUtf8
 * encodes through AppendUtf8, which replaces values it cannot encode.
 */
#include "mail/unicode.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace vantix::mail {

// The lead byte fixes the length and its payload bits. 0xC2..0xDF gives 2 bytes, since 0xC0 and
// 0xC1 could only start overlong forms. 0xE0..0xEF gives 3 and 0xF0..0xF4 gives 4, while
// continuation bytes and 0xF5 and above start nothing. Example: C3 A9 gives cp 0x03, then 0x03 <<
// 6 | 0x29 = 0xE9, with length 2.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i, char32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t length = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // Checked before any continuation byte is read, so a sequence cut off by the end of the text
  // returns 0 instead of reading past it.
  if (text.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (byte(i + k) & 0x3F);
  }
  // Rejects the overlong 3- and 4-byte forms that the lead byte alone cannot rule out, values past
  // U+10FFFF and encoded surrogates.
  if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return length;
}

char32_t NextUtf8(std::string_view s, std::size_t& i) {
  char32_t cp = 0;
  const std::size_t length = Utf8SequenceAt(s, i, cp);
  // Moving by one byte rather than the sequence length lets the next call resynchronize on a lead
  // byte that follows a broken sequence.
  if (length == 0) {
    ++i;
    return 0xFFFD;
  }
  i += length;
  return cp;
}

std::size_t PlainAsciiEnd(std::string_view text, std::size_t i) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  // The word test only says that a stopping byte is somewhere in the word, so the byte loop below
  // finds exactly where.
  while (text.size() - i >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // A byte with its high bit set, or a zero byte, ends the run somewhere in this word.
    if (((word | ((word - kOnes) & ~word)) & kHighs) != 0) break;
    i += 8;
  }
  while (i < text.size() && text[i] != '\0' && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

std::vector<char32_t> DecodeUtf8(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  // Each call advances i by at least one byte, so the loop ends; s.size() is enough room because
  // every code point takes at least one byte.
  for (std::size_t i = 0; i < s.size();) out.push_back(NextUtf8(s, i));
  return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {
// Four bytes, the low ones of a word, each moved into a 16-bit lane of its own.
std::uint64_t Spread(std::uint64_t x) {
  // Example: 0x44434241 becomes 0x0000444300004241 after the first step and 0x0044004300420041
  // after the second; stored little-endian, that is 41 00 42 00 43 00 44 00.
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFu;
  return (x | (x << 8)) & 0x00FF00FF00FF00FFu;
}

void PutUnit(std::string& out, char32_t unit) {
  out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back(static_cast<char>((unit >> 8) & 0xFF));
}
}  // namespace

void AppendUtf16Le(std::string& out, std::string_view utf8, std::size_t& i, std::size_t limit) {
  while (i < utf8.size() && out.size() < limit) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      // A run of ASCII, most of any text, goes in one step: the buffer grows zero-filled, so
      // only the low byte of each unit is written.
      const std::size_t room = limit - out.size();
      // The number of ASCII characters that brings out to at least limit bytes, rounding up: with
      // 5 bytes of room, 3 characters go and give 6 bytes. With limit npos the room is huge and
      // the end of the text bounds the run.
      const std::size_t most = room / 2 + room % 2;
      // The run ends at the first byte with its high bit set (a NUL does not end it here).
      const std::size_t stop = i + std::min(most, utf8.size() - i);
      std::size_t end = i;
      constexpr std::uint64_t kHighs = 0x8080808080808080u;
      for (std::uint64_t word; stop - end >= 8; end += 8) {
        std::memcpy(&word, utf8.data() + end, 8);
        if (word & kHighs) break;
      }
      while (end < stop && static_cast<unsigned char>(utf8[end]) < 0x80) ++end;
      const std::size_t at = out.size();
      // The resize zero-fills the new units, which supplies every high byte.
      out.resize(at + 2 * (end - i));
      char* unit = out.data() + at;
      // Eight characters at a time: their bytes spread into the low bytes of eight units.
      for (; end - i >= 8; i += 8, unit += 16) {
        std::uint64_t word;
        std::memcpy(&word, utf8.data() + i, 8);
        const std::uint64_t lo = Spread(word & 0xFFFFFFFFu);
        const std::uint64_t hi = Spread(word >> 32);
        if constexpr (std::endian::native == std::endian::little) {
          std::memcpy(unit, &lo, 8);
          std::memcpy(unit + 8, &hi, 8);
        } else {
          // Here each low byte is stored on its own, since the word stores would put the bytes in
          // the wrong order.
          for (int k = 0; k < 8; ++k) unit[2 * k] = utf8[i + static_cast<std::size_t>(k)];
        }
      }
      for (; i < end; ++i, unit += 2) *unit = utf8[i];
      continue;
    }
    // A non-ASCII character is written whole even when it takes out past limit; the loop checks
    // the limit only before each character.
    char32_t cp = NextUtf8(utf8, i);
    // Example: U+1F600 minus 0x10000 is 0xF600, giving the high unit 0xD800 + 0x3D = 0xD83D and
    // the low unit 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      PutUnit(out, 0xD800 + (cp >> 10));
      PutUnit(out, 0xDC00 + (cp & 0x3FF));
    } else {
      PutUnit(out, cp);
    }
  }
}

std::string Utf8ToUtf16Le(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  std::size_t i = 0;
  AppendUtf16Le(out, utf8, i, std::string::npos);
  return out;
}

std::string Utf16LeToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const std::size_t units = s.size() / 2;
  auto unitAt = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[2 * i]) |
                                 (static_cast<unsigned char>(s[2 * i + 1]) << 8));
  };
  for (std::size_t i = 0; i < units; ++i) {
    char32_t u = unitAt(i);
    // A high surrogate joins only a low one that follows it: D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char32_t low = unitAt(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(out, u);  // lone surrogates turn into U+FFFD there
  }
  return out;
}

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t plain = PlainAsciiEnd(utf8, i);  // one unit a byte
    n += plain - i;
    i = plain;
    // A NUL stops PlainAsciiEnd but decodes here as one unit. Characters from U+10000 take a pair,
    // and each invalid byte counts as one U+FFFD, as AppendUtf16Le writes it.
    if (i < utf8.size()) n += NextUtf8(utf8, i) >= 0x10000 ? 2 : 1;
  }
  return n;
}

}  // namespace vantix::mail
