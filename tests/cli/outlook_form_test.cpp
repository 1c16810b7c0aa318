// The .msg in the form Outlook itself keeps a received mail, checked end to end: small .eml
// fixtures through vantix-convert, each .msg read back with python3-olefile (properties and raw
// stream bytes), msgconvert and Apache POI.
#include <gtest/gtest.h>
#include <utime.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mail/unicode.h"
#include "msg/rtf.h"
#include "support/expected_values.h"
#include "support/msg_readers.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vantix::test::FileTime;
using vantix::test::OleDump;
using vantix::test::OleProp;
using vantix::test::RunProgram;

fs::path Fixture(const std::string& name) {
  return vantix::test::fixture("cli/outlook_form/" + name);
}

// Converts copies of the fixtures (with their modification time set to `mtime`) into `out`;
// returns the .msg paths by fixture name.
std::map<std::string, fs::path> Convert(const std::vector<std::string>& names, const fs::path& out,
                                        std::int64_t mtime = 1700000000) {
  std::vector<std::string> args = {"-o", out.string()};
  for (const std::string& name : names) {
    const fs::path copy = out / name;
    fs::copy_file(Fixture(name), copy, fs::copy_options::overwrite_existing);
    const utimbuf times{static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
    utime(copy.c_str(), &times);
    args.push_back(copy.string());
  }
  const auto converter = vantix::test::binDir() / "vantix-convert";
  const auto run = RunProgram(converter.string(), args);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::map<std::string, fs::path> msgs;
  for (const std::string& name : names)
    msgs[name] = out / (fs::path(name).stem().string() + ".msg");
  return msgs;
}

// The raw bytes of streams in a .msg, read with olefile ("__substg1.0_10130102",
// "__attach_version1.0_#00000000/__substg1.0_37010102" ...); absent streams are missing.
std::map<std::string, std::string> Streams(const fs::path& msg,
                                           const std::vector<std::string>& paths) {
  const char* script =
      "import olefile, sys, json\n"
      "o = olefile.OleFileIO(sys.argv[1])\n"
      "print(json.dumps({p: o.openstream(p).read().hex() for p in sys.argv[2:] if o.exists(p)}))\n";
  std::vector<std::string> args = {"-c", script, msg.string()};
  args.insert(args.end(), paths.begin(), paths.end());
  const auto run = RunProgram("/usr/bin/python3", args);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
  std::map<std::string, std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it)
    out[it.key().toStdString()] =
        QByteArray::fromHex(it.value().toString().toLatin1()).toStdString();
  return out;
}

// Decodes bytes in a Python codec to UTF-8 (an independent decoder for the stored HTML).
std::string PythonDecode(const std::string& bytes, const std::string& codec) {
  const auto run = RunProgram(
      "/usr/bin/python3",
      {"-c",
       "import sys; "
       "sys.stdout.buffer.write(bytes.fromhex(sys.argv[1]).decode(sys.argv[2]).encode())",
       QByteArray::fromStdString(bytes).toHex().toStdString(), codec});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return run.out;
}

std::string Utf16ToUtf8(const std::string& utf16) {
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(utf16.data()),
                            static_cast<qsizetype>(utf16.size() / 2))
      .toStdString();
}

// What an RTF reader shows of an encapsulated-HTML RTF body, and the HTML a reader recovers
// from it: text outside {\*\htmltag} groups goes to the RTF view, text inside them (and outside
// \htmlrtf) to the HTML.
struct RtfView {
  std::string text;
  std::string html;
};

