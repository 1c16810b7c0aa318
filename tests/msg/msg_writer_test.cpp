// Writes a table of messages, each a case that has broken .msg writers, and reads every file
// back with the independent readers (olefile, msgconvert) and with our own dump.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>

#include "msg/msg_dump.h"
#include "msg/msg_writer.h"
#include "msg/sample_messages.h"
#include "support/expected_values.h"
#include "support/msg_readers.h"
#include "support/test_support.h"

namespace vantix::msg {

namespace {

using test::FileTime;
using test::OleProp;
using test::Sha256;

constexpr std::int64_t kNow = 1710000000;  // fixed clock: identical runs give identical bytes
const QString kMessageClsid = QStringLiteral("00020D0B-0000-0000-C000-000000000046");

struct Case {
  std::string name;
  std::function<mail::Message()> build;
  std::string bodyContains;  // expected in PidTagBody and msgconvert's text part
};

// Test names and failure messages show the case by name, not as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

std::string Join(const std::vector<mail::Address>& list) {
  std::string out;
  for (const auto& a : list) {
    if (!out.empty()) out += "; ";
    out += a.name.empty() ? a.address : a.name;
  }
  return out;
}

// msgconvert prints a body a second time UTF-8-encoded (as if it were Latin-1) when a header
// of the mail holds characters beyond Latin-1 (Perl's "Wide character in print"); the .msg
// itself is right, so that rendering counts as found too.
std::string DoubleEncoded(const std::string& utf8) {
  return QString::fromLatin1(utf8.data(), static_cast<qsizetype>(utf8.size()))
      .toUtf8()
      .toStdString();
}

bool BodyContains(const std::string& body, const std::string& needle) {
  return body.find(needle) != std::string::npos ||
         body.find(DoubleEncoded(needle)) != std::string::npos;
}

// Checks one message object of olefile's output (top level or embedded) against the model.
void ExpectMessageMatches(const QJsonObject& o, const mail::Message& m, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(OleProp(o, "001A001F").toString(), Q(m.messageClass));
  EXPECT_TRUE(OleProp(o, "340D0003").toInt() & 0x00040000) << "STORE_UNICODE_OK";
  if (m.subject.empty()) {
    EXPECT_TRUE(OleProp(o, "0037001F").isUndefined());
  } else {
    EXPECT_EQ(OleProp(o, "0037001F").toString(), Q(m.subject));
  }

  const int flags = OleProp(o, "0E070003").toInt();
  EXPECT_TRUE(flags & 0x01) << "read";
  EXPECT_FALSE(flags & 0x08) << "unsent";
  EXPECT_EQ(bool(flags & 0x10), !m.attachments.empty()) << "has attachments";

  const auto& sender = m.sender ? m.sender : m.from;
  if (sender) {
    EXPECT_EQ(OleProp(o, "0C1F001F").toString(), Q(sender->address));
    EXPECT_EQ(OleProp(o, "0C1E001F").toString(), "SMTP");
    EXPECT_TRUE(OleProp(o, "0C190102").isObject()) << "sender entry id";
  }
  if (m.from) {
    EXPECT_EQ(OleProp(o, "0042001F").toString(),
              Q(m.from->name.empty() ? m.from->address : m.from->name));
    EXPECT_EQ(OleProp(o, "5D02001F").toString(), Q(m.from->address));
  }
  if (m.date) {
    EXPECT_EQ(OleProp(o, "00390040").toVariant().toLongLong(), FileTime(*m.date));
    EXPECT_EQ(OleProp(o, "0E060040").toVariant().toLongLong(), FileTime(*m.date));
  } else if (where.find("/attachment") == std::string::npos) {
    EXPECT_TRUE(OleProp(o, "00390040").isUndefined()) << "no date, no received line, no file";
  }
  EXPECT_EQ(OleProp(o, "30070040").toVariant().toLongLong(), FileTime(kNow));
  if (m.to.empty()) {
    EXPECT_TRUE(OleProp(o, "0E04001F").isUndefined());
  } else {
    EXPECT_EQ(OleProp(o, "0E04001F").toString(), Q(Join(m.to)));
  }
  if (!m.cc.empty()) {
    EXPECT_EQ(OleProp(o, "0E03001F").toString(), Q(Join(m.cc)));
  }

  // Every Unicode size is the stream length plus the terminator, and no string is empty but the
  // text body of a message without text.
  const QJsonObject props = o.value("props").toObject();
  const QJsonObject sizes = o.value("sizes").toObject();
  for (auto it = props.begin(); it != props.end(); ++it) {
    if (!it.key().endsWith("001F")) continue;
    const QString text = it.value().toString();
    if (it.key() != "1000001F") {
      EXPECT_FALSE(text.isEmpty()) << it.key().toStdString();
    }
    // QString holds UTF-16: its length counts the code units the stream holds.
    EXPECT_EQ(sizes.value(it.key()).toInt(), static_cast<int>(text.size() * 2 + 2))
        << it.key().toStdString();
  }

  // Recipients in order To, CC, BCC, with their rows numbered.
  std::vector<std::pair<mail::Address, int>> rows;
  for (const auto& a : m.to) rows.push_back({a, 1});
  for (const auto& a : m.cc) rows.push_back({a, 2});
  for (const auto& a : m.bcc) rows.push_back({a, 3});
  const QJsonArray recips = o.value("recipients").toArray();
  ASSERT_EQ(recips.size(), static_cast<int>(rows.size()));
  EXPECT_EQ(o.value("recipient_count").toInt(), static_cast<int>(rows.size()));
  EXPECT_EQ(o.value("next_recipient_id").toInt(), static_cast<int>(rows.size()));
  for (int i = 0; i < recips.size(); ++i) {
    const QJsonObject r = recips[i].toObject();
    const auto& [address, type] = rows[static_cast<std::size_t>(i)];
    EXPECT_EQ(OleProp(r, "30000003").toInt(), i);
    EXPECT_EQ(OleProp(r, "0C150003").toInt(), type);
    EXPECT_EQ(OleProp(r, "3001001F").toString(),
              Q(address.name.empty() ? address.address : address.name));
    EXPECT_EQ(OleProp(r, "3003001F").toString(), Q(address.address));
    EXPECT_EQ(OleProp(r, "39FE001F").toString(), Q(address.address));
    EXPECT_EQ(OleProp(r, "3002001F").toString(), "SMTP");
    EXPECT_EQ(OleProp(r, "0FFE0003").toInt(), 6);
    EXPECT_EQ(OleProp(r, "39000003").toInt(), 0);
    EXPECT_TRUE(OleProp(r, "0FFF0102").isObject()) << "one-off entry id";
    EXPECT_EQ(r.value("stream_size").toInt() % 16, 8) << "8-byte header";
  }

  // Attachments: number, names, data; short names unique within the message.
  const QJsonArray atts = o.value("attachments").toArray();
  ASSERT_EQ(atts.size(), static_cast<int>(m.attachments.size()));
  EXPECT_EQ(o.value("attachment_count").toInt(), static_cast<int>(m.attachments.size()));
  EXPECT_EQ(o.value("next_attachment_id").toInt(), static_cast<int>(m.attachments.size()));
  std::set<QString> shortNames;
  for (int i = 0; i < atts.size(); ++i) {
    const QJsonObject a = atts[i].toObject();
    const mail::Attachment& expected = m.attachments[static_cast<std::size_t>(i)];
    EXPECT_EQ(OleProp(a, "0E210003").toInt(), i);
    EXPECT_EQ(OleProp(a, "370B0003").toInt(), -1) << "rendering position 0xFFFFFFFF";
    if (expected.embedded) {
      // Named by the subject alone, as Outlook keeps attached messages.
      EXPECT_TRUE(OleProp(a, "3707001F").isUndefined());
      EXPECT_TRUE(OleProp(a, "3703001F").isUndefined());
      EXPECT_TRUE(OleProp(a, "370E001F").isUndefined());
      if (!expected.embedded->subject.empty()) {
        EXPECT_EQ(OleProp(a, "3001001F").toString(), Q(expected.embedded->subject));
      }
    } else if (!expected.fileName.empty()) {
      EXPECT_EQ(OleProp(a, "3707001F").toString(), Q(expected.fileName));
      const QString shortName = OleProp(a, "3704001F").toString();
      EXPECT_TRUE(shortNames.insert(shortName).second) << "duplicate 8.3 name";
      EXPECT_LE(shortName.size(), 12);
    }
    if (!expected.mimeType.empty() && !expected.embedded) {
      EXPECT_EQ(OleProp(a, "370E001F").toString(), Q(expected.mimeType));
    }
    EXPECT_EQ(OleProp(a, "37140003").toInt(), expected.renderedInBody ? 4 : 0);
    EXPECT_EQ(OleProp(a, "7FFE000B").toBool(), expected.renderedInBody);
    if (!expected.contentId.empty()) {
      EXPECT_EQ(OleProp(a, "3712001F").toString(), Q(expected.contentId));
    }
    if (expected.embedded) {
      EXPECT_EQ(OleProp(a, "37050003").toInt(), 5);
      EXPECT_EQ(a.value("embedded_clsid").toString(), kMessageClsid);
      EXPECT_FALSE(a.value("embedded_has_nameid").toBool());
      const QJsonObject inner = a.value("embedded").toObject();
      EXPECT_EQ(inner.value("stream_size").toInt() % 16, 8) << "24-byte header";
      ExpectMessageMatches(inner, *expected.embedded, where + "/attachment " + std::to_string(i));
    } else {
      EXPECT_EQ(OleProp(a, "37050003").toInt(), 1);
      const std::string data(expected.data->begin(), expected.data->end());
      EXPECT_EQ(OleProp(a, "0E200003").toInt(), static_cast<int>(data.size()));
      if (!data.empty()) {
        const QJsonObject bin = OleProp(a, "37010102").toObject();
        EXPECT_EQ(bin.value("size").toInt(), static_cast<int>(data.size()));
        EXPECT_EQ(bin.value("sha256").toString().toStdString(), Sha256(data));
      }
    }
  }

  // Bodies: a text body on every message, empty where there is no text; the HTML on every
  // message that has one, attached ones too (these samples are UTF-8 without a meta charset); a
  // code page on every message; RTF in sync; no native-body marker for plain text.
  EXPECT_TRUE(OleProp(o, "1000001F").isString()) << where << ": text body";
  if (m.htmlBody) {
    const QJsonObject html = OleProp(o, "10130102").toObject();
    EXPECT_EQ(html.value("sha256").toString().toStdString(), Sha256(*m.htmlBody));
    EXPECT_EQ(OleProp(o, "3FDE0003").toInt(), 65001);
    EXPECT_EQ(OleProp(o, "10160003").toInt(), 3);
  } else {
    EXPECT_TRUE(OleProp(o, "10130102").isUndefined());
    EXPECT_TRUE(OleProp(o, "10160003").isUndefined());
    EXPECT_TRUE(OleProp(o, "3FDE0003").isDouble()) << "code page";
  }
  if ((m.textBody && !m.textBody->empty()) || m.htmlBody) {
    EXPECT_TRUE(OleProp(o, "10090102").isObject()) << "compressed RTF";
    EXPECT_EQ(OleProp(o, "0E1F000B").toBool(), true) << "RTF in sync";
  }
}

class MsgWriterTable : public ::testing::TestWithParam<Case> {};

TEST_P(MsgWriterTable, IndependentReadersSeeTheMessage) {
  const Case& c = GetParam();
  const mail::Message m = c.build();
  test::TempDir dir;
  const auto path = dir.path() / (c.name + ".msg");
  WriteOptions opt;
  opt.now = kNow;
  WriteMsgFile(m, path, opt);

  // olefile: container, directory, properties.
  const QJsonObject dump = test::OleDump(path);
  const QJsonObject header = dump.value("header").toObject();
  EXPECT_EQ(header.value("major").toInt(), 3);
  EXPECT_EQ(header.value("num_dir_sectors").toInt(), 0);
  EXPECT_EQ(header.value("sector_shift").toInt(), 9);
  EXPECT_EQ(header.value("mini_sector_shift").toInt(), 6);
  EXPECT_EQ(header.value("mini_cutoff").toInt(), 4096);
  EXPECT_EQ(dump.value("root_clsid").toString(), kMessageClsid);
  EXPECT_TRUE(dump.value("order_problems").toArray().isEmpty())
      << QJsonDocument(dump.value("order_problems").toArray()).toJson().toStdString();

  std::set<QString> nameidStreams;
  for (const auto& s : dump.value("streams").toArray()) {
    const QString p = s.toObject().value("path").toString();
    if (p.startsWith("__nameid_version1.0/")) {
      nameidStreams.insert(p);
      continue;
    }
    // An empty text body is written as an empty string (readers expect PidTagBody on every
    // message); no other stream is empty.
    if (p.endsWith("__substg1.0_1000001F")) continue;
    EXPECT_GT(s.toObject().value("size").toInt(), 0) << "zero-length stream " << p.toStdString();
  }
  EXPECT_EQ(nameidStreams, (std::set<QString>{"__nameid_version1.0/__substg1.0_00020102",
                                              "__nameid_version1.0/__substg1.0_00030102",
                                              "__nameid_version1.0/__substg1.0_00040102"}));
  const QJsonObject message = dump.value("message").toObject();
  EXPECT_EQ(message.value("stream_size").toInt() % 16, 0) << "32-byte header";
  ExpectMessageMatches(message, m, c.name);
  if (!c.bodyContains.empty()) {
    EXPECT_NE(OleProp(message, "1000001F").toString().indexOf(Q(c.bodyContains)), -1)
        << OleProp(message, "1000001F").toString().toStdString();
  }

  // msgconvert: the mail as another program rebuilds it.
  const test::EmlView eml = test::ParseEml(test::MsgConvert(path));
  EXPECT_EQ(eml.subject, m.subject);
  for (const auto& a : m.to) {
    EXPECT_NE(eml.to.find(a.address), std::string::npos) << eml.to;
  }
  for (const auto& a : m.cc) {
    EXPECT_NE(eml.cc.find(a.address), std::string::npos) << eml.cc;
  }
  if (!c.bodyContains.empty()) {
    EXPECT_TRUE(BodyContains(eml.text, c.bodyContains)) << eml.text;
  }
  if (m.htmlBody) {
    EXPECT_NE(eml.html.find("<"), std::string::npos) << "HTML body missing";
    // msgconvert decompresses the RTF body with its own decoder.
    EXPECT_NE(eml.rtf.find("\\fromhtml1"), std::string::npos) << eml.rtf;
  } else if (m.textBody) {
    EXPECT_NE(eml.rtf.find("\\fromtext"), std::string::npos) << eml.rtf;
  }
  std::vector<const mail::Attachment*> files;
  std::vector<const mail::Attachment*> messages;
  for (const auto& a : m.attachments) (a.embedded ? messages : files).push_back(&a);
  ASSERT_EQ(eml.attachments.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(eml.attachments[i].fileName, files[i]->fileName);
    EXPECT_EQ(eml.attachments[i].data, std::string(files[i]->data->begin(), files[i]->data->end()));
  }
  ASSERT_EQ(eml.embedded.size(), messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(eml.embedded[i].subject, messages[i]->embedded->subject);
    // The HTML of an attached message reaches a reader that does not decode RTF.
    if (messages[i]->embedded->htmlBody) {
      EXPECT_NE(eml.embedded[i].html.find("<"), std::string::npos) << "attached message's HTML";
    }
  }

  // Our own reader sees the same file; writing twice with the same clock gives the same bytes.
  const std::string dumpText = DumpMsgStructure(path);
  EXPECT_NE(dumpText.find("storage __nameid_version1.0"), std::string::npos);
  EXPECT_EQ(test::readFile(path), WriteMsgBytes(m, opt));
}

mail::Message PlainOnly() {
  mail::Message m;
  m.subject = "Plain text only";
  m.from = mail::Address{"Sam Sender", "sam@example.com"};
  m.to = {{"Rita", "rita@example.com"}};
  m.date = 1600000000;
  m.textBody = "Line one\nLine two with a brace { and a backslash \\\n";
  return m;
}

mail::Message HtmlOnly() {
  mail::Message m = PlainOnly();
  m.subject = "HTML only";
  m.textBody.reset();
  m.htmlBody =
      "<html><head><style>p{color:red}</style><title>T</title></head><body><p>First&nbsp;para "
      "&amp; more</p><div>Second<br>line</div><script>var x=1;</script></body></html>";
  return m;
}

mail::Message BothBodies() {
  return test::TypicalMessage();
}

mail::Message Recipients() {
  mail::Message m = PlainOnly();
  m.subject = "Recipients with and without names";
  m.to = {{"Ann Named", "ann@example.com"}, {"", "bare@example.com"}};
  // A group "Team: x@y, z@y;" arrives flattened to its members.
  m.cc = {{"", "member1@team.example"}, {"Member Two", "member2@team.example"}};
  m.bcc = {{"Hidden", "hidden@example.com"}};
  m.sender = mail::Address{"Secretary", "secretary@example.com"};
  m.replyTo = {{"Reply Here", "reply@example.com"}, {"", "other@example.com"}};
  return m;
}

mail::Message NoRecipients() {
  mail::Message m = PlainOnly();
  m.subject = "No recipients at all";
  m.to.clear();
  return m;
}

mail::Message NonAscii() {
  mail::Message m;
  m.subject = "Grüße aus Köln – 東京 😀";
  m.from = mail::Address{"Jürgen Müller", "juergen@example.de"};
  m.to = {{"Zoë Ångström", "zoe@example.se"}, {"Дмитрий", "dima@example.ru"}};
  m.date = 1650000000;
  m.textBody = "Schöne Grüße — ünïcödé 😀\n";
  m.attachments.push_back(
      test::FileAttachment("Übersicht März.pdf", "application/pdf", "%PDF-1.4 x"));
  return m;
}

mail::Message InlineImage() {
  mail::Message m = test::TypicalMessage();
  m.subject = "Inline image";
  m.transportHeaders.clear();
  m.attachments.clear();
  m.htmlBody = "<html><body><p>Logo:</p><img src=\"cid:logo123@example.com\"></body></html>";
  m.textBody.reset();
  mail::Attachment img = test::FileAttachment(
      "logo.png", "image/png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, 'x'));
  img.contentId = "logo123@example.com";
  img.renderedInBody = true;
  m.attachments.push_back(img);
  m.attachments.push_back(test::FileAttachment("notes.txt", "text/plain", "notes"));
  return m;
}

mail::Message SameNameAttachments() {
  mail::Message m = PlainOnly();
  m.subject = "Two attachments of one name";
  m.attachments.push_back(test::FileAttachment("report.txt", "text/plain", "first version"));
  m.attachments.push_back(test::FileAttachment("report.txt", "text/plain", "second version"));
  m.attachments.push_back(
      test::FileAttachment("A long file name.docx", "application/octet-stream", "a"));
  m.attachments.push_back(
      test::FileAttachment("A long file name too.docx", "application/octet-stream", "b"));
  return m;
}

mail::Message NestedTwice() {
  auto innermost = std::make_shared<mail::Message>(PlainOnly());
  innermost->subject = "Innermost message";
  innermost->attachments.push_back(test::FileAttachment("deep.txt", "text/plain", "deep data"));
  auto middle = std::make_shared<mail::Message>(HtmlOnly());
  middle->subject = "Middle message";
  mail::Attachment wrapInner;
  wrapInner.fileName = "Innermost message.eml";
  wrapInner.mimeType = "message/rfc822";
  wrapInner.embedded = innermost;
  middle->attachments.push_back(wrapInner);
  mail::Message outer = PlainOnly();
  outer.subject = "Outer message";
  mail::Attachment wrapMiddle;
  wrapMiddle.mimeType = "message/rfc822";
  wrapMiddle.embedded = middle;
  outer.attachments.push_back(test::FileAttachment("before.txt", "text/plain", "before"));
  outer.attachments.push_back(wrapMiddle);
  return outer;
}

// An attached message without any text, in a charset whose code page msgconvert cannot name
// (ISO-2022-JP, 50220): it stops unless the message has a text body, even an empty one.
mail::Message AttachedWithoutText() {
  auto inner = std::make_shared<mail::Message>(PlainOnly());
  inner->subject = "Japanese without text";
  inner->textBody = "";
  inner->bodyCharset = "iso-2022-jp";
  inner->attachments.push_back(test::FileAttachment("memo.txt", "text/plain", "memo"));
  mail::Message outer = PlainOnly();
  outer.subject = "Outer of a message without text";
  mail::Attachment wrap;
  wrap.mimeType = "message/rfc822";
  wrap.embedded = inner;
  outer.attachments.push_back(wrap);
  return outer;
}

mail::Message NoDate() {
  mail::Message m = PlainOnly();
  m.subject = "No date header";
  m.date.reset();
  return m;
}

mail::Message NoToOnlyCc() {
  mail::Message m = PlainOnly();
  m.subject = "Only CC";
  m.to.clear();
  m.cc = {{"Copy", "copy@example.com"}};
  return m;
}

// Enough rows that storage names run past #00000009 and sort with letters among digits.
mail::Message ManyRows() {
  mail::Message m = PlainOnly();
  m.subject = "Many rows";
  for (int i = 0; i < 12; ++i) {
    m.to.push_back({"Person " + std::to_string(i), "p" + std::to_string(i) + "@example.com"});
    m.attachments.push_back(
        test::FileAttachment("file" + std::to_string(i) + ".txt", "text/plain", std::to_string(i)));
  }
  return m;
}

// Texts past the 1 MiB the writer converts at once: a text body and a list of recipient names
// (built by the writer itself) converted piece by piece as the file is written, with characters
// of one to four UTF-8 bytes falling across the pieces.
std::string LongText(std::size_t size, const std::string& end) {
  std::string text;
  while (text.size() < size) text += "word é 東京 😀 ";
  return text + end;
}

mail::Message LongTexts() {
  mail::Message m = PlainOnly();
  m.subject = "Long texts";
  m.to = {{LongText(600 * 1024, "Rita"), "rita@example.com"},
          {LongText(600 * 1024, "Sam"), "sam@example.com"}};
  m.textBody = LongText(3u << 19, "the end 😀\n");
  return m;
}

// A long HTML body without a text one: the text derived from it is long too.
mail::Message LongHtml() {
  mail::Message m = HtmlOnly();
  m.subject = "Long HTML";
  std::string html = "<html><body>";
  while (html.size() < (3u << 19)) html += "<p>para é 東京 😀</p>";
  m.htmlBody = html + "<p>closing words</p></body></html>";
  return m;
}

mail::Message EmptyEverything() {
  mail::Message m;  // no subject, no sender, no body, no recipients
  return m;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MsgWriterTable,
    ::testing::Values(
        Case{"plain_only", PlainOnly, "Line two with a brace { and a backslash \\"},
        Case{"html_only", HtmlOnly, "First para & more\n\nSecond\nline"},
        Case{"both_bodies", BothBodies, "the figures are attached."},
        Case{"recipients", Recipients, "Line one"}, Case{"no_recipients", NoRecipients, "Line one"},
        Case{"non_ascii", NonAscii, "Schöne Grüße — ünïcödé 😀"},
        Case{"inline_image", InlineImage, "Logo:"},
        Case{"same_name_attachments", SameNameAttachments, "Line one"},
        Case{"nested_twice", NestedTwice, "Line one"},
        Case{"attached_without_text", AttachedWithoutText, "Line one"},
        Case{"no_date", NoDate, "Line one"}, Case{"no_to", NoToOnlyCc, "Line one"},
        Case{"many_rows", ManyRows, "Line one"}, Case{"long_texts", LongTexts, "the end 😀"},
        Case{"long_html", LongHtml, "closing words"}, Case{"empty", EmptyEverything, ""}),
    [](const ::testing::TestParamInfo<Case>& p) { return p.param.name; });

// The property table of a typical mail, exactly: a change in what we store shows up here.
TEST(MsgWriter, DumpMatchesGoldenFile) {
  WriteOptions opt;
  opt.now = kNow;
  const std::string bytes = WriteMsgBytes(test::TypicalMessage(), opt);
  const std::string dump =
      DumpMsgStructure(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  const auto golden = test::fixture("msg/typical.dump.txt");
  if (std::getenv("VANTIX_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << dump;
  EXPECT_EQ(dump, test::readFile(golden));
}

TEST(MsgWriter, SubjectPrefixSplitsLikeOutlook) {
  const std::pair<std::string, std::string> cases[] = {{"RE: Hello", "RE: "},
                                                       {"Fwd: x", "Fwd: "},
                                                       {"AW:Hallo", "AW:"},
                                                       {"Re: Re: twice", "Re: "},
                                                       {"Hello", ""},
                                                       {"Ticket 12: broken", ""},
                                                       {"Four: letters", ""},
                                                       {": empty", ""},
                                                       {"Wg:", "Wg:"},
                                                       {"Ä: umlaut", "Ä: "},
                                                       {"", ""},
                                                       {"1A: digit", ""}};
  for (const auto& [subject, prefix] : cases) EXPECT_EQ(SubjectPrefix(subject), prefix) << subject;
}

TEST(MsgWriter, ShortNamesFollowEightDotThree) {
  const std::tuple<std::string, int, std::string> cases[] = {
      {"REPORT.TXT", 1, "REPORT.TXT"},
      {"report.txt", 1, "REPORT.TXT"},
      {"report.txt", 2, "REPORT~2.TXT"},
      {"Quarterly report.pdf", 1, "QUARTE~1.PDF"},
      {"archive.tar.gz", 1, "ARCHIV~1.GZ"},
      {"Übersicht.html", 1, "BERSIC~1.HTM"},
      {"日本.txt", 1, "ATTACH~1.TXT"},
      {"noext", 1, "NOEXT"},
      {"no ext", 1, "NOEXT~1"},
      {"x.y", 12, "X~12.Y"}};
  for (const auto& [name, ordinal, expected] : cases)
    EXPECT_EQ(ShortFileName(name, ordinal), expected) << name;
}

}  // namespace
}  // namespace vantix::msg
