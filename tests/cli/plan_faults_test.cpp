// vantix-convert over folder trees, mbox files and Maildir folders where a run once lost, cut
// or replaced mail: outputs that share a name, folder names made from odd source names, body
// lines that look like separators, outputs that would replace a source, unreadable Maildir
// folders, modes of private mail, files left by a killed run, names that reorder themselves,
// and an output folder still to be made. Each .msg checked is opened by olefile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/msg_readers.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vantix::test::Lines;
using vantix::test::RunConvert;
using vantix::test::TempDir;

// Every file below `root`, relative, sorted.
std::vector<std::string> Files(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string Message(const std::string& subject, const std::string& body = "body") {
  return "From: Ann <ann@example.org>\nTo: Bob <bob@example.net>\nSubject: " + subject +
         "\nDate: Tue, 02 Mar 2021 10:15:00 +0100\nMIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=utf-8\n\n" +
         body + "\n";
}

const std::string kSep = "From ann@example.org Mon Jan  1 09:00:00 2024\n";

// The subject olefile reads from a .msg.
std::string SubjectOf(const fs::path& msg) {
  const QJsonObject dump = vantix::test::OleDump(msg);
  return vantix::test::OleProp(dump.value("message").toObject(), "0037001F")
      .toString()
      .toStdString();
}

// The plain-text body msgconvert reads from a .msg.
std::string BodyOf(const fs::path& msg) {
  return vantix::test::ParseEml(vantix::test::MsgConvert(msg)).text;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Outputs that would share a name are numbered on every path, and each keeps its own message.
TEST(PlanNames, ClashingOutputsOfWalksLooseFilesAndMaildirFoldersAreNumbered) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path, subject
    std::vector<std::string> args;
    std::vector<std::string> outputs;
  };
  const std::string maildirMsg = "Subject: m\n\nx\n";
  const Case cases[] = {
      {"two walked folders",
       {{"export/2019/1.eml", "from 2019"}, {"export/2020/1.eml", "from 2020"}},
       {"-o", "out", "export/2019", "export/2020"},
       {"1 (2).msg", "1.msg"}},
      {"a loose file and a walked folder",
       {{"a/m.eml", "loose"}, {"d/m.eml", "walked"}},
       {"-o", "out", "a/m.eml", "d"},
       {"m (2).msg", "m.msg"}},
      {"names that differ in the extension's case",
       {{"d/m.eml", "lower"}, {"d/m.EML", "upper"}},
       {"-o", "out", "d"},
       {"m (2).msg", "m.msg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    for (const auto& [path, subject] : c.files) tmp.write(path, Message(subject));
    const auto run = RunConvert(tmp.path(), c.args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Has(run.err, "written as \"")) << run.err;
    ASSERT_EQ(Files(tmp.path() / "out"), c.outputs);
    std::set<std::string> subjects;
    for (const std::string& out : c.outputs) subjects.insert(SubjectOf(tmp.path() / "out" / out));
    EXPECT_EQ(subjects.size(), c.files.size());
  }

  // A Maildir++ ".Sent" beside a plain Maildir folder "Sent": both would be "Sent/".
  TempDir tmp;
  tmp.write("Maildir/cur/1.a", Message("inbox"));
  tmp.write("Maildir/new/.keep", "");
  tmp.write("Maildir/.Sent/cur/1.b", Message("plus sent"));
  fs::create_directories(tmp.path() / "Maildir/.Sent/new");
  tmp.write("Maildir/Sent/cur/1.c", Message("plain sent"));
  fs::create_directories(tmp.path() / "Maildir/Sent/new");
  const auto run = RunConvert(tmp.path(), {"-o", "out", "--json", "Maildir"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> files = Files(tmp.path() / "out");
  EXPECT_EQ(files.size(), 3u);
  std::set<std::string> outputs;
  for (const std::string& line : Lines(run.out)) {
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    if (o.value("status").toString() == "converted") {
      EXPECT_TRUE(outputs.insert(o.value("output").toString().toStdString()).second) << line;
    }
  }
  EXPECT_EQ(outputs.size(), 3u) << run.out;
}

// A folder named after a source is never ".." or ".": nothing lands outside the output folder.
TEST(PlanNames, MailboxNamedWithPointsStaysInsideTheOutputFolder) {
  for (const std::string name : {"...mbox", "...txt", "...", "...eml"}) {
    SCOPED_TRACE(name);
    TempDir tmp;
    const std::string mbox = kSep + Message("first") + "\n" + kSep + Message("second");
    tmp.write("p/src/" + name, mbox);
    tmp.write("p/1 - first.msg", "keep me");
    const auto named = RunConvert(tmp.path(), {"-o", "p/out", "p/src/" + name});
    EXPECT_EQ(named.exitCode, 0) << named.err;
    EXPECT_EQ(vantix::test::readFile(tmp.path() / "p/1 - first.msg"), "keep me");
    const std::vector<std::string> files = Files(tmp.path() / "p/out");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(fs::path(files[0]).parent_path(), fs::path(files[1]).parent_path());
    EXPECT_NE(fs::path(files[0]).parent_path().string(), "");
    // Inside a walk, and beside the source without -o.
    const auto walked = RunConvert(tmp.path(), {"-o", "p/walked", "p/src"});
    EXPECT_EQ(walked.exitCode, 0) << walked.err;
    EXPECT_EQ(Files(tmp.path() / "p/walked").size(), 2u);
    const auto beside = RunConvert(tmp.path(), {"p/src/" + name});
    EXPECT_EQ(beside.exitCode, 0) << beside.err;
    EXPECT_EQ(vantix::test::readFile(tmp.path() / "p/1 - first.msg"), "keep me");
    EXPECT_FALSE(fs::exists(tmp.path() / "p/2 - second.msg"));
  }
}

// A body line that reads as a separator: Content-Length says where the message ends.
TEST(PlanMailboxes, ContentLengthKeepsABodyLineThatLooksLikeASeparator) {
  const std::string body = "Mum wrote:\nFrom mum Mon Jan  1 09:00:00 2024 she said\nthe end";
  const std::string first = Message("first", body);
  const std::size_t head = first.find("\n\n") + 2;
  const std::string withLength = first.substr(0, head - 1) +
                                 "Content-Length: " + std::to_string(first.size() - head) + "\n\n" +
                                 first.substr(head);
  TempDir tmp;
  tmp.write("box.mbox", kSep + withLength + "\n" + kSep + Message("second"));
  const auto run = RunConvert(tmp.path(), {"-o", "out", "box.mbox"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ASSERT_EQ(Files(tmp.path() / "out"),
            (std::vector<std::string>{"box/1 - first.msg", "box/2 - second.msg"}));
  EXPECT_TRUE(Has(BodyOf(tmp.path() / "out/box/1 - first.msg"), "the end"));
}

// A patch attached unencoded begins with a separator-like line: content of its multipart.
TEST(PlanMailboxes, SeparatorLineInsideAnOpenMultipartIsContent) {
  const std::string patch =
      "From 1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a0b Mon Sep 17 00:00:00 2001\n"
      "From: Dev <dev@example.org>\nSubject: [PATCH] fix\n\n---\n a | 1 +\n";
  const std::string eml =
      "From: Ann <ann@example.org>\nSubject: the patch\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\nContent-Type: text/plain\n\n"
      "see attached\n--b1\nContent-Type: text/x-diff; name=\"fix.patch\"\n"
      "Content-Disposition: attachment; filename=\"fix.patch\"\n\n" +
      patch + "--b1--\n";
  TempDir tmp;
  tmp.write("in/patch.eml", kSep + eml);
  const auto run = RunConvert(tmp.path(), {"-o", "out", "in/patch.eml"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ASSERT_EQ(Files(tmp.path() / "out"), (std::vector<std::string>{"patch.msg"}));
  const std::string converted = vantix::test::MsgConvert(tmp.path() / "out/patch.msg");
  EXPECT_TRUE(Has(converted, "fix.patch")) << converted;
  EXPECT_EQ(SubjectOf(tmp.path() / "out/patch.msg"), "the patch");
}

// A multipart cut short (a crash, a size limit) takes no later message in, not even one that
// closes the same boundary; the patch attached unencoded that it was cut in stays with it.
TEST(PlanMailboxes, MultipartCutShortTakesNoLaterMessageIn) {
  const std::string multipart =
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\n"
      "Content-Type: text/plain\n\nsee attached\n--b1\n"
      "Content-Type: text/plain; name=\"fix.txt\"\n"
      "Content-Disposition: attachment; filename=\"fix.txt\"\n\n";
  const std::string cut = "From: Ann <ann@example.org>\nSubject: cut\n" + multipart +
                          "From 1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a0b Mon Sep 17 00:00:00 2001\n"
                          "From: Dev <dev@example.org>\nSubject: [PATCH] fix\n\n---\n a | 1 +\n";
  const std::string closes =
      "From: Ann <ann@example.org>\nSubject: closes\n" + multipart + "the file\n--b1--\n";
  TempDir tmp;
  tmp.write("box.mbox", kSep + cut + "\n" + kSep + Message("plain") + "\n" + kSep + closes);
  const auto run = RunConvert(tmp.path(), {"-o", "out", "box.mbox"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ASSERT_EQ(
      Files(tmp.path() / "out"),
      (std::vector<std::string>{"box/1 - cut.msg", "box/2 - plain.msg", "box/3 - closes.msg"}));
  const vantix::test::EmlView first =
      vantix::test::ParseEml(vantix::test::MsgConvert(tmp.path() / "out/box/1 - cut.msg"));
  ASSERT_EQ(first.attachments.size(), 1u);
  EXPECT_EQ(first.attachments[0].fileName, "fix.txt");
  EXPECT_TRUE(Has(first.attachments[0].data, "Subject: [PATCH] fix\n\n---\n a | 1 +"))
      << first.attachments[0].data;
  EXPECT_FALSE(Has(first.attachments[0].data, "plain")) << first.attachments[0].data;
  EXPECT_EQ(SubjectOf(tmp.path() / "out/box/3 - closes.msg"), "closes");
}

// Runs vantix-convert as a user who is not root, where the test runs as root, so permissions
// hold.
vantix::test::ProcessResult RunAsUser(const std::vector<std::string>& args) {
  const std::string program = (vantix::test::binDir() / "vantix-convert").string();
  if (::geteuid() != 0) return vantix::test::RunProgram(program, args);
  std::vector<std::string> all{"--reuid=65534", "--regid=65534", "--clear-groups", program};
  all.insert(all.end(), args.begin(), args.end());
  return vantix::test::RunProgram("setpriv", all);
}

TEST(PlanMaildir, UnreadableCurOrNewIsReported) {
  for (const std::string sub : {"cur", "new"}) {
    TempDir tmp;
    fs::permissions(tmp.path(), fs::perms::all);
    tmp.write("Maildir/cur/1.a", Message("one"));
    tmp.write("Maildir/new/2.b", Message("two"));
    fs::permissions(tmp.path() / "Maildir" / sub, fs::perms::none);
    fs::create_directories(tmp.path() / "out");
    fs::permissions(tmp.path() / "out", fs::perms::all);
    const auto run =
        RunAsUser({"-o", (tmp.path() / "out").string(), (tmp.path() / "Maildir").string()});
    fs::permissions(tmp.path() / "Maildir" / sub, fs::perms::owner_all);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(Has(run.err, "Maildir/" + sub + ": Cannot open the folder: permission denied."))
        << run.err;
    EXPECT_EQ(Files(tmp.path() / "out").size(), 1u);
  }
}

// Separator lines as real mailers write them (a quoted local part, the date of a Date header, an
// address with no date) part the messages of a mailbox named on the command line and make a
// walked file a mailbox.
TEST(PlanMailboxes, SeparatorLinesRealMailersWriteAreRead) {
  const std::string mbox = "From \"john doe\"@example.com Mon Jan  1 10:00:00 2001\n" +
                           Message("quoted") +
                           "\nFrom a@example.com Mon, 1 Jan 2001 10:00:00 +0000\n" +
                           Message("dated") + "\nFrom a@example.com\n" + Message("undated");
  TempDir tmp;
  tmp.write("named/box", mbox);
  tmp.write("walked/sub/box", mbox);
  const std::vector<std::string> messages{"box/1 - quoted.msg", "box/2 - dated.msg",
                                          "box/3 - undated.msg"};
  const auto named = RunConvert(tmp.path(), {"-o", "out1", "named/box"});
  EXPECT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(Files(tmp.path() / "out1"), messages);
  const auto walked = RunConvert(tmp.path(), {"-o", "out2", "walked"});
  EXPECT_EQ(walked.exitCode, 0) << walked.err;
  EXPECT_EQ(Files(tmp.path() / "out2"),
            (std::vector<std::string>{"sub/box/1 - quoted.msg", "sub/box/2 - dated.msg",
                                      "sub/box/3 - undated.msg"}));
  EXPECT_EQ(BodyOf(tmp.path() / "out2/sub/box/1 - quoted.msg"), "body\n");

  // A separator line whose date is in no form read: the walked file is named, never skipped.
  tmp.write("odd/box", "From a@example.com 2001-01-01T10:00:00Z\n" + Message("odd"));
  tmp.write("odd/notes.txt", "From what I hear, all is well.\n");
  const auto odd = RunConvert(tmp.path(), {"-o", "out3", "odd"});
  EXPECT_EQ(odd.exitCode, 1) << odd.err;
  EXPECT_TRUE(Has(odd.err,
                  "odd/box: not converted: its first line begins like an mbox "
                  "separator line (\"From \" and an address), but its date is in no "
                  "form read"))
      << odd.err;
  EXPECT_FALSE(Has(odd.err, "notes.txt")) << odd.err;
  // Named, it is said alike and nothing is written.
  const auto namedOdd = RunConvert(tmp.path(), {"-o", "out4", "odd/box"});
  EXPECT_EQ(namedOdd.exitCode, 1) << namedOdd.err;
  EXPECT_TRUE(Has(namedOdd.err, "odd/box: not converted: its first line begins like an mbox"))
      << namedOdd.err;
  EXPECT_FALSE(fs::exists(tmp.path() / "out4/box.msg"));
}

// An mbox beside a Maildir's cur and new is converted into a folder of the Maildir's output.
TEST(PlanMaildir, MailboxBesideCurAndNewConverts) {
  TempDir tmp;
  tmp.write("Maildir/cur/1.a", Message("one"));
  fs::create_directories(tmp.path() / "Maildir/new");
  tmp.write("Maildir/Archive", kSep + Message("old one") + "\n" + kSep + Message("old two"));
  tmp.write("Maildir/dovecot-uidlist", "3 V1 N2\n");
  const auto run = RunConvert(tmp.path(), {"-o", "out", "Maildir"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Files(tmp.path() / "out"),
            (std::vector<std::string>{"Maildir/1 - one.msg", "Maildir/Archive/1 - old one.msg",
                                      "Maildir/Archive/2 - old two.msg"}));
}

// A file of a walked folder that cannot be read may be a mailbox: a failure naming it, the rest
// of the run going on. An .eml that cannot be read fails in its conversion, as before.
TEST(PlanWalk, UnreadableFileIsAFailureNamingIt) {
  TempDir tmp;
  fs::permissions(tmp.path(), fs::perms::all);
  tmp.write("in/ok.eml", Message("ok"));
  tmp.write("in/box.mbox", kSep + Message("b1") + "\n" + kSep + Message("b2"));
  tmp.write("in/Maildir/cur/1.a", Message("one"));
  fs::create_directories(tmp.path() / "in/Maildir/new");
  tmp.write("in/Maildir/Archive", kSep + Message("a1") + "\n" + kSep + Message("a2"));
  ::chmod((tmp.path() / "in/box.mbox").c_str(), 0);
  ::chmod((tmp.path() / "in/Maildir/Archive").c_str(), 0);
  fs::create_directories(tmp.path() / "out");
  fs::permissions(tmp.path() / "out", fs::perms::all);
  const auto run = RunAsUser({"-o", (tmp.path() / "out").string(), (tmp.path() / "in").string()});
  ::chmod((tmp.path() / "in/box.mbox").c_str(), 0644);
  ::chmod((tmp.path() / "in/Maildir/Archive").c_str(), 0644);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  for (const std::string name : {"in/box.mbox", "in/Maildir/Archive"})
    EXPECT_TRUE(Has(run.err, name + ": Cannot read the file: permission denied")) << run.err;
  EXPECT_EQ(Files(tmp.path() / "out"), (std::vector<std::string>{"Maildir/1 - one.msg", "ok.msg"}));
}

// The files of a folder are looked at on the run's threads: an unreadable .eml, a FIFO named
// .eml, a mailbox and a Maildir among plain files are reported alike on one worker and on two,
// and the FIFO is passed over without waiting for a writer.
TEST(PlanJobs, OneAndTwoWorkersPlanAndReportAlike) {
  TempDir tmp;
  fs::permissions(tmp.path(), fs::perms::all);
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    tmp.write("in/m" + n + ".eml", Message("m" + n));
  }
  tmp.write("in/locked.eml", Message("locked"));
  ::chmod((tmp.path() / "in/locked.eml").c_str(), 0);
  ASSERT_EQ(::mkfifo((tmp.path() / "in/pipe.eml").c_str(), 0644), 0);
  tmp.write("in/box.mbox", kSep + Message("b1") + "\n" + kSep + Message("b2"));
  tmp.write("in/two.eml", kSep + Message("t1") + "\n" + kSep + Message("t2"));
  tmp.write("in/sub/c.EML", Message("clash"));
  tmp.write("in/sub/c.eml", Message("clash too"));
  tmp.write("in/Maildir/cur/1:2,S", Message("seen"));
  tmp.write("in/Maildir/new/2", Message("new"));
  tmp.write("in/Maildir/stray.eml", Message("stray"));
  std::vector<std::string> reports[2];
  std::vector<std::string> outputs[2];
  int codes[2] = {};
  for (const int jobs : {1, 2}) {
    const fs::path out = tmp.path() / ("out" + std::to_string(jobs));
    fs::create_directories(out);
    fs::permissions(out, fs::perms::all);
    const auto run =
        RunAsUser({"-j", std::to_string(jobs), "-o", out.string(), (tmp.path() / "in").string()});
    codes[jobs - 1] = run.exitCode;
    // The report with the output folder's name made the same; its lines in any order, as two
    // workers finish their files in any order.
    for (std::string line : Lines(run.err)) {
      for (std::size_t at; (at = line.find(out.string())) != std::string::npos;)
        line.replace(at, out.string().size(), "OUT");
      reports[jobs - 1].push_back(line);
    }
    std::sort(reports[jobs - 1].begin(), reports[jobs - 1].end());
    outputs[jobs - 1] = Files(out);
  }
  ::chmod((tmp.path() / "in/locked.eml").c_str(), 0644);
  EXPECT_EQ(codes[0], 1);
  EXPECT_EQ(codes[1], codes[0]);
  EXPECT_EQ(reports[1], reports[0]);
  EXPECT_EQ(outputs[1], outputs[0]);
  const auto said = [&](const std::string& part) {
    return std::any_of(reports[0].begin(), reports[0].end(),
                       [&](const std::string& line) { return Has(line, part); });
  };
  EXPECT_TRUE(said("locked.eml")) << ::testing::PrintToString(reports[0]);
  EXPECT_FALSE(said("pipe.eml")) << ::testing::PrintToString(reports[0]);
  EXPECT_TRUE(said("two.eml: warning")) << ::testing::PrintToString(reports[0]);
  EXPECT_TRUE(said("stray.eml: warning")) << ::testing::PrintToString(reports[0]);
  // 12 + c.msg and its numbered clash + the two mailboxes' four messages + the Maildir's two.
  EXPECT_EQ(outputs[0].size(), 20u) << ::testing::PrintToString(outputs[0]);
}

// Loose files in a Maildir's top folder are named in the report; a source named again, or
// inside a folder named before, is a note, not a failure.
TEST(PlanNotes, StrayMaildirFileAndASourceCoveredTwiceAreSaid) {
  TempDir tmp;
  tmp.write("Maildir/cur/1.a", Message("one"));
  fs::create_directories(tmp.path() / "Maildir/new");
  tmp.write("Maildir/stray.eml", Message("stray"));
  const auto maildir = RunConvert(tmp.path(), {"-o", "out", "Maildir"});
  EXPECT_EQ(maildir.exitCode, 0) << maildir.err;
  EXPECT_TRUE(Has(maildir.err, "Maildir/stray.eml: warning: not converted")) << maildir.err;

  tmp.write("tree/a.eml", Message("a"));
  tmp.write("tree/sub/b.eml", Message("b"));
  const auto twice = RunConvert(tmp.path(), {"-o", "out2", "tree", "tree/sub"});
  EXPECT_EQ(twice.exitCode, 0) << twice.err;
  EXPECT_TRUE(Has(twice.err, "tree/sub: warning: already converted")) << twice.err;
  EXPECT_EQ(Files(tmp.path() / "out2"), (std::vector<std::string>{"a.msg", "sub/b.msg"}));
}

// One source file (one device and inode) converts once per run, whatever names reach it: named
// twice, named beside a folder walked that holds it, a link to it, a Maildir message named on
// its own. The later name is a note, not a failure, and no numbered copy is written.
TEST(PlanSameSource, OneFileReachedByTwoNamesConvertsOnceWithANote) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> outputs;  // every file below out/ (below tree/ where no -o)
    std::string repeat;                // the later name, said with a warning
    std::string earlier;               // the name it was first taken under
  };
  const std::vector<Case> cases = {
      {"WalkThenTheFileInIt",
       {"tree", "tree/sub/x.eml"},
       {"sub/x.eml", "sub/x.msg"},
       "tree/sub/x.eml",
       "tree/sub/x.eml"},
      {"FileThenAHardLinkInAWalk",
       {"-o", "out", "tree/sub/x.eml", "other"},
       {"x.msg"},
       "other/y.eml",
       "tree/sub/x.eml"},
      {"LinkAndFile",
       {"-o", "out", "link.eml", "tree/sub/x.eml"},
       {"link.msg"},
       "tree/sub/x.eml",
       "link.eml"},
      {"MboxTwice",
       {"-o", "out", "box.mbox", "box.mbox"},
       {"box/1 - b1.msg", "box/2 - b2.msg"},
       "box.mbox",
       "box.mbox"},
      {"MaildirThenItsMessage",
       {"-o", "out", "md", "md/cur/1:2,S"},
       {"md/1 - seen.msg", "md/2 - new.msg"},
       "md/cur/1:2,S",
       "md/cur/1:2,S"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    tmp.write("tree/sub/x.eml", Message("x"));
    fs::create_directories(tmp.path() / "other");
    fs::create_hard_link(tmp.path() / "tree/sub/x.eml", tmp.path() / "other/y.eml");
    fs::create_symlink("tree/sub/x.eml", tmp.path() / "link.eml");
    tmp.write("box.mbox", kSep + Message("b1") + "\n" + kSep + Message("b2"));
    tmp.write("md/cur/1:2,S", Message("seen"));
    tmp.write("md/new/2", Message("new"));
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--json");
    const auto run = RunConvert(tmp.path(), args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const bool intoOut = c.args.front() == "-o";
    std::vector<std::string> written = Files(tmp.path() / (intoOut ? "out" : "tree"));
    EXPECT_EQ(written, c.outputs);
    EXPECT_TRUE(Has(run.err, "vantix-convert: " + c.repeat + ": warning: the same file as " +
                                 c.earlier + " is converted once\n"))
        << run.err;
    const std::size_t converted = intoOut ? c.outputs.size() : 1;
    EXPECT_TRUE(Has(run.err, "vantix-convert: " + std::to_string(converted) +
                                 (converted == 1 ? " file" : " files") + " converted\n"))
        << run.err;
    int warnings = 0;
    for (const std::string& line : Lines(run.out)) {
      const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
      if (object.value("status").toString() != "warning") continue;
      ++warnings;
      EXPECT_EQ(object.value("source").toString().toStdString(), c.repeat);
    }
    EXPECT_EQ(warnings, 1) << run.out;
    for (const std::string& file : written) {
      if (file.ends_with(".msg")) {
        EXPECT_FALSE(SubjectOf(tmp.path() / (intoOut ? "out" : "tree") / file).empty()) << file;
      }
    }
  }
}

// A tree 2,100 folders deep is walked to its bottom, past the length a whole path may have:
// each folder is opened through one above it. Its messages convert into the same tree under
// out/, and the empty folders below the deepest message are no failure.
TEST(PlanDeepTree, ATreeTwoThousandOneHundredFoldersDeepConverts) {
  TempDir tmp;
  fs::path folder = tmp.path() / "tree";
  fs::create_directories(folder);
  // Made a level at a time through the folder above, as no whole path reaches the bottom.
  int above = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(above, 0);
  const std::vector<int> withMail = {0, 700, 1400, 2000};
  for (int level = 0; level <= 2100; ++level) {
    if (std::find(withMail.begin(), withMail.end(), level) != withMail.end()) {
      const std::string name = "m" + std::to_string(level) + ".eml";
      const int file = ::openat(above, name.c_str(), O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(file, 0);
      const std::string text = Message("level " + std::to_string(level));
      ASSERT_EQ(::write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      ::close(file);
    }
    if (level == 2100) break;
    ASSERT_EQ(::mkdirat(above, "d", 0755), 0);
    const int below = ::openat(above, "d", O_RDONLY | O_DIRECTORY);
    ::close(above);
    above = below;
    ASSERT_GE(above, 0);
  }
  ::close(above);
  const auto run = RunConvert(tmp.path(), {"-j", "2", "-o", "out", "tree"});
  EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
  EXPECT_TRUE(Has(run.err, "vantix-convert: 4 files converted\n")) << run.err.substr(0, 2000);
  std::string below;
  for (int level = 0; level <= 2000; ++level) {
    if (std::find(withMail.begin(), withMail.end(), level) != withMail.end()) {
      const fs::path msg = tmp.path() / "out" / (below + "m" + std::to_string(level) + ".msg");
      EXPECT_EQ(SubjectOf(msg), "level " + std::to_string(level));
    }
    below += "d/";
  }
  // rm walks down through each folder, as no whole path reaches the bottom.
  EXPECT_EQ(
      std::system(
          ("rm -rf '" + tmp.path().string() + "/tree' '" + tmp.path().string() + "/out'").c_str()),
      0);
}

// A mailbox's message whose output would be the mailbox itself is refused; the mailbox stays.
TEST(PlanIdentity, MailboxOutputNeverReplacesTheMailbox) {
  TempDir tmp;
  const std::string mbox = kSep + Message("Hello") + "\n" + kSep + Message("Other");
  const fs::path source = tmp.write("b/1 - Hello/1 - Hello.msg", mbox);
  const auto run = RunConvert(tmp.path(), {"--mbox", "-o", "b", "b/1 - Hello/1 - Hello.msg"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_TRUE(Has(run.err, "message 1: The output file would replace its source")) << run.err;
  EXPECT_EQ(vantix::test::readFile(source), mbox);
  EXPECT_TRUE(fs::exists(tmp.path() / "b/1 - Hello/2 - Other.msg"));
}

// A new output is no more readable than its source; a mailbox's folder likewise.
TEST(PlanModes, OutputsOfPrivateMailStayPrivate) {
  TempDir tmp;
  const fs::path mbox =
      tmp.write("private.mbox", kSep + Message("one") + "\n" + kSep + Message("two"));
  const fs::path eml = tmp.write("shared.eml", Message("shared"));
  ::chmod(mbox.c_str(), 0600);
  ::chmod(eml.c_str(), 0640);
  const mode_t old = ::umask(022);
  const auto run = RunConvert(tmp.path(), {"-o", "out", "private.mbox", "shared.eml"});
  ::umask(old);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  auto mode = [&](const std::string& p) {
    struct stat st {};
    ::stat((tmp.path() / p).c_str(), &st);
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode("out/private"), 0700u);
  EXPECT_EQ(mode("out/private/1 - one.msg"), 0600u);
  EXPECT_EQ(mode("out/private/2 - two.msg"), 0600u);
  EXPECT_EQ(mode("out/shared.msg"), 0640u);
}

// When this process started, in clock ticks since the system started: field 22 of
// /proc/self/stat, counted after the ')' that closes the command name (proc(5)).
std::string OwnStartTime() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  std::getline(in, line);
  std::stringstream fields(line.substr(line.rfind(')') + 2));  // field 3 onwards
  std::string field;
  for (int number = 3; number <= 22; ++number) fields >> field;
  return field;
}

// A temporary file left by a writer that was killed is removed by the next run into that
// folder; one whose writer still runs, or that is not ours, stays.
TEST(PlanTempFiles, FilesOfDeadWritersAreRemovedAndLiveOnesKept) {
  TempDir tmp;
  tmp.write("in/a.eml", Message("a"));
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const std::string dead = ".vantix-" + std::to_string(child) + "-12345-AbCdEfGh.tmp";
  // ".vantix-<process id>-<its start time>-<8 characters>.tmp": this test is the live writer.
  const std::string start = OwnStartTime();
  ASSERT_TRUE(!start.empty() && start.find_first_not_of("0123456789") == std::string::npos)
      << start;
  const std::string live = ".vantix-" + std::to_string(::getpid()) + "-" + start + "-LiveLive.tmp";
  const std::string older = ".vantix-AbCdEfGh.tmp";  // a name that says no writer
  for (const std::string& name : {dead, live, older}) tmp.write("out/" + name, "partial");
  const auto run = RunConvert(tmp.path(), {"-o", "out", "in"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(fs::exists(tmp.path() / "out" / dead));
  EXPECT_TRUE(fs::exists(tmp.path() / "out" / live));
  EXPECT_TRUE(fs::exists(tmp.path() / "out" / older));
  EXPECT_TRUE(fs::exists(tmp.path() / "out/a.msg"));
}

// Control and format characters of a subject never reach the name, those outside the basic
// plane (tag characters, musical format marks) as well as those inside it; the message's own
// subject keeps them, and the other characters outside the basic plane stay in the name.
TEST(PlanNames, BidirectionalAndControlCharactersLeaveGeneratedNames) {
  TempDir tmp;
  const std::string tagged = "x\U000E0001\U000E0041y\u00ADz\U0001D173w \U0001F4E7";
  tmp.write("box.mbox", kSep + Message("\u202Egpj.exe") + "\n" + kSep + Message("a\u0085b\u200Fc") +
                            "\n" + kSep + Message(tagged));
  const auto run = RunConvert(tmp.path(), {"-o", "out", "box.mbox"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Files(tmp.path() / "out"),
            (std::vector<std::string>{"box/1 - _gpj.exe.msg", "box/2 - a_b_c.msg",
                                      "box/3 - x__y_z_w \U0001F4E7.msg"}));
  EXPECT_EQ(SubjectOf(tmp.path() / "out/box/3 - x__y_z_w \U0001F4E7.msg"), tagged);
}

// -o DIR that does not exist is made as "mkdir -p" makes it, and the run says so; a name
// taken by a file stays an error.
TEST(PlanOutputFolder, MissingOutputFolderIsMadeAndAFileInTheWayIsRefused) {
  TempDir tmp;
  tmp.write("Mail/a.eml", Message("a"));
  const auto made = RunConvert(tmp.path(), {"-o", "Converted/2024", "Mail"});
  EXPECT_EQ(made.exitCode, 0) << made.err;
  EXPECT_TRUE(Has(made.err, "Converted/2024: output folder made")) << made.err;
  EXPECT_EQ(SubjectOf(tmp.path() / "Converted/2024/a.msg"), "a");

  tmp.write("file", "not a folder");
  const auto refused = RunConvert(tmp.path(), {"-o", "file", "Mail"});
  EXPECT_EQ(refused.exitCode, 1) << refused.err;
  EXPECT_TRUE(Has(refused.err, "file: Cannot make the output folder")) << refused.err;
  EXPECT_EQ(vantix::test::readFile(tmp.path() / "file"), "not a folder");
}

// Without -j every core converts; -j 1 stays.
TEST(PlanJobs, HelpSaysJobsDefaultToTheMachinesCores) {
  TempDir tmp;
  const auto help = RunConvert(tmp.path(), {"--help"});
  EXPECT_TRUE(Has(help.out, "default: every core")) << help.out;
  tmp.write("a.eml", Message("a"));
  const auto one = RunConvert(tmp.path(), {"-j", "1", "a.eml"});
  EXPECT_EQ(one.exitCode, 0) << one.err;
}

// A temporary file whose writer runs where this run cannot see its process (a container, another
// computer on a shared folder) is kept while the writer holds it: its process id names no process
// here, yet it is no proof the writer is gone. Both a run of .msg files and a store keep it.
TEST(PlanTempFiles, AFileItsWriterStillHoldsIsKeptWhereverTheWriterRuns) {
  TempDir tmp;
  tmp.write("in/a.eml", Message("a"));
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  // The writer elsewhere: a process id not running here, the file held open and locked.
  const std::string held = ".vantix-" + std::to_string(child) + "-12345-HeLdHeLd.tmp";
  const fs::path path = tmp.write("out/" + held, "being written");
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const auto msg = RunConvert(tmp.path(), {"-o", "out", "in"});
  EXPECT_EQ(msg.exitCode, 0) << msg.err;
  EXPECT_TRUE(fs::exists(path)) << "a .msg run removed a file its writer holds";
  const auto pst = RunConvert(tmp.path(), {"--pst", "out/Archive.pst", "in"});
  EXPECT_EQ(pst.exitCode, 0) << pst.err;
  EXPECT_TRUE(fs::exists(path)) << "a store removed a file its writer holds";
  ::close(fd);
  // Let go, it is abandoned: the next run removes it.
  EXPECT_EQ(RunConvert(tmp.path(), {"-o", "out", "in"}).exitCode, 0);
  EXPECT_FALSE(fs::exists(path));
}

// An output is never more readable than its source: one that replaces an older output takes no
// bit the source has not (s.msg, 0644 before, follows its source made private), and a folder the
// walk mirrors gets no more than the source folder has.
TEST(PlanModes, ReplacedOutputsAndMirroredFoldersFollowTheirSources) {
  TempDir tmp;
  const fs::path eml = tmp.write("in/s.eml", Message("s"));
  const fs::path deep = tmp.write("in/Private/p.eml", Message("p"));
  const mode_t old = ::umask(022);
  const auto first = RunConvert(tmp.path(), {"-o", "out", "in"});
  EXPECT_EQ(first.exitCode, 0) << first.err;
  ::chmod(eml.c_str(), 0600);
  ::chmod(deep.c_str(), 0600);
  ::chmod(deep.parent_path().c_str(), 0700);
  fs::remove_all(tmp.path() / "out/Private");
  const auto again = RunConvert(tmp.path(), {"-o", "out", "in"});
  ::umask(old);
  EXPECT_EQ(again.exitCode, 0) << again.err;
  auto mode = [&](const std::string& p) {
    struct stat st {};
    ::stat((tmp.path() / p).c_str(), &st);
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode("out/s.msg"), 0600u);
  EXPECT_EQ(mode("out/Private"), 0700u);
  EXPECT_EQ(mode("out/Private/p.msg"), 0600u);
  EXPECT_EQ(SubjectOf(tmp.path() / "out/s.msg"), "s");
}

// A link inside the output folder never takes outputs out of it: a mailbox's folder or a walked
// folder that is a link to a folder elsewhere is refused with the reason, and nothing is written
// there.
TEST(PlanOutputFolder, ALinkInsideTheOutputFolderTakesNothingOutside) {
  TempDir tmp;
  tmp.write("box", kSep + Message("one") + "\n" + kSep + Message("two"));
  tmp.write("tree/sub/t.eml", Message("t"));
  fs::create_directories(tmp.path() / "elsewhere");
  fs::create_directories(tmp.path() / "out");
  fs::create_directory_symlink("../elsewhere", tmp.path() / "out/box");
  fs::create_directory_symlink("../elsewhere", tmp.path() / "out/sub");
  const auto run = RunConvert(tmp.path(), {"-o", "out", "box", "tree"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_TRUE(Has(run.err, "leads outside the output folder through a link")) << run.err;
  EXPECT_EQ(Files(tmp.path() / "elsewhere"), std::vector<std::string>{});
  // A link that stays inside the output folder is followed.
  fs::remove(tmp.path() / "out/box");
  fs::remove(tmp.path() / "out/sub");
  fs::create_directories(tmp.path() / "out/real");
  fs::create_directory_symlink("real", tmp.path() / "out/box");
  const auto inside = RunConvert(tmp.path(), {"-o", "out", "box"});
  EXPECT_EQ(inside.exitCode, 0) << inside.err;
  EXPECT_EQ(Files(tmp.path() / "out/real"),
            (std::vector<std::string>{"1 - one.msg", "2 - two.msg"}));
}

// Two outputs of one run never meet, whatever names the file system takes for one file: here a
// folder still to be made is reached under a second name through a link the plan could not
// follow (as a case-blind file system reaches "Inbox/a.msg" as "INBOX/a.msg"). The later output
// fails with the reason; the earlier one stays, and the run does not say both were written.
TEST(PlanNames, AnOutputNeverReplacesAnotherOutputOfTheRun) {
  TempDir tmp;
  tmp.write("t1/x/m.eml", Message("first"));
  tmp.write("t2/link/m.eml", Message("second"));
  fs::create_directories(tmp.path() / "out");
  fs::create_directory_symlink("x", tmp.path() / "out/link");
  const auto run = RunConvert(tmp.path(), {"-o", "out", "-j", "1", "t1", "t2"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_TRUE(Has(run.err,
                  "t2/link/m.eml: The output file would replace another output of this "
                  "run: out/link/m.msg"))
      << run.err;
  EXPECT_EQ(Files(tmp.path() / "out"), std::vector<std::string>{"x/m.msg"});
  EXPECT_EQ(SubjectOf(tmp.path() / "out/x/m.msg"), "first");
}

}  // namespace
