// Raw 8-bit header text (no RFC 2047 encoding, not UTF-8) written in the charset the message's
// text declares, as older CJK and Cyrillic mail programs send it. The fixtures are built here as
// bytes; the byte sequences were encoded independently of the code under test.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "eml/eml_reader.h"
#include "msg/msg_writer.h"
#include "support/msg_readers.h"
#include "support/test_support.h"

namespace vantix::eml {
namespace {

namespace fs = std::filesystem;

mail::Message Read(const std::string& text) {
  return ReadEml(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// One charset: the same texts as raw bytes in that charset and as the Unicode they stand for.
struct Sample {
  const char* charset;
  const char* subjectBytes;
  const char* subject;
  const char* nameBytes;
  const char* name;
  const char* fileBytes;
  const char* file;
};

// Big5 and Shift_JIS texts chosen with a 0x5C (backslash) trail byte: read as single bytes, it
// escapes the closing quote of a quoted name or file name.
const std::vector<Sample>& Samples() {
  static const std::vector<Sample> samples = {
      {"big5", "\xB3\\\xA5\\\xBB\\\xAA\xBA\xB3\xF8\xA7i", "\u8A31\u529F\u84CB\u7684\u5831\u544A",
       "\xB3\\\xA5\\\xBB\\", "\u8A31\u529F\u84CB", "\xB3\xF8\xA7i\xAE\xD1.txt",
       "\u5831\u544A\u66F8.txt"},
      {"gb2312", "\xC8\xAB\xD0\xC2\xD4\xAD\xD7\xB0\xBD\xF8\xBF\xDA",
       "\u5168\u65B0\u539F\u88C5\u8FDB\u53E3", "\xD5\xC5\xCE\xB0", "\u5F20\u4F1F",
       "\xB1\xA8\xBC\xDB\xB5\xA5.txt", "\u62A5\u4EF7\u5355.txt"},
      {"shift_jis", "\x8C\xA9\x90\xCF\x8F\x91\x82\xCC\x95\\", "\u898B\u7A4D\u66F8\u306E\u8868",
       "\x83\\\x83t\x83g\x95\x94", "\u30BD\u30D5\u30C8\u90E8",
       "\x95\\\x8Cv\x8E"
       "Z.csv",
       "\u8868\u8A08\u7B97.csv"},
      {"euc-kr", "\xC8\xB8\xC0\xC7 \xBE\xC8\xB3\xBB", "\uD68C\uC758 \uC548\uB0B4",
       "\xB1\xE8\xC3\xB6\xBC\xF6", "\uAE40\uCCA0\uC218", "\xBA\xB8\xB0\xED\xBC\xAD.txt",
       "\uBCF4\uACE0\uC11C.txt"},
      {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4 \xCD\xC9\xD2",
       "\u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440",
       "\xE9\xD7\xC1\xCE \xF0\xC5\xD4\xD2\xCF\xD7",
       "\u0418\u0432\u0430\u043D \u041F\u0435\u0442\u0440\u043E\u0432", "\xCF\xD4\xDE\xA3\xD4.txt",
       "\u043E\u0442\u0447\u0451\u0442.txt"},
  };
  return samples;
}

// A message whose headers hold the sample's raw bytes and whose text part declares its charset.
std::string SingleMessage(const Sample& s) {
  return std::string("From: \"") + s.nameBytes + "\" <sender@example.com>\r\n" +
         "To: " + s.nameBytes + " <rcpt@example.org>\r\n" + "Subject: " + s.subjectBytes +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=" + s.charset +
         "\r\nContent-Transfer-Encoding: 8bit\r\n\r\nbody\r\n";
}

// The sample's message with a file attachment named in the raw bytes, and another sample's
// message attached, which has its own charset.
std::string MessageWithAttachments(const Sample& s, const Sample& inner) {
  return std::string("From: \"") + s.nameBytes + "\" <sender@example.com>\r\n" +
         "To: " + s.nameBytes + " <rcpt@example.org>\r\n" + "Subject: " + s.subjectBytes +
         "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain; charset=\"" +
         s.charset +
         "\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\nbody\r\n"
         "--b1\r\nContent-Type: application/octet-stream; name=\"" +
         s.fileBytes + "\"\r\nContent-Disposition: attachment; filename=\"" + s.fileBytes +
         "\"\r\n\r\ndata\r\n--b1\r\nContent-Type: message/rfc822\r\n\r\n" + SingleMessage(inner) +
         "--b1--\r\n";
}

// Apache POI's reading of each .msg (tests/tools/PoiMsgDump.java, one JVM for all), by path.
std::map<std::string, QJsonObject> PoiDump(const std::vector<fs::path>& msgs) {
  std::string classpath;
  for (const char* jar : {"poi.jar", "poi-scratchpad.jar", "commons-collections4.jar",
                          "commons-math3.jar", "commons-compress.jar"}) {
    if (!classpath.empty()) classpath += ':';
    classpath += std::string("/usr/share/java/") + jar;
  }
  std::vector<std::string> args = {"-cp", classpath,
                                   (test::sourceDir() / "tests/tools/PoiMsgDump.java").string()};
  for (const fs::path& msg : msgs) args.push_back(msg.string());
  const test::ProcessResult run = test::RunProgram("java", args);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::map<std::string, QJsonObject> out;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.front() != '{') continue;
    const QJsonObject record = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    out[record.value("file").toString().toStdString()] = record;
  }
  return out;
}

std::string Str(const QJsonValue& value) {
  return value.toString().toStdString();
}

// Subject, From name, To name, attachment name and stored header lines come out in Unicode, in
// the top-level message and, with its own charset, in the attached one; so do the .msg files as
// olefile, msgconvert and Apache POI read them.
TEST(RawHeaderCharset, HeadersReadInTheDeclaredCharset) {
  const std::vector<Sample>& samples = Samples();
  test::TempDir dir;
  std::vector<fs::path> written;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    const Sample& inner = samples[(i + 1) % samples.size()];
    SCOPED_TRACE(s.charset);
    const mail::Message m = Read(MessageWithAttachments(s, inner));
    EXPECT_EQ(m.subject, s.subject);
    ASSERT_TRUE(m.from);
    EXPECT_EQ(m.from->name, s.name);
    EXPECT_EQ(m.from->address, "sender@example.com");
    ASSERT_EQ(m.to.size(), 1u);
    EXPECT_EQ(m.to[0].name, s.name);
    EXPECT_EQ(m.to[0].address, "rcpt@example.org");
    EXPECT_NE(m.transportHeaders.find(std::string("\r\nSubject: ") + s.subject + "\r\n"),
              std::string::npos)
        << m.transportHeaders;
    ASSERT_EQ(m.attachments.size(), 2u);
    EXPECT_EQ(m.attachments[0].fileName, s.file);
    const mail::Attachment& attached = m.attachments[1];
    ASSERT_TRUE(attached.embedded);
    EXPECT_EQ(attached.embedded->subject, inner.subject);
    EXPECT_EQ(attached.fileName, std::string(inner.subject) + ".eml");
    ASSERT_TRUE(attached.embedded->from);
    EXPECT_EQ(attached.embedded->from->name, inner.name);
    EXPECT_NE(attached.embedded->transportHeaders.find(std::string("Subject: ") + inner.subject),
              std::string::npos)
        << attached.embedded->transportHeaders;

    const fs::path target = dir.path() / (std::string(s.charset) + ".msg");
    msg::WriteMsgFile(m, target);
    written.push_back(target);

    const QJsonObject ole = test::OleDump(target).value("message").toObject();
    EXPECT_EQ(Str(test::OleProp(ole, "0037001F")), s.subject);
    EXPECT_EQ(Str(test::OleProp(ole, "0042001F")), s.name);
    const QJsonArray oleAttachments = ole.value("attachments").toArray();
    ASSERT_EQ(oleAttachments.size(), 2);
    EXPECT_EQ(Str(test::OleProp(oleAttachments[0].toObject(), "3707001F")), s.file);
    const QJsonObject oleInner = oleAttachments[1].toObject().value("embedded").toObject();
    EXPECT_EQ(Str(test::OleProp(oleInner, "0037001F")), inner.subject);
    EXPECT_EQ(Str(test::OleProp(oleInner, "0042001F")), inner.name);

    const test::EmlView eml = test::ParseEml(test::MsgConvert(target));
    EXPECT_EQ(eml.subject, s.subject);
    EXPECT_NE(eml.from.find(s.name), std::string::npos) << eml.from;
    ASSERT_FALSE(eml.attachments.empty());
    EXPECT_EQ(eml.attachments[0].fileName, s.file);
    ASSERT_EQ(eml.embedded.size(), 1u);
    EXPECT_EQ(eml.embedded[0].subject, inner.subject);
  }

