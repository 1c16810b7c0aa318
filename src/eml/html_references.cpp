/*
 * HTML text is scanned without a parser for two kinds of reference. A first pass collects each
 * "cid:" token, percent-decoded and lower-cased, into contentIds. A second pass collects every
 * value that follows an '=' and every url(...) argument, trimmed but otherwise as written, into
 * urls.
 */
#include "eml/html_references.h"

#include <algorithm>
#include <cstring>

#include "eml/header_values.h"
#include "mail/ascii.h"

namespace vantix::eml {
namespace {

using mail::HexDigitValue;

// "%41" becomes "A". An escape with a missing or non-hex digit, such as a trailing "%4", is kept
// literally. Decoded bytes are not scanned again, so "%2541" gives "%41".
std::string PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
        HexDigitValue(text[i + 2]) >= 0) {
      out.push_back(
          static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

using mail::AsciiLower;
using mail::LowerAscii;
using mail::StartsWithNoCase;

HtmlReferences CollectReferences(std::string_view html) {
  HtmlReferences refs;
  const auto isDelimiter = [](char c) {
    return std::strchr("\"'()<> \t\r\n", c) != nullptr || c == '\0';
  };
  for (std::size_t i = 0; i + 4 <= html.size(); ++i) {
    // A token ends at a quote, bracket, blank or NUL. The decode runs before lower-casing, so
    // "cid:Part%40X" gives "part@x". Setting i to end - 1 resumes the scan after the token.
    if (AsciiLower(html[i]) == 'c' && StartsWithNoCase(html.substr(i), "cid:")) {
      std::size_t end = i + 4;
      while (end < html.size() && !isDelimiter(html[end])) ++end;
      refs.contentIds.insert(LowerAscii(PercentDecoded(html.substr(i + 4, end - i - 4))));
      i = end - 1;
    }
  }
  // Attribute values (quoted or bare) and url(...) arguments.
  for (std::size_t i = 0; i < html.size(); ++i) {
    std::size_t start = std::string_view::npos;
    char close = 0;
    // Any '=' counts, in a tag or not, so "a = b" in text yields "b". A quoted value runs to its
    // matching quote, or to the end of the text when unclosed.
    if (html[i] == '=') {
      std::size_t j = i + 1;
      while (j < html.size() && (html[j] == ' ' || html[j] == '\t')) ++j;
      if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
        close = html[j];
        start = j + 1;
      } else {
        start = j;
      }
    } else if (AsciiLower(html[i]) == 'u' && StartsWithNoCase(html.substr(i), "url(")) {
      std::size_t j = i + 4;
      if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
        close = html[j];
        ++j;
      } else {
        // An unquoted url( argument runs to the next ')'.
        close = ')';
      }
      start = j;
    }
    if (start == std::string_view::npos) continue;
    std::size_t end = start;
    if (close) {
      end = html.find(close, start);
      if (end == std::string_view::npos) end = html.size();
    } else {
      while (end < html.size() && !isDelimiter(html[end])) ++end;
    }
    const std::string_view value = Trim(html.substr(start, end - start));
    if (!value.empty()) refs.urls.emplace(value);
    // The scan resumes at the value's last character, so an '=' or url( inside a value already
    // taken is not read again.
    i = std::max(i, end == 0 ? 0 : end - 1);
  }
  return refs;
}

}  // namespace vantix::eml
