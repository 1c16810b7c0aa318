// vantix-convert --pst: every kind of source into one Outlook data file, read back through
// python3-pypff, pffexport and readpst (folder tree, message counts, unread counts) and our own
// structural checker; a message that cannot be read is named and left out; stores roll over at
// a size limit; a store is never left half-written, and an older file of its name is replaced
// only by a complete one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/scratch_mount.h"
#include "support/shell.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vantix::test::JsonLines;
using vantix::test::Lines;
using vantix::test::TempDir;

using vantix::test::Quote;
// Shell commands here give their standard error with their output.
constexpr auto& Shell = vantix::test::ShellWithErrors;

std::string Message(const std::string& subject, const std::string& body,
                    const std::string& extraHeaders = {}) {
  return "From: Ann Example <ann@example.org>\n"
         "To: Bob <bob@example.net>\n"
         "Subject: " +
         subject + "\n" + extraHeaders +
         "Date: Tue, 02 Mar 2021 10:15:00 +0100\n"
         "MIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=utf-8\n"
         "\n" +
         body + "\n";
}

std::string MboxEntry(const std::string& message) {
  return "From ann@example.org Mon Jan  1 09:00:00 2024\n" + message + "\n";
}

// A folder of a store as a reader shows it, by its path below "Top of Personal Folders".
struct Folder {
  int messages = 0;
  int unread = -1;  // -1: the reader does not say
  std::multiset<std::string> subjects;
  bool operator==(const Folder& o) const { return messages == o.messages && unread == o.unread; }
};
using Tree = std::map<std::string, Folder>;

std::ostream& operator<<(std::ostream& out, const Tree& tree) {
  for (const auto& [path, f] : tree)
    out << "\n  " << path << ": " << f.messages << " messages, " << f.unread << " unread";
  return out;
}

// Only folders that hold messages, with the counts alone.
Tree Counts(const Tree& tree, bool withUnread) {
  Tree out;
  for (const auto& [path, f] : tree) {
    if (f.messages == 0) continue;
    out[path] = {f.messages, withUnread ? f.unread : -1, {}};
  }
  return out;
}

void PypffFolder(const QJsonObject& f, const std::string& path, Tree& tree) {
  Folder& folder = tree[path];
  folder.messages = f.value("count").toInt();
  folder.unread = f.value("unread").toInt(-1);
  int unreadFlags = 0;
  for (const QJsonValue m : f.value("messages").toArray()) {
    folder.subjects.insert(m.toObject().value("subject").toString().toStdString());
    if ((m.toObject().value("flags").toInt() & 1) == 0) ++unreadFlags;
  }
  // The folder's count and its messages' read flags agree.
  EXPECT_EQ(unreadFlags, folder.unread) << path;
  for (const QJsonValue sub : f.value("folders").toArray()) {
    const std::string name = sub.toObject().value("name").toString().toStdString();
    PypffFolder(sub.toObject(), path.empty() ? name : path + "/" + name, tree);
  }
}

// The store as python3-pypff reads it; `name` gets the store's display name.
Tree ReadWithPypff(const fs::path& pst, std::string* name = nullptr) {
  int status = 0;
  const std::string out =
      Shell("/usr/bin/python3 " +
                Quote((vantix::test::sourceDir() / "tests/tools/pst_pypff_dump.py").string()) +
                " " + Quote(pst.string()),
            &status);
  EXPECT_EQ(status, 0) << out.substr(0, 2000);
  const QJsonObject dump = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
  if (name) *name = dump.value("store").toString().toStdString();
  Tree tree;
  for (const QJsonValue top : dump.value("root").toObject().value("folders").toArray()) {
    if (top.toObject().value("name").toString() == QLatin1String("Top of Personal Folders"))
      PypffFolder(top.toObject(), "", tree);
  }
  tree.erase("");
  return tree;
}

