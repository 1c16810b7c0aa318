// vantix-convert over folder trees, mbox files and Maildir folders where a run once lost, cut
// or replaced mail: outputs that share a name, folder names made from odd source names, body
// lines that look like separators, outputs that would replace a source, unreadable Maildir
// folders, modes of private mail, files left by a killed run, names that reorder themselves,
// and an output folder still to be made. Each .msg checked is opened by olefile.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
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

// Control and format characters of a subject never reach the name.
TEST(PlanNames, BidirectionalAndControlCharactersLeaveGeneratedNames) {
  TempDir tmp;
  tmp.write("box.mbox", kSep + Message("\u202Egpj.exe") + "\n" + kSep + Message("a\u0085b\u200Fc"));
  const auto run = RunConvert(tmp.path(), {"-o", "out", "box.mbox"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Files(tmp.path() / "out"),
            (std::vector<std::string>{"box/1 - _gpj.exe.msg", "box/2 - a_b_c.msg"}));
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

}  // namespace
