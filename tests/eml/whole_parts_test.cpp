// Messages whose parts GMime alone would lose or corrupt: each fixture shows one such shape, and
// the reader must give back every part of it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "eml/eml_reader.h"
#include "eml/text_decode.h"
#include "eml/uudecode.h"
#include "support/test_support.h"

namespace vantix::eml {
namespace {

struct Part {
  std::string fileName;
  std::string data;                              // exact bytes of a file attachment
  std::optional<std::string> embeddedText = {};  // set: an attached message with this text body
  std::string embeddedSubject = {};
};

struct WholeCase {
  std::string file;
  std::string subject;
  std::optional<std::string> text;  // exact text body
  std::vector<Part> attachments;
};

void PrintTo(const WholeCase& c, std::ostream* os) {
  *os << c.file;
}

std::string Data(const mail::Attachment& attachment) {
  return attachment.data ? std::string(attachment.data->begin(), attachment.data->end())
                         : std::string();
}

class WholePartsTest : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholePartsTest, EveryPartIsRead) {
  const WholeCase& c = GetParam();
  const mail::Message m = test::readEmlFile(test::fixture("eml/whole/" + c.file));
  EXPECT_EQ(m.subject, c.subject);
  EXPECT_EQ(m.textBody, c.text);
  ASSERT_EQ(m.attachments.size(), c.attachments.size());
  for (std::size_t i = 0; i < c.attachments.size(); ++i) {
    SCOPED_TRACE("attachment " + std::to_string(i));
    const mail::Attachment& got = m.attachments[i];
    const Part& want = c.attachments[i];
    EXPECT_EQ(got.fileName, want.fileName);
    if (want.embeddedText) {
      ASSERT_TRUE(got.embedded);
      EXPECT_EQ(got.embedded->subject, want.embeddedSubject);
      EXPECT_EQ(got.embedded->textBody, want.embeddedText);
    } else {
      EXPECT_FALSE(got.embedded);
      EXPECT_EQ(Data(got), want.data);
    }
  }
}

const WholeCase kCases[] = {
    // Only MIME fields in the header block: GMime keeps them on the top part.
    {"mime_fields_only.eml",
     "",
     "Only MIME fields head this message.",
     {{"four.bin", std::string("\x00\x01\x02\x03", 4)}}},
    // Multiparts whose parts cannot be found: their text is the body (GMime gives its lines
    // with LF ends).
    {"multipart_without_boundary.eml",
     "No boundary parameter",
     "The whole text of the message.\nIt has no parts to find.\n",
     {}},
    {"boundary_never_occurs.eml",
     "Boundary never occurs",
     "Text under a boundary that is never written.\n--something-else\nStill the same text.\n",
     {}},
    // Attached messages GMime finds no header block in.
    {"attached_message_without_headers.eml",
     "Forwarded original",
     "The original is attached.",
     {{"message.eml", "", "REDACTED"}}},
    {"attached_message_after_blank_lines.eml",
     "Forwarded with blank lines",
     "See the attached message.",
     {{"Inner subject.eml", "", "Inner body text.", "Inner subject"}}},
    // The last line of a part ending otherwise than the message's other lines.
    {"lf_before_boundary.eml",
     "LF before a boundary",
     "Body text.",
     {{"eh.bin", "eh"}, {"note.txt", "last byte kept!"}}},
    {"crlf_before_boundary.eml",
     "CRLF before a boundary",
     "Body text.",
     {{"raw.bin", "exactly these bytes"}}},
    // File names of encoded words: a padded base64 word, a character split across two words.
    {"encoded_word_file_names.eml",
     "Encoded file names",
     "Two files.",
     {{"Report 1.pdf", "%PDF-1"}, {"\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.pdf", "%PDF-2"}}},
    // UTF-8 text labelled gb2312.
    {"utf8_labelled_gb2312.eml",
     "Wrong label",
     "\xE2\x80\x98\xE4\xBD\xA0\xE5\xA5\xBD\xE2\x80\x99 \xE2\x80\x93 UTF-8 text.\r\n",
     {}},
    // A line of blanks before a line that is no header field ends the header block.
    {"header_block_ended_by_blanks.eml",
     "Blanks end the header block",
     "The body after a line of blanks.\r\n",
     {}},
};

std::string CaseName(const ::testing::TestParamInfo<WholeCase>& param) {
  std::string name = param.param.file.substr(0, param.param.file.find('.'));
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Shapes, WholePartsTest, ::testing::ValuesIn(kCases), CaseName);

TEST(WholeParts, UuencodedLinesThatLostTheirTrailingBlanksDecodeExactly) {
  const mail::Message m =
      test::readEmlFile(test::fixture("eml/whole/uuencode_stripped_blanks.eml"));
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m.attachments[0].fileName, "data.bin");
  EXPECT_EQ(Data(m.attachments[0]), test::readFile(test::fixture("eml/whole/uuencode_data.bin")));
}

