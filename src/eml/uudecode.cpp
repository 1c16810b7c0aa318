#include "eml/uudecode.h"

namespace vantix::eml {
namespace {

// Six bits from one character; the blank and the backquote both stand for zero.
unsigned SixBits(char c) {
  return static_cast<unsigned>(static_cast<unsigned char>(c) - 0x20) & 0x3F;
}

std::string_view NextLine(std::string_view& text) {
  const std::size_t newline = text.find('\n');
  std::string_view line = text.substr(0, newline);
  text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

}  // namespace

mail::Bytes DecodeUuencode(std::string_view text) {
  mail::Bytes out;
  out.reserve(text.size() / 4 * 3);
  // The data starts after the "begin" line; without one the content is no uuencode and is kept
  // as it stands.
  bool begun = false;
  for (std::string_view rest = text; !rest.empty() && !begun;) {
    const std::string_view line = NextLine(rest);
    if (line.starts_with("begin ")) {
      text = rest;
      begun = true;
    }
  }
  if (!begun) return mail::Bytes(text.begin(), text.end());
  while (!text.empty()) {
    const std::string_view line = NextLine(text);
    if (line == "end") break;
    if (line.empty()) continue;
    const unsigned count = SixBits(line.front());
    if (count == 0) break;  // the zero-length line before "end"
    const unsigned char lead = static_cast<unsigned char>(line.front());
    if (lead < 0x20 || lead > 0x60) continue;
    const std::string_view data = line.substr(1);
    const auto bits = [&](std::size_t i) { return i < data.size() ? SixBits(data[i]) : 0u; };
    for (unsigned done = 0, i = 0; done < count; i += 4) {
      const unsigned group = bits(i) << 18 | bits(i + 1) << 12 | bits(i + 2) << 6 | bits(i + 3);
      for (int shift = 16; shift >= 0 && done < count; shift -= 8, ++done) {
        out.push_back(static_cast<std::uint8_t>((group >> shift) & 0xFF));
      }
    }
  }
  return out;
}

std::string UuencodedFileName(std::string_view text) {
  while (!text.empty()) {
    std::string_view line = NextLine(text);
    if (!line.starts_with("begin ")) continue;
    line.remove_prefix(6);
    // The mode is octal digits, then blanks, then the name (which may hold blanks itself).
    std::size_t i = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '7') ++i;
    if (i == 0 || i >= line.size() || (line[i] != ' ' && line[i] != '\t')) continue;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::string_view name = line.substr(i);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    return std::string(name);
  }
  return {};
}

}  // namespace vantix::eml
