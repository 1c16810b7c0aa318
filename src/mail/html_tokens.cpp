#include "mail/html_tokens.h"

#include <cstdint>

#include "mail/ascii.h"
#include "mail/windows1252.h"

namespace vantix::mail {
namespace {

struct NamedEntity {
  std::string_view name;
  char32_t cp;
};

// The entities mail bodies actually use; numeric references cover the rest.
constexpr NamedEntity kEntities[] = {
    {"amp", U'&'},     {"lt", U'<'},      {"gt", U'>'},       {"quot", U'"'},    {"apos", U'\''},
    {"nbsp", 0xA0},    {"copy", 0xA9},    {"reg", 0xAE},      {"trade", 0x2122}, {"hellip", 0x2026},
    {"mdash", 0x2014}, {"ndash", 0x2013}, {"lsquo", 0x2018},  {"rsquo", 0x2019}, {"ldquo", 0x201C},
    {"rdquo", 0x201D}, {"sbquo", 0x201A}, {"bdquo", 0x201E},  {"bull", 0x2022},  {"middot", 0xB7},
    {"euro", 0x20AC},  {"pound", 0xA3},   {"yen", 0xA5},      {"cent", 0xA2},    {"sect", 0xA7},
    {"para", 0xB6},    {"deg", 0xB0},     {"plusmn", 0xB1},   {"times", 0xD7},   {"divide", 0xF7},
    {"laquo", 0xAB},   {"raquo", 0xBB},   {"shy", 0xAD},      {"zwnj", 0x200C},  {"zwj", 0x200D},
    {"iexcl", 0xA1},   {"iquest", 0xBF},  {"auml", 0xE4},     {"ouml", 0xF6},    {"uuml", 0xFC},
    {"Auml", 0xC4},    {"Ouml", 0xD6},    {"Uuml", 0xDC},     {"szlig", 0xDF},   {"eacute", 0xE9},
    {"egrave", 0xE8},  {"ecirc", 0xEA},   {"aacute", 0xE1},   {"agrave", 0xE0},  {"acirc", 0xE2},
    {"ccedil", 0xE7},  {"oacute", 0xF3},  {"uacute", 0xFA},   {"iacute", 0xED},  {"ntilde", 0xF1},
    {"Eacute", 0xC9},  {"aring", 0xE5},   {"Aring", 0xC5},    {"oslash", 0xF8},  {"Oslash", 0xD8},
    {"aelig", 0xE6},   {"AElig", 0xC6},   {"thinsp", 0x2009}, {"ensp", 0x2002},  {"emsp", 0x2003},
    {"larr", 0x2190},  {"rarr", 0x2192},  {"uarr", 0x2191},   {"darr", 0x2193},  {"frac12", 0xBD},
    {"frac14", 0xBC},  {"frac34", 0xBE},  {"micro", 0xB5},    {"ordf", 0xAA},    {"ordm", 0xBA},
    {"not", 0xAC},
};

// The tag name that starts at html[start] (after the "<"), lower case; `closing` tells whether a
// "/" came first. Empty when no name follows.
std::string TagName(std::string_view html, std::size_t start, bool& closing) {
  std::size_t i = start;
  closing = i < html.size() && html[i] == '/';
  if (closing) ++i;
  std::string name;
  while (i < html.size() && (IsAsciiAlnum(html[i]) || html[i] == '-'))
    name.push_back(AsciiLower(html[i++]));
  return name;
}

// The end of the markup that starts at `lt` ('<'): after its '>', honouring quoted attribute
// values; the end of the input when there is none.
std::size_t TagEnd(std::string_view html, std::size_t lt) {
  char quote = 0;
  for (std::size_t j = lt + 1; j < html.size(); ++j) {
    if (quote) {
      if (html[j] == quote) quote = 0;
    } else if (html[j] == '"' || html[j] == '\'') {
      quote = html[j];
    } else if (html[j] == '>') {
      return j + 1;
    }
  }
  return html.size();
}

}  // namespace

char32_t DecodeHtmlEntity(std::string_view e) {
  if (e.size() >= 2 && e[0] == '#') {
    std::uint32_t v = 0;
    const bool hex = e[1] == 'x' || e[1] == 'X';
    const std::size_t first = hex ? 2 : 1;
    if (first >= e.size() || e.size() - first > 8) return 0;
    for (std::size_t i = first; i < e.size(); ++i) {
      const int d = hex ? HexDigitValue(e[i]) : (IsAsciiDigit(e[i]) ? e[i] - '0' : -1);
      if (d < 0) return 0;
      v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    }
    if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0xFFFD;
    // Mail programs write Windows-1252 byte values in numeric references.
    if (v >= 0x80 && v < 0xA0) return Windows1252ToUnicode(static_cast<std::uint8_t>(v));
    return v;
  }
  for (const auto& entity : kEntities)
    if (entity.name == e) return entity.cp;
  return 0;
}

HtmlToken HtmlTokenizer::Next() {
  HtmlToken token;
  const std::size_t start = pos_;
  const char c = html_[start];
  if (c == '<') {
    if (html_.compare(start, 4, "<!--") == 0) {
      const std::size_t end = html_.find("-->", start + 4);
      pos_ = end == std::string_view::npos ? html_.size() : end + 3;
      token.kind = HtmlToken::Kind::Comment;
      token.raw = html_.substr(start, pos_ - start);
      return token;
    }
    if (start + 1 < html_.size() && (html_[start + 1] == '!' || html_[start + 1] == '?')) {
      pos_ = TagEnd(html_, start);
      token.kind = HtmlToken::Kind::Declaration;
      token.raw = html_.substr(start, pos_ - start);
      return token;
    }
    token.name = TagName(html_, start + 1, token.closing);
    if (!token.name.empty()) {
      pos_ = TagEnd(html_, start);
      token.kind = HtmlToken::Kind::Tag;
      token.raw = html_.substr(start, pos_ - start);
      return token;
    }
    token.name.clear();
    token.closing = false;  // a lone '<' is text
  } else if (c == '&') {
    const std::size_t semi = html_.find(';', start + 1);
    if (semi != std::string_view::npos && semi - start < kMaxEntityBytes) {
      const char32_t cp = DecodeHtmlEntity(html_.substr(start + 1, semi - start - 1));
      if (cp) {
        pos_ = semi + 1;
        token.kind = HtmlToken::Kind::Entity;
        token.raw = html_.substr(start, pos_ - start);
        token.codePoint = cp;
        return token;
      }
    }
  }
  std::size_t next = start + 1;
  while (next < html_.size() && html_[next] != '<' && html_[next] != '&') ++next;
  pos_ = next;
  token.kind = HtmlToken::Kind::Text;
  token.raw = html_.substr(start, pos_ - start);
  return token;
}

std::string_view HtmlTokenizer::SkipRawText(std::string_view name) {
  std::size_t end = pos_;
  while (true) {
    end = html_.find("</", end);
    if (end == std::string_view::npos) break;
    bool closing = false;
    if (TagName(html_, end + 1, closing) == name && closing) break;
    end += 2;
  }
  if (end == std::string_view::npos) end = html_.size();
  const std::string_view content = html_.substr(pos_, end - pos_);
  pos_ = end;
  return content;
}

}  // namespace vantix::mail
