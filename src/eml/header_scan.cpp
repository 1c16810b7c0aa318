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

namespace {

// One line of a text: its bytes without the line end, where it starts and where the next starts.
struct Line {
  std::string_view text;
  std::size_t begin;
  std::size_t next;
};

Line LineAt(std::string_view text, std::size_t pos) {
  const std::size_t newline = text.find('\n', pos);
  const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
  std::string_view line = text.substr(pos, end - pos);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return {line, pos, newline == std::string_view::npos ? text.size() : newline + 1};
}

// The boundary parameter of a Content-Type value ("multipart/mixed; boundary=x"), or empty.
std::string BoundaryParameter(std::string_view value) {
  std::size_t pos = value.find(';');
  while (pos != std::string_view::npos && pos < value.size()) {
    ++pos;  // past ';'
    const std::size_t equals = value.find_first_of("=;", pos);
    if (equals == std::string_view::npos) break;
    if (value[equals] == ';') {
      pos = equals;
      continue;
    }
    const std::string_view name = TrimBlanks(value.substr(pos, equals - pos));
    std::size_t i = equals + 1;
    while (i < value.size() && IsBlank(value[i])) ++i;
    std::string text;
    if (i < value.size() && value[i] == '"') {
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        text.push_back(value[i]);
      }
      pos = value.find(';', i);
    } else {
      pos = value.find(';', i);
      text =
          std::string(TrimBlanks(value.substr(i, pos == std::string_view::npos ? pos : pos - i)));
    }
    if (mail::EqualsNoCase(name, "boundary")) return text;
  }
  return {};
}

// What the header block says follows it: the parts of a multipart (its boundary), or the text of
// an attached message, which starts with a header block of its own.
struct BlockContent {
  std::string boundary;
  bool message = false;
};

BlockContent ContentOf(std::string_view contentType, std::string_view encoding) {
  BlockContent content;
  const std::string_view type = TrimBlanks(contentType.substr(0, contentType.find(';')));
  if (mail::StartsWithNoCase(type, "multipart/")) {
    content.boundary = BoundaryParameter(contentType);
  } else if (mail::EqualsNoCase(type, "message/rfc822")) {
    // Encoded, it is a leaf whose text the parser does not read as a message.
    const std::string_view code = TrimBlanks(encoding);
    content.message =
        !mail::EqualsNoCase(code, "base64") && !mail::EqualsNoCase(code, "quoted-printable");
  }
  return content;
}

// Whether the line is a boundary line of one of the boundaries ("--b" opens a part, "--b--" ends
// the multipart): the boundary's place among them, innermost last, and whether it ends.
struct Delimiter {
  std::size_t index;
  bool closing;
};

std::optional<Delimiter> DelimiterOf(std::string_view line,
                                     const std::vector<std::string>& boundaries,
                                     std::string_view own = {}) {
  if (!line.starts_with("--")) return std::nullopt;
  std::string_view rest = line.substr(2);
  while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
  const auto matches = [&rest](std::string_view boundary) -> std::optional<bool> {
    if (boundary.empty() || !rest.starts_with(boundary)) return std::nullopt;
    const std::string_view tail = rest.substr(boundary.size());
    if (tail.empty()) return false;
    if (tail == "--") return true;
    return std::nullopt;
  };
  if (const std::optional<bool> closing = matches(own))
    return Delimiter{boundaries.size(), *closing};
  for (std::size_t k = boundaries.size(); k-- > 0;) {
    if (const std::optional<bool> closing = matches(boundaries[k])) return Delimiter{k, *closing};
  }
  return std::nullopt;
}