RtfView ReadRtf(const std::string& rtf) {
  RtfView view;
  struct Group {
    bool htmltag = false;
    bool skip = false;  // font table, other destinations
  };
  std::vector<Group> groups{{}};
  bool htmlrtf = false;
  bool destinationNext = false;
  for (std::size_t i = 0; i < rtf.size();) {
    const char c = rtf[i];
    if (c == '{') {
      groups.push_back(groups.back());
      ++i;
      continue;
    }
    if (c == '}') {
      if (groups.size() > 1) groups.pop_back();
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    std::string* target = nullptr;
    if (!groups.back().skip)
      target = groups.back().htmltag ? &view.html : (htmlrtf ? &view.text : nullptr);
    const bool toBoth = !groups.back().skip && !groups.back().htmltag && !htmlrtf;
    auto put = [&](const std::string& s) {
      if (toBoth) {
        view.text += s;
        view.html += s;
      } else if (target) {
        *target += s;
      }
    };
    if (c != '\\') {
      put(std::string(1, c));
      ++i;
      continue;
    }
    // Control word or symbol.
    ++i;
    if (i < rtf.size() && (rtf[i] == '\\' || rtf[i] == '{' || rtf[i] == '}')) {
      put(std::string(1, rtf[i++]));
      continue;
    }
    if (i < rtf.size() && rtf[i] == '*') {
      destinationNext = true;
      ++i;
      continue;
    }
    std::string word;
    while (i < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[i]))) word += rtf[i++];
    std::string number;
    if (i < rtf.size() && (rtf[i] == '-' || std::isdigit(static_cast<unsigned char>(rtf[i]))))
      number += rtf[i++];
    while (i < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[i]))) number += rtf[i++];
    if (i < rtf.size() && rtf[i] == ' ') ++i;
    if (destinationNext) {
      destinationNext = false;
      if (word == "htmltag") {
        groups.back().htmltag = true;
      } else {
        groups.back().skip = true;
      }
      continue;
    }
    if (word == "fonttbl" || word == "colortbl") groups.back().skip = true;
    if (word == "htmlrtf") htmlrtf = number != "0";
    if (word == "par") put("\n");
    if (word == "tab") put("\t");
    if (word == "u") {
      int unit = std::stoi(number);
      if (unit < 0) unit += 65536;
      std::string utf8;
      vantix::mail::AppendUtf8(utf8, static_cast<char32_t>(unit));
      put(utf8);
      if (i < rtf.size() && rtf[i] == '?') ++i;  // the fallback character
    }
  }
  return view;
}

std::string Squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (blank) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

QJsonObject Message(const fs::path& msg) {
  return OleDump(msg).value("message").toObject();
}

// Signed mail: exactly one attachment, multipart/signed, no name, holding the signed entity
// byte for byte; the readable bodies on the message.
TEST(OutlookForm, SignedMailIsOneMultipartSignedAttachment) {
  vantix::test::TempDir temp;
  const fs::path msg = Convert({"signed_alternative.eml"}, temp.path())["signed_alternative.eml"];
  const QJsonObject m = Message(msg);
  EXPECT_EQ(OleProp(m, "001A001F").toString(), "IPM.Note.SMIME.MultipartSigned");
  const QJsonArray attachments = m.value("attachments").toArray();
  ASSERT_EQ(attachments.size(), 1);
  const QJsonObject a = attachments[0].toObject();
  EXPECT_EQ(OleProp(a, "370E001F").toString(), "multipart/signed");
  for (const char* name : {"3707001F", "3704001F", "3703001F", "3001001F"})
    EXPECT_TRUE(OleProp(a, name).isUndefined()) << name;
  EXPECT_EQ(OleProp(a, "37050003").toInt(), 1);

  const std::string source = vantix::test::readFile(Fixture("signed_alternative.eml"));
  const std::size_t typeAt = source.find("Content-Type: multipart/signed");
  const std::size_t typeEnd = source.find("\r\n\r\n", typeAt);
  const std::string expected =
      source.substr(typeAt, typeEnd + 2 - typeAt) + source.substr(typeEnd + 2);
  const auto streams =
      Streams(msg, {"__attach_version1.0_#00000000/__substg1.0_37010102", "__substg1.0_10130102"});
  EXPECT_EQ(streams.at("__attach_version1.0_#00000000/__substg1.0_37010102"), expected);
  EXPECT_EQ(Squeezed(OleProp(m, "1000001F").toString().toStdString()),
            "Quarterly figures attached.");
  EXPECT_NE(streams.at("__substg1.0_10130102").find("<p>Quarterly figures attached.</p>"),
            std::string::npos);

  // msgconvert shows the body and one attachment that holds the signed content.
  const auto eml = vantix::test::ParseEml(vantix::test::MsgConvert(msg));
  EXPECT_EQ(Squeezed(eml.text), "Quarterly figures attached.");
}

