// vantix-convert on whole mailboxes and folder trees, and the conventions of a Unix command:
// mbox files (one message broken), Maildir folders, folder trees with link loops, an mbox saved
// as .eml, --files-from lists, --help, --version, --json and the exit codes. Every .msg written
// is opened by olefile and msgconvert.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/gtest_msg_checks.h"
#include "support/messages.h"
#include "support/msg_readers.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vantix::test::TempDir;

using RunResult = vantix::test::CliRun;
using vantix::test::Lines;

// Runs vantix-convert in `cwd`, feeding `input` on standard input.
RunResult Convert(const fs::path& cwd, const std::vector<std::string>& args,
                  const std::string& input = {}) {
  return vantix::test::RunConvert(cwd, args, input);
}

constexpr auto Tree = &vantix::test::FileTree;

// A string literal with the NULs inside it.
template <std::size_t N>
std::string WithNuls(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// A small message of our own.
std::string Message(const std::string& subject, const std::string& body) {
  return "From: Ann Example <ann@example.org>\n"
         "To: Bob <bob@example.net>\n"
         "Subject: " +
         subject +
         "\n"
         "Date: Tue, 02 Mar 2021 10:15:00 +0100\n"
         "MIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=utf-8\n"
         "\n" +
         body + "\n";
}

using vantix::test::ExpectReadable;

// An mbox of four messages; the second has no header lines at all, the third has a body line
// that the mbox writer quoted as ">From ", the fourth a subject no file name can hold as it is.
std::string FourMessageMbox() {
  return "From ann@example.org Mon Jan  1 09:00:00 2024\n" + Message("First", "one") + "\n" +
         "From MAILER-DAEMON Tue Jan  2 10:00:00 2024\n"
         "\n"
         "this message lost its headers\n"
         "\n"
         "From bob@example.net Wed Jan  3 11:00:00 +0000 2024\n" +
         Message("Third", "before\n>From the start of a line\nafter") + "\n" +
         "From - Thu Jan  4 12:00:00 2024\n" + Message("Re: a/b: c? <d>", "four");
}

// ---------------------------------------------------------------------------------------------
// mbox files

TEST(CliMailbox, MboxBecomesAFolderOfNumberedMessagesAndABrokenOneIsReportedByNumber) {
  TempDir temp;
  temp.write("mail/Inbox", FourMessageMbox());
  fs::create_directories(temp.path() / "out");
  const std::vector<std::string> expected = {"1 - First.msg", "3 - Third.msg",
                                             "4 - Re_ a_b_ c_ _d_.msg"};

  struct Case {
    const char* name;
    std::vector<std::string> args;
    fs::path folder;  // where the messages go, relative to the temporary folder
  };
  fs::create_directories(temp.path() / "out3");
  for (const Case& c :
       {Case{"beside", {"mail/Inbox"}, "mail/Inbox-msg"},
        Case{"into -o", {"-o", "out", "mail/Inbox"}, "out/Inbox"},
        // Shared with helper processes: the same names, numbers and report.
        Case{"into -o on three workers", {"-j", "3", "-o", "out3", "mail/Inbox"}, "out3/Inbox"}}) {
    SCOPED_TRACE(c.name);
    const RunResult run = Convert(temp.path(), c.args);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines[0].rfind("vantix-convert: mail/Inbox: message 2: not an e-mail message", 0), 0u)
        << run.err;
    EXPECT_EQ(lines[1], "vantix-convert: 1 of 4 files failed");
    EXPECT_EQ(Tree(temp.path() / c.folder), expected);
    ExpectReadable(temp.path() / c.folder / expected[0], "First", "one");
    // The quoting of the body line is undone; the next separator is no part of the body.
    ExpectReadable(temp.path() / c.folder / expected[1], "Third", "From the start of a line");
    const std::string third =
        vantix::test::ParseEml(vantix::test::MsgConvert(temp.path() / c.folder / expected[1])).text;
    EXPECT_EQ(third.find(">From"), std::string::npos) << third;
    EXPECT_EQ(third.find("Thu Jan"), std::string::npos) << third;
    ExpectReadable(temp.path() / c.folder / expected[2], "Re: a/b: c? <d>", "four");
  }
}

