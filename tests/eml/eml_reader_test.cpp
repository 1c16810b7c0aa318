// Reading our own small .eml fixtures: each row names a fixture and the fields it must give.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "eml/eml_reader.h"
#include "support/test_support.h"

namespace vantix::eml {
namespace {

// The attachment a fixture row expects. Only fileName and mimeType lack defaults, so a short row
// such as {"a.txt", "text/plain"} expects no Content-ID, no rendering in the body, size 0 and a
// plain part rather than an attached message.
struct ExpectedAttachment {
  std::string fileName;
  std::string mimeType;
  std::string contentId = {};
  bool renderedInBody = false;
  std::size_t size = 0;
  std::string embeddedSubject = {};  // non-empty: an attached message with this subject
};

// One parameterized case, written as a positional aggregate in the order file, subject, from, to,
// cc, text, html, attachments, messageClass. Attachments must be listed in the order the reader
// returns them, because they are compared by index.
struct FixtureCase {
  std::string file;
  std::string subject;
  std::string from;  // FormatAddressList of From, "" for none
  std::string to;
  std::string cc;
  std::optional<std::string> text;  // exact body, nullopt for none
  std::optional<std::string> html;
  std::vector<ExpectedAttachment> attachments;
  // Most rows leave this default; only the signed and pkcs7 rows give another class.
  std::string messageClass = "IPM.Note";
};

// Formats the optional From as a one-element address list, so it can be compared with the same
// text FormatAddressList gives for To and Cc. An absent From gives "", which matches rows that
// expect no sender.
std::string FromText(const mail::Message& message) {
  return message.from ? FormatAddressList({*message.from}) : std::string();
}

// Picked up by gtest through argument-dependent lookup when it prints a parameter. It prints just
// the fixture name, so a failure names the file instead of dumping every field.
void PrintTo(const FixtureCase& c, std::ostream* os) {
  *os << c.file;
}

// Each row of kFixtures becomes one instance of GivesExpectedFields.
class FixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureTest, GivesExpectedFields) {
  const FixtureCase& c = GetParam();
  const mail::Message m = test::readEmlFile(test::fixture("eml/" + c.file));
  EXPECT_EQ(m.subject, c.subject);
  EXPECT_EQ(FromText(m), c.from);
  EXPECT_EQ(FormatAddressList(m.to), c.to);
  EXPECT_EQ(FormatAddressList(m.cc), c.cc);
  // The two optionals compare both presence and content. A body that exists when the row says
  // nullopt fails, and so does a missing body when text is expected.
  EXPECT_EQ(m.textBody, c.text);
  EXPECT_EQ(m.htmlBody, c.html);
  EXPECT_EQ(m.messageClass, c.messageClass);
  // ASSERT rather than EXPECT, so the loop below never indexes past the shorter of the two
  // vectors.
  ASSERT_EQ(m.attachments.size(), c.attachments.size());
  for (std::size_t i = 0; i < c.attachments.size(); ++i) {
    SCOPED_TRACE("attachment " + std::to_string(i));
    const mail::Attachment& got = m.attachments[i];
    const ExpectedAttachment& want = c.attachments[i];
    EXPECT_EQ(got.fileName, want.fileName);
    EXPECT_EQ(got.mimeType, want.mimeType);
    EXPECT_EQ(got.contentId, want.contentId);
    EXPECT_EQ(got.renderedInBody, want.renderedInBody);
    // An attached message is checked by its subject only, and its size is not compared. Any other
    // attachment must carry no embedded message and must have exactly the expected byte count.
    if (want.embeddedSubject.empty()) {
      EXPECT_EQ(got.size(), want.size);
      EXPECT_FALSE(got.embedded);
    } else {
      ASSERT_TRUE(got.embedded);
      EXPECT_EQ(got.embedded->subject, want.embeddedSubject);
    }
  }
}

// The sizes are decoded byte counts of the fixture files' parts. When a fixture file changes, its
// row here must change with it.
const FixtureCase kFixtures[] = {
    {"plain_only.eml",
     "Plain text only",
     "\"Ann Example\" <ann@example.com>",
     "\"Bob\" <bob@example.org>",
     "",
     "Line one \u2013 with a dash, \r\nand a soft break.\r\n",
     std::nullopt,
     {}},
    {"html_only.eml",
     "HTML only",
     "ann@example.com",
     "bob@example.org",
     "",
     std::nullopt,
     "<html><body><b>Bold</b> text</body></html>\r\n",
     {}},
    {"alternative.eml",
     "Both bodies",
     "ann@example.com",
     "bob@example.org, \"Carol, C.\" <carol@example.net>",
     "",
     "Plain version",
     "<p>HTML version</p>",
     {}},
    {"inline_image.eml",
     "Inline image",
     "\"Ann Example\" <ann@example.com>",
     "bob@example.org",
     "",
     "Logo below.",
     "<html><body><p>Logo below.</p><img src=\"CID:logo@example.com\"><img "
     "src=\"pics/chart.png\"></body></html>",
     {{"logo.png", "image/png", "logo@example.com", true, 69},
      {"chart.png", "image/png", "", true, 69},
      {"image.png", "image/png", "unused@example.com", false, 69}}},
    {"nested_message.eml",
     "Outer",
     "outer@example.com",
     "bob@example.org",
     "",
     "See the forwarded message.",
     std::nullopt,
     {{"Middle.eml", "message/rfc822", "", false, 0, "Middle"}}},
    {"encoded_message.eml",
     "Base64 attached message",
     "ann@example.com",
     "bob@example.org",
     "",
     "Attached.",
     std::nullopt,
     {{"Encoded inner.eml", "message/rfc822", "", false, 0, "Encoded inner"}}},
    {"group_cc.eml",
     "Group in Cc",
     "ann@example.com",
     "",
     "\"Bob B.\" <bob@example.org>, carol@example.net, dave@example.net",
     "Hello team.\r\n",
     std::nullopt,
     {}},
    {"charset_iso_8859_1.eml",
     "Gr\u00fc\u00dfe aus K\u00f6ln",
     "\"Gr\u00fc\u00dfe\" <sender@example.com>",
     "bob@example.org",
     "",
     "Sch\u00f6ne Gr\u00fc\u00dfe, J\u00fcrgen\r\n",
     std::nullopt,
     {}},
    {"charset_windows_1252.eml",
     "Preis: 5 \u20ac \u2013 \u201cg\u00fcnstig\u201d",
     "\"Preis:\" <sender@example.com>",
     "bob@example.org",
     "",
     "Das kostet 5 \u20ac \u2013 \u201ewirklich\u201c.\r\n",
     std::nullopt,
     {}},
    {"charset_koi8_r.eml",
     "\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440",
     "\"\u041f\u0440\u0438\u0432\u0435\u0442\" <sender@example.com>",
     "bob@example.org",
     "",
     "\u042d\u0442\u043e \u0442\u0435\u0441\u0442 \u043a\u043e\u0434\u0438\u0440\u043e\u0432\u043a"
     "\u0438.\r\n",
     std::nullopt,
     {}},
    {"charset_iso_2022_jp.eml",
     "\u4f1a\u8b70\u306e\u4e88\u5b9a",
     "\"\u4f1a\u8b70\u306e\u4e88\u5b9a\" <sender@example.com>",
     "bob@example.org",
     "",
     "\u660e\u65e5\u306e\u4f1a\u8b70\u306f\u5341\u6642\u304b\u3089\u3067\u3059\u3002\r\n",
     std::nullopt,
     {}},
    {"charset_shift_jis.eml",
     "\u898b\u7a4d\u66f8\u306e\u9001\u4ed8",
     "\"\u898b\u7a4d\u66f8\u306e\u9001\u4ed8\" <sender@example.com>",
     "bob@example.org",
     "",
     "\u304a\u4e16\u8a71\u306b\u306a\u3063\u3066\u304a\u308a\u307e\u3059\u3002\r\n",
     std::nullopt,
     {}},
    {"charset_gb2312.eml",
     "\u4f1a\u8bae\u901a\u77e5",
     "\"\u4f1a\u8bae\u901a\u77e5\" <sender@example.com>",
     "bob@example.org",
     "",
     "\u8bf7\u51c6\u65f6\u53c2\u52a0\u4f1a\u8bae\u3002\r\n",
     std::nullopt,
     {}},
    {"html_windows1252.eml",
     "HTML in cp1252",
     "ann@example.com",
     "bob@example.org",
     "",
     std::nullopt,
     "<html><body>Caf\u00e9 \u20ac 10 \u201cquoted\u201d</body></html>\r\n",
     {}},
    {"header_8bit.eml",
     "Gr\u00fc\u00dfe \u20ac aus K\u00f6ln",
     "\"J\u00fcrgen M\u00fcller\" <juergen@example.de>",
     "\"Zo\u00eb\" <zoe@example.org>",
     "",
     "Gr\u00fc\u00dfe.\r\n",
     std::nullopt,
     {}},
    {"rfc2231_filename.eml",
     "RFC 2231 names",
     "ann@example.com",
     "bob@example.org",
     "",
     "Two files.",
     std::nullopt,
     {{"Gr\u00fc\u00dfe aus K\u00f6ln 2024.pdf", "application/pdf", "", false, 9},
      {"\u00dcbersicht Q1final.txt", "text/plain", "", false, 5}}},
    {"rfc2047_filename.eml",
     "RFC 2047 names",
     "ann@example.com",
     "bob@example.org",
     "",
     "Files.",
     std::nullopt,
     {{"\u041e\u0442\u0447\u0435\u0442.docx", "application/octet-stream", "", false, 4},
      {"R\u00e9sum\u00e9 draft.txt", "application/octet-stream", "", false, 3}}},
    {"signed.eml",
     "Signed",
     "ann@example.com",
     "bob@example.org",
     "",
     "Signed body.",
     std::nullopt,
     {{"", "multipart/signed", "", false, 1263}},
     "IPM.Note.SMIME.MultipartSigned"},
    {"pkcs7_mime.eml",
     "Encrypted",
     "ann@example.com",
     "bob@example.org",
     "",
     std::nullopt,
     std::nullopt,
     {{"smime.p7m", "application/pkcs7-mime", "", false, 700}},
     "IPM.Note.SMIME"},
    {"calendar.eml",
     "Invitation: Review",
     "organizer@example.com",
     "bob@example.org",
     "",
     "You are invited.",
     "<p>You are invited.</p>",
     {{"attachment.ics", "text/calendar", "", false, 46},
      {"invite.ics", "application/ics", "", false, 32}}},
    {"same_name.eml",
     "Two reports",
     "ann@example.com",
     "bob@example.org",
     "",
     "Both attached.",
     std::nullopt,
     {{"report.txt", "text/plain", "", false, 5}, {"report.txt", "text/plain", "", false, 13}}},
    {"no_to.eml",
     "Nobody addressed",
     "ann@example.com",
     "",
     "",
     "No recipients.\r\n",
     std::nullopt,
     {}},
    {"leading_blank.eml",
     "After blank lines",
     "ann@example.com",
     "bob@example.org",
     "",
     "Body after blank lines.\r\n",
     std::nullopt,
     {}},
    {"mbox_from.eml",
     "After an mbox line",
     "ann@example.com",
     "bob@example.org",
     "",
     "Body after the mbox line.\r\n",
     std::nullopt,
     {}},
    {"truncated.eml",
     "Cut short",
     "ann@example.com",
     "bob@example.org",
     "",
     "The start survives.",
     std::nullopt,
     {{"half.pdf", "application/pdf", "", false, 9}}},
};

// gtest accepts only letters, digits and underscores in instance names. The name is the file name
// up to its first dot, with every other character turned into '_'. For example,
// "charset_iso_8859_1.eml" gives "charset_iso_8859_1". The cast to unsigned char keeps
// std::isalnum defined for bytes above 127. Two files whose names differ only after the first dot
// would give the same name.
std::string FixtureName(const ::testing::TestParamInfo<FixtureCase>& param) {
  std::string name = param.param.file.substr(0, param.param.file.find('.'));
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureTest, ::testing::ValuesIn(kFixtures), FixtureName);

// Exact bytes: a binary attachment comes out byte for byte as it was before base64; a signed
// message keeps its signed entity byte for byte (its Content- header, then the body as sent),
// so the signature still verifies.
TEST(EmlReader, AttachmentBytesAreExact) {
  // The raw signed file is read as text, so the expected entity can be rebuilt from its own bytes.
  const std::string signedSource = test::readFile(test::fixture("eml/signed.eml"));
  const std::string expectedEncrypted = test::readFile(test::fixture("eml/pkcs7_mime.bin"));
  const mail::Message signedMessage = test::readEmlFile(test::fixture("eml/signed.eml"));
  const mail::Message encrypted = test::readEmlFile(test::fixture("eml/pkcs7_mime.eml"));
  ASSERT_EQ(signedMessage.attachments.size(), 1u);
  ASSERT_EQ(encrypted.attachments.size(), 1u);
  const mail::Bytes& entity = *signedMessage.attachments[0].data;
  const mail::Bytes& content = *encrypted.attachments[0].data;
  // The first "Content-Type: multipart/signed" in the file and its first blank line are located.
  // The top-level header block ends at that blank line.
  const std::size_t contentType = signedSource.find("Content-Type: multipart/signed");
  const std::size_t body = signedSource.find("\r\n\r\n");
  ASSERT_NE(contentType, std::string::npos);
  ASSERT_NE(body, std::string::npos);
  // This is the Content-Type line through its '\n', CRLF included. Only that one line is taken, so
  // a folded Content-Type header in the fixture would need this code changed.
  const std::string contentTypeLine =
      signedSource.substr(contentType, signedSource.find('\n', contentType) + 1 - contentType);
  // substr(body + 2) starts at the second CRLF of "\r\n\r\n". The expected entity is therefore the
  // Content-Type line, then an empty line, then the body exactly as written.
  EXPECT_EQ(std::string(entity.begin(), entity.end()),
            contentTypeLine + signedSource.substr(body + 2));
  EXPECT_EQ(signedMessage.textBody, "Signed body.");
  // The encrypted part is compared with a separate binary fixture holding the bytes the base64 in
  // pkcs7_mime.eml should decode to.
  EXPECT_EQ(std::string(content.begin(), content.end()), expectedEncrypted);
}

// Three levels are checked: outer, then Middle, then original.eml, then the inner message. Each
// level must keep its own bodies, recipients, date and attachments rather than taking those of its
// parent.
TEST(EmlReader, NestedMessagesKeepTheirOwnContent) {
  const mail::Message outer = test::readEmlFile(test::fixture("eml/nested_message.eml"));
  ASSERT_EQ(outer.attachments.size(), 1u);
  const mail::Message& middle = *outer.attachments[0].embedded;
  EXPECT_EQ(middle.textBody, "Middle text.");
  EXPECT_EQ(FormatAddressList(middle.to), "carol@example.net");
  ASSERT_TRUE(middle.date);
  EXPECT_EQ(*middle.date, 1704096000);
  ASSERT_EQ(middle.attachments.size(), 1u);
  const mail::Attachment& original = middle.attachments[0];
  EXPECT_EQ(original.fileName, "original.eml");
  ASSERT_TRUE(original.embedded);
  const mail::Message& inner = *original.embedded;
  EXPECT_EQ(inner.subject, "Inner: the original");
  EXPECT_EQ(inner.htmlBody, "<p>Inner body</p>");
  EXPECT_FALSE(inner.textBody);
  ASSERT_EQ(inner.attachments.size(), 1u);
  EXPECT_EQ(inner.attachments[0].fileName, "notes.txt");
  // The inner message's transportHeaders hold its own header lines, not the headers of the
  // messages around it.
  EXPECT_NE(inner.transportHeaders.find("Subject: Inner: the original\r\n"), std::string::npos);
}

TEST(EmlReader, EnvelopeFields) {
  const mail::Message m = test::readEmlFile(test::fixture("eml/envelope.eml"));
  EXPECT_EQ(m.subject, "Re: Quarterly numbers");
  ASSERT_TRUE(m.sender);
  EXPECT_EQ(m.sender->address, "assistant@example.com");
  EXPECT_EQ(FormatAddressList(m.replyTo), "\"Replies\" <replies@example.com>, other@example.com");
  ASSERT_TRUE(m.date);
  EXPECT_EQ(*m.date, 1704794400);  // 11:00 +0100 is 10:00 UTC
  EXPECT_EQ(m.messageId, "abc.123@example.com");
  EXPECT_EQ(m.inReplyTo, "<prev.1@example.com>");
  EXPECT_EQ(m.references, "<first.0@example.com> <prev.1@example.com>");
  EXPECT_EQ(m.importance, mail::Importance::High);  // from X-Priority 1
  EXPECT_EQ(m.priority, mail::Priority::Normal);
  EXPECT_EQ(m.sensitivity, mail::Sensitivity::Confidential);
  EXPECT_TRUE(m.readReceiptRequested);
}

TEST(EmlReader, ImportanceHeaderWinsAndSameSenderIsDropped) {
  const mail::Message m = test::readEmlFile(test::fixture("eml/low_importance.eml"));
  EXPECT_EQ(m.importance, mail::Importance::Low);  // Importance: low beats X-Priority: 1
  EXPECT_EQ(m.priority, mail::Priority::NonUrgent);
  EXPECT_FALSE(m.sender);  // Sender differs from From only in letter case
  EXPECT_FALSE(m.readReceiptRequested);
}

// Both a missing and an unparseable Date must give an empty optional, not a zero time and not an
// exception.
TEST(EmlReader, DateMissingOrUnparseableGivesNone) {
  for (const char* file : {"eml/no_date.eml", "eml/bad_date.eml"}) {
    SCOPED_TRACE(file);
    EXPECT_FALSE(test::readEmlFile(test::fixture(file)).date);
  }
}

// The header block as written, 8-bit bytes kept: UTF-8 lines as they are, the others as
// windows-1252.
TEST(EmlReader, TransportHeadersKeepEightBitText) {
  const mail::Message m = test::readEmlFile(test::fixture("eml/header_8bit.eml"));
  const std::string& h = m.transportHeaders;
  // rfc(..., 0) == 0 checks that the block starts with the From line. The 8-bit name comes out as
  // UTF-8 text.
  EXPECT_EQ(h.rfind("From: J\u00fcrgen M\u00fcller <juergen@example.de>\r\n", 0), 0u) << h;
  EXPECT_NE(h.find("\r\nSubject: Gr\u00fc\u00dfe \u20ac aus K\u00f6ln\r\n"), std::string::npos);
  EXPECT_NE(h.find("\r\nX-Note: caf\u00e9 in UTF-8\r\n"), std::string::npos);
  // An encoded word in a header is kept as written here; decoding happens only in the parsed
  // fields.
  EXPECT_NE(h.find("\r\nTo: =?utf-8?q?Zo=C3=AB?= <zoe@example.org>\r\n"), std::string::npos);
  // The block ends with the last header's CRLF. The blank line that separates it from the body is
  // not included, as the next check confirms.
  EXPECT_TRUE(h.ends_with("Content-Transfer-Encoding: 8bit\r\n")) << h;
  EXPECT_EQ(h.find("\r\n\r\n"), std::string::npos);
}

TEST(EmlReader, TransportHeadersStartAfterMboxLineAndKeepFolding) {
  const mail::Message mbox = test::readEmlFile(test::fixture("eml/mbox_from.eml"));
  // The mbox "From " line before the headers is left out, so the block starts at the first real
  // header.
  EXPECT_EQ(mbox.transportHeaders.rfind("From: ann@example.com\r\n", 0), 0u)
      << mbox.transportHeaders;
  const mail::Message envelope = test::readEmlFile(test::fixture("eml/envelope.eml"));
  // A folded header keeps its CRLF and leading blank, just as it was written.
  EXPECT_NE(envelope.transportHeaders.find(
                "References: <first.0@example.com>\r\n <prev.1@example.com>\r\n"),
            std::string::npos);
}

// A large attachment decodes to the exact bytes (base64 and quoted-printable).
TEST(EmlReader, LargeAttachmentDecodesExactly) {
  // 6 << 20 gives 6291456 bytes. Each byte is a shifted product of its index, truncated to 8 bits,
  // so a dropped, doubled or moved byte shows up as a mismatch.
  std::string payload(6u << 20, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) {
    payload[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  // This is a plain base64 encoder written in the test, so the expected text does not depend on
  // the decoder under test. 6291456 is a multiple of 3, so every group is full and the '='
  // branches never fire for this payload.
  for (std::size_t i = 0; i < payload.size(); i += 3) {
    const auto b0 = static_cast<unsigned char>(payload[i]);
    const auto b1 = i + 1 < payload.size() ? static_cast<unsigned char>(payload[i + 1]) : 0u;
    const auto b2 = i + 2 < payload.size() ? static_cast<unsigned char>(payload[i + 2]) : 0u;
    encoded += kAlphabet[b0 >> 2];
    encoded += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    encoded += i + 1 < payload.size() ? kAlphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
    encoded += i + 2 < payload.size() ? kAlphabet[b2 & 63] : '=';
    // A CRLF follows every 19th group, giving lines of 76 characters, as wrapped base64 in mail
    // usually is.
    if ((i / 3) % 19 == 18) encoded += "\r\n";
  }
  const std::string text =
      "From: a@example.com\r\nSubject: big\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
      "body\r\n--b\r\nContent-Type: application/octet-stream; name=big.bin\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      encoded +
      "\r\n--b\r\nContent-Type: text/plain; name=qp.txt\r\nContent-Transfer-Encoding: "
      "quoted-printable\r\n\r\nA=3DB soft=\r\nbreak=0D=0A=00end\r\n--b--\r\n";
  // ReadEml is called directly with default options. The 6 MiB body must stay within those
  // defaults.
  const mail::Message m =
      ReadEml(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  ASSERT_EQ(m.attachments.size(), 2u);
  const mail::Bytes& big = *m.attachments[0].data;
  ASSERT_EQ(big.size(), payload.size());
  // The element-wise comparison is needed because the decoded Bytes hold uint8_t while the payload
  // holds char.
  EXPECT_TRUE(std::equal(big.begin(), big.end(), payload.begin(),
                         [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
  const mail::Bytes& qp = *m.attachments[1].data;
  // "A=3DB" gives "A=B". The soft break "=\r\n" joins "soft" and "break". "=0D=0A" gives CRLF and
  // "=00" gives a NUL. That makes 19 bytes in all, and the CRLF before "--b--" belongs to the
  // boundary, not to the part.
  EXPECT_EQ(std::string(qp.begin(), qp.end()), std::string("A=B softbreak\r\n\0end", 19));
}

}  // namespace
}  // namespace vantix::eml