// The HTML is stored so that its bytes, PidTagInternetCodepage and its meta charset agree: in the
// mail's own charset where it has one, else in UTF-8.
TEST(OutlookForm, HtmlBytesCodePageAndMetaCharsetAgree) {
  struct Case {
    const char* file;
    int codepage;
    const char* codec;    // Python codec for that code page
    const char* meta;     // what the stored meta tag must name
    const char* visible;  // UTF-8 text the page shows
  };
  const Case cases[] = {
      {"html_gb2312.eml", 936, "gbk", "charset=gb2312", "\u4f60\u597d\uff0c\u4e16\u754c"},
      {"html_koi8_meta_1251.eml", 20866, "koi8_r", "charset=\"koi8-r\"",
       "\u041f\u0440\u0438\u0432\u0435\u0442"},
      {"html_utf8_meta_latin1.eml", 65001, "utf-8", "charset=\"utf-8\"", "Gr\u00fc\u00dfe \u2603"},
  };
  vantix::test::TempDir temp;
  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.file);
  auto msgs = Convert(names, temp.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QJsonObject m = Message(msgs[c.file]);
    EXPECT_EQ(OleProp(m, "3FDE0003").toInt(), c.codepage);
    const std::string html = PythonDecode(
        Streams(msgs[c.file], {"__substg1.0_10130102"}).at("__substg1.0_10130102"), c.codec);
    EXPECT_NE(html.find(c.meta), std::string::npos) << html;
    EXPECT_NE(html.find(c.visible), std::string::npos) << html;
  }
}

// Every message names a code page, plain-text ones too.
TEST(OutlookForm, PlainTextMessagesNameTheirCodePage) {
  vantix::test::TempDir temp;
  auto msgs = Convert({"text_koi8.eml", "text_ascii.eml"}, temp.path());
  EXPECT_EQ(OleProp(Message(msgs["text_koi8.eml"]), "3FDE0003").toInt(), 20866);
  EXPECT_EQ(OleProp(Message(msgs["text_ascii.eml"]), "3FDE0003").toInt(), 20127);
}

// Without a Date header the delivery date dates the mail; without that, the file's time. The
// delivery date is the topmost Received line's, the last hop's; a relay further down with its
// clock ahead does not move it, and a topmost line without a readable date gives way to the next.
TEST(OutlookForm, DatesComeFromTheHeaderThenReceivedLinesThenTheFile) {
  struct Case {
    const char* file;
    std::int64_t submit;
    std::int64_t delivery;
  };
  constexpr std::int64_t kMtime = 1650000000;
  const Case cases[] = {
      // 10:00:05 +0100 is 09:00:05 UTC, on the topmost line.
      {"date_from_received.eml", 1709715605, 1709715605},
      {"date_none.eml", kMtime, kMtime},
      {"date_and_received.eml", 1709719080, 1709719205},
      // 10:00:05 UTC on the second line; the relay below says a day and a half later.
      {"date_from_top_received.eml", 1709719080, 1709719205},
      // "est" is -0500, on the Date (two-digit year: read by GMime) as on the Received line.
      {"date_zone_lower_case.eml", 1709719080, 1709737205},
  };
  vantix::test::TempDir temp;
  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.file);
  auto msgs = Convert(names, temp.path(), kMtime);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QJsonObject m = Message(msgs[c.file]);
    EXPECT_EQ(OleProp(m, "00390040").toVariant().toLongLong(), FileTime(c.submit));
    EXPECT_EQ(OleProp(m, "0E060040").toVariant().toLongLong(), FileTime(c.delivery));
  }
}

// A From without a usable address still fills the sender and From column with its name.
TEST(OutlookForm, SenderWithoutAddressKeepsItsName) {
  const std::pair<const char*, const char*> cases[] = {
      {"sender_0.eml", "MAILER-DAEMON"},
      {"sender_1.eml", "Mail Delivery System"},
      {"sender_2.eml", "x@"},
      {"sender_3.eml", "J\u00f6rg"},
  };
  vantix::test::TempDir temp;
  std::vector<std::string> names;
  for (const auto& c : cases) names.push_back(c.first);
  auto msgs = Convert(names, temp.path());
  for (const auto& [file, name] : cases) {
    SCOPED_TRACE(file);
    const QJsonObject m = Message(msgs[file]);
    EXPECT_EQ(OleProp(m, "0C1A001F").toString().toStdString(), name);
    EXPECT_EQ(OleProp(m, "0042001F").toString().toStdString(), name);
    EXPECT_TRUE(OleProp(m, "0C1F001F").isUndefined()) << "no address to show";
  }
}