// The store as pffexport exports it: a folder per folder, "MessageNNNNN" per message, unread
// where its header list shows no read flag.
Tree ReadWithPffexport(const fs::path& pst, const fs::path& work) {
  fs::remove_all(work);
  fs::create_directories(work);
  int status = 0;
  const std::string log = Shell("cd " + Quote(work.string()) + " && pffexport -m all -t out " +
                                    Quote(fs::absolute(pst).string()),
                                &status);
  EXPECT_EQ(status, 0) << log;
  Tree tree;
  const fs::path top = work / "out.export" / "Top of Personal Folders";
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
       ++it) {
    if (!it->is_directory()) continue;
    const std::string name = it->path().filename().string();
    if (name.rfind("Message", 0) == 0) {
      Folder& f = tree[fs::relative(it->path().parent_path(), top).string()];
      ++f.messages;
      if (f.unread < 0) f.unread = 0;
      const std::string headers = vantix::test::readFile(it->path() / "OutlookHeaders.txt");
      if (headers.find("(Read") == std::string::npos) ++f.unread;
      it.disable_recursion_pending();
      continue;
    }
    tree[fs::relative(it->path(), top).string()];
  }
  return tree;
}

// The store as readpst writes it out, a file per message named by its number, in a folder
// named after the store.
Tree ReadWithReadpst(const fs::path& pst, const fs::path& work, const std::string& storeName) {
  fs::remove_all(work);
  fs::create_directories(work);
  int status = 0;
  const std::string log =
      Shell("readpst -8 -D -S -o " + Quote(work.string()) + " " + Quote(pst.string()), &status);
  EXPECT_EQ(status, 0) << log;
  Tree tree;
  const fs::path top = work / storeName;
  if (!fs::exists(top)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      tree[fs::relative(entry.path(), top).string()];
    } else if (name.find_first_not_of("0123456789") == std::string::npos) {
      ++tree[fs::relative(entry.path().parent_path(), top).string()].messages;
    }
  }
  return tree;
}

// Our own checker of every structural rule.
void ExpectStructureSound(const fs::path& pst) {
  int status = 0;
  const std::string out =
      Shell("python3 " + Quote((vantix::test::sourceDir() / "tests/tools/pst_check.py").string()) +
                " --strict " + Quote(pst.string()),
            &status);
  EXPECT_EQ(status, 0) << out;
}

// Reads `pst` with all three readers and our checker; every reader must list `expected` (the
// folders that hold messages); pypff and pffexport also the unread counts. Returns pypff's
// tree with the subjects.
Tree ExpectStore(const fs::path& pst, const Tree& expected, const std::string& storeName) {
  SCOPED_TRACE(pst.string());
  std::string name;
  const Tree pypff = ReadWithPypff(pst, &name);
  EXPECT_EQ(name, storeName);
  EXPECT_EQ(Counts(pypff, true), Counts(expected, true)) << pypff;
  EXPECT_EQ(Counts(ReadWithPffexport(pst, pst.parent_path() / "pffexport"), true),
            Counts(expected, true));
  EXPECT_EQ(Counts(ReadWithReadpst(pst, pst.parent_path() / "readpst", storeName), false),
            Counts(expected, false));
  ExpectStructureSound(pst);
  fs::remove_all(pst.parent_path() / "pffexport");
  fs::remove_all(pst.parent_path() / "readpst");
  return pypff;
}

// Temporary files of a writer left in `folder`.
std::vector<std::string> TempFiles(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".vantix-", 0) == 0) found.push_back(name);
  }
  return found;
}

// ---------------------------------------------------------------------------------------------
// Sources into one store

