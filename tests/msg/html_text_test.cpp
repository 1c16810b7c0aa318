// Plain text derived from HTML bodies.
#include <gtest/gtest.h>

#include "msg/html_text.h"

namespace vantix::msg {
namespace {

// One row: html is the input, text is the exact expected output, and name labels the row in
// failure messages.
struct HtmlCase {
  const char* name;
  std::string html;
  std::string text;
};

TEST(HtmlToText, Table) {
  // Rows cover white-space collapsing, line breaks for block tags, dropped script, style, head and
  // comments, entity decoding (named, decimal, hex, and unknown ones left as written), list and
  // table layout, pre, a quoted '>' inside an attribute, a lone '<', and empty or cut-off input.
  const HtmlCase cases[] = {
      {"plain words", "Hello world", "Hello world"},
      {"white space collapses", "  Hello \n\t  world  ", "Hello world"},
      {"paragraphs get an empty line", "<p>One</p><p>Two</p>", "One\n\nTwo"},
      {"br breaks a line", "a<br>b<BR/>c", "a\nb\nc"},
      {"div ends a line", "<div>a</div><div>b</div>", "a\nb"},
      {"script and style vanish",
       "<style>p{color:red}</style>x<script>if (a<b) alert('</p>');</script>y", "xy"},
      {"head vanishes", "<html><head><title>T</title><meta x></head><body>Body</body></html>",
       "Body"},
      {"comments vanish", "a<!-- <p>hidden</p> -->b", "ab"},
      {"named entities", "&lt;tag&gt; &amp; &quot;q&quot; &copy;", "<tag> & \"q\" ©"},
      {"numeric entities", "&#233;&#xE9;&#x1F600;&#150;", "éé😀–"},
      {"nbsp is a space", "a&nbsp;&nbsp;b", "a  b"},
      {"unknown entity stays", "AT&T &bogus; x", "AT&T &bogus; x"},
      {"list items", "<ul><li>one</li><li>two</li></ul>", "- one\n- two"},
      {"table cells", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc"},
      {"pre keeps lines", "<pre>a  b\n  c</pre>", "a  b\n  c"},
      {"quoted > in attribute", "<a title=\"x>y\" href=\"u\">link</a>", "link"},
      {"lone less-than", "1 < 2", "1 < 2"},
      {"utf-8 passes through", "<p>Grüße 東京</p>", "Grüße 東京"},
      {"unclosed tag at end", "text<p class=", "text"},
      {"empty", "", ""},
  };
  // EXPECT rather than ASSERT, so one failing row does not hide the rest; the row's name is
  // printed with each failure.
  for (const auto& c : cases) EXPECT_EQ(HtmlToText(c.html), c.text) << c.name;
}

}  // namespace
}  // namespace vantix::msg