  const std::map<std::string, QJsonObject> poi = PoiDump(written);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    SCOPED_TRACE(s.charset);
    const auto found = poi.find(written[i].string());
    ASSERT_NE(found, poi.end());
    const QJsonObject& record = found->second;
    ASSERT_TRUE(record.value("ok").toBool()) << Str(record.value("error"));
    EXPECT_EQ(Str(record.value("subject")), s.subject);
    EXPECT_EQ(Str(record.value("from")), s.name);
    const QJsonArray attachments = record.value("attachments").toArray();
    ASSERT_FALSE(attachments.isEmpty());
    EXPECT_EQ(Str(attachments[0].toObject().value("long_name")), s.file);
  }
}

// Where the declared charset does not apply, header bytes are read as before: UTF-8 where they
// are UTF-8, encoded words in their own charset, everything else as windows-1252.
TEST(RawHeaderCharset, OtherwiseReadAsBefore) {
  struct Case {
    const char* what;
    std::string contentType;  // of the message
    std::string extraParts;   // parts after a first text/plain part (multipart only)
    std::string subjectBytes;
    std::string nameBytes;
    std::string subject;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"UTF-8 in a gb2312 message", "text/plain; charset=gb2312", "",
       "\xE5\x85\xA8\xE6\x96\xB0 caf\xC3\xA9", "J\xC3\xBCrgen", "\u5168\u65B0 caf\u00E9",
       "J\u00FCrgen"},
      {"encoded words in a koi8-r message", "text/plain; charset=koi8-r", "",
       "=?utf-8?B?5YWo5paw?= =?iso-8859-1?Q?caf=E9?=", "=?utf-8?Q?J=C3=BCrgen?=",
       "\u5168\u65B0caf\u00E9", "J\u00FCrgen"},
      {"raw bytes inside an encoded word in a koi8-r message", "text/plain; charset=koi8-r", "",
       "=?iso-8859-1?Q?Gr\xFC\xDF"
       "e?= \xF0\xD2\xC9",
       "Bob",
       "Gr\u00FC\u00DF"
       "e \u041F\u0440\u0438",
       "Bob"},
      {"bytes shift_jis cannot read", "text/plain; charset=shift_jis", "",
       "Gr\xFC\xDF"
       "e",
       "J\xFCrgen",
       "Gr\u00FC\u00DF"
       "e",
       "J\u00FCrgen"},
      {"no charset declared", "text/plain", "", "Caf\xE9 \x80", "J\xFCrgen", "Caf\u00E9 \u20AC",
       "J\u00FCrgen"},
      {"declared charset not built on ASCII", "text/plain; charset=utf-16", "", "Caf\xE9",
       "J\xFCrgen", "Caf\u00E9", "J\u00FCrgen"},
      {"unknown charset", "text/plain; charset=x-no-such-charset", "", "Caf\xE9", "J\xFCrgen",
       "Caf\u00E9", "J\u00FCrgen"},
      {"first text part US-ASCII, the next gb2312", "multipart/alternative; boundary=\"b\"",
       "--b\r\nContent-Type: text/html; charset=gb2312\r\n\r\n<p>x</p>\r\n", "\xC8\xAB\xD0\xC2",
       "\xD5\xC5\xCE\xB0", "\u5168\u65B0", "\u5F20\u4F1F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool multipart = !c.extraParts.empty();
    std::string text = "From: " + c.nameBytes +
                       " <sender@example.com>\r\nSubject: " + c.subjectBytes +
                       "\r\nMIME-Version: 1.0\r\nContent-Type: " + c.contentType + "\r\n\r\n";
    if (multipart) {
      text += "--b\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nx\r\n" + c.extraParts +
              "--b--\r\n";
    } else {
      text += "body\r\n";
    }
    const mail::Message m = Read(text);
    EXPECT_EQ(m.subject, c.subject);
    ASSERT_TRUE(m.from);
    EXPECT_EQ(m.from->name, c.name);
    EXPECT_EQ(m.from->address, "sender@example.com");
  }
}

}  // namespace
}  // namespace vantix::eml
