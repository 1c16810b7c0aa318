// Mail messages as PST messages: the model FromMail builds holds what the .msg of the same message
// holds (read back with olefile), and a store written from it gives the message back through the
// independent readers (pffexport, python3-pypff, readpst) and our structural checker.
#include "pst/from_mail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "eml/eml_reader.h"
#include "msg/msg_writer.h"
#include "msg/sample_messages.h"
#include "pst/pst_test_support.h"
#include "pst/store.h"

namespace fs = std::filesystem;
using namespace vantix;
using namespace vantix::pst::testing;

namespace {

constexpr std::int64_t kNow = 1700001234;

std::string HexOf(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The model as JSON for tests/tools/pst_model_compare.py: each value's bytes in hex.
std::string ModelJson(const pst::Message& m);

std::string PropsJson(const pst::PropertySet& set) {
  std::string out = "{\"props\": {";
  bool first = true;
  for (const auto& p : set.props) {
    char key[16];
    std::snprintf(key, sizeof key, "%08X", p.tag);
    out += (first ? "\"" : ", \"") + std::string(key) + "\": \"" + HexOf(p.value) + "\"";
    first = false;
  }
  return out + "}";
}

std::string ModelJson(const pst::Message& m) {
  std::string out = PropsJson(m.props) + ", \"recipients\": [";
  for (std::size_t i = 0; i < m.recipients.size(); ++i)
    out += (i ? ", " : "") + PropsJson(m.recipients[i]) + "}";
  out += "], \"attachments\": [";
  for (std::size_t i = 0; i < m.attachments.size(); ++i) {
    const pst::Attachment& a = m.attachments[i];
    out += (i ? ", " : "") + PropsJson(a.props);
    if (a.embedded) out += ", \"embedded\": " + ModelJson(*a.embedded);
    out += "}";
  }
  return out + "]}";
}

std::string ValueOf(const pst::PropertySet& set, std::uint32_t tag) {
  const pst::Property* p = set.Find(tag);
  return p ? p->value : std::string();
}

// A mail with every kind of content the containers carry: text, HTML and RTF bodies, To and CC
// rows, a small and a multi-block attachment, and an attached message with its own recipient and
// attachment.
mail::Message RichMessage(const std::string& bigData) {
  mail::Message m = test::TypicalMessage();
  m.attachments.push_back(test::FileAttachment("data.bin", "application/octet-stream", bigData));
  auto inner = std::make_shared<mail::Message>();
  inner->subject = "Inner note";
  inner->from = mail::Address{"Frank", "frank@example.com"};
  inner->to = {{"Gina", "gina@example.com"}};
  inner->date = 1690000000;
  inner->textBody = "inner text body";
  inner->attachments.push_back(test::FileAttachment("inner.txt", "text/plain", "inner bytes"));
  mail::Attachment attached;
  attached.embedded = inner;
  m.attachments.push_back(attached);
  return m;
}

// Mails that have broken writers before, one per case.
std::vector<std::pair<std::string, mail::Message>> Fixtures() {
  std::vector<std::pair<std::string, mail::Message>> out;
  out.emplace_back("rich", RichMessage(Noise(70000, 5)));
  mail::Message bare;  // no sender, no recipients, no body, no date
  out.emplace_back("bare", bare);
  mail::Message htmlOnly;
  htmlOnly.subject = "Fw: caf\xc3\xa9";
  htmlOnly.from = mail::Address{"", "x@example.com"};
  htmlOnly.htmlBody = "<html><body><p>Only <i>HTML</i> &amp; caf\xc3\xa9</p></body></html>";
  htmlOnly.bodyCharset = "windows-1252";
  out.emplace_back("html-only", htmlOnly);
  mail::Message longText;  // a body converted a piece at a time in the .msg
  longText.subject = "long";
  longText.textBody = std::string(3u << 20, 'a') + "\xe2\x82\xac end";
  out.emplace_back("long-text", longText);
  return out;
}

// The .eml fixtures of the tests and, when present, the corpus.
std::vector<fs::path> EmlFiles() {
  std::vector<fs::path> files;
  const fs::path fixtures = fs::path(SourceDir()) / "tests" / "data" / "eml";
  const char* corpus = std::getenv("VANTIX_CORPUS");
  for (const fs::path& dir : {fixtures, corpus && *corpus ? fs::path(corpus) : fs::path()}) {
    if (dir.empty() || !fs::is_directory(dir)) continue;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file() && e.path().extension() == ".eml") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::optional<mail::Message> ReadMail(const fs::path& file) {
  const std::string bytes = ReadAll(file);
  try {
    return eml::ReadEml(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  } catch (const eml::ReadError&) {
    return std::nullopt;  // refused as a message: nothing to compare
  }
}

// Each message the tests convert, in a stable order under names that sort in that order: the
// fixtures above, each .eml the tests hold and, when present, each of the corpus.
template <typename Visit>
void ForEachMail(Visit visit) {
  int index = 0;
  auto named = [&index](const std::string& stem) {
    char number[16];
    std::snprintf(number, sizeof number, "%04d-", index++);
    return number + stem;
  };
  for (const auto& [stem, m] : Fixtures()) visit(named(stem), m);
  for (const fs::path& file : EmlFiles()) {
    if (const auto m = ReadMail(file)) visit(named(file.stem().string()), *m);
  }
}

std::string CompareScript() {
  return "/usr/bin/python3 " + Quote(SourceDir() + "/tests/tools/pst_model_compare.py");
}

class FromMailTest : public TempDirTest {};

// Writes the .msg and the model of `m` as NAME.msg and NAME.json in `dir`; a message the .msg
// writer refuses must be refused by FromMail with the same reason.
void WritePair(const fs::path& dir, const std::string& name, const mail::Message& m) {
  std::string bytes;
  try {
    msg::WriteOptions opt;
    opt.now = kNow;
    bytes = msg::WriteMsgBytes(m, opt);
  } catch (const std::runtime_error& e) {
    try {
      pst::FromMail(m, {kNow});
      ADD_FAILURE() << name << ": the .msg writer refuses it (" << e.what() << "), FromMail not";
    } catch (const std::runtime_error& f) {
      EXPECT_EQ(std::string(f.what()), e.what()) << name;
    }
    return;
  }
  std::ofstream(dir / (name + ".msg"), std::ios::binary) << bytes;
  std::ofstream(dir / (name + ".json"), std::ios::binary) << ModelJson(pst::FromMail(m, {kNow}));
}

TEST_F(FromMailTest, TheModelHoldsTheMsgFilesPropertiesWithTheSameValues) {
  ForEachMail(
      [this](const std::string& name, const mail::Message& m) { WritePair(dir_, name, m); });
  const auto written = std::count_if(fs::directory_iterator(dir_), fs::directory_iterator{},
                                     [](const auto& e) { return e.path().extension() == ".msg"; });
  int status = 0;
  const std::string report = Shell(CompareScript() + " " + Quote(dir_.string()) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << report;
  EXPECT_NE(report.find(std::to_string(written) + " messages compared, 0 differences"),
            std::string::npos)
      << report;
}

TEST_F(FromMailTest, AStoreOfEveryMessageHoldsEachModelsPropertiesAsTheReadersSeeThem) {
  // Every message the tests hold in one store, read back property by property through pypff,
  // and checked by our structural checker.
  const fs::path models = dir_ / "models";
  fs::create_directories(models);
  const fs::path file = dir_ / "all.pst";
  int added = 0;
  {
    pst::PstWriter w(file.string(), "All mail");
    const pst::Nid folder = w.AddFolder(w.topFolder(), "Converted");
    ForEachMail([&](const std::string& name, const mail::Message& m) {
      pst::Message model;
      try {
        model = pst::FromMail(m, {kNow});
      } catch (const std::runtime_error&) {
        return;  // refused as the .msg writer refuses it (see above)
      }
      std::ofstream(models / (name + ".json"), std::ios::binary) << ModelJson(model);
      w.AddMessage(folder, model);
      ++added;
    });
    w.Commit();
  }
  bool ok = false;
  const std::string check = Check(file, &ok);
  EXPECT_TRUE(ok) << check;
  int status = 0;
  const std::string report = Shell(CompareScript() + " --pst " + Quote(file.string()) +
                                       " Converted " + Quote(models.string()) + " 2>&1",
                                   &status);
  EXPECT_EQ(status, 0) << report.substr(0, 20000);
  EXPECT_NE(report.find(std::to_string(added) + " messages compared, 0 differences"),
            std::string::npos)
      << report.substr(0, 20000);
}

TEST_F(FromMailTest, AMessageTheMsgWriterRefusesIsRefusedWithTheSameReason) {
  mail::Message crowded;
  crowded.to.assign(2049, mail::Address{"R", "r@example.com"});
  mail::Message deep;
  for (int level = 0; level < 40; ++level) {
    auto inner = std::make_shared<mail::Message>(deep);
    deep = mail::Message{};
    mail::Attachment attached;
    attached.embedded = inner;
    deep.attachments.push_back(attached);
  }
  const std::pair<mail::Message, std::string> cases[] = {
      {crowded, "the message has more than 2048 recipients"},
      {deep, "attached messages are nested too deeply"}};
  for (const auto& [m, reason] : cases) {
    std::string msgReason;
    try {
      msg::WriteMsgBytes(m);
    } catch (const msg::WriteError& e) {
      msgReason = e.what();
    }
    EXPECT_EQ(msgReason, reason);
    try {
      pst::FromMail(m, {kNow});
      ADD_FAILURE() << "FromMail took what the .msg writer refuses: " << reason;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), reason);
    }
  }
}

TEST_F(FromMailTest, NoContainerOnlyPropertyEntersTheModel) {
  const pst::Message pm = pst::FromMail(RichMessage("bytes"), {kNow});
  // The attached message is the attachment's message, not an object property; the store writes
  // the reference to where it lands.
  const pst::Attachment& attached = pm.attachments.at(2);
  ASSERT_TRUE(attached.embedded);
  EXPECT_EQ(attached.props.Find(pst::PropTag(0x3701, pst::kPtObject)), nullptr);
  // ATTACH_EMBEDDED_MSG (5) as a little-endian 32-bit integer.
  EXPECT_EQ(ValueOf(attached.props, pst::PropTag(0x3705, pst::kPtInteger32)),
            std::string("\x05\x00\x00\x00", 4));
  EXPECT_EQ(attached.embedded->recipients.size(), 1u);
  EXPECT_EQ(attached.embedded->attachments.size(), 1u);
  // The empty text body is kept, as in the .msg.
  const pst::Message bare = pst::FromMail(mail::Message{}, {kNow});
  const pst::Property* body = bare.props.Find(pst::PropTag(0x1000, pst::kPtUnicode));
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->value, "");
}

TEST_F(FromMailTest, AnEmptyAttachmentKeepsItsEmptyDataAndTheReadersListIt) {
  // Readers list an attachment by value by its data property: without one pffexport and readpst
  // leave it out and pypff cannot size it. A .msg keeps no zero-length stream.
  mail::Message m;
  m.subject = "Empty file";
  m.from = mail::Address{"Alice", "alice@example.com"};
  m.textBody = "see the files";
  m.attachments.push_back(test::FileAttachment("empty.txt", "text/plain", ""));
  m.attachments.push_back(test::FileAttachment("full.txt", "text/plain", "full"));
  mail::Attachment noData;  // a part whose bytes were never read
  noData.fileName = "none.bin";
  m.attachments.push_back(noData);
  const pst::Message model = pst::FromMail(m, {kNow});
  ASSERT_EQ(model.attachments.size(), 3u);
  for (int i : {0, 2}) {
    const pst::Property* data =
        model.attachments[i].props.Find(pst::PropTag(0x3701, pst::kPtBinary));
    ASSERT_NE(data, nullptr) << i;
    EXPECT_EQ(data->value, "") << i;
  }
  const fs::path file = dir_ / "empty.pst";
  {
    pst::PstWriter w(file.string(), "Empty");
    w.AddMessage(w.AddFolder(w.topFolder(), "Inbox"), model);
    w.Commit();
  }
  bool ok = false;
  const std::string check = Check(file, &ok);
  EXPECT_TRUE(ok) << check;

  int status = 0;
  const std::string log = Shell("cd " + Quote(dir_.string()) + " && pffexport -m all -t out " +
                                    Quote(file.string()) + " 2>&1",
                                &status);
  ASSERT_EQ(status, 0) << log;
  const fs::path attachments =
      dir_ / "out.export" / "Top of Personal Folders" / "Inbox" / "Message00001" / "Attachments";
  EXPECT_TRUE(fs::exists(attachments / "1_empty.txt")) << log;
  EXPECT_EQ(ReadAll(attachments / "1_empty.txt"), "");
  EXPECT_EQ(ReadAll(attachments / "2_full.txt"), "full");
  EXPECT_TRUE(fs::exists(attachments / "3_none.bin")) << log;

  const std::string json =
      Shell("/usr/bin/python3 " + Quote(SourceDir() + "/tests/tools/pst_pypff_dump.py") + " " +
                Quote(file.string()) + " 2>&1",
            &status);
  ASSERT_EQ(status, 0) << json;
  for (const char* expected : {"\"name\": \"empty.txt\", \"method\": 1, \"size\": 0,",
                               "\"name\": \"full.txt\", \"method\": 1, \"size\": 4,",
                               "\"name\": \"none.bin\", \"method\": 1, \"size\": 0,"}) {
    EXPECT_NE(json.find(expected), std::string::npos) << expected << "\n" << json;
  }

  // readpst writes no file for an attachment of no bytes (an empty data value, held as an empty
  // heap item or as a null reference alike); it gives the message and the other attachment.
  fs::create_directories(dir_ / "readpst");
  const std::string readLog = Shell("readpst -8 -D -S -o " + Quote((dir_ / "readpst").string()) +
                                        " " + Quote(file.string()) + " 2>&1",
                                    &status);
  ASSERT_EQ(status, 0) << readLog;
  const fs::path folder = dir_ / "readpst" / "Empty" / "Inbox";
  EXPECT_NE(ReadAll(folder / "1").find("Subject: Empty file"), std::string::npos) << readLog;
  EXPECT_EQ(ReadAll(folder / "1-full.txt"), "full");
}

TEST_F(FromMailTest, AStoreOfConvertedMailGivesBackBodiesRecipientsAttachmentsAndAttachedMail) {
  const std::string bigData = Noise(70000, 9);
  const mail::Message rich = RichMessage(bigData);
  const pst::Message model = pst::FromMail(rich, {kNow});
  mail::Message plain;
  plain.subject = "Plain one";
  plain.from = mail::Address{"Carol", "carol@example.net"};
  plain.to = {{"Bob Builder", "bob@example.org"}};
  plain.date = 1700000500;
  plain.textBody = "just text\n";
  const fs::path file = dir_ / "converted.pst";
  {
    pst::PstWriter w(file.string(), "Converted");
    const pst::Nid inbox = w.AddFolder(w.topFolder(), "Inbox");
    w.AddMessage(inbox, model);
    w.AddMessage(inbox, pst::FromMail(plain, {kNow}));
    w.Commit();
  }
  bool ok = false;
  const std::string check = Check(file, &ok);
  EXPECT_TRUE(ok) << check;

  // pffexport: every body the store holds, the rows, the attachments byte for byte, and the
  // attached message with its own attachment.
  int status = 0;
  const std::string log = Shell("cd " + Quote(dir_.string()) + " && pffexport -f all -t out " +
                                    Quote(file.string()) + " 2>&1",
                                &status);
  ASSERT_EQ(status, 0) << log;
  const fs::path first = dir_ / "out.export" / "Top of Personal Folders" / "Inbox" / "Message00001";
  EXPECT_EQ(ReadAll(first / "Message.txt"), *rich.textBody);
  EXPECT_EQ(ReadAll(first / "Message.html"),
            "<html><body><p>Hello Bob,</p><p>the figures are <b>attached</b>.</p></body></html>");
  // The store keeps the mail's text and HTML, no RTF made from them: pffexport writes none.
  EXPECT_FALSE(fs::exists(first / "Message.rtf"));
  const std::string headers = ReadAll(first / "OutlookHeaders.txt");
  EXPECT_NE(headers.find("Subject:\t\t\t\tRE: Quarterly figures"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Sender email address:\t\t\talice@example.com"), std::string::npos)
      << headers;
  const std::string recipients = ReadAll(first / "Recipients.txt");
  for (const char* expected :
       {"Display name:\t\tBob Builder", "Email address:\t\tbob@example.org",
        "Display name:\t\tcarol@example.net", "Display name:\t\tDave", "Recipient type:\t\tCC"}) {
    EXPECT_NE(recipients.find(expected), std::string::npos) << expected << "\n" << recipients;
  }
  const fs::path attachments = first / "Attachments";
  EXPECT_EQ(ReadAll(attachments / "1_figures.csv"), "q,value\n1,10\n2,20\n");
  EXPECT_TRUE(ReadAll(attachments / "2_data.bin") == bigData);
  const fs::path inner = attachments / "Attachment00003" / "Message00001";
  EXPECT_NE(ReadAll(inner / "OutlookHeaders.txt").find("Subject:\t\t\t\tInner note"),
            std::string::npos);
  EXPECT_EQ(ReadAll(inner / "Message.txt"), "inner text body");
  EXPECT_NE(ReadAll(inner / "Recipients.txt").find("Email address:\t\tgina@example.com"),
            std::string::npos);
  EXPECT_EQ(ReadAll(inner / "Attachments" / "1_inner.txt"), "inner bytes");

  // python3-pypff: bodies, the attachments by their digests, the attached message by name.
  const std::string json =
      Shell("/usr/bin/python3 " + Quote(SourceDir() + "/tests/tools/pst_pypff_dump.py") + " " +
                Quote(file.string()) + " 2>&1",
            &status);
  ASSERT_EQ(status, 0) << json;
  std::ofstream(dir_ / "data.bin", std::ios::binary) << bigData;
  const std::string sha = Shell("sha256sum " + Quote((dir_ / "data.bin").string())).substr(0, 64);
  for (const std::string& expected :
       {std::string("\"subject\": \"RE: Quarterly figures\", \"sender\": \"Alice Example\", "
                    "\"sender_email\": \"alice@example.com\", \"body\": \"Hello Bob,\\n\\nthe "
                    "figures are attached.\\n\""),
        std::string("\"display_to\": \"Bob Builder; carol@example.net\""),
        "\"name\": \"data.bin\", \"method\": 1, \"size\": 70000, \"sha256\": \"" + sha,
        std::string("\"name\": \"Inner note\", \"method\": 5"),
        std::string("\"subject\": \"Plain one\"")}) {
    EXPECT_NE(json.find(expected), std::string::npos) << expected << "\n" << json;
  }
  EXPECT_NE(json.find("<b>attached</b>"), std::string::npos) << json;

  // readpst: the message as mail, with its attachments and the attached message.
  fs::create_directories(dir_ / "readpst");
  const std::string readLog = Shell("readpst -8 -D -S -o " + Quote((dir_ / "readpst").string()) +
                                        " " + Quote(file.string()) + " 2>&1",
                                    &status);
  ASSERT_EQ(status, 0) << readLog;
  const fs::path folder = dir_ / "readpst" / "Converted" / "Inbox";
  const std::string mail = ReadAll(folder / "1");
  EXPECT_NE(mail.find("From: Alice Example <alice@example.com>"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Subject: RE: Quarterly figures"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Subject: Inner note"), std::string::npos) << mail;
  EXPECT_TRUE(ReadAll(folder / "1-data.bin") == bigData);
  EXPECT_EQ(ReadAll(folder / "1-figures.csv"), "q,value\n1,10\n2,20\n");
}

TEST_F(FromMailTest, AStoreMessageHoldsWhatOutlooksStoresHoldOnReceivedMail) {
  // An HTML mail with To and Cc, attachments and an attached message; a text mail with a Cc alone
  // and a subject whose first letter is not ASCII.
  mail::Message plain;
  plain.subject =
      "\xd0\x96\xd1\x91\xd0\xbb\xd1\x82\xd1\x8b\xd0\xb9 \xd0\xb4\xd0\xb5\xd0\xbd\xd1\x8c";
  plain.from = mail::Address{"Carol", "carol@example.net"};
  plain.cc = {{"Dave", "dave@example.org"}};
  plain.date = 1700000500;
  plain.textBody = "just text\n";
  const fs::path file = dir_ / "outlook-like.pst";
  {
    pst::PstWriter w(file.string(), "Outlook-like");
    const pst::Nid inbox = w.AddFolder(w.topFolder(), "Inbox");
    w.AddMessage(inbox, pst::FromMail(RichMessage("bytes"), {kNow}));
    w.AddMessage(inbox, pst::FromMail(plain, {kNow}));
    w.Commit();
  }
  bool ok = false;
  const std::string check = Check(file, &ok);
  EXPECT_TRUE(ok) << check;

  const std::string flat = FlatProps(file);
  const std::string html = "Top of Personal Folders/Inbox/1";
  const std::string text = "Top of Personal Folders/Inbox/2";
  struct Held {
    std::string place, tag, hex;
  };
  const Held held[] = {
      // The message's status, which every message object of a store carries.
      {html, "0E170003", "00000000"},
      {text, "0E170003", "00000000"},
      // The subject behind U+0001 and the length of its prefix plus one ("RE: " is 4).
      {html, "0037001F", Utf16Hex(u"\u0001\u0005RE: Quarterly figures")},
      {text, "0037001F",
       Utf16Hex(u"\u0001\u0001\u0416\u0451\u043b\u0442\u044b\u0439 "
                u"\u0434\u0435\u043d\u044c")},
      // The To line, empty where no recipient is a To one.
      {text, "0E04001F", ""},
      // The body the mail was written in: HTML (3), plain text (1).
      {html, "10160003", "03000000"},
      {text, "10160003", "01000000"},
      // Attachments keep their access rights, as Outlook's do.
      {html + "/a1", "0FF40003", "03000000"},
  };
  for (const Held& h : held) {
    EXPECT_TRUE(HasValue(flat, h.place, h.tag, h.hex)) << h.place << " " << h.tag << " " << h.hex;
  }
  struct Left {
    std::string place, tag, why;
  };
  const Left left[] = {
      {html, "0FF40003", "access rights"},
      {html, "0FF70003", "access level"},
      {html, "340D0003", "the store's abilities"},
      {text, "340D0003", "the store's abilities"},
      {html, "10090102", "RTF made from the HTML"},
      {html, "0E1F000B", "RTF in sync"},
      {text, "10090102", "RTF made from the text"},
      {text, "0E1F000B", "RTF in sync"},
      {text, "0E02001F", "a Bcc line without Bcc recipients, which Outlook's stores leave out"},
      {html + "/a1", "0E210003", "the attachment's number"},
      {html + "/a1", "0FF90102", "a record key naming each first attachment alike"},
      {html + "/a1", "0FFE0003", "the object's type"},
      {html + "/a1", "340D0003", "the store's abilities"},
      {html + "/a2", "0FF90102", "a record key naming each second attachment alike"},
  };
  for (const Left& l : left) {
    EXPECT_FALSE(HasProp(flat, l.place, l.tag)) << l.place << " " << l.tag << ": " << l.why;
  }

  // pffexport reads the subjects whole, the non-ASCII first letter too, and finds no RTF.
  int status = 0;
  const std::string log = Shell("cd " + Quote(dir_.string()) + " && pffexport -f all -t out " +
                                    Quote(file.string()) + " 2>&1",
                                &status);
  ASSERT_EQ(status, 0) << log;
  const fs::path inbox = dir_ / "out.export" / "Top of Personal Folders" / "Inbox";
  EXPECT_NE(ReadAll(inbox / "Message00001" / "OutlookHeaders.txt")
                .find("Subject:\t\t\t\tRE: Quarterly figures\n"),
            std::string::npos);
  EXPECT_NE(ReadAll(inbox / "Message00002" / "OutlookHeaders.txt")
                .find("Subject:\t\t\t\t" + plain.subject + "\n"),
            std::string::npos)
      << ReadAll(inbox / "Message00002" / "OutlookHeaders.txt");
  for (const char* message : {"Message00001", "Message00002"}) {
    EXPECT_FALSE(fs::exists(inbox / message / "Message.rtf")) << message;
  }
  EXPECT_EQ(ReadAll(inbox / "Message00002" / "Message.txt"), "just text\n");

  // readpst gives both messages with their subjects.
  fs::create_directories(dir_ / "readpst");
  const std::string readLog = Shell("readpst -8 -D -S -o " + Quote((dir_ / "readpst").string()) +
                                        " " + Quote(file.string()) + " 2>&1",
                                    &status);
  ASSERT_EQ(status, 0) << readLog;
  const fs::path folder = dir_ / "readpst" / "Outlook-like" / "Inbox";
  EXPECT_NE(ReadAll(folder / "1").find("Subject: RE: Quarterly figures"), std::string::npos);
  EXPECT_NE(ReadAll(folder / "2").find("just text"), std::string::npos);
}

}  // namespace