// GMime's mbox parser stops at a message whose first line is blanks; the messages after it
// were lost without a word. Each is still found, and the odd one is read by our own reader.
TEST(CliMailbox, AMessageTheMboxParserStopsAtHidesNoneAfterIt) {
  TempDir temp;
  temp.write("Archive",
             "From ann@example.org Mon Jan  1 09:00:00 2024\n" + Message("Before", "b") +
                 "\nFrom ann@example.org Tue Jan  2 09:00:00 2024\n" + std::string(40, ' ') + "\n" +
                 Message("Blank line first", "o") +
                 "\nFrom ann@example.org Wed Jan  3 09:00:00 2024\n" + Message("After", "a") +
                 "\nFrom ann@example.org Thu Jan  4 09:00:00 2024\n" + Message("Last", "l"));
  const RunResult run = Convert(temp.path(), {"Archive"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "vantix-convert: 4 files converted\n");
  EXPECT_EQ(Tree(temp.path() / "Archive-msg"),
            (std::vector<std::string>{"1 - Before.msg", "2 - Blank line first.msg", "3 - After.msg",
                                      "4 - Last.msg"}));
  ExpectReadable(temp.path() / "Archive-msg/2 - Blank line first.msg", "Blank line first", "o");
  ExpectReadable(temp.path() / "Archive-msg/3 - After.msg", "After", "a");
  ExpectReadable(temp.path() / "Archive-msg/4 - Last.msg", "Last", "l");
}

TEST(CliMailbox, NumbersArePaddedAndEqualSubjectsStayApart) {
  TempDir temp;
  std::string mbox;
  for (int i = 0; i < 11; ++i)
    mbox += "From ann@example.org Mon Jan  1 09:00:00 2024\n" + Message("Same", "n") + "\n";
  temp.write("Sent.mbox", mbox);
  const RunResult run = Convert(temp.path(), {"-j", "2", "Sent.mbox"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "vantix-convert: 11 files converted\n");
  std::vector<std::string> expected;
  for (int i = 1; i <= 11; ++i)
    expected.push_back((i < 10 ? "0" : "") + std::to_string(i) + " - Same.msg");
  EXPECT_EQ(Tree(temp.path() / "Sent"), expected);
  ExpectReadable(temp.path() / "Sent/01 - Same.msg", "Same");
  ExpectReadable(temp.path() / "Sent/11 - Same.msg", "Same");
}

// ---------------------------------------------------------------------------------------------
// An mbox saved under a .eml name: before, only the first message became a .msg and the others
// were text in its body, with no word said.

// In `folder`: saved.eml, a mailbox of two messages, and single.eml, a single message with a
// separator line in front, which stays one .msg.
void WriteSavedMailboxAndSingle(const TempDir& temp, const std::string& folder) {
  temp.write(folder + "saved.eml",
             "From ann@example.org Mon Jan  1 09:00:00 2024\n" + Message("Alpha", "a") + "\n" +
                 "From bob@example.net Tue Jan  2 09:00:00 2024\n" + Message("Beta", "b"));
  temp.write(folder + "single.eml",
             "From ann@example.org Mon Jan  1 09:00:00 2024\n" + Message("Alone", "x"));
}

TEST(CliMailbox, EmlHoldingSeveralMessagesIsWarnedAboutAndEachMessageConverts) {
  TempDir temp;
  WriteSavedMailboxAndSingle(temp, "");
  const RunResult run = Convert(temp.path(), {"saved.eml", "single.eml"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 2u) << run.err;
  EXPECT_EQ(lines[0],
            "vantix-convert: saved.eml: warning: the file holds several messages in mailbox "
            "form; each becomes a .msg in saved");
  EXPECT_EQ(Tree(temp.path()),
            (std::vector<std::string>{"saved.eml", "saved/1 - Alpha.msg", "saved/2 - Beta.msg",
                                      "single.eml", "single.msg"}));
  ExpectReadable(temp.path() / "saved/1 - Alpha.msg", "Alpha", "a");
  ExpectReadable(temp.path() / "saved/2 - Beta.msg", "Beta", "b");
  ExpectReadable(temp.path() / "single.msg", "Alone", "x");
}

// In a walked folder the conversion decides, from the bytes it reads, which .eml is a mailbox:
// the same warning, folder and messages as for a named file, and the summary counts messages.
TEST(CliMailbox, WalkedEmlHoldingSeveralMessagesConvertsEachOnAnyNumberOfWorkers) {
  for (const char* jobs : {"1", "2"}) {
    TempDir temp;
    WriteSavedMailboxAndSingle(temp, "in/");
    std::filesystem::create_directory(temp.path() / "out");
    const RunResult run = Convert(temp.path(), {"-j", jobs, "-o", "out", "in"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines[0],
              "vantix-convert: in/saved.eml: warning: the file holds several messages in mailbox "
              "form; each becomes a .msg in out/saved");
    EXPECT_EQ(lines[1], "vantix-convert: 3 files converted");
    EXPECT_EQ(
        Tree(temp.path() / "out"),
        (std::vector<std::string>{"saved/1 - Alpha.msg", "saved/2 - Beta.msg", "single.msg"}));
    ExpectReadable(temp.path() / "out/saved/2 - Beta.msg", "Beta", "b");
    ExpectReadable(temp.path() / "out/single.msg", "Alone", "x");
  }
}

// --mbox reads a named file as a mailbox whatever its name; a file with no separator line is
// then no mailbox and says so.
TEST(CliMailbox, MboxOptionReadsNamedFilesAsMailboxes) {
  TempDir temp;
  temp.write("single.eml",
             "From ann@example.org Mon Jan  1 09:00:00 2024\n" + Message("Alone", "x"));
  temp.write("plain.eml", Message("Plain", "p"));
  const RunResult run = Convert(temp.path(), {"--mbox", "single.eml", "plain.eml"});
  EXPECT_EQ(run.exitCode, 1);
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 2u) << run.err;
  EXPECT_EQ(lines[0],
            "vantix-convert: plain.eml: not a mailbox: no message begins with a "
            "\"From \" line");
  EXPECT_EQ(Tree(temp.path()),
            (std::vector<std::string>{"plain.eml", "single.eml", "single/1 - Alone.msg"}));
  ExpectReadable(temp.path() / "single/1 - Alone.msg", "Alone", "x");
}

// ---------------------------------------------------------------------------------------------
// Maildir folders

TEST(CliMailbox, MaildirConvertsInDeliveryOrderKeepingItsSubfolders) {
  TempDir temp;
  temp.write("Maildir/new/1700000300.M3.host", Message("Newest", "3"));
  temp.write("Maildir/cur/1700000100.M1.host:2,S", Message("Oldest", "1"));
  temp.write("Maildir/cur/1700000200.M2.host:2,RS", Message("Middle", "2"));
  fs::create_directories(temp.path() / "Maildir/tmp");
  temp.write("Maildir/.Lists.debian/cur/1700000400.M4.host:2,", Message("List mail", "4"));
  fs::create_directories(temp.path() / "Maildir/.Lists.debian/new");
  fs::create_directories(temp.path() / "out");
  fs::create_directories(temp.path() / "out3");
  const std::vector<std::string> expected = {"1 - Oldest.msg", "2 - Middle.msg", "3 - Newest.msg",
                                             "Lists/debian/1 - List mail.msg"};
  for (const auto& [args, folder] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"Maildir/"}, "Maildir-msg"},
           {{"--output=out", "Maildir"}, "out/Maildir"},
           {{"-j", "3", "--output=out3", "Maildir"}, "out3/Maildir"}}) {
    SCOPED_TRACE(folder);
    const RunResult run = Convert(temp.path(), args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "vantix-convert: 4 files converted\n");
    EXPECT_EQ(Tree(temp.path() / folder), expected);
    ExpectReadable(temp.path() / folder / expected[0], "Oldest", "1");
    ExpectReadable(temp.path() / folder / expected[3], "List mail", "4");
  }
  // The Maildir itself is left as it was.
  EXPECT_EQ(Tree(temp.path() / "Maildir").size(), 4u);
}

