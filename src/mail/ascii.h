// ASCII-only letter case and digit helpers. Protocol text (header names, charset labels, HTML tag
// names) compares letters A-Z without regard to case and nothing else, whatever the C locale says.
#pragma once

#include <string>
#include <string_view>

namespace vantix::mail {

constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool IsAsciiAlpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

constexpr bool IsAsciiAlnum(char c) {
  return IsAsciiAlpha(c) || IsAsciiDigit(c);
}

// The value of a hexadecimal digit, -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text with A-Z turned into a-z; every other byte is kept.
inline std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// The text with a-z turned into A-Z; every other byte is kept.
inline std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

constexpr bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Where `needle` first occurs in `haystack` from `from` on, ignoring letter case; npos when it
// does not, and for an empty needle.
constexpr std::size_t FindNoCase(std::string_view haystack, std::string_view needle,
                                 std::size_t from = 0) {
  if (needle.empty()) return std::string_view::npos;
  const char first = AsciiLower(needle.front());
  for (std::size_t i = from; i < haystack.size() && haystack.size() - i >= needle.size(); ++i)
    if (AsciiLower(haystack[i]) == first && EqualsNoCase(haystack.substr(i, needle.size()), needle))
      return i;
  return std::string_view::npos;
}

// Whether `needle` occurs in `haystack` ignoring letter case; false for an empty needle.
constexpr bool ContainsNoCase(std::string_view haystack, std::string_view needle) {
  return FindNoCase(haystack, needle) != std::string_view::npos;
}

}  // namespace vantix::mail
