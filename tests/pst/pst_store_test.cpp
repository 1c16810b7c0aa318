// Stores written from synthetic messages and read back through the independent readers (readpst,
// pffexport, python3-pypff) and our own structural checker.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "mail/temp_file_table.h"
#include "pst/bytes.h"
#include "pst/pst_test_support.h"
#include "pst/store.h"

namespace fs = std::filesystem;
using namespace vantix::pst;
using namespace vantix::pst::testing;

namespace {

// A received mail as the .msg writer describes one: envelope, sender, recipients, bodies.
Message Mail(const std::string& subject, const std::string& from, const std::string& body,
             std::vector<std::pair<std::string, std::string>> to, bool read = true) {
  Message m;
  m.read = read;
  m.props.SetUnicode(0x001A, "IPM.Note");
  m.props.SetUnicode(0x0037, subject);
  m.props.SetUnicode(0x0E1D, subject);
  m.props.SetUnicode(0x0070, subject);
  const std::string address = from + "@example.com";
  for (std::uint16_t id : {0x0C1A, 0x0042}) m.props.SetUnicode(id, from);
  for (std::uint16_t id : {0x0C1F, 0x0065, 0x5D01, 0x5D02}) m.props.SetUnicode(id, address);
  for (std::uint16_t id : {0x0C1E, 0x0064}) m.props.SetUnicode(id, "SMTP");
  m.props.SetUnicode(0x1000, body);
  m.props.SetTime(0x0039, 1700000000);
  m.props.SetTime(0x0E06, 1700000100);
  m.props.SetInt32(0x0E07, 0);
  std::string displayTo;
  for (const auto& [name, email] : to) {
    PropertySet r;
    r.SetInt32(0x0C15, 1);
    r.SetInt32(0x0FFE, 6);
    r.SetUnicode(0x3001, name);
    r.SetUnicode(0x3002, "SMTP");
    r.SetUnicode(0x3003, email);
    r.SetUnicode(0x39FE, email);
    m.recipients.push_back(r);
    displayTo += (displayTo.empty() ? "" : "; ") + name;
  }
  m.props.SetUnicode(0x0E04, displayTo);
  return m;
}

Attachment FileAttachment(const std::string& name, const std::string& data) {
  Attachment a;
  a.props.SetInt32(0x3705, 1);
  a.props.SetUnicode(0x3704, name);
  a.props.SetUnicode(0x3707, name);
  a.props.SetUnicode(0x370E, "application/octet-stream");
  a.props.SetBinary(0x3701, data);
  return a;
}

class PstStoreTest : public TempDirTest {
 protected:
  // The checker's verdict on `file`: empty when it passes, else its report.
  static std::string CheckerProblems(const fs::path& file, bool strict = true) {
    int status = 0;
    const std::string out =
        Shell("python3 " + Quote(SourceDir() + "/tests/tools/pst_check.py") +
                  (strict ? " --strict " : " ") + Quote(file.string()) + " 2>&1",
              &status);
    return status == 0 ? "" : out;
  }

