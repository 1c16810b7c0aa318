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
  std::string from = {};  // the sender's address, where the case is about it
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
  if (!c.from.empty()) {
    ASSERT_TRUE(m.from);
    EXPECT_EQ(m.from->address, c.from);
  }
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

// The bytes 0 to 255, twice: the file uuencoded in uuencode_named_by_begin_line.eml.
std::string EveryByteTwice() {
  std::string bytes;
  for (int round = 0; round < 2; ++round) {
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  }
  return bytes;
}

// The image attached to readable_preamble_empty_text.eml: a PNG of one pixel.
std::string PngDot() {
  const std::string encoded =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
      "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  std::string bytes;
  Base64Decoder decoder;
  decoder.Feed(encoded, bytes);
  return bytes;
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
     "The whole text of the message.\r\nIt has no parts to find.\r\n",
     {}},
    {"boundary_never_occurs.eml",
     "Boundary never occurs",
     "Text under a boundary that is never written.\r\n--something-else\r\nStill the same "
     "text.\r\n",
     {}},
    // ... also past a NUL byte, which alone is dropped.
    {"nul_in_partless_text.eml",
     "NUL in a text without parts",
     "The first lines of the text.\r\nA NUL byte stands here:  and the line goes on.\r\nThese "
     "closing lines must survive.\r\nRegards, Ann\r\n",
     {}},
    // A "multipart" without a boundary, sent base64 encoded under a file name: a file.
    {"encoded_partless_multipart.eml",
     "Report with an encoded part typed as a multipart",
     "The report is attached.",
     {{"report.json", "{\"report\": \"abuse\", \"source\": \"192.0.2.7\", \"count\": 3}\n"}}},
    // No part to show: the preamble, which is more than the usual notice, is the body.
    {"readable_preamble.eml",
     "Text only in the preamble",
     "Hello Bob,\nthe only text of this message stands before the first boundary.\nAnn",
     {{"attachment.bin", std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\xFF", 11)}}},
    // ... also where the only text part is empty.
    {"readable_preamble_empty_text.eml",
     "Text in the preamble, an empty text part",
     "Hello Bob,\nthe text part below is empty; this is what there is to read.",
     {{"dot.png", PngDot()}}},
    // A uuencoded file without a name in its header is named by its "begin" line.
    {"uuencode_named_by_begin_line.eml",
     "A uuencoded photo",
     "The photo is attached.",
     {{"photo.jpg", EveryByteTwice()}}},
    // An attached message whose only text part is empty.
    {"iso_2022_jp_attached_without_text.eml",
     "Fwd: a Japanese message without text",
     "The Japanese message is attached.",
     {{"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE4\xBB\xB6\xE5\x90\x8D.eml", "", "",
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE4\xBB\xB6\xE5\x90\x8D"}}},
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
    // ... and without any empty line, the first line that is neither a field nor a continuation
    // starts the body.
    {"no_empty_line.eml",
     "No empty line at all",
     "Hello Bob, the caf\xC3\xA9 opens at nine.\r\nSee you there.\r\n",
     {}},
    // A UTF-8 byte order mark in front of the first field.
    {"utf8_bom.eml",
     "A byte order mark in front",
     "Text after a byte order mark.\r\n",
     {},
     "ann@example.com"},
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

// A signed message inside an attached message keeps its signed entity byte for byte, CRLF line
// ends and all, as at the top level, so the signature can still be checked.
TEST(WholeParts, SignedEntityInsideAnAttachedMessageIsKeptByteForByte) {
  const std::string file =
      test::readFile(test::fixture("eml/whole/signed_inside_attached_message.eml"));
  const std::size_t type = file.find("Content-Type: multipart/signed");
  const std::size_t bodyStart = file.find("\r\n\r\n", type) + 2;
  const std::size_t end = file.find("\r\n--fwd--");
  ASSERT_NE(type, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const std::string typeLine = file.substr(type, file.find("\r\n", type) + 2 - type);
  const std::string entity = typeLine + file.substr(bodyStart, end - bodyStart);

  const mail::Message m =
      test::readEmlFile(test::fixture("eml/whole/signed_inside_attached_message.eml"));
  ASSERT_EQ(m.attachments.size(), 1u);
  ASSERT_TRUE(m.attachments[0].embedded);
  const mail::Message& inner = *m.attachments[0].embedded;
  EXPECT_EQ(inner.messageClass, "IPM.Note.SMIME.MultipartSigned");
  EXPECT_EQ(inner.textBody, "The signed text, with CRLF line ends.");
  ASSERT_EQ(inner.attachments.size(), 1u);
  EXPECT_EQ(inner.attachments[0].mimeType, "multipart/signed");
  EXPECT_EQ(Data(inner.attachments[0]), entity);

  // The same message sent base64 encoded as the attachment.
  const std::string signedText =
      file.substr(file.find("From: Carol"), end - file.find("From: Carol"));
  std::string encoded;
  {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < signedText.size(); i += 3) {
      const auto at = [&](std::size_t k) {
        return k < signedText.size() ? static_cast<unsigned char>(signedText[k]) : 0u;
      };
      const unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
      encoded.push_back(kAlphabet[v >> 18 & 63]);
      encoded.push_back(kAlphabet[v >> 12 & 63]);
      encoded.push_back(i + 1 < signedText.size() ? kAlphabet[v >> 6 & 63] : '=');
      encoded.push_back(i + 2 < signedText.size() ? kAlphabet[v & 63] : '=');
      if (i % 57 == 54) encoded.append("\r\n");
    }
  }
  const std::string outer =
      "From: ann@example.com\r\nSubject: encoded\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n"
      "--b\r\nContent-Type: message/rfc822\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      encoded + "\r\n--b--\r\n";
  const mail::Message viaBase64 = ReadEml(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(outer.data()), outer.size()));
  ASSERT_EQ(viaBase64.attachments.size(), 1u);
  ASSERT_TRUE(viaBase64.attachments[0].embedded);
  ASSERT_EQ(viaBase64.attachments[0].embedded->attachments.size(), 1u);
  EXPECT_EQ(Data(viaBase64.attachments[0].embedded->attachments[0]), entity);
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

TEST(WholeParts, UuencodedFileNameComesFromTheBeginLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"begin 644 photo.jpg\r\n#86)C\r\n`\r\nend\r\n", "photo.jpg"},
      {"Some text first.\nbegin 0600  two words.txt  \n`\nend\n", "two words.txt"},
      {"begin without a mode\nbegin 644 second.bin\n", "second.bin"},
      {"no begin line at all\n", ""},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(UuencodedFileName(text), name) << text;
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

// A "multipart" without parts that carries a transfer encoding is decoded: as the body where it
// is the message's text, as a file where it names one or is declared an attachment.
TEST(WholeParts, EncodedMultipartWithoutPartsIsDecoded) {
  const auto read = [](const std::string& text) {
    return ReadEml(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                 text.size()));
  };
  const mail::Message body = read(
      "From: ann@example.com\r\nSubject: Encoded body\r\n"
      "Content-Type: multipart/alternative; charset=utf-8\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n"
      "SGVsbG8sIHdvcmxkIQ==\r\n");
  EXPECT_EQ(body.textBody, "Hello, world!");
  EXPECT_TRUE(body.attachments.empty());

  const mail::Message file = read(
      "From: ann@example.com\r\nSubject: Encoded file\r\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
      "--outer\r\nContent-Type: text/plain\r\n\r\nThe body.\r\n"
      "--outer\r\nContent-Type: multipart/report\r\nContent-Disposition: attachment\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
      "caf=C3=A9 =3D soft=\r\n break\r\n"
      "--outer--\r\n");
  EXPECT_EQ(file.textBody, "The body.");
  ASSERT_EQ(file.attachments.size(), 1u);
  EXPECT_EQ(file.attachments[0].mimeType, "application/octet-stream");
  EXPECT_EQ(Data(file.attachments[0]), "caf\xC3\xA9 = soft break");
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