TEST(CliPst, EverySourceKindBecomesAFolderOfOneStoreWithItsReadState) {
  TempDir temp;
  temp.write("Mail/a.eml", Message("a", "in the tree's top"));
  temp.write("Mail/sub/b.eml", Message("b", "in a subfolder"));
  temp.write("Mail/sub/c.eml", Message("c", "in a subfolder"));
  // Read state from Status and X-Mozilla-Status; the latter decides where both are given.
  temp.write("Inbox",
             MboxEntry(Message("read", "1", "Status: RO\n")) +
                 MboxEntry(Message("unread", "2", "Status: O\n")) +
                 MboxEntry(Message("mozilla unread", "3", "Status: RO\nX-Mozilla-Status: 0000\n")) +
                 MboxEntry(Message("mozilla read", "4", "X-Mozilla-Status: 8001\n")) +
                 MboxEntry(Message("no state", "5")));
  temp.write("Maildir/cur/1700000001.M1.host:2,S", Message("seen", "1"));
  temp.write("Maildir/cur/1700000002.M2.host:2,RF", Message("flagged unseen", "2"));
  temp.write("Maildir/new/1700000003.M3.host", Message("new", "3"));
  temp.write("Maildir/.Sent/cur/1700000004.M4.host:2,S", Message("sent", "4"));
  fs::create_directories(temp.path() / "Maildir/.Sent/new");
  temp.write("Maildir/.Work.Reports/cur/1700000005.M5.host:2,", Message("report", "5"));
  fs::create_directories(temp.path() / "Maildir/.Work.Reports/new");
  temp.write("letter.eml", Message("letter", "loose"));
  temp.write("note.eml", Message("note", "loose"));
  // Wants the folder name the tree took.
  temp.write("Mail.mbox", MboxEntry(Message("second Mail", "6")));

  const vantix::test::CliRun run = vantix::test::RunConvert(
      temp.path(), {"--pst", "Archive.pst", "--json", "-j", "2", "Mail", "Inbox", "Maildir",
                    "letter.eml", "note.eml", "Mail.mbox"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("vantix-convert: Mail.mbox: warning: its messages go into the folder "
                         "\"Mail (2)\": another source of this run has the folder \"Mail\""),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("vantix-convert: Archive.pst: 16 messages written\n"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("vantix-convert: 16 messages converted\n"), std::string::npos) << run.err;
  int converted = 0;
  int stores = 0;
  for (const QJsonObject& line : JsonLines(run.out)) {
    if (line.contains("store")) {
      ++stores;
      EXPECT_EQ(line.value("store").toString(), "Archive.pst");
      EXPECT_EQ(line.value("status").toString(), "written");
      EXPECT_EQ(line.value("messages").toInt(), 16);
    } else if (line.value("status").toString() == "converted") {
      ++converted;
      EXPECT_EQ(line.value("output").toString(), "Archive.pst");
    }
  }
  EXPECT_EQ(converted, 16) << run.out;
  EXPECT_EQ(stores, 1) << run.out;
  EXPECT_EQ(TempFiles(temp.path()), std::vector<std::string>());

  const Tree expected = {{"Mail", {1, 0, {}}},         {"Mail/sub", {2, 0, {}}},
                         {"Inbox", {5, 2, {}}},        {"Maildir", {3, 2, {}}},
                         {"Maildir/Sent", {1, 0, {}}}, {"Maildir/Work/Reports", {1, 1, {}}},
                         {"Archive", {2, 0, {}}},      {"Mail (2)", {1, 0, {}}}};
  const Tree tree = ExpectStore(temp.path() / "Archive.pst", expected, "Archive");
  // Each message is in its source's folder; the Maildir++ parent is a folder of its own.
  EXPECT_TRUE(tree.contains("Maildir/Work"));
  ASSERT_TRUE(tree.contains("Mail/sub"));
  EXPECT_EQ(tree.at("Mail/sub").subjects, (std::multiset<std::string>{"b", "c"}));
  ASSERT_TRUE(tree.contains("Inbox"));
  EXPECT_EQ(
      tree.at("Inbox").subjects,
      (std::multiset<std::string>{"read", "unread", "mozilla unread", "mozilla read", "no state"}));
  ASSERT_TRUE(tree.contains("Archive"));
  EXPECT_EQ(tree.at("Archive").subjects, (std::multiset<std::string>{"letter", "note"}));
}

// Maildir++ folders named in IMAP's modified UTF-7 are the store's folders of the names they
// stand for.
TEST(CliPst, MaildirFolderNamesInModifiedUtf7AreDecoded) {
  TempDir temp;
  temp.write("Maildir/cur/1700000001.M1.host:2,S", Message("top", "1"));
  fs::create_directories(temp.path() / "Maildir/new");
  temp.write("Maildir/.&BBIERQQ+BDQETwRJBDgENQ-/cur/1700000002.M2.host:2,S", Message("inbox", "2"));
  fs::create_directories(temp.path() / "Maildir/.&BBIERQQ+BDQETwRJBDgENQ-/new");
  temp.write("Maildir/.&ZeVnLIqe-/cur/1700000003.M3.host:2,S", Message("japanese", "3"));
  fs::create_directories(temp.path() / "Maildir/.&ZeVnLIqe-/new");
  const vantix::test::CliRun run =
      vantix::test::RunConvert(temp.path(), {"--pst", "Out.pst", "Maildir"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Tree tree =
      ExpectStore(temp.path() / "Out.pst",
                  {{"Maildir", {1, 0, {}}},
                   {"Maildir/\u0412\u0445\u043e\u0434\u044f\u0449\u0438\u0435", {1, 0, {}}},
                   {"Maildir/\u65e5\u672c\u8a9e", {1, 0, {}}}},
                  "Out");
  ASSERT_TRUE(tree.contains("Maildir/\u65e5\u672c\u8a9e"));
  EXPECT_EQ(tree.at("Maildir/\u65e5\u672c\u8a9e").subjects,
            (std::multiset<std::string>{"japanese"}));
}

TEST(CliPst, AMessageThatCannotBeReadIsNamedAndLeftOut) {
  TempDir temp;
  temp.write("mail/Inbox", MboxEntry(Message("First", "one")) +
                               "From MAILER-DAEMON Tue Jan  2 10:00:00 2024\n"
                               "\n"
                               "this message lost its headers\n\n" +
                               MboxEntry(Message("Third", "three")));
  temp.write("junk.eml", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
  temp.write("fine.eml", Message("Fine", "loose"));
  const vantix::test::CliRun run = vantix::test::RunConvert(
      temp.path(), {"--pst", "Out.pst", "mail/Inbox", "junk.eml", "fine.eml"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("vantix-convert: mail/Inbox: message 2: not an e-mail message"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("vantix-convert: junk.eml: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("vantix-convert: Out.pst: 3 messages written\n"), std::string::npos)
      << run.err;
  EXPECT_EQ(Lines(run.err).back(), "vantix-convert: 2 of 5 messages failed");
  const Tree tree =
      ExpectStore(temp.path() / "Out.pst", {{"Inbox", {2, 0, {}}}, {"Out", {1, 0, {}}}}, "Out");
  ASSERT_TRUE(tree.contains("Inbox"));
  EXPECT_EQ(tree.at("Inbox").subjects, (std::multiset<std::string>{"First", "Third"}));
}

// One source file goes into the store once: an mbox named twice, a file named beside the tree
// that holds it, and a Maildir message named beside its Maildir each become one message, and
// each later name is a note. No store folder is taken for a source left out.
TEST(CliPst, OneFileReachedByTwoNamesIsStoredOnce) {
  TempDir temp;
  temp.write("box", MboxEntry(Message("b1", "1")) + MboxEntry(Message("b2", "2")));
  temp.write("tree/sub/x.eml", Message("x", "in the tree"));
  temp.write("md/cur/1:2,S", Message("seen", "1"));
  fs::create_directories(temp.path() / "md/new");
  const vantix::test::CliRun run = vantix::test::RunConvert(
      temp.path(),
      {"--pst", "s.pst", "--json", "box", "box", "tree", "tree/sub/x.eml", "md", "md/cur/1:2,S"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (const std::string repeat : {"box: warning: the same file as box",
                                   "tree/sub/x.eml: warning: the same file as tree/sub/x.eml",
                                   "md/cur/1:2,S: warning: the same file as md/cur/1:2,S"})
    EXPECT_NE(run.err.find("vantix-convert: " + repeat + " is converted once\n"), std::string::npos)
        << run.err;
  EXPECT_NE(run.err.find("vantix-convert: s.pst: 4 messages written\n"), std::string::npos)
      << run.err;
  EXPECT_EQ(Lines(run.err).back(), "vantix-convert: 4 messages converted");
  int warnings = 0;
  for (const QJsonObject& line : JsonLines(run.out))
    if (line.value("status").toString() == "warning") ++warnings;
  EXPECT_EQ(warnings, 3) << run.out;
  const Tree tree =
      ExpectStore(temp.path() / "s.pst",
                  {{"box", {2, 0, {}}}, {"tree/sub", {1, 0, {}}}, {"md", {1, 0, {}}}}, "s");
  EXPECT_FALSE(tree.contains("box (2)"));
  EXPECT_FALSE(tree.contains("s"));
}

// ---------------------------------------------------------------------------------------------
// Size limit

TEST(CliPst, AFullStoreIsCompletedAndTheNextMessagesGoOnInTheNextStore) {
  TempDir temp;
  // Each body takes about 300 KB in a store (its text is kept as UTF-16), so a few fit in 2 MB.
  std::string mbox;
  for (int i = 1; i <= 8; ++i)
    mbox += MboxEntry(Message("big " + std::to_string(i), std::string(150000, 'a' + i)));
  temp.write("Big", mbox);
  for (int i = 1; i <= 4; ++i)
    temp.write("Box/cur/170000000" + std::to_string(i) + ".M.host:2," + (i % 2 ? "S" : ""),
               Message("box " + std::to_string(i), std::string(150000, 'k')));
  fs::create_directories(temp.path() / "Box/new");
  // Larger than any store of that limit: it fails alone.
  temp.write("huge.eml", Message("huge", std::string(1200000, 'h')));

  const vantix::test::CliRun run = vantix::test::RunConvert(
      temp.path(),
      {"--pst", "Archive.pst", "--pst-max-size", "2M", "--json", "Big", "huge.eml", "Box"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("vantix-convert: huge.eml: The message is too large for a store of at "
                         "most 2 MB."),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("vantix-convert: Archive.pst: the store is full at "), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("; the next messages go into Archive (2).pst\n"), std::string::npos)
      << run.err;

  // The stores in the order the run named them: each full one names the next.
  std::vector<std::string> stores;
  std::vector<int> held;
  for (const QJsonObject& line : JsonLines(run.out)) {
    if (!line.contains("store")) continue;
    stores.push_back(line.value("store").toString().toStdString());
    held.push_back(line.value("messages").toInt());
    if (line.value("status").toString() == "full") {
      EXPECT_EQ(line.value("next").toString().toStdString(),
                "Archive (" + std::to_string(stores.size() + 1) + ").pst");
    } else {
      EXPECT_EQ(line.value("status").toString(), "written");
    }
  }
  ASSERT_GE(stores.size(), 3u) << run.out;
  EXPECT_EQ(stores[0], "Archive.pst");

  std::map<std::string, int> perFolder;
  std::vector<std::string> order;
  int unread = 0;
  for (std::size_t s = 0; s < stores.size(); ++s) {
    const fs::path pst = temp.path() / stores[s];
    EXPECT_LE(fs::file_size(pst), std::uint64_t{2} << 20) << stores[s];
    const Tree tree = ReadWithPypff(pst);
    Tree expected;
    int inStore = 0;
    for (const auto& [path, f] : tree) {
      if (f.messages == 0) continue;
      EXPECT_TRUE(path == "Big" || path == "Box") << path;
      perFolder[path] += f.messages;
      inStore += f.messages;
      unread += f.unread;
      expected[path] = f;
    }
    EXPECT_EQ(inStore, held[s]) << stores[s];
    ExpectStore(pst, expected, fs::path(stores[s]).stem().string());
  }
  EXPECT_EQ(perFolder, (std::map<std::string, int>{{"Big", 8}, {"Box", 4}}));
  EXPECT_EQ(unread, 2);
  EXPECT_FALSE(
      fs::exists(temp.path() / ("Archive (" + std::to_string(stores.size() + 1) + ").pst")));
}

// ---------------------------------------------------------------------------------------------
// Never half-written, never modified in place

TEST(CliPst, AnOlderFileIsReplacedWholeOnlyByACompleteStore) {
  TempDir temp;
  temp.write("letter.eml", Message("letter", "new"));
  const fs::path pst = temp.write("Archive.pst", "!BDN an older store");
  ::chmod(pst.c_str(), 0640);
  struct stat before {};
  ASSERT_EQ(::stat(pst.c_str(), &before), 0);

  const vantix::test::CliRun run =
      vantix::test::RunConvert(temp.path(), {"--pst", "Archive.pst", "letter.eml"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  struct stat after {};
  ASSERT_EQ(::stat(pst.c_str(), &after), 0);
  // A new file took the name; the older one was not written into.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  ExpectStore(pst, {{"Archive", {1, 0, {}}}}, "Archive");
  EXPECT_EQ(TempFiles(temp.path()), std::vector<std::string>());
}

TEST(CliPst, AStoreThatWouldReplaceASourceOrAFolderOrHasNoFolderIsRefused) {
  TempDir temp;
  const std::string inbox = MboxEntry(Message("one", "1")) + MboxEntry(Message("two", "2"));
  temp.write("Inbox", inbox);
  temp.write("Mail/a.eml", Message("a", "a"));
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  for (const Case& c : {Case{{"--pst", "Inbox", "Inbox"},
                             "vantix-convert: Inbox: The store could not be written: The store "
                             "would replace one of the files this run reads.\n"},
                        Case{{"--pst", "Mail/a.eml", "Mail"},
                             "vantix-convert: Mail/a.eml: The store could not be written: The "
                             "store would replace one of the files this run reads.\n"},
                        Case{{"--pst", "Mail", "Inbox"},
                             "vantix-convert: Mail: The store could not be written: It exists "
                             "and is not a file.\n"},
                        Case{{"--pst", "missing/Archive.pst", "Inbox"},
                             "vantix-convert: missing/Archive.pst: The store could not be "
                             "written: No such file or directory\n"}}) {
    SCOPED_TRACE(c.args[1]);
    const vantix::test::CliRun run = vantix::test::RunConvert(temp.path(), c.args);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(vantix::test::readFile(temp.path() / "Inbox"), inbox);
    EXPECT_EQ(vantix::test::readFile(temp.path() / "Mail/a.eml"), Message("a", "a"));
    EXPECT_EQ(TempFiles(temp.path()), std::vector<std::string>());
  }
}

TEST(CliPst, AFullDiskLeavesTheOlderStoreAndNoTemporaryFile) {
  TempDir temp;
  const vantix::test::ScratchMount mount(temp.path() / "small", "size=256k", 0);
  if (!mount.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  const fs::path pst = temp.write("small/Archive.pst", "!BDN an older store");
  for (int i = 1; i <= 3; ++i)
    temp.write("src/" + std::to_string(i) + ".eml",
               Message("m" + std::to_string(i), std::string(100000, 'x')));
  const vantix::test::CliRun run =
      vantix::test::RunConvert(temp.path(), {"--pst", "small/Archive.pst", "--json", "src"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("vantix-convert: small/Archive.pst: The store could not be written: "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
  EXPECT_EQ(Lines(run.err).back(), "vantix-convert: 3 of 3 messages failed");
  bool failedLine = false;
  for (const QJsonObject& line : JsonLines(run.out))
    failedLine |= line.value("store").toString() == "small/Archive.pst" &&
                  line.value("status").toString() == "failed";
  EXPECT_TRUE(failedLine) << run.out;
  EXPECT_EQ(vantix::test::readFile(pst), "!BDN an older store");
  EXPECT_EQ(TempFiles(temp.path() / "small"), std::vector<std::string>());
}

// SIGTERM ends a run and removes its temporary file; SIGKILL cannot, so the next run into the
// folder removes what the killed one left.
TEST(CliPst, ASignalMidRunLeavesTheOlderStoreAndNoTemporaryFile) {
  TempDir temp;
  std::string mbox;
  for (int i = 0; i < 4000; ++i)
    mbox += MboxEntry(Message("message " + std::to_string(i), std::string(2000, 'm')));
  temp.write("Big", mbox);
  temp.write("small.eml", Message("small", "s"));
  const fs::path pst = temp.write("Archive.pst", "!BDN an older store");
  for (const int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    QProcess process;
    process.setWorkingDirectory(QString::fromStdString(temp.path().string()));
    process.start(QString::fromStdString((vantix::test::binDir() / "vantix-convert").string()),
                  {"--pst", "Archive.pst", "-j", "1", "Big"});
    ASSERT_TRUE(process.waitForStarted());
    // Waits for the store's temporary file, then ends the run in the middle of it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (TempFiles(temp.path()).empty() && process.state() == QProcess::Running &&
           std::chrono::steady_clock::now() < until)
      QThread::msleep(2);
    ASSERT_EQ(process.state(), QProcess::Running) << "the run ended before it could be stopped";
    ASSERT_FALSE(TempFiles(temp.path()).empty());
    ::kill(static_cast<pid_t>(process.processId()), sig);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(vantix::test::readFile(pst), "!BDN an older store");
    EXPECT_EQ(TempFiles(temp.path()).size(), sig == SIGKILL ? 1u : 0u);
  }
  const vantix::test::CliRun again =
      vantix::test::RunConvert(temp.path(), {"--pst", "Archive.pst", "small.eml"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(TempFiles(temp.path()), std::vector<std::string>());
  ExpectStore(pst, {{"Archive", {1, 0, {}}}}, "Archive");
}

// ---------------------------------------------------------------------------------------------
// The command line

TEST(CliPst, OptionsThatDoNotFitAreUsageErrors) {
  TempDir temp;
  temp.write("a.eml", Message("a", "a"));
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  for (const Case& c :
       {Case{{"--pst", "a.pst", "-o", "out", "a.eml"}, "--pst and -o cannot be used together"},
        Case{{"--pst-max-size", "2G", "a.eml"}, "--pst-max-size needs --pst"},
        Case{{"--pst", "a.pst", "--pst-max-size", "12Q", "a.eml"}, "the size limit must be"},
        Case{{"--pst", "a.pst", "--pst-max-size=", "a.eml"}, "the size limit must be"},
        Case{{"--pst", "a.pst", "--pst-max-size", "99999999999999999999", "a.eml"},
             "the size limit must be"},
        Case{{"--pst", "a.pst", "--pst-max-size", "1023K", "a.eml"}, "at least 1M"},
        Case{{"--pst", "a.pst", "--pst-max-size", "16777215T", "a.eml"}, "at most 50G"},
        Case{{"--pst", "a.pst", "--pst-max-size", "51201M", "a.eml"}, "at most 50G"},
        Case{{"--pst=", "a.eml"}, "the name of the .pst file is empty"}}) {
    SCOPED_TRACE(c.said);
    const vantix::test::CliRun run = vantix::test::RunConvert(temp.path(), c.args);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(temp.path() / "a.pst"));
  }
}

// ---------------------------------------------------------------------------------------------
// What a store may replace, where a series goes on, how large it may grow

// A store replaces only an Outlook data file: a mailbox (or anything else) named as the store is
// refused before any work, with the reason, and stays as it was.
TEST(CliPstOutputs, OnlyAnOutlookDataFileIsReplaced) {
  TempDir temp;
  const std::string inbox = MboxEntry(Message("kept", "the user's mail"));
  temp.write("Inbox", inbox);
  temp.write("Sent", MboxEntry(Message("one", "1")) + MboxEntry(Message("two", "2")));
  temp.write("notes.pst", "not a store at all");
  for (const std::string& target : {std::string("Inbox"), std::string("notes.pst")}) {
    SCOPED_TRACE(target);
    const std::string before = vantix::test::readFile(temp.path() / target);
    const vantix::test::CliRun run =
        vantix::test::RunConvert(temp.path(), {"--pst", target, "--json", "Sent"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("vantix-convert: " + target +
                           ": The store could not be written: It exists and is not an Outlook "
                           "data file (.pst); it is left as it is.\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(vantix::test::readFile(temp.path() / target), before);
    EXPECT_EQ(TempFiles(temp.path()), std::vector<std::string>());
  }
  // A store of an earlier run is replaced.
  ASSERT_EQ(vantix::test::RunConvert(temp.path(), {"--pst", "Archive.pst", "Inbox"}).exitCode, 0);
  const vantix::test::CliRun again =
      vantix::test::RunConvert(temp.path(), {"--pst", "Archive.pst", "Sent"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  ExpectStore(temp.path() / "Archive.pst", {{"Sent", {2, 0, {}}}}, "Archive");
}

// A store that is full goes on in the first numbered store whose name is free: a file the run
// was not given ("Archive (2).pst" from another day) is never replaced.
TEST(CliPstOutputs, ASeriesGoesOnUnderTheFirstFreeNumber) {
  TempDir temp;
  std::string mbox;
  for (int i = 1; i <= 8; ++i)
    mbox += MboxEntry(Message("big " + std::to_string(i), std::string(150000, 'a' + i)));
  temp.write("Big", mbox);
  const std::string earlier = "!BDN a store of another day";
  temp.write("Archive (2).pst", earlier);
  const vantix::test::CliRun run = vantix::test::RunConvert(
      temp.path(), {"--pst", "Archive.pst", "--pst-max-size", "2M", "--json", "Big"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(vantix::test::readFile(temp.path() / "Archive (2).pst"), earlier);
  std::vector<std::string> stores;
  for (const QJsonObject& line : JsonLines(run.out)) {
    if (!line.contains("store")) continue;
    stores.push_back(line.value("store").toString().toStdString());
    if (line.value("status").toString() == "full") {
      EXPECT_EQ(line.value("next").toString().toStdString(),
                "Archive (" + std::to_string(stores.size() + 2) + ").pst");
    }
  }
  ASSERT_GE(stores.size(), 2u) << run.out;
  EXPECT_EQ(stores[0], "Archive.pst");
  EXPECT_EQ(stores[1], "Archive (3).pst");
  int held = 0;
  for (const std::string& store : stores) {
    const Tree tree = ReadWithPypff(temp.path() / store);
    held += tree.count("Big") ? tree.at("Big").messages : 0;
  }
  EXPECT_EQ(held, 8);
}

// A message no store of the limit can take fails alone: the open store is not closed as full for
// it, and no store is named that is never written.
TEST(CliPstOutputs, AMessageTooLargeForAnyStoreDoesNotSplitTheStore) {
  TempDir temp;
  std::string mbox = MboxEntry(Message("first", "a small one"));
  mbox += MboxEntry(Message("huge", std::string(1200000, 'h')));
  mbox += MboxEntry(Message("last", "another small one"));
  temp.write("Box", mbox);
  const vantix::test::CliRun run = vantix::test::RunConvert(
      temp.path(), {"--pst", "R.pst", "--pst-max-size", "1M", "--json", "Box"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("The message is too large for a store of at most 1 MB."),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("full"), std::string::npos) << run.err;
  std::vector<std::string> said;
  for (const QJsonObject& line : JsonLines(run.out))
    if (line.contains("store"))
      said.push_back(line.value("store").toString().toStdString() + " " +
                     line.value("status").toString().toStdString());
  EXPECT_EQ(said, std::vector<std::string>{"R.pst written"});
  EXPECT_FALSE(fs::exists(temp.path() / "R (2).pst"));
  ExpectStore(temp.path() / "R.pst", {{"Box", {2, 0, {}}}}, "R");
}

// A store is no more readable than its sources: made from private mail it is private, and a
// store of an earlier run that was readable by all becomes private too once replaced.
TEST(CliPstOutputs, AStoreIsNoMoreReadableThanItsSources) {
  TempDir temp;
  const fs::path eml = temp.write("s.eml", Message("s", "private"));
  ASSERT_EQ(vantix::test::RunConvert(temp.path(), {"--pst", "Older.pst", "s.eml"}).exitCode, 0);
  ::chmod((temp.path() / "Older.pst").c_str(), 0644);
  ::chmod(eml.c_str(), 0600);
  for (const char* name : {"Older.pst", "New.pst"}) {
    SCOPED_TRACE(name);
    const vantix::test::CliRun run =
        vantix::test::RunConvert(temp.path(), {"--pst", name, "s.eml"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    struct stat st {};
    ASSERT_EQ(::stat((temp.path() / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

// The limit is kept from above, yet not so loosely that a store far below it refuses what fits:
// a 180 KB attachment goes into a store of at most 1 MB.
TEST(CliPstOutputs, AnAttachmentWellBelowTheLimitFits) {
  TempDir temp;
  std::string data;
  for (int i = 0; i < 180 * 1024 / 3; ++i)
    data += static_cast<char>('A' + i % 26) + std::string("bc");
  const QByteArray encoded = QByteArray::fromStdString(data).toBase64();
  std::string wrapped;
  for (qsizetype at = 0; at < encoded.size(); at += 76)
    wrapped += encoded.mid(at, 76).toStdString() + "\n";
  temp.write("a.eml",
             "From: Ann <ann@example.org>\nTo: Bob <bob@example.net>\nSubject: attached\n"
             "Date: Tue, 02 Mar 2021 10:15:00 +0100\nMIME-Version: 1.0\n"
             "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\n"
             "see the file\n--b\nContent-Type: application/octet-stream; name=\"f.bin\"\n"
             "Content-Disposition: attachment; filename=\"f.bin\"\n"
             "Content-Transfer-Encoding: base64\n\n" +
                 wrapped + "--b--\n");
  const vantix::test::CliRun run =
      vantix::test::RunConvert(temp.path(), {"--pst", "A.pst", "--pst-max-size", "1M", "a.eml"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(fs::exists(temp.path() / "A.pst"));
  EXPECT_LE(fs::file_size(temp.path() / "A.pst"), std::uint64_t{1} << 20);
  ExpectStore(temp.path() / "A.pst", {{"A", {1, 0, {}}}}, "A");
}

}  // namespace