// Maildir++ folders named in IMAP's modified UTF-7 give output folders of the names they stand
// for; a name that does not decode is kept.
TEST(CliMailbox, MaildirFolderNamesInModifiedUtf7AreDecoded) {
  TempDir temp;
  temp.write("Maildir/cur/1700000100.M1.host:2,S", Message("Top", "1"));
  fs::create_directories(temp.path() / "Maildir/new");
  for (const char* folder : {".&BBIERQQ+BDQETwRJBDgENQ-", ".Work&-Play", ".R&D.Caf&AOk-"}) {
    temp.write(std::string("Maildir/") + folder + "/cur/1700000200.M2.host:2,S",
               Message("Inside", "2"));
    fs::create_directories(temp.path() / "Maildir" / folder / "new");
  }
  const RunResult run = Convert(temp.path(), {"Maildir"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> expected = {
      "1 - Top.msg", "R&D/Caf\u00e9/1 - Inside.msg", "Work&Play/1 - Inside.msg",
      "\u0412\u0445\u043e\u0434\u044f\u0449\u0438\u0435/1 - Inside.msg"};
  EXPECT_EQ(Tree(temp.path() / "Maildir-msg"), expected);
  ExpectReadable(temp.path() / "Maildir-msg" / expected[2], "Inside", "2");
}

// ---------------------------------------------------------------------------------------------
// Folder trees

TEST(CliFolders, FolderTreeConvertsEachEmlOnceThroughLinksAndLoops) {
  TempDir temp;
  temp.write("tree/top.eml", Message("Top", "t"));
  temp.write("tree/a/b/deep.EML", Message("Deep", "d"));
  temp.write("tree/a/notes.txt", "not mail\n");
  temp.write("tree/lists/archive",
             "From ann@example.org Mon Jan  1 09:00:00 2024\n" + Message("Archived", "z"));
  temp.write("elsewhere/linked.eml", Message("Linked", "l"));
  fs::create_directory_symlink("..", temp.path() / "tree/a/b/up");  // a loop
  fs::create_directory_symlink("../../elsewhere", temp.path() / "tree/a/other");
  fs::create_directory_symlink("../elsewhere", temp.path() / "tree/other2");  // same folder again
  fs::create_directories(temp.path() / "out");

  const RunResult into = Convert(temp.path(), {"--jobs", "2", "--output", "out", "tree"});
  ASSERT_EQ(into.exitCode, 0) << into.err;
  EXPECT_EQ(into.err, "vantix-convert: 4 files converted\n");
  const std::vector<std::string> tree = Tree(temp.path() / "out");
  EXPECT_EQ(tree.size(), 4u);
  for (const char* expected : {"top.msg", "a/b/deep.msg", "lists/archive/1 - Archived.msg"})
    EXPECT_NE(std::find(tree.begin(), tree.end(), expected), tree.end()) << expected;
  // The linked folder is reached twice; it converts once, under whichever name came first.
  const bool viaA = std::find(tree.begin(), tree.end(), "a/other/linked.msg") != tree.end();
  const bool viaTop = std::find(tree.begin(), tree.end(), "other2/linked.msg") != tree.end();
  EXPECT_TRUE(viaA != viaTop);
  ExpectReadable(temp.path() / "out/a/b/deep.msg", "Deep", "d");
  ExpectReadable(temp.path() / "out/lists/archive/1 - Archived.msg", "Archived", "z");

  const RunResult beside = Convert(temp.path(), {"tree"});
  ASSERT_EQ(beside.exitCode, 0) << beside.err;
  ExpectReadable(temp.path() / "tree/top.msg", "Top", "t");
  ExpectReadable(temp.path() / "tree/a/b/deep.msg", "Deep", "d");
  ExpectReadable(temp.path() / "tree/lists/archive-msg/1 - Archived.msg", "Archived", "z");
  EXPECT_TRUE(fs::exists(temp.path() / "elsewhere/linked.msg"));
}

// ---------------------------------------------------------------------------------------------
// --files-from

TEST(CliFilesFrom, NamesComeFromAListOnStandardInputOrNulSeparatedInAFile) {
  TempDir temp;
  temp.write("in/one.eml", Message("One", "1"));
  temp.write("in/two words.eml", Message("Two", "2"));
  temp.write("in/line\nbreak.eml", Message("Three", "3"));
  fs::create_directories(temp.path() / "out1");
  fs::create_directories(temp.path() / "out2");

  const RunResult lines =
      Convert(temp.path(), {"-o", "out1", "--files-from", "-"}, "in/one.eml\nin/two words.eml\n");
  ASSERT_EQ(lines.exitCode, 0) << lines.err;
  EXPECT_EQ(Tree(temp.path() / "out1"), (std::vector<std::string>{"one.msg", "two words.msg"}));

  temp.write("list", WithNuls("in/one.eml\0in/line\nbreak.eml\0in/two words.eml\0"));
  const RunResult nul = Convert(temp.path(), {"-0", "--files-from=list", "-o", "out2"});
  ASSERT_EQ(nul.exitCode, 0) << nul.err;
  EXPECT_EQ(Tree(temp.path() / "out2"),
            (std::vector<std::string>{"line\nbreak.msg", "one.msg", "two words.msg"}));
  ExpectReadable(temp.path() / "out2/line\nbreak.msg", "Three", "3");

  // An empty list (a search that found nothing) converts nothing and is no error.
  const RunResult empty = Convert(temp.path(), {"--files-from", "-"}, "");
  EXPECT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_EQ(empty.err, "vantix-convert: 0 files converted\n");
}

TEST(CliFilesFrom, NamesWithControlCharactersAreQuotedSoEachReportIsOneLine) {
  TempDir temp;
  temp.write("list", WithNuls("gone\nname.eml\0tab\there.eml\0plain-missing.eml\0"));
  const RunResult run = Convert(temp.path(), {"--null", "--files-from", "list"});
  EXPECT_EQ(run.exitCode, 1);
  std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 4u) << run.err;
  EXPECT_EQ(lines[3], "vantix-convert: 3 of 3 files failed");
  // Workers report as they finish, so the failure lines may come in any order.
  lines.pop_back();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines[0].rfind("vantix-convert: \"gone\\nname.eml\": ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("vantix-convert: \"tab\\there.eml\": ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("vantix-convert: plain-missing.eml: ", 0), 0u) << lines[2];
}

// ---------------------------------------------------------------------------------------------
// --help, --version, --json and the exit codes

TEST(CliConventions, HelpAndVersionGoToStandardOutputAndExitZero) {
  TempDir temp;
  for (const char* option : {"--help", "-h"}) {
    const RunResult run = Convert(temp.path(), {option});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("usage: vantix-convert", 0), 0u) << run.out;
    for (const char* text :
         {"--output", "--jobs", "--json", "--files-from", "Exit status", "mbox", "Maildir"})
      EXPECT_NE(run.out.find(text), std::string::npos) << text;
  }
  for (const char* option : {"--version", "-V"}) {
    const RunResult run = Convert(temp.path(), {option});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.rfind("vantix-convert (Brindlemoor Vantix) ", 0), 0u) << run.out;
    EXPECT_EQ(Lines(run.out).size(), 1u);
  }
  EXPECT_EQ(Tree(temp.path()), std::vector<std::string>{});
}

