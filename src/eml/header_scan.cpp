#include "eml/header_scan.h"

#include "eml/text_decode.h"
#include "mail/ascii.h"

namespace vantix::eml {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r' || text.front() == '\n'))
    text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// "Name:" or "Name :" with a name of printable characters other than the colon.
bool IsFieldLine(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] > 0x20 && line[i] < 0x7F && line[i] != ':') ++i;
  if (i == 0) return false;
  while (i < line.size() && IsBlank(line[i])) ++i;
  return i < line.size() && line[i] == ':';
}

}  // namespace

std::optional<std::string> EncodedWordParameter(std::string_view rawValue,
                                                std::string_view parameter) {
  std::string value;
  for (char c : rawValue) {
    if (c != '\r' && c != '\n') value.push_back(c);
  }
  const std::string_view s = value;
  std::size_t pos = s.find(';');
  while (pos != std::string_view::npos && pos < s.size()) {
    ++pos;  // past ';'
    const std::size_t equals = s.find_first_of("=;", pos);
    if (equals == std::string_view::npos) break;
    if (s[equals] == ';') {
      pos = equals;
      continue;
    }
    const std::string_view name = TrimBlanks(s.substr(pos, equals - pos));
    std::size_t i = equals + 1;
    while (i < s.size() && IsBlank(s[i])) ++i;
    std::string text;
    if (i < s.size() && s[i] == '"') {
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        text.push_back(s[i]);
      }
      pos = s.find(';', i);
    } else {
      const std::size_t end = s.find(';', i);
      text = std::string(TrimBlanks(s.substr(i, end == std::string_view::npos ? end : end - i)));
      pos = end;
    }
    if (!mail::EqualsNoCase(name, parameter)) continue;
    const std::size_t open = text.find("=?");
    if (open == std::string::npos || text.find("?=", open + 2) == std::string::npos) return {};
    std::string decoded = DecodeEncodedWords(text);
    if (decoded.empty()) return {};
    return decoded;
  }
  return {};
}

std::optional<std::size_t> BlankLineEndingHeaders(std::string_view message) {
  std::size_t pos = 0;
  while (pos < message.size()) {
    const std::size_t newline = message.find('\n', pos);
    if (newline == std::string_view::npos) return {};
    std::string_view line = message.substr(pos, newline - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return {};  // the header block ends here anyway
    if (TrimBlanks(line).empty()) {
      const std::size_t nextStart = newline + 1;
      const std::size_t nextEnd = message.find('\n', nextStart);
      std::string_view next =
          message.substr(nextStart, nextEnd == std::string_view::npos ? std::string_view::npos
                                                                      : nextEnd - nextStart);
      if (!next.empty() && next.back() == '\r') next.remove_suffix(1);
      const bool continuation = !next.empty() && IsBlank(next.front()) && !TrimBlanks(next).empty();
      if (!next.empty() && !TrimBlanks(next).empty() && !continuation && !IsFieldLine(next))
        return pos;
    }
    pos = newline + 1;
  }
  return {};
}

std::optional<std::size_t> BodyLineWithoutEmptyLine(std::string_view message) {
  std::optional<std::size_t> body;
  std::size_t pos = 0;
  while (pos < message.size()) {
    const std::size_t newline = message.find('\n', pos);
    std::string_view line = message.substr(
        pos, newline == std::string_view::npos ? std::string_view::npos : newline - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return {};  // an empty line ends the header block as it should
    if (!body && pos > 0 && !IsBlank(line.front()) && !IsFieldLine(line)) body = pos;
    if (newline == std::string_view::npos) break;
    pos = newline + 1;
  }
  return body;
}

std::size_t ContentStartAfter(std::string_view text, std::size_t from) {
  for (std::size_t newline = text.find('\n', from); newline != std::string_view::npos;
       newline = text.find('\n', newline + 1)) {
    std::size_t next = newline + 1;
    if (next < text.size() && text[next] == '\r') ++next;
    if (next < text.size() && text[next] == '\n') return next + 1;
  }
  return text.size();
}

}  // namespace vantix::eml