  static std::string PypffDump(const fs::path& file, int* status) {
    return Shell("/usr/bin/python3 " + Quote(SourceDir() + "/tests/tools/pst_pypff_dump.py") + " " +
                     Quote(file.string()) + " 2>&1",
                 status);
  }
};

// The mailbox most tests write: a folder tree, read and unread mail, a non-ASCII subject, a body
// larger than one block, attachments (one spanning several blocks), an attached message.
struct Sample {
  std::string big = Noise(100000, 7);
  std::string small = "tiny attachment\n";
  std::string longBody = std::string(20000, 'b') + " end";
};

void WriteSample(const fs::path& file, const Sample& s) {
  PstWriter w(file.string(), "Sample Store");
  const Nid inbox = w.AddFolder(w.topFolder(), "Inbox");
  const Nid projects = w.AddFolder(inbox, "Projects");
  w.AddFolder(w.topFolder(), "Archive");

  w.AddMessage(inbox, Mail("First message", "alice", "Hello Bob", {{"Bob", "bob@example.com"}}));
  Message unread = Mail("Grüße aus Köln – ☕", "carol", s.longBody,
                        {{"Bob", "bob@example.com"}, {"Dave", "dave@example.com"}}, false);
  w.AddMessage(inbox, unread);
  Message withFiles = Mail("With files", "erin", "See attached", {{"Bob", "bob@example.com"}});
  withFiles.attachments.push_back(FileAttachment("big.bin", s.big));
  withFiles.attachments.push_back(FileAttachment("note.txt", s.small));
  auto inner = std::make_shared<Message>(
      Mail("Inner message", "frank", "inner body", {{"Gina", "gina@example.com"}}));
  inner->attachments.push_back(FileAttachment("inner.txt", "inner attachment"));
  Attachment embedded;
  embedded.props.SetUnicode(0x3001, "Inner message");
  embedded.embedded = inner;
  withFiles.attachments.push_back(embedded);
  w.AddMessage(inbox, withFiles);
  w.AddMessage(projects, Mail("Plan", "alice", "the plan", {{"Bob", "bob@example.com"}}));
  w.Commit();
}

TEST_F(PstStoreTest, OurCheckerPassesOnAWrittenStoreAndTheReferenceStores) {
  const fs::path file = dir_ / "sample.pst";
  WriteSample(file, Sample{});
  EXPECT_EQ(CheckerProblems(file), "");
  // Outlook's own stores pass too (leaked allocations, which Outlook leaves, are only reported
  // with --strict).
  const fs::path ref = fs::path(SourceDir()).parent_path() / "shared" / "pst-reference";
  for (const char* name : {"Empty.pst", "dist-list.pst"}) {
    if (!fs::exists(ref / name)) continue;
    EXPECT_EQ(CheckerProblems(ref / name, false), "") << name;
  }
}

TEST_F(PstStoreTest, OurCheckerFindsDamageThatKeepsEveryChecksumRight) {
  // Each fault is made in a copy of a good store, with the checksums of what it changes made
  // right again where it has one, so only the structural check can find it.
  const fs::path good = dir_ / "good.pst";
  WriteSample(good, Sample{});
  const std::string bytes = ReadAll(good);
  auto u64 = [&](std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  // A page's CRC covers its first 496 bytes and stands at byte 500.
  auto reseal = [](std::string& file, std::size_t page) {
    SetU32(file, page + 500, Crc32(std::string_view(file).substr(page, 496)));
  };
  const std::size_t nbtRoot = u64(224);
  const std::size_t entry = static_cast<unsigned char>(bytes[nbtRoot + 490]);
  struct Fault {
    const char* name;
    std::function<void(std::string&)> make;
    const char* found;
  };
  const Fault faults[] = {
      {"a changed byte in the first block", [](std::string& f) { f[0x4800] ^= 1; }, "CRC mismatch"},
      {"the first block's slot freed in its AMap",
       [&](std::string& f) {
         f[0x4400 + 2] = static_cast<char>(static_cast<unsigned char>(f[0x4400 + 2]) & 0x7F);
         reseal(f, 0x4400);
       },
       "not marked"},
      {"the node B-tree's first two entries swapped",
       [&](std::string& f) {
         const std::string first = f.substr(nbtRoot, entry);
         f.replace(nbtRoot, entry, f.substr(nbtRoot + entry, entry));
         f.replace(nbtRoot + entry, entry, first);
         reseal(f, nbtRoot);
       },
       "keys not strictly ascending"},
      {"the file cut short by one page", [](std::string& f) { f.resize(f.size() - 512); },
       "differs from the file size"},
  };
  for (const Fault& fault : faults) {
    std::string damaged = bytes;
    fault.make(damaged);
    const fs::path file = dir_ / "damaged.pst";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
    const std::string report = CheckerProblems(file);
    EXPECT_NE(report.find(fault.found), std::string::npos) << fault.name << ":\n" << report;
  }
}

TEST_F(PstStoreTest, PffinfoSeesTheStoresSpecialFoldersAsOutlooksEmptyStoreHasThem) {
  const fs::path file = dir_ / "sample.pst";
  WriteSample(file, Sample{});
  int status = 0;
  const std::string info = Shell("pffinfo -a " + Quote(file.string()) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << info;
  EXPECT_NE(info.find("Folders:\t\tSubtree, Wastbox, Common views, Finder"), std::string::npos)
      << info;
  EXPECT_NE(info.find("Encryption type:\tnone"), std::string::npos) << info;
  const fs::path empty =
      fs::path(SourceDir()).parent_path() / "shared" / "pst-reference" / "Empty.pst";
  if (fs::exists(empty)) {
    const std::string ref = Shell("pffinfo " + Quote(empty.string()) + " 2>&1");
    EXPECT_NE(ref.find("Folders:\t\tSubtree, Wastbox, Common views, Finder"), std::string::npos);
  }
}

TEST_F(PstStoreTest, NamedPropertiesMapToOneIdPerNameAcrossTheStore) {
  const fs::path file = dir_ / "named.pst";
  const PropertyName mailer{{0x86, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x46},
                            0,
                            "x-mailer"};
  const PropertyName custom{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 0x1234, ""};
  {
    PstWriter w(file.string(), "Named");
    const Nid inbox = w.AddFolder(w.topFolder(), "Inbox");
    for (int i = 0; i < 2; ++i) {
      Message m = Mail("named " + std::to_string(i), "a", "b", {});
      m.props.SetNamed(mailer, kPtUnicode, UnicodeValue("Mailer"));
      m.props.SetNamed(custom, kPtInteger32, Int32Value(42 + i));
      w.AddMessage(inbox, m);
    }
    w.Commit();
  }
  bool ok = false;
  const std::string dump = Check(file, &ok, "--dump --names");
  ASSERT_TRUE(ok) << dump;
  // The names every store maps (0x8000 to 0x8012) come first, then ours in the order first met.
  for (const char* line :
       {"    8013001F 'Mailer'", "    80140003 42", "    80140003 43",
        R"({"id": "8013", "guid": "00020386-0000-0000-c000-000000000046", "name": "x-mailer"})",
        R"({"id": "8014", "guid": "04030201-0605-0807-090a-0b0c0d0e0f10", "lid": "1234"})"}) {
    EXPECT_NE(dump.find(line), std::string::npos) << line;
  }
  int status = 0;
  const std::string json = PypffDump(file, &status);
  EXPECT_EQ(status, 0) << json;
}

TEST_F(PstStoreTest, AFreshStoreMapsTheNamesAndHasTheDeletedItemsOfOutlooksFreshStores) {
  const fs::path file = dir_ / "fresh.pst";
  {
    PstWriter w(file.string(), "Fresh");
    w.Commit();
  }
  bool ok = false;
  const std::string names = Check(file, &ok, "--names");
  ASSERT_TRUE(ok) << names;
  // The entries every store Outlook made holds (each reference store has these 19; a fresh one
  // has them first, in this order), read back by our checker from the map's streams.
  const std::string appointment = R"("guid": "00062002-0000-0000-c000-000000000046")";
  const std::string headers = R"("guid": "00020386-0000-0000-c000-000000000046")";
  const std::string common = R"("guid": "00062008-0000-0000-c000-000000000046")";
  const std::string publicStrings = R"("guid": "PS_PUBLIC_STRINGS")";
  const std::string expected[] = {
      "8000\", " + appointment + R"(, "lid": "8205"})",
      "8001\", " + appointment + R"(, "lid": "8223"})",
      "8002\", " + appointment + R"(, "lid": "8231"})",
      "8003\", " + appointment + R"(, "lid": "8216"})",
      "8004\", " + appointment + R"(, "lid": "820D"})",
      "8005\", " + appointment + R"(, "lid": "820E"})",
      "8006\", " + appointment + R"(, "lid": "8235"})",
      "8007\", " + appointment + R"(, "lid": "8236"})",
      "8008\", " + appointment + R"(, "lid": "8233"})",
      "8009\", " + headers + R"(, "name": "content-class"})",
      "800A\", " + publicStrings + R"(, "name": "DRMLicense"})",
      "800B\", " + headers + R"(, "name": "x-cr-hashedpuzzle"})",
      "800C\", " + headers + R"(, "name": "x-cr-puzzleid"})",
      "800D\", " + common + R"(, "lid": "8580"})",
      "800E\", " + common + R"(, "lid": "8581"})",
      "800F\", " + publicStrings +
          R"(, "name": "urn:schemas-microsoft-com:office:outlook#storetypeprivate"})",
      "8010\", " + common + R"(, "lid": "8510"})",
      "8011\", " + common + R"(, "lid": "8514"})",
      "8012\", " + common + R"(, "lid": "8503"})",
  };
  std::string want;
  for (const std::string& e : expected) want += R"({"id": ")" + e + "\n";
  EXPECT_EQ(names.substr(0, names.find(file.string() + ": OK")), want);

  // Deleted Items as a fresh store of Outlook's has it: its comment, no container class.
  const std::string flat = FlatProps(file);
  const std::string deleted = "Top of Personal Folders/Deleted Items";
  EXPECT_TRUE(HasValue(flat, deleted, "3004001F", Utf16Hex(u"Deleted Items folder"))) << flat;
  EXPECT_FALSE(HasProp(flat, deleted, "3613001F")) << flat;
}

TEST_F(PstStoreTest, EveryRowHasAVersionAndEachRecipientRowAnIdOfItsOwn) {
  const fs::path file = dir_ / "rows.pst";
  {
    PstWriter w(file.string(), "Rows");
    const Nid inbox = w.AddFolder(w.topFolder(), "Inbox");
    for (int i = 0; i < 3; ++i) {
      Message m = Mail("message " + std::to_string(i), "alice", "body",
                       {{"Bob", "bob@example.com"}, {"Carol", "carol@example.com"}});
      m.attachments.push_back(FileAttachment("a.txt", "a"));
      w.AddMessage(inbox, m);
    }
    w.Commit();
  }
  bool ok = false;
  const std::string dump = Check(file, &ok, "--dump");
  ASSERT_TRUE(ok) << dump;
  // Each row as the checker reads it: the node its table is, its row id and its version.
  struct Row {
    std::string table;
    long id, version;
  };
  std::vector<Row> rows;
  std::string table;
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    const auto node = line.find("node 0x");
    if (node != std::string::npos && line.find(": ") != std::string::npos) {
      table = line.substr(node + 5, line.find(':', node) - node - 5);
    }
    const auto id = line.find(" 67F20003=");
    const auto version = line.find(" 67F30003=");
    if (line.rfind("    row ", 0) == 0 && id != std::string::npos && version != std::string::npos) {
      rows.push_back(
          {table, std::stol(line.substr(id + 10)), std::stol(line.substr(version + 10))});
    }
  }
  std::set<long> recipientIds;
  std::vector<long> contentsVersions;
  int recipientRows = 0;
  for (const Row& r : rows) {
    EXPECT_NE(r.version, 0) << r.table << " row " << r.id;
    if (r.table.size() > 6 && r.table.compare(r.table.size() - 6, 6, "/0x692") == 0) {
      ++recipientRows;
      EXPECT_NE(r.id, 0) << r.table;
      EXPECT_TRUE(recipientIds.insert(r.id).second) << r.table << " row " << r.id << " again";
    }
    // The Inbox's contents table (the first folder added: 0x8022 + 0x20 * 4, type 0x0E).
    if (r.table == "0x80ae") contentsVersions.push_back(r.version);
  }
  EXPECT_EQ(recipientRows, 6);
  // Later messages' rows have later versions.
  ASSERT_EQ(contentsVersions.size(), 3u);
  EXPECT_LT(contentsVersions[0], contentsVersions[1]);
  EXPECT_LT(contentsVersions[1], contentsVersions[2]);
}

TEST_F(PstStoreTest, PypffReadsTheFolderTreeMessagesAndAttachments) {
  const fs::path file = dir_ / "sample.pst";
  const Sample s;
  WriteSample(file, s);
  int status = 0;
  const std::string json = PypffDump(file, &status);
  ASSERT_EQ(status, 0) << json;
  // The folder tree of a fresh store with ours under the top folder, and the counts.
  for (const char* expected :
       {"\"store\": \"Sample Store\"", "\"name\": \"Top of Personal Folders\"",
        "\"name\": \"Deleted Items\", \"count\": 0", "\"name\": \"Search Root\"",
        "\"name\": \"Inbox\", \"count\": 3", "\"name\": \"Projects\", \"count\": 1",
        "\"name\": \"Archive\", \"count\": 0"}) {
    EXPECT_NE(json.find(expected), std::string::npos) << expected << "\n" << json;
  }
  for (const char* expected :
       {"\"subject\": \"First message\", \"sender\": \"alice\", \"sender_email\": "
        "\"alice@example.com\", \"body\": \"Hello Bob\"",
        "\"subject\": \"Gr\\u00fc\\u00dfe aus K\\u00f6ln \\u2013 \\u2615\"",
        "\"display_to\": \"Bob; Dave\"", "\"name\": \"note.txt\", \"method\": 1, \"size\": 16",
        // This pypff gives no way into an attached message; pffexport and readpst read it.
        "\"name\": \"Inner message\", \"method\": 5"}) {
    EXPECT_NE(json.find(expected), std::string::npos) << expected << "\n" << json;
  }
  // Read state: the unread message lacks the read flag (1).
  EXPECT_NE(json.find("\"flags\": 0,"), std::string::npos) << json;
  // The long body and the multi-block attachment come back whole.
  EXPECT_NE(json.find(std::string(20000, 'b') + " end"), std::string::npos);
  std::ofstream(dir_ / "big.bin", std::ios::binary) << s.big;
  const std::string bigSha = Shell("sha256sum " + Quote((dir_ / "big.bin").string())).substr(0, 64);
  EXPECT_NE(
      json.find("\"name\": \"big.bin\", \"method\": 1, \"size\": 100000, \"sha256\": \"" + bigSha),
      std::string::npos)
      << json;
}

TEST_F(PstStoreTest, PffexportGivesBackRecipientsBodiesAndAttachmentsByteForByte) {
  const fs::path file = dir_ / "sample.pst";
  const Sample s;
  WriteSample(file, s);
  int status = 0;
  const std::string log = Shell("cd " + Quote(dir_.string()) + " && pffexport -m all -t out " +
                                    Quote(file.string()) + " 2>&1",
                                &status);
  ASSERT_EQ(status, 0) << log;
  const fs::path inbox = dir_ / "out.export" / "Top of Personal Folders" / "Inbox";
  ASSERT_TRUE(fs::exists(inbox)) << log;
  EXPECT_TRUE(fs::exists(dir_ / "out.export" / "Top of Personal Folders" / "Inbox" / "Projects" /
                         "Message00001"));
  // Messages in the order they were added.
  const std::string first = ReadAll(inbox / "Message00001" / "OutlookHeaders.txt");
  EXPECT_NE(first.find("Subject:\t\t\t\tFirst message"), std::string::npos) << first;
  EXPECT_NE(first.find("Sender email address:\t\t\talice@example.com"), std::string::npos);
  EXPECT_EQ(ReadAll(inbox / "Message00001" / "Message.txt"), "Hello Bob");
  const std::string recipients = ReadAll(inbox / "Message00002" / "Recipients.txt");
  for (const char* expected : {"Display name:\t\tBob", "Email address:\t\tbob@example.com",
                               "Display name:\t\tDave", "Recipient type:\t\tTo"}) {
    EXPECT_NE(recipients.find(expected), std::string::npos) << recipients;
  }
  EXPECT_EQ(ReadAll(inbox / "Message00002" / "Message.txt"), s.longBody);
  const std::string unreadHeaders = ReadAll(inbox / "Message00002" / "OutlookHeaders.txt");
  EXPECT_EQ(unreadHeaders.find("(Read"), std::string::npos) << unreadHeaders;
  const fs::path attachments = inbox / "Message00003" / "Attachments";
  EXPECT_TRUE(ReadAll(attachments / "1_big.bin") == s.big);
  EXPECT_EQ(ReadAll(attachments / "2_note.txt"), s.small);
  // The attached message, with its own recipients and attachment.
  const fs::path inner = attachments / "Attachment00003" / "Message00001";
  const std::string innerHeaders = ReadAll(inner / "OutlookHeaders.txt");
  EXPECT_NE(innerHeaders.find("Subject:\t\t\t\tInner message"), std::string::npos) << innerHeaders;
  EXPECT_NE(ReadAll(inner / "Recipients.txt").find("Email address:\t\tgina@example.com"),
            std::string::npos);
  EXPECT_EQ(ReadAll(inner / "Message.txt"), "inner body");
  EXPECT_EQ(ReadAll(inner / "Attachments" / "1_inner.txt"), "inner attachment");
}

TEST_F(PstStoreTest, ReadpstListsTheFoldersAndGivesBackEachMessage) {
  const fs::path file = dir_ / "sample.pst";
  const Sample s;
  WriteSample(file, s);
  fs::create_directories(dir_ / "out");
  int status = 0;
  const std::string log = Shell("readpst -8 -D -S -o " + Quote((dir_ / "out").string()) + " " +
                                    Quote(file.string()) + " 2>&1",
                                &status);
  ASSERT_EQ(status, 0) << log;
  // readpst counts the subfolder among a folder's items and numbers the messages after it.
  EXPECT_NE(log.find("\"Inbox\" - 4 items done, 0 items skipped."), std::string::npos) << log;
  EXPECT_NE(log.find("\"Projects\" - 1 items done, 0 items skipped."), std::string::npos) << log;
  const fs::path inbox = dir_ / "out" / "Sample Store" / "Inbox";
  const std::string first = ReadAll(inbox / "2");
  EXPECT_NE(first.find("Subject: First message"), std::string::npos) << first;
  EXPECT_NE(first.find("From: alice <alice@example.com>"), std::string::npos) << first;
  EXPECT_NE(first.find("To: Bob"), std::string::npos) << first;
  EXPECT_NE(first.find("Hello Bob"), std::string::npos) << first;
  EXPECT_NE(ReadAll(inbox / "3").find("Subject: =?utf-8?B?R3LDvMOfZSBhdXMgS8O2bG4g4oCTIOKYlQ==?="),
            std::string::npos);
  EXPECT_TRUE(ReadAll(inbox / "4-big.bin") == s.big);
  EXPECT_EQ(ReadAll(inbox / "4-note.txt"), s.small);
  const std::string third = ReadAll(inbox / "4");
  EXPECT_NE(third.find("Subject: Inner message"), std::string::npos);
  EXPECT_NE(third.find("filename=\"inner.txt\""), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ / "out" / "Sample Store" / "Inbox" / "Projects" / "1"));
}