// The compressed RTF is marked in sync and is: its text is the text body, and the HTML it
// encapsulates is the stored HTML. PidTagNativeBody is never 1.
TEST(OutlookForm, RtfIsInSyncWithTheBody) {
  const char* files[] = {"text_ascii.eml", "signed_alternative.eml", "html_utf8_meta_latin1.eml",
                         "attached_message.eml"};
  vantix::test::TempDir temp;
  auto msgs = Convert(std::vector<std::string>(std::begin(files), std::end(files)), temp.path());
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const QJsonObject m = Message(msgs[file]);
    EXPECT_EQ(OleProp(m, "0E1F000B").toBool(), true);
    EXPECT_NE(OleProp(m, "10160003").toInt(), 1);
    const auto streams = Streams(
        msgs[file], {"__substg1.0_10090102", "__substg1.0_1000001F", "__substg1.0_10130102"});
    const RtfView rtf = ReadRtf(vantix::msg::DecompressRtf(streams.at("__substg1.0_10090102")));
    EXPECT_EQ(Squeezed(rtf.text), Squeezed(Utf16ToUtf8(streams.at("__substg1.0_1000001F"))));
    if (streams.count("__substg1.0_10130102")) {
      EXPECT_EQ(Squeezed(rtf.html), Squeezed(streams.at("__substg1.0_10130102")));
    }
  }
}

// An attached message is named by its subject alone, as Outlook keeps it. It holds its HTML body
// in PidTagHtml as well as in the compressed RTF, so readers that do not decode RTF get it too;
// the two agree.
TEST(OutlookForm, AttachedMessageIsNamedBySubjectWithItsHtml) {
  vantix::test::TempDir temp;
  const fs::path msg = Convert({"attached_message.eml"}, temp.path())["attached_message.eml"];
  const QJsonArray attachments = Message(msg).value("attachments").toArray();
  ASSERT_EQ(attachments.size(), 1);
  const QJsonObject a = attachments[0].toObject();
  EXPECT_EQ(OleProp(a, "37050003").toInt(), 5);
  EXPECT_EQ(OleProp(a, "3001001F").toString(), "original");
  for (const char* name : {"3707001F", "3704001F", "3703001F", "370E001F"})
    EXPECT_TRUE(OleProp(a, name).isUndefined()) << name;
  const QJsonObject inner = a.value("embedded").toObject();
  EXPECT_EQ(OleProp(inner, "1000001F").toString(), "Inner text.");
  EXPECT_EQ(OleProp(inner, "0E1F000B").toBool(), true) << "RTF in sync";
  const std::string base = "__attach_version1.0_#00000000/__substg1.0_3701000D/";
  const auto streams = Streams(msg, {base + "__substg1.0_10090102", base + "__substg1.0_10130102"});
  const RtfView rtf =
      ReadRtf(vantix::msg::DecompressRtf(streams.at(base + "__substg1.0_10090102")));
  EXPECT_NE(streams.at(base + "__substg1.0_10130102").find("<p>Inner <b>text</b>.</p>"),
            std::string::npos)
      << streams.at(base + "__substg1.0_10130102");
  EXPECT_EQ(Squeezed(rtf.html), Squeezed(streams.at(base + "__substg1.0_10130102")));
  const auto eml = vantix::test::ParseEml(vantix::test::MsgConvert(msg));
  ASSERT_EQ(eml.embedded.size(), 1u);
  EXPECT_EQ(eml.embedded[0].subject, "original");
}

// The conversation index: the sender's Thread-Index when given; else one that a reply shares
// with the message it answers (same GUID), so Outlook's conversation view groups them.
TEST(OutlookForm, ConversationIndexGroupsAReplyWithItsThread) {
  vantix::test::TempDir temp;
  auto msgs = Convert({"thread_start.eml", "thread_reply.eml", "thread_index.eml"}, temp.path());
  auto index = [&](const char* file) {
    return Streams(msgs[file], {"__substg1.0_00710102"}).at("__substg1.0_00710102");
  };
  const std::string start = index("thread_start.eml");
  const std::string reply = index("thread_reply.eml");
  ASSERT_EQ(start.size(), 22u);
  ASSERT_EQ(reply.size(), 22u);
  EXPECT_EQ(start[0], '\x01');
  EXPECT_EQ(start.substr(6), reply.substr(6)) << "same conversation GUID";
  EXPECT_LT(start.substr(1, 5), reply.substr(1, 5)) << "time part follows the dates";
  EXPECT_EQ(QByteArray::fromStdString(index("thread_index.eml")).toBase64().toStdString(),
            "AdpvqLPa0123456789ABCDEF0123AAAAAAAA");
}