TEST(WholeParts, UudecodeEdges) {
  struct Case {
    const char* name;
    std::string text;
    std::string bytes;
  };
  const Case cases[] = {
      {"backquote for zero bits, CRLF lines", "begin 644 a\r\n#86)C\r\n`\r\nend\r\n", "abc"},
      {"short line padded with zero bits", "begin 644 a\n$86)C\nend\n", std::string("abc\0", 4)},
      {"text before begin is skipped", "Here it is:\nbegin 600 a\n#86)C\n`\nend\n", "abc"},
      {"no begin line: kept as it is", "not uuencoded\n", "not uuencoded\n"},
  };
  for (const Case& c : cases) {
    const mail::Bytes got = DecodeUuencode(c.text);
    EXPECT_EQ(std::string(got.begin(), got.end()), c.bytes) << c.name;
  }
}

TEST(WholeParts, LabelledTextFallsBackToUtf8OnlyWhereTheLabelDoesNotFit) {
  struct Case {
    const char* charset;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      // Valid in the label: read by the label even though the bytes are also valid UTF-8.
      {"gb2312", "\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      // Not valid in the label, valid UTF-8: read as UTF-8.
      {"gb2312", "\xE2\x80\x99 x", "\xE2\x80\x99 x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeToUtf8(c.bytes, c.charset), c.text) << c.charset;
  }
  // ASCII under a stateful label stays with the label even where it holds a character the
  // converter rejects: the escape sequences are never shown as text.
  EXPECT_EQ(DecodeToUtf8("\x1B$B$\"-b\x1B(B", "iso-2022-jp").find('\x1B'), std::string::npos);
}

TEST(WholeParts, MultipartWithoutPartsBesideTheBodyBecomesATextAttachment) {
  const std::string text =
      "From: ann@example.com\r\nSubject: Nested\r\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
      "--outer\r\nContent-Type: text/plain\r\n\r\nThe body.\r\n"
      "--outer\r\nContent-Type: multipart/related\r\n\r\nText of a nested multipart.\r\n"
      "--outer--\r\n";
  const mail::Message m = ReadEml(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  EXPECT_EQ(m.textBody, "The body.");
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m.attachments[0].fileName, "attachment.txt");
  EXPECT_EQ(m.attachments[0].mimeType, "text/plain");
  EXPECT_EQ(Data(m.attachments[0]), "Text of a nested multipart.");
}

TEST(WholeParts, FilesThatAreNoMessageAreStillRefused) {
  // A text file of prose, garbage, and a header block without a single field.
  for (const std::string& text : {std::string("Dear Sir,\nthis is a letter.\n"),
                                  std::string("\x01\x02\xFF\xFE garbage\n", 12),
                                  std::string("   \r\nNo fields here at all.\r\n")}) {
    try {
      ReadEml(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size()));
      ADD_FAILURE() << "read as a message: " << text;
    } catch (const ReadError& error) {
      EXPECT_EQ(error.kind(), ReadErrorKind::NotAMessage) << text;
    }
  }
}

}  // namespace
}  // namespace vantix::eml