TEST_F(PstStoreTest, LargeFoldersAndMessagesUseMultiLevelStructures) {
  // 1,200 messages: the contents table's rows span blocks (a row matrix in a subnode) and its
  // row index has index levels; 400 attachments: a subnode tree over SIBLOCK; a 9 MB attachment:
  // an XXBLOCK.
  const fs::path file = dir_ / "large.pst";
  const std::string huge = Noise(9 * 1024 * 1024, 3);
  {
    PstWriter w(file.string(), "Large");
    const Nid folder = w.AddFolder(w.topFolder(), "Bulk");
    for (int i = 0; i < 1200; ++i) {
      w.AddMessage(folder, Mail("Message " + std::to_string(i), "sender", "body",
                                {{"Bob", "bob@example.com"}}, i % 3 != 0));
    }
    Message many = Mail("Many attachments", "sender", "body", {{"Bob", "bob@example.com"}});
    for (int i = 0; i < 400; ++i) {
      many.attachments.push_back(FileAttachment("a" + std::to_string(i) + ".txt", "x"));
    }
    many.attachments.push_back(FileAttachment("huge.bin", huge));
    w.AddMessage(w.AddFolder(w.topFolder(), "Attachments"), many);
    w.Commit();
  }
  EXPECT_EQ(CheckerProblems(file), "");
  int status = 0;
  const std::string json = PypffDump(file, &status);
  ASSERT_EQ(status, 0) << json.substr(0, 2000);
  EXPECT_NE(json.find("\"name\": \"Bulk\", \"count\": 1200"), std::string::npos);
  EXPECT_NE(json.find("\"subject\": \"Message 1199\""), std::string::npos);
  EXPECT_NE(json.find("\"name\": \"a399.txt\""), std::string::npos);
  std::ofstream(dir_ / "huge.bin", std::ios::binary) << huge;
  const std::string hugeSha =
      Shell("sha256sum " + Quote((dir_ / "huge.bin").string())).substr(0, 64);
  EXPECT_NE(json.find("\"size\": 9437184, \"sha256\": \"" + hugeSha), std::string::npos);
  const std::string log = Shell("cd " + Quote(dir_.string()) + " && pffexport -m all -t out " +
                                    Quote(file.string()) + " 2>&1",
                                &status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_TRUE(ReadAll(dir_ / "out.export" / "Top of Personal Folders" / "Attachments" /
                      "Message00001" / "Attachments" / "401_huge.bin") == huge);
}

// Each attachment of the one message in a store, by file name, as a reader gives it back.
using AttachmentFiles = std::map<std::string, std::string>;

AttachmentFiles PypffAttachments(const fs::path& file) {
  const std::string script =
      "import pypff, sys\n"
      "f = pypff.file(); f.open(sys.argv[1])\n"
      "def walk(folder):\n"
      "    for i in range(folder.number_of_sub_messages):\n"
      "        m = folder.get_sub_message(i)\n"
      "        for j in range(m.number_of_attachments):\n"
      "            a = m.get_attachment(j); n = a.get_size()\n"
      "            name = [e.data_as_string for e in a.get_record_set(0).entries\n"
      "                    if e.entry_type == 0x3707][0]\n"
      "            print(name, (a.read_buffer(n) if n else b'').hex())\n"
      "    for i in range(folder.number_of_sub_folders): walk(folder.get_sub_folder(i))\n"
      "walk(f.get_root_folder())\n";
  int status = 0;
  const std::string out =
      Shell("/usr/bin/python3 -c " + Quote(script) + " " + Quote(file.string()) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out.substr(0, 2000);
  AttachmentFiles files;
  std::istringstream lines(out);
  for (std::string name, hex; lines >> name;) {
    std::getline(lines, hex);
    std::string bytes;
    for (std::size_t i = 1; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    files[name] = bytes;
  }
  return files;
}

// The files below `dir`, by their names less the numbering a reader puts before them (up to the
// first `separator`), and the count of the other files.
AttachmentFiles FilesIn(const fs::path& dir, char separator, std::size_t* others) {
  AttachmentFiles files;
  *others = 0;
  if (!fs::is_directory(dir)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    const auto at = name.find(separator);
    if (at == std::string::npos) {
      ++*others;
    } else {
      files[name.substr(at + 1)] = ReadAll(e.path());
    }
  }
  return files;
}

AttachmentFiles PffexportAttachments(const fs::path& file, const fs::path& work) {
  int status = 0;
  const std::string log = Shell("cd " + Quote(work.string()) + " && pffexport -m all -t out " +
                                    Quote(file.string()) + " 2>&1",
                                &status);
  EXPECT_EQ(status, 0) << log;
  std::size_t others = 0;
  // Attachments/<number>_<name> beside the message's own files.
  AttachmentFiles all = FilesIn(work / "out.export", '_', &others);
  AttachmentFiles files;
  for (auto& [name, bytes] : all) {
    if (name.rfind("a", 0) == 0) files[name] = std::move(bytes);
  }
  return files;
}

AttachmentFiles ReadpstAttachments(const fs::path& file, const fs::path& work) {
  fs::create_directories(work / "readpst");
  int status = 0;
  const std::string log = Shell("readpst -8 -D -S -o " + Quote((work / "readpst").string()) + " " +
                                    Quote(file.string()) + " 2>&1",
                                &status);
  EXPECT_EQ(status, 0) << log;
  std::size_t others = 0;
  // <message number>-<name> beside the message itself.
  AttachmentFiles files = FilesIn(work / "readpst", '-', &others);
  EXPECT_EQ(others, 1u) << "readpst gives the message itself";
  return files;
}

TEST_F(PstStoreTest, EveryAttachmentOfAMessageWithManyComesBackFromEachReader) {
  // The attachment table's row matrix in one block, over two blocks (the second with a single
  // row: readers find row N in block N / rows-per-block of full-size blocks), and a message with
  // more subnodes than one SLBLOCK holds (an SIBLOCK over SLBLOCKs).
  struct Case {
    int attachments;
    bool readpst;  // readpst reads subnode trees of one level only (SLBLOCK, not SIBLOCK)
  };
  for (const Case c : {Case{327, true}, Case{328, true}, Case{400, false}}) {
    SCOPED_TRACE(c.attachments);
    const fs::path work = dir_ / std::to_string(c.attachments);
    fs::create_directories(work);
    const fs::path file = work / "many.pst";
    AttachmentFiles expected;
    {
      PstWriter w(file.string(), "Many");
      Message m = Mail("Many attachments", "sender", "body", {{"Bob", "bob@example.com"}});
      for (int i = 0; i < c.attachments; ++i) {
        const std::string name = "a" + std::to_string(i) + ".txt";
        expected[name] = "content " + std::to_string(i);
        m.attachments.push_back(FileAttachment(name, expected[name]));
      }
      w.AddMessage(w.AddFolder(w.topFolder(), "Attachments"), m);
      w.Commit();
    }
    EXPECT_EQ(CheckerProblems(file), "");
    EXPECT_TRUE(PypffAttachments(file) == expected) << "pypff";
    EXPECT_TRUE(PffexportAttachments(file, work) == expected) << "pffexport";
    if (c.readpst) {
      const AttachmentFiles got = ReadpstAttachments(file, work);
      EXPECT_EQ(got.size(), expected.size());
      EXPECT_TRUE(got == expected) << "readpst";
    }
  }
}

TEST_F(PstStoreTest, ItsNodesAndTableTemplatesAreThoseOfOutlooksEmptyStore) {
  const fs::path empty =
      fs::path(SourceDir()).parent_path() / "shared" / "pst-reference" / "Empty.pst";
  if (!fs::exists(empty)) GTEST_SKIP() << "no reference store";
  const fs::path file = dir_ / "fresh.pst";
  PstWriter(file.string(), "Fresh").Commit();
  bool ok = false;
  const std::string ours = Check(file, &ok, "--dump");
  ASSERT_TRUE(ok) << ours;
  const std::string ref = Check(empty, &ok, "--dump");
  // Each node as "node NID parent NID" with, for a table, its column tags.
  auto nodes = [](const std::string& dump) {
    std::map<std::string, std::string> out;
    std::istringstream in(dump);
    std::string line, current;
    while (std::getline(in, line)) {
      if (line.rfind("node ", 0) == 0 && line.find(" parent ") != std::string::npos) {
        current = line.substr(0, line.find(" data "));
        out[current];
      } else if (line.rfind("    TC ", 0) == 0) {
        std::istringstream cols(line.substr(line.find(": ") + 2));
        std::string col;
        while (cols >> col) out[current] += col.substr(0, 8) + " ";
      }
    }
    return out;
  };
  const auto mine = nodes(ours);
  // The templates' columns are Outlook's; a folder's own tables gain columns as it is viewed,
  // and the recipient template names more than this older store's.
  const std::set<std::string> templates = {"node 0x60d parent 0x0", "node 0x60e parent 0x0",
                                           "node 0x60f parent 0x0", "node 0x610 parent 0x0",
                                           "node 0x62b parent 0x0", "node 0x64c parent 0x0",
                                           "node 0x671 parent 0x0", "node 0x6b6 parent 0x0",
                                           "node 0x6d7 parent 0x0", "node 0x6f8 parent 0x0"};
  // Internal nodes Outlook keeps for itself (their content is not described openly) are left
  // out.
  const std::set<std::string> notWritten = {"node 0xc01 parent 0x0", "node 0xe01 parent 0x0",
                                            "node 0xe41 parent 0x0", "node 0xec1 parent 0x0",
                                            "node 0xee1 parent 0x0", "node 0xf01 parent 0x0",
                                            "node 0xf21 parent 0x0"};
  for (const auto& [node, columns] : nodes(ref)) {
    if (notWritten.count(node)) continue;
    auto it = mine.find(node);
    if (it == mine.end()) {
      ADD_FAILURE() << node << " missing";
    } else if (templates.count(node)) {
      EXPECT_EQ(it->second, columns) << node;
    }
  }
  // The folders by name, as Outlook's empty store has them (the top folder is named by us).
  for (const char* name :
       {"'SPAM Search Folder 2'", "'Search Root'", "'IPM_COMMON_VIEWS'", "'Deleted Items'"}) {
    EXPECT_NE(ours.find(std::string("3001001F ") + name), std::string::npos) << name;
  }
}

TEST_F(PstStoreTest, TheSizeBoundIsNeverBelowTheCommittedFile) {
  // A caller keeps a store under a limit by asking, before each message, what the file would
  // be with it. Shapes: nothing, many small messages in one folder, many folders, one large
  // attachment past the 32 MB where the first FMap page stands.
  struct Shape {
    const char* name;
    int folders;
    int messages;
    std::size_t attachment;
  };
  const Shape shapes[] = {{"empty", 0, 0, 0},
                          {"one folder", 1, 1500, 0},
                          {"many folders", 40, 10, 0},
                          {"large attachment", 1, 1, 34u << 20}};
  for (const Shape& shape : shapes) {
    const fs::path file = dir_ / (std::string(shape.name) + ".pst");
    std::uint64_t bound = 0, boundBefore = 0;
    {
      PstWriter w(file.string(), shape.name);
      boundBefore = w.finalSizeBound();
      for (int f = 0; f < shape.folders; ++f) {
        const Nid folder = w.AddFolder(w.topFolder(), "Folder " + std::to_string(f));
        for (int i = 0; i < shape.messages; ++i) {
          Message m = Mail("Message " + std::to_string(i), "sender", std::string(300, 'x'),
                           {{"Bob", "bob@example.com"}, {"Carol", "carol@example.com"}}, i % 2);
          if (shape.attachment)
            m.attachments.push_back(FileAttachment("big.bin", Noise(shape.attachment, 5)));
          const bool last = f == shape.folders - 1 && i == shape.messages - 1;
          if (last) boundBefore = w.finalSizeBoundWith(m);
          w.AddMessage(folder, m);
        }
      }
      bound = w.finalSizeBound();
      EXPECT_LE(bound, boundBefore) << shape.name << ": the last message was bounded before";
      w.Commit();
    }
    const std::uint64_t size = fs::file_size(file);
    EXPECT_LE(size, bound) << shape.name;
    EXPECT_LE(size, boundBefore) << shape.name;
    // Not so loose as to split stores early: within a tenth and two ranges (about 500 KB).
    EXPECT_LE(bound, size + size / 10 + 2 * NodeDatabase::kRangeBytes) << shape.name;
    EXPECT_EQ(CheckerProblems(file), "") << shape.name;
  }
}

TEST_F(PstStoreTest, ContentsRowsKeptOutOfMemoryComeBackWholeInEachFolder) {
  // 9,000 messages with long subjects added to three folders in turn: their rows pass what the
  // writer keeps in memory several times, so each folder's table is read back from several
  // pieces.
  const fs::path file = dir_ / "spooled.pst";
  {
    PstWriter w(file.string(), "Spooled");
    const Nid folders[] = {w.AddFolder(w.topFolder(), "A"), w.AddFolder(w.topFolder(), "B"),
                           w.AddFolder(w.topFolder(), "C")};
    for (int i = 0; i < 9000; ++i) {
      w.AddMessage(folders[i % 3], Mail(std::string(400, 's') + " message " + std::to_string(i),
                                        "sender", "b", {{"Bob", "bob@example.com"}}, i % 7 != 0));
    }
    w.Commit();
  }
  // The checker matches each folder's rows one for one with the messages whose parent it is,
  // and the unread count with the rows' read flags.
  EXPECT_EQ(CheckerProblems(file), "");
  int status = 0;
  const std::string log = Shell("lspst " + Quote(file.string()) + " 2>&1 | tail -3", &status);
  EXPECT_NE(log.find(" message 8999"), std::string::npos) << log;
  EXPECT_TRUE(fs::is_empty(dir_) ||
              std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}) == 1)
      << "the rows' temporary file leaves nothing behind";
}

TEST_F(PstStoreTest, NothingIsLeftOrReplacedUntilTheStoreIsCommitted) {
  const fs::path file = dir_ / "archive.pst";
  std::ofstream(file) << "older file";
  ::chmod(file.c_str(), 0640);
  {
    PstWriter w(file.string(), "Dropped");
    w.AddMessage(w.AddFolder(w.topFolder(), "Inbox"), Mail("x", "a", "b", {}));
    // Dropped without Commit: the older file stays, no temporary file is left.
  }
  EXPECT_EQ(ReadAll(file), "older file");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);
  {
    PstWriter w(file.string(), "Kept");
    w.Commit();
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);
  EXPECT_EQ(CheckerProblems(file), "");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";
}