// Outlook's everyday set: the receiving mailbox only where it is obvious (a single recipient),
// entry flags, the recipient rows' own copies of name and entry id, stamped storages.
TEST(OutlookForm, EverydayPropertiesAsOutlookSetsThem) {
  vantix::test::TempDir temp;
  auto msgs = Convert({"thread_start.eml", "thread_reply.eml"}, temp.path());
  const QJsonObject single = Message(msgs["thread_start.eml"]);
  EXPECT_EQ(OleProp(single, "0076001F").toString(), "b@example.com");
  EXPECT_EQ(OleProp(single, "5D08001F").toString(), "b@example.com");
  EXPECT_TRUE(OleProp(single, "003F0102").isObject());
  const QJsonObject two = Message(msgs["thread_reply.eml"]);
  EXPECT_TRUE(OleProp(two, "0040001F").isUndefined());
  EXPECT_TRUE(OleProp(two, "0044001F").isUndefined());
  // Entry flags: computed properties read-only, the attachment method mandatory.
  const QJsonObject flags = single.value("flags").toObject();
  EXPECT_EQ(flags.value("0E04001F").toInt(), 2);
  EXPECT_EQ(flags.value("0037001F").toInt(), 6);
  const QJsonObject recipient = single.value("recipients").toArray()[0].toObject();
  EXPECT_EQ(OleProp(recipient, "5FFD0003").toInt(), 1);
  EXPECT_EQ(OleProp(recipient, "5FF6001F").toString(), "b@example.com");
  EXPECT_TRUE(OleProp(recipient, "5FF70102").isObject());

  const auto times =
      RunProgram("/usr/bin/python3", {"-c",
                                      "import olefile, sys\n"
                                      "o = olefile.OleFileIO(sys.argv[1])\n"
                                      "for e in o.listdir(streams=False, storages=True):\n"
                                      "    print('/'.join(e), o.getmtime(e) is not None)\n",
                                      msgs["thread_start.eml"].string()});
  ASSERT_EQ(times.exitCode, 0) << times.err;
  EXPECT_NE(times.out.find("__recip_version1.0_#00000000 True"), std::string::npos) << times.out;
  EXPECT_EQ(times.out.find("False"), std::string::npos) << times.out;
}

// Every fixture's .msg opens in msgconvert and in Apache POI.
TEST(OutlookForm, EveryFileOpensInMsgconvertAndPoi) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Fixture("")))
    if (entry.path().extension() == ".eml") names.push_back(entry.path().filename().string());
  vantix::test::TempDir temp;
  auto msgs = Convert(names, temp.path());
  std::vector<std::string> args = {
      "-cp",
      "/usr/share/java/poi.jar:/usr/share/java/poi-scratchpad.jar:/usr/share/java/"
      "commons-collections4.jar:/usr/share/java/commons-math3.jar:/usr/share/java/"
      "commons-compress.jar",
      (vantix::test::sourceDir() / "tests/tools/PoiMsgDump.java").string()};
  for (const auto& [name, msg] : msgs) {
    SCOPED_TRACE(name);
    EXPECT_NO_THROW(vantix::test::MsgConvert(msg));
    args.push_back(msg.string());
  }
  const auto poi = RunProgram("java", args, 600000);
  int opened = 0;
  for (const QByteArray& line : QByteArray::fromStdString(poi.out).split('\n')) {
    if (!line.startsWith('{')) continue;
    const QJsonObject record = QJsonDocument::fromJson(line).object();
    EXPECT_TRUE(record.value("ok").toBool())
        << record.value("file").toString().toStdString() << ": "
        << record.value("error").toString().toStdString();
    ++opened;
  }
  EXPECT_EQ(opened, static_cast<int>(msgs.size())) << poi.err;
}

}  // namespace
