// The HTML tokenizer: what each piece of markup is read as, and that the tokens hold every byte of
// the input, which the RTF body relies on to give the HTML back unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/html_tokens.h"

namespace vantix::mail {
namespace {

using Kind = HtmlToken::Kind;

// The tokens as "kind:raw" (tags also with their name), raw-text element content as "raw:...".
std::vector<std::string> Tokens(std::string_view html, std::string* joined = nullptr) {
  std::vector<std::string> out;
  HtmlTokenizer tokens(html);
  // Pulls tokens until the tokenizer reports done; each token's raw slice is added to joined, so
  // the caller can check that the slices put together give the input back byte for byte.
  while (!tokens.done()) {
    const HtmlToken token = tokens.Next();
    if (joined) *joined += token.raw;
    switch (token.kind) {
      case Kind::Text:
        out.push_back("text:" + std::string(token.raw));
        break;
      case Kind::Comment:
        out.push_back("comment:" + std::string(token.raw));
        break;
      case Kind::Declaration:
        out.push_back("decl:" + std::string(token.raw));
        break;
      case Kind::Entity:
        // The code point is printed in decimal, so the table's expectations read as numbers, e.g.
        // &#x20AC; gives 8364.
        out.push_back("entity:" + std::string(token.raw) + "=" +
                      std::to_string(static_cast<unsigned>(token.codePoint)));
        break;
      case Kind::Tag:
        // Closing tags print as end:, others as tag:; the table's '<P Class=x>' expecting name p
        // shows the name comes back lower-cased while raw keeps the original case.
        out.push_back(std::string(token.closing ? "end:" : "tag:") + token.name + ":" +
                      std::string(token.raw));
        // The content after an opening script or style tag is taken with SkipRawText, and the
        // table expects it as one raw piece ending just before the matching end tag, matched
        // case-blind, so '</b' and '</scripts>' stay inside; it is also added to joined, which the
        // byte-for-byte check needs.
        if (!token.closing && (token.name == "script" || token.name == "style")) {
          const std::string_view content = tokens.SkipRawText(token.name);
          if (joined) *joined += content;
          out.push_back("raw:" + std::string(content));
        }
        break;
    }
  }
  return out;
}

TEST(HtmlTokenizer, Table) {
  struct Case {
    const char* name;
    std::string html;
    std::vector<std::string> tokens;
  };
  // A '<' that starts no markup begins a new text token, and an unknown reference such as
  // '&bogus;' is kept as text rather than as an entity.
  const Case cases[] = {
      {"tags and text", "<P Class=x>Hi</p>", {"tag:p:<P Class=x>", "text:Hi", "end:p:</p>"}},
      {"quoted '>' stays in the tag", "<a title=\"a>b\">x", {"tag:a:<a title=\"a>b\">", "text:x"}},
      {"comment and doctype",
       "<!DOCTYPE html><!-- a<b -->",
       {"decl:<!DOCTYPE html>", "comment:<!-- a<b -->"}},
      {"lone '<' is text", "a < b", {"text:a ", "text:< b"}},
      {"references",
       "&amp;&#233;&#x20AC;&#150;&bogus;",
       {"entity:&amp;=38", "entity:&#233;=233", "entity:&#x20AC;=8364", "entity:&#150;=8211",
        "text:&bogus;"}},
      {"eight digits at most",
       "&#x000000E9;&#x0000000E9;",
       {"entity:&#x000000E9;=233", "text:&#x0000000E9;"}},
      {"script content up to its own end tag",
       "<script>if (a</b) x='</scripts>'</SCRIPT>y",
       {"tag:script:<script>", "raw:if (a</b) x='</scripts>'", "end:script:</SCRIPT>", "text:y"}},
      {"unterminated markup runs to the end", "<p class='x>", {"tag:p:<p class='x>"}},
      {"unterminated comment", "<!-- x", {"comment:<!-- x"}},
  };
  for (const Case& c : cases) {
    std::string joined;
    EXPECT_EQ(Tokens(c.html, &joined), c.tokens) << c.name;
    // This holds for the unterminated cases too, where the last token runs to the end of the
    // input.
    EXPECT_EQ(joined, c.html) << c.name;
  }
}

}  // namespace
}  // namespace vantix::mail