// Runs `body` in a child process and returns its exit status (-signal when a signal ended it).
template <typename Body>
int InChild(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST_F(PstStoreTest, AFullDiskFailsTheStoreAndLeavesNoFile) {
  // The file size limit stands in for a full disk: the write past it fails with EFBIG.
  const fs::path file = dir_ / "full.pst";
  const int status = InChild([&] {
    struct rlimit limit {
      512 * 1024, 512 * 1024
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_IGN);
    try {
      PstWriter w(file.string(), "Full");
      Message m = Mail("big", "a", "b", {});
      m.attachments.push_back(FileAttachment("big.bin", Noise(2 * 1024 * 1024, 1)));
      w.AddMessage(w.AddFolder(w.topFolder(), "Inbox"), m);
      w.Commit();
    } catch (const PstError& e) {
      std::_Exit(std::string(e.what()).find("File too large") != std::string::npos ? 3 : 4);
    }
  });
  EXPECT_EQ(status, 3);
  EXPECT_TRUE(fs::is_empty(dir_)) << "no store and no temporary file";
}

TEST_F(PstStoreTest, ASignalMidWriteRemovesTheTemporaryFile) {
  // What the program's signal handler does (it calls RemoveTempFilesNow), in a child that is
  // ended in the middle of a store.
  const int status = InChild([&] {
    std::signal(SIGTERM, [](int) {
      vantix::mail::RemoveTempFilesNow();
      std::_Exit(9);
    });
    PstWriter w((dir_ / "cut.pst").string(), "Cut");
    w.AddMessage(w.AddFolder(w.topFolder(), "Inbox"), Mail("x", "a", "b", {}));
    ::raise(SIGTERM);
  });
  EXPECT_EQ(status, 9);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(PstStoreTest, MisuseIsRefusedWithItsReason) {
  PstWriter w((dir_ / "x.pst").string(), "x");
  EXPECT_THROW(w.AddFolder(w.topFolder(), ""), PstError);
  EXPECT_THROW(w.AddFolder(0x12345, "orphan"), PstError);
  EXPECT_THROW(w.AddMessage(0x12345, Mail("x", "a", "b", {})), PstError);
  w.Commit();
  EXPECT_THROW(w.AddMessage(w.topFolder(), Mail("late", "a", "b", {})), PstError);
  EXPECT_THROW(w.AddFolder(w.topFolder(), "late"), PstError);
}

TEST_F(PstStoreTest, AStoreThatCannotBeCreatedIsReportedWithItsReason) {
  try {
    PstWriter w((dir_ / "missing" / "x.pst").string(), "x");
    FAIL() << "no error";
  } catch (const PstError& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos)
        << e.what();
  }
}

}  // namespace
