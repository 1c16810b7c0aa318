// Where header blocks end without their empty line: the message's own, its parts', those of the
// messages attached in it. Each row names the lines in front of which the empty line goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eml/header_scan.h"

namespace vantix::eml {
namespace {

// The lines (without their line end) at the offsets UnendedHeaderBlocks gives.
std::vector<std::string> LinesAtUnendedBlocks(const std::string& message) {
  std::vector<std::string> lines;
  // UnendedHeaderBlocks is taken to return offsets into message, visited in the order returned.
  // The comparison below is of ordered vectors, so a row must list its lines in that same order,
  // as the nested-multipart row does with its inner text before its outer text.
  for (const std::size_t at : UnendedHeaderBlocks(message)) {
    // find gives npos for a last line without a line end, and substr clamps the over-long count to
    // the string's end: for "ab\ncd" and an offset of 3 the line is "cd".
    std::string line = message.substr(at, message.find('\n', at) - at);
    // Dropping one trailing CR lets the CRLF row expect "Text." just as the LF rows do; a CR
    // anywhere else in the line is kept.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TEST(HeaderBlockEnds, TheFirstLineOfContentIsFoundInEveryKindOfBlock) {
  // One row per kind of block: what labels a failure, message is the whole input and lines is the
  // expected result. An empty lines means every block in the message ends with its empty line; the
  // nine rows with an empty list show what must not be reported.
  const struct {
    const char* what;
    std::string message;
    // In the first row the part's "Content-Type: text/plain" runs straight into "Report text.", so
    // only that line is named; "More." and the "Last." after the later empty line are content. In
    // the third row the folded boundary parameter carries the header up to "--a:b", so the
    // boundary line itself is named.
    std::vector<std::string> lines;
  } cases[] = {
      {"a part's text right after its Content-Type",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n"
       "Report text.\nMore.\n\nLast.\n--b--\n",
       {"Report text."}},
      {"a one-line text right before the next boundary line",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\nOnly.\n"
       "--b\nContent-Type: text/plain\n\nfine\n--b--\n",
       {"Only."}},
      {"the message's own header right before its first boundary line",
       "Subject: x\nContent-Type: multipart/alternative;\n boundary=\"a:b\"\n--a:b\n"
       "Content-Type: text/plain\n\nplain\n--a:b--\n",
       {"--a:b"}},
      {"the message's own header before its text",
       "From: a@b.c\nSubject: x\nHello there,\nsecond line\n\nlast\n",
       {"Hello there,"}},
      {"a part without any field",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nJust text.\n--b--\n",
       {"Just text."}},
      {"a part of a multipart inside a part, then the outer multipart's next part",
       "Content-Type: multipart/mixed; boundary=outer\n\n--outer\n"
       "Content-Type: multipart/alternative; boundary=inner\n\n--inner\n"
       "Content-Type: text/plain\nInner text.\n--inner--\n--outer\n"
       "Content-Type: text/plain\nOuter text.\n--outer--\n",
       {"Inner text.", "Outer text."}},
      {"an attached message's header",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/rfc822\n\n"
       "From: c@d.e\nSubject: inner\nInner body.\n--b--\n",
       {"Inner body."}},
      {"CRLF line ends",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n"
       "Text.\r\n--b--\r\n",
       {"Text."}},
      {"a lone stray line between fields stays in the block",
       "From: a@b.c\nstray line\nSubject: x\n\nbody\n",
       {}},
      {"folded lines that lost their indent, then more fields",
       "Received: from relay\nby mx with SMTP\nid 7B for <a@b.c>; 19 Nov 2014 03:46:05 -0500\n"
       "Subject: x\n\nbody\n",
       {}},
      {"a part's text that holds a field only after its empty line",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\nReport.\n"
       "\nReason: full.\n--b--\n",
       {"Report."}},
      {"a stray line between a part's fields",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\nstray\n"
       "Content-Disposition: inline\n\nbody\n--b--\n",
       {}},
      {"a part without fields or content",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n--b\nContent-Type: text/plain\n\nx\n"
       "--b--\n",
       {}},
      {"blocks that end as they should",
       "Content-Type: multipart/mixed; boundary=b\n\npreamble\n--b\nContent-Type: text/plain\n"
       "\nText.\n--b\n\nno fields\n--b--\nepilogue\n",
       {}},
      {"an encoded attached message is content, not a header block",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/rfc822\n"
       "Content-Transfer-Encoding: base64\n\nRnJvbTogYUBiLmMKClRleHQ=\n--b--\n",
       {}},
      {"a boundary line of no enclosing multipart",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
       "--other\nContent-Type: text/plain\nnot a part\n--b--\n",
       {}},
      {"the lines after the last boundary line",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nText.\n--b--\n"
       "Content-Type: text/plain\nnot a part\n",
       {}},
      {"a message that is no multipart", "Subject: x\n\n--b\nContent-Type: text/plain\ntext\n", {}},
  };
  for (const auto& c : cases) {
    // All rows share one expectation, so the trace adds the row's description to any failure.
    SCOPED_TRACE(c.what);
    // Comparing line texts instead of offsets keeps the rows readable; count, order and text must
    // all match, so an extra or repeated offset also fails.
    EXPECT_EQ(LinesAtUnendedBlocks(c.message), c.lines);
  }
}

}  // namespace
}  // namespace vantix::eml
