// One HTML tokenizer for everything that reads a mail's HTML body (the plain text derived from
// it, the RTF that encapsulates it): markup, character references and text, each token with the
// bytes it was read from, so a writer can keep the HTML byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantix::mail {

// Decodes one character reference as written between '&' and ';' ("amp", "#233", "#xE9").
// Numbers 128 to 159 are read as Windows-1252, as mail programs mean them; a number that is no
// character gives U+FFFD. U+0000 when the name is unknown or the text is no reference.
char32_t DecodeHtmlEntity(std::string_view entity);

struct HtmlToken {
  enum class Kind {
    Text,         // character data up to the next markup or reference
    Tag,          // a start or end tag: "<" then an optional "/" and a name, up to its ">"
    Comment,      // "<!-- ... -->"
    Declaration,  // "<!...>" or "<?...>" (doctype, processing instruction, CDATA start)
    Entity,       // a character reference the decoder knows, "&" to ";"
  };
  Kind kind = Kind::Text;
  std::string_view raw;    // the token's bytes as written
  std::string name;        // Tag: the element name in lower case, without the "/"
  bool closing = false;    // Tag: an end tag
  char32_t codePoint = 0;  // Entity: the character it stands for
};

// Splits HTML into tokens front to back. Quoted attribute values may hold ">"; a "<" that starts
// no tag and a "&" that starts no known reference are text; markup cut off at the end of the input
// runs to the end.
class HtmlTokenizer {
 public:
  // The longest reference read, "&" and ";" included; a longer one is left as text.
  static constexpr std::size_t kMaxEntityBytes = 13;

  explicit HtmlTokenizer(std::string_view html) : html_(html) {}

  bool done() const { return pos_ >= html_.size(); }
  // The next token; call only while !done().
  HtmlToken Next();
  // The content of a raw-text element (script, style, ...) whose start tag was the last token:
  // everything up to its end tag (which the next token then is) or to the end of the input.
  std::string_view SkipRawText(std::string_view name);

 private:
  std::string_view html_;
  std::size_t pos_ = 0;
};

}  // namespace vantix::mail