TEST(CliConventions, JsonGivesOneObjectPerSourceAndMessage) {
  TempDir temp;
  temp.write("good.eml", Message("Good", "g"));
  temp.write("Inbox", FourMessageMbox());
  const RunResult run = Convert(temp.path(), {"--json", "good.eml", "missing.eml", "Inbox"});
  EXPECT_EQ(run.exitCode, 1);
  // Keyed by source and message number; the order follows the run.
  std::map<std::pair<std::string, int>, QJsonObject> objects;
  for (const std::string& line : Lines(run.out)) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    ASSERT_TRUE(doc.isObject()) << line;
    const QJsonObject o = doc.object();
    for (const char* key : {"source", "output", "status", "reason"})
      EXPECT_TRUE(o.contains(key)) << key << " in " << line;
    objects[{o.value("source").toString().toStdString(), o.value("message").toInt()}] = o;
  }
  ASSERT_EQ(objects.size(), 6u) << run.out;
  struct Expected {
    std::pair<std::string, int> key;
    const char* status;
    const char* output;   // empty: not checked
    const char* subject;  // of the .msg at output
  };
  for (const Expected& e :
       {Expected{{"good.eml", 0}, "converted", "good.msg", "Good"},
        Expected{{"missing.eml", 0}, "failed", "", ""},
        Expected{{"Inbox", 1}, "converted", "Inbox-msg/1 - First.msg", "First"},
        Expected{{"Inbox", 2}, "failed", "", ""},
        Expected{{"Inbox", 3}, "converted", "Inbox-msg/3 - Third.msg", "Third"},
        Expected{
            {"Inbox", 4}, "converted", "Inbox-msg/4 - Re_ a_b_ c_ _d_.msg", "Re: a/b: c? <d>"}}) {
    SCOPED_TRACE(e.key.first + " " + std::to_string(e.key.second));
    const QJsonObject& o = objects[e.key];
    EXPECT_EQ(o.value("status").toString().toStdString(), e.status);
    const std::string reason = o.value("reason").toString().toStdString();
    EXPECT_EQ(reason.empty(), std::string(e.status) == "converted") << reason;
    if (*e.output) {
      EXPECT_EQ(o.value("output").toString().toStdString(), e.output);
      ExpectReadable(temp.path() / e.output, e.subject);
    }
  }
  EXPECT_EQ(Lines(run.err).back(), "vantix-convert: 2 of 6 files failed");
}

TEST(CliConventions, NewOptionsMisusedExitTwoAndTouchNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus", "plain.eml"},     {"--output"},     {"--jobs=0", "plain.eml"},
      {"--jobs", "x", "plain.eml"}, {"--json"},       {"-0", "plain.eml"},
      {"--files-from", "nolist"},   {"--files-from"}, {"--output=", "plain.eml"},
      {"--verbose=2", "plain.eml"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    TempDir temp;
    temp.write("plain.eml", Message("Plain", "p"));
    const RunResult run = Convert(temp.path(), args);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Tree(temp.path()), std::vector<std::string>{"plain.eml"});
  }
}

}  // namespace
