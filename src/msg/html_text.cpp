#include "msg/html_text.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "mail/html_tokens.h"
#include "mail/unicode.h"

namespace vantix::msg {

using mail::AppendUtf8;

namespace {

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

}  // namespace

std::string HtmlToText(const std::string& htmlText) {
  mail::HtmlTokenizer tokens(htmlText);
  TextSink sink;
  int preDepth = 0;
  while (!tokens.done()) {
    const mail::HtmlToken token = tokens.Next();
    switch (token.kind) {
      case mail::HtmlToken::Kind::Comment:
      case mail::HtmlToken::Kind::Declaration:
        continue;
      case mail::HtmlToken::Kind::Text:
        sink.Text(token.raw, preDepth > 0);
        continue;
      case mail::HtmlToken::Kind::Entity:
        if (token.codePoint == 0xA0)
          sink.Char(U' ');
        else if (token.codePoint != 0xAD && token.codePoint != 0x200C && token.codePoint != 0x200D)
          sink.Char(token.codePoint);
        continue;
      case mail::HtmlToken::Kind::Tag:
        break;
    }
    const std::string& name = token.name;
    const bool closing = token.closing;
    if (!closing && (name == "script" || name == "style" || name == "head" || name == "template" ||
                     name == "noscript")) {
      // The element's content is no text; its end tag comes next.
      tokens.SkipRawText(name);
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
    }
    // Images carry no text of their own; alt text would only repeat what the HTML shows.
  }
  return sink.Finish();
}

}  // namespace vantix::msg
