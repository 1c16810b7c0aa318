#include "msg/html_text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>
#include <utility>

#include "mail/unicode.h"

namespace vantix::msg {

using mail::AppendUtf8;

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

// Elements whose start and end break the line in rendered text.
bool IsBlock(std::string_view name) {
  static constexpr std::string_view kBlocks[] = {
      "p",     "div",   "tr",       "li",      "h1",      "h2",         "h3",      "h4",
      "h5",    "h6",    "ul",       "ol",      "table",   "blockquote", "pre",     "address",
      "dt",    "dd",    "dl",       "section", "article", "header",     "footer",  "nav",
      "aside", "form",  "fieldset", "center",  "main",    "figure",     "caption", "tbody",
      "thead", "tfoot", "hr",       "title"};
  return std::find(std::begin(kBlocks), std::end(kBlocks), name) != std::end(kBlocks);
}

// Text collector that collapses white space like a browser: runs become one space, spaces
// next to line breaks vanish, at most one empty line between blocks.
class TextSink {
 public:
  void Text(std::string_view s, bool pre) {
    for (char c : s) {
      if (pre) {
        if (c == '\r') continue;
        if (c == '\n') {
          Break();
        } else {
          FlushSpace();
          out_.push_back(c);
          atLineStart_ = false;
        }
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        if (!atLineStart_) pendingSpace_ = true;
      } else {
        FlushSpace();
        out_.push_back(c);
        atLineStart_ = false;
      }
    }
  }
  void Char(char32_t cp) {
    std::string utf8;
    AppendUtf8(utf8, cp);
    FlushSpace();
    out_ += utf8;
    atLineStart_ = false;
  }
  void Break() {
    pendingSpace_ = false;
    out_.push_back('\n');
    atLineStart_ = true;
  }
  // Ends the current line unless it is already ended; with `blankLine` also leaves one
  // empty line (paragraph spacing), never more.
  void Block(bool blankLine) {
    pendingSpace_ = false;
    if (out_.empty()) return;
    if (!atLineStart_) Break();
    if (blankLine && !(out_.size() >= 2 && out_[out_.size() - 2] == '\n')) Break();
  }
  void Space() {
    if (!atLineStart_) pendingSpace_ = true;
  }
  std::string Finish() {
    while (!out_.empty() && (out_.back() == '\n' || out_.back() == ' ')) out_.pop_back();
    return std::move(out_);
  }

 private:
  void FlushSpace() {
    if (pendingSpace_) out_.push_back(' ');
    pendingSpace_ = false;
  }
  std::string out_;
  bool pendingSpace_ = false;
  bool atLineStart_ = true;
};

std::string TagName(std::string_view html, std::size_t start, bool& closing) {
  std::size_t i = start;
  closing = i < html.size() && html[i] == '/';
  if (closing) ++i;
  std::string name;
  while (i < html.size() && (std::isalnum(static_cast<unsigned char>(html[i])) || html[i] == '-'))
    name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(html[i++]))));
  return name;
}

// End of a tag that starts at `lt` ('<'), honouring quoted attribute values.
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
      const auto c = static_cast<unsigned char>(e[i]);
      int d;
      if (std::isdigit(c))
        d = c - '0';
      else if (hex && std::isxdigit(c))
        d = std::tolower(c) - 'a' + 10;
      else
        return 0;
      v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    }
    if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0xFFFD;
    // Windows-1252 numbers that mail clients put in numeric references.
    static constexpr char32_t kCp1252[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    if (v >= 0x80 && v < 0xA0 && kCp1252[v - 0x80]) return kCp1252[v - 0x80];
    return v;
  }
  for (const auto& entity : kEntities)
    if (entity.name == e) return entity.cp;
  return 0;
}

std::string HtmlToText(const std::string& htmlText) {
  const std::string_view html = htmlText;
  TextSink sink;
  int preDepth = 0;
  std::size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<') {
      if (html.compare(i, 4, "<!--") == 0) {
        const std::size_t end = html.find("-->", i + 4);
        i = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      if (i + 1 < html.size() && (html[i + 1] == '!' || html[i + 1] == '?')) {
        i = TagEnd(html, i);  // doctype, processing instruction, CDATA start
        continue;
      }
      bool closing = false;
      const std::string name = TagName(html, i + 1, closing);
      if (name.empty()) {  // a lone '<' is text
        sink.Text("<", preDepth > 0);
        ++i;
        continue;
      }
      i = TagEnd(html, i);
      if (!closing && (name == "script" || name == "style" || name == "head" ||
                       name == "template" || name == "noscript")) {
        // Skip the element's content up to its end tag.
        const std::string endTag = "</" + name;
        std::size_t end = i;
        while (true) {
          end = html.find("</", end);
          if (end == std::string_view::npos) break;
          bool isClosing = false;
          if (TagName(html, end + 1, isClosing) == name && isClosing) break;
          end += 2;
        }
        i = end == std::string_view::npos ? html.size() : TagEnd(html, end);
        continue;
      }
      if (name == "br") {
        sink.Break();
      } else if (name == "pre") {
        sink.Block(false);
        preDepth += closing ? (preDepth > 0 ? -1 : 0) : 1;
      } else if (name == "p" || name == "h1" || name == "h2" || name == "h3" || name == "h4" ||
                 name == "h5" || name == "h6" || name == "blockquote" || name == "table") {
        sink.Block(true);
      } else if (IsBlock(name)) {
        sink.Block(false);
        if (name == "li" && !closing) sink.Text("- ", false);
      } else if (name == "td" || name == "th") {
        if (!closing) sink.Space();
      } else if (name == "img" && !closing) {
        // Images carry no text of their own; alt text would only repeat what the HTML shows.
      }
      continue;
    }
    if (c == '&') {
      const std::size_t semi = html.find(';', i + 1);
      if (semi != std::string_view::npos && semi - i <= 12) {
        const char32_t cp = DecodeHtmlEntity(html.substr(i + 1, semi - i - 1));
        if (cp) {
          if (cp == 0xA0)
            sink.Char(U' ');
          else if (cp != 0xAD && cp != 0x200C && cp != 0x200D)
            sink.Char(cp);
          i = semi + 1;
          continue;
        }
      }
    }
    std::size_t next = i + 1;
    while (next < html.size() && html[next] != '<' && html[next] != '&') ++next;
    sink.Text(html.substr(i, next - i), preDepth > 0);
    i = next;
  }
  return sink.Finish();
}

}  // namespace vantix::msg