// Reads the header block that starts at `pos`: where its content starts, and what that content
// is. The offset of a line that ends the block without an empty line goes to `unended`. `part`:
// the block of a MIME part, which may have no field at all.
std::pair<std::size_t, BlockContent> ReadHeaderBlock(std::string_view message, std::size_t pos,
                                                     const std::vector<std::string>& boundaries,
                                                     bool part, std::vector<std::size_t>& unended) {
  // The Content-Type value is read whole, as far as any real one goes.
  constexpr std::size_t kLongestKept = 16384;
  std::string contentType;
  std::string encoding;
  std::string* continued = nullptr;
  // The block's own boundary, read again only after the Content-Type value changed.
  std::optional<std::string> own;
  const auto ownBoundary = [&]() -> const std::string& {
    if (!own) own = ContentOf(contentType, encoding).boundary;
    return *own;
  };
  const std::size_t first = pos;
  while (pos < message.size()) {
    const Line line = LineAt(message, pos);
    if (line.text.empty()) return {line.next, ContentOf(contentType, encoding)};
    if (IsBlank(line.text.front())) {
      if (continued && continued->size() < kLongestKept) {
        continued->append(line.text);
        own.reset();
      }
      pos = line.next;
      continue;
    }
    const bool delimiter = line.text.starts_with("--") &&
                           DelimiterOf(line.text, boundaries, ownBoundary()).has_value();
    if (!delimiter && IsFieldLine(line.text)) {
      const std::size_t colon = line.text.find(':');
      const std::string_view name = TrimBlanks(line.text.substr(0, colon));
      const std::string_view value = line.text.substr(colon + 1);
      continued = nullptr;
      if (mail::EqualsNoCase(name, "Content-Type")) {
        contentType.assign(value.substr(0, kLongestKept));
        continued = &contentType;
        own.reset();
      } else if (mail::EqualsNoCase(name, "Content-Transfer-Encoding")) {
        encoding.assign(value.substr(0, kLongestKept));
        continued = &encoding;
      }
      pos = line.next;
      continue;
    }
    // Neither a field nor a continuation: stray lines the block skips when a field follows them
    // (a folded line that lost its indent, a broken field), else the first line of the content.
    std::size_t field = std::string_view::npos;
    if (!delimiter) {
      for (std::size_t ahead = line.next; ahead < message.size();) {
        const Line next = LineAt(message, ahead);
        if (next.text.empty()) break;
        if (!IsBlank(next.text.front())) {
          if (next.text.starts_with("--") && DelimiterOf(next.text, boundaries, ownBoundary()))
            break;
          if (IsFieldLine(next.text)) {
            field = next.begin;
            break;
          }
        }
        ahead = next.next;
      }
    }
    if (field == std::string_view::npos) {
      if (line.begin > first || (part && !delimiter)) unended.push_back(line.begin);
      return {line.begin, ContentOf(contentType, encoding)};
    }
    continued = nullptr;
    pos = field;
  }
  return {message.size(), BlockContent{}};
}

}  // namespace

std::vector<std::size_t> UnendedHeaderBlocks(std::string_view message) {
  constexpr std::size_t kDeepest = 200;
  std::vector<std::size_t> unended;
  std::vector<std::string> boundaries;  // of the multiparts the scan is in, innermost last
  std::size_t pos = 0;
  bool header = true;  // the next lines are a header block
  bool part = false;   // of a MIME part
  while (pos < message.size()) {
    if (header) {
      auto [content, kind] = ReadHeaderBlock(message, pos, boundaries, part, unended);
      pos = content;
      header = kind.message;
      part = false;
      if (!kind.boundary.empty()) {
        // Far deeper than the reader follows parts (see ReadOptions::maxMimeDepth): the scan
        // ends, so a hostile nesting costs no more than a line's look at each boundary.
        if (boundaries.size() >= kDeepest) break;
        boundaries.push_back(std::move(kind.boundary));
      }
      continue;
    }
    if (boundaries.empty()) break;
    // In content only a boundary line matters; lines start at `pos` and after each line end.
    if (message.compare(pos, 2, "--") != 0) {
      // Searched by its '-', which encoded attachments, the bulk of most mail, never hold: one
      // pass of the byte search over them rather than a look at each line end.
      std::size_t found = pos;
      for (;;) {
        found = message.find('-', found + 1);
        if (found == std::string_view::npos || (message[found - 1] == '\n' &&
                                                found + 1 < message.size() &&
                                                message[found + 1] == '-'))
          break;
      }
      if (found == std::string_view::npos) break;
      pos = found;
    }
    const Line line = LineAt(message, pos);
    if (const std::optional<Delimiter> delimiter = DelimiterOf(line.text, boundaries)) {
      boundaries.resize(delimiter->index + (delimiter->closing ? 0 : 1));
      header = !delimiter->closing;
      part = header;
    }
    pos = line.next;
  }
  return unended;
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
