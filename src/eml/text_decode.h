// Turning bytes of a declared (or undeclared) character set into UTF-8 without ever failing.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace vantix::eml {

// Length of the well-formed UTF-8 sequence starting at text[pos], or 0 when the bytes there are not
// one (overlong forms, surrogates and code points above U+10FFFF are not well-formed).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos);

// True when the whole text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// Keeps well-formed UTF-8 sequences and reads every other byte as windows-1252, so text in an
// undeclared 8-bit charset (or a few stray bytes in UTF-8 text) is never lost. NUL bytes are
// dropped.
std::string Utf8OrWindows1252(std::string_view bytes);

// Reads every byte as windows-1252 (the five bytes it leaves undefined become C1 controls).
// NUL bytes are dropped.
std::string Windows1252ToUtf8(std::string_view bytes);

// Converts bytes in the named charset to UTF-8. Unknown or missing charsets, US-ASCII and UTF-8 go
// through Utf8OrWindows1252; ISO-8859-1 is read as its windows-1252 superset; bytes the converter
// rejects become U+FFFD and conversion goes on, unless the bytes are well-formed UTF-8: those are
// then read as UTF-8. NUL bytes are dropped.
std::string DecodeToUtf8(std::string_view bytes, std::string_view charset);

// GMime reads raw 8-bit header text and the commonest encoded words through windows-1252 and
// ISO-8859-1, opening and closing a converter each time; holding one of each in this thread's
// converter pool keeps their modules loaded between messages.
void KeepCommonConvertersLoaded();

}  // namespace vantix::eml

namespace vantix::eml {

// Decodes base64 leniently: characters outside the alphabet are skipped, padding ends a quantum
// (so concatenated blocks decode too), and every whole byte is kept even when the final padding
// is missing, which real mail often omits.
class Base64Decoder {
 public:
  // The buffer Feed needs past what is already in it for `encodedSize` characters: three bytes
  // a quantum, up to three more that bits carried over from the last text can complete, and one
  // spare.
  static constexpr std::size_t MaxDecodedSize(std::size_t encodedSize) {
    return encodedSize / 4 * 3 + 4;
  }

  template <typename Out>
  void Feed(std::string_view text, Out& out) {
    using Byte = typename Out::value_type;
    // Room for every byte the text can complete, written in place and trimmed at the end, and
    // for the spare byte of a whole quantum's four-byte store (see MaxDecodedSize).
    const std::size_t start = out.size();
    out.resize(start + MaxDecodedSize(text.size()));
    Byte* dest = out.data() + start;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    // The state is worked on in locals: bytes written through `dest` may alias any object, and
    // the compiler would otherwise reload the members after every store.
    unsigned bits = bits_;
    int count = count_;
    while (i < n) {
      // Whole quanta of four alphabet characters, the usual case, go three bytes at a time: each
      // character's table gives its six bits already in place in the three output bytes (first
      // byte lowest), or the top bit for a character outside the alphabet.
      if (count == 0 && n - i >= 4) {
        const unsigned char* p = in + i;
        const unsigned char* const last = in + n - 4;  // the last place a whole quantum starts
        for (; p <= last; p += 4, dest += 3) {
          const std::uint32_t v =
              kQuantum[0][p[0]] | kQuantum[1][p[1]] | kQuantum[2][p[2]] | kQuantum[3][p[3]];
          if (v & kNotInQuantum) break;
          if constexpr (std::endian::native == std::endian::little) {
            // Four bytes stored, three kept: the spare one is overwritten by the next write or
            // trimmed, and the buffer has room past the last whole quantum.
            std::memcpy(dest, &v, 4);
          } else {
            dest[0] = static_cast<Byte>(v & 0xFF);
            dest[1] = static_cast<Byte>((v >> 8) & 0xFF);
            dest[2] = static_cast<Byte>((v >> 16) & 0xFF);
          }
        }
        i = static_cast<std::size_t>(p - in);
      }
      if (i >= n) break;
      const unsigned char ch = in[i++];
      if (ch == '=') {
        bits = 0;
        count = 0;
        continue;
      }
      const int value = kValues[ch];
      if (value < 0) continue;
      bits = (bits << 6) | static_cast<unsigned>(value);
      count += 6;
      if (count >= 8) {
        count -= 8;
        *dest++ = static_cast<Byte>((bits >> count) & 0xFF);
        bits &= (1u << count) - 1;
      }
    }
    bits_ = bits;
    count_ = count;
    out.resize(static_cast<std::size_t>(dest - out.data()));
  }

 private:
  // The value of each base64 character; -1 for every other byte, '=' included.
  static constexpr std::array<signed char, 256> kValues = [] {
    std::array<signed char, 256> t{};
    t.fill(-1);
    for (int k = 0; k < 26; ++k) {
      t['A' + k] = static_cast<signed char>(k);
      t['a' + k] = static_cast<signed char>(26 + k);
    }
    for (int k = 0; k < 10; ++k) t['0' + k] = static_cast<signed char>(52 + k);
    t['+'] = 62;
    t['/'] = 63;
    return t;
  }();
  // Per position in a quantum, each character's bits placed in the decoded bytes as a
  // little-endian word: first byte in bits 0-7, second in 8-15, third in 16-23.
  static constexpr std::uint32_t kNotInQuantum = 0x80000000u;
  static constexpr std::array<std::array<std::uint32_t, 256>, 4> kQuantum = [] {
    std::array<std::array<std::uint32_t, 256>, 4> t{};
    for (int ch = 0; ch < 256; ++ch) {
      const int value = kValues[static_cast<std::size_t>(ch)];
      if (value < 0) {
        for (auto& position : t) position[static_cast<std::size_t>(ch)] = kNotInQuantum;
        continue;
      }
      const auto v = static_cast<std::uint32_t>(value);
      t[0][static_cast<std::size_t>(ch)] = v << 2;
      t[1][static_cast<std::size_t>(ch)] = (v >> 4) | ((v & 0xF) << 12);
      t[2][static_cast<std::size_t>(ch)] = ((v >> 2) << 8) | ((v & 0x3) << 22);
      t[3][static_cast<std::size_t>(ch)] = v << 16;
    }
    return t;
  }();
  unsigned bits_ = 0;
  int count_ = 0;
};

// Decodes an unstructured header value (RFC 2047): unfolds it, decodes every encoded word, and
// joins adjacent encoded words of one charset at the byte level before converting, so a character
// split across two words survives and a padded base64 word does not swallow the words after it.
// Text outside encoded words is read as UTF-8, or windows-1252 where it is not UTF-8.
std::string DecodeEncodedWords(std::string_view raw);

// Header text that older mail programs write as raw 8-bit bytes in the charset of the message's
// text, neither RFC 2047 encoded nor UTF-8, turned into UTF-8 with that charset. Encoded words
// (whatever bytes they hold) and runs that are valid UTF-8 are kept as they are, so the result
// can go through the usual header decoding. Nothing when there is nothing to convert or the
// charset cannot serve: missing, one the usual reading already covers (US-ASCII, UTF-8, Latin-1,
// windows-1252), unknown, not a superset of ASCII, or unable to read every byte; the caller then
// reads the bytes as before.
std::optional<std::string> DecodeRawHeaderText(std::string_view raw, std::string_view charset);

}  // namespace vantix::eml
