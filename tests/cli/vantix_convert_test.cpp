// vantix-convert as a user runs it: where the .msg files go, how failures and usage errors are
// reported, that a .msg source is never overwritten, that nothing temporary is left behind and
// that the same input gives the same bytes. Every .msg written is opened by olefile and msgconvert.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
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

// Runs vantix-convert in `cwd` with `args`; stderr is a pipe, not a terminal.
RunResult Convert(const fs::path& cwd, const std::vector<std::string>& args) {
  return vantix::test::RunConvert(cwd, args);
}

constexpr auto Tree = &vantix::test::FileTree;

std::string Fixture(const char* name) {
  return vantix::test::readFile(vantix::test::fixture(std::string("cli/") + name));
}

using vantix::test::ExpectReadable;

const std::string kPlainSubject = "Quarterly figures";
const std::string kAttachmentSubject = "Notes from the meeting";

// ---------------------------------------------------------------------------------------------
// Where the output goes

struct LocationCase {
  const char* name;
  const char* source;             // created below the temporary folder
  const char* cwd;                // working folder, relative to the temporary folder
  std::vector<std::string> args;  // "{T}" stands for the temporary folder, "{S}" for the source
  const char* expected;           // the .msg, relative to the temporary folder
};

void PrintTo(const LocationCase& c, std::ostream* os) {
  *os << c.name;
}

std::string Expand(std::string arg, const fs::path& temp, const std::string& source) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{T}", temp.string()},
                                   std::pair<std::string, std::string>{"{S}", source}}) {
    for (std::size_t at; (at = arg.find(key)) != std::string::npos;)
      arg.replace(at, key.size(), value);
  }
  return arg;
}

class OutputLocation : public testing::TestWithParam<LocationCase> {};

TEST_P(OutputLocation, WritesTheMsgWhereExpectedAndNothingElse) {
  const LocationCase& c = GetParam();
  TempDir temp;
  temp.write(c.source, Fixture("plain.eml"));
  fs::create_directories(temp.path() / "out");
  fs::create_directories(temp.path() / c.cwd);
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(Expand(a, temp.path(), c.source));
  const std::vector<std::string> before = Tree(temp.path());

  const RunResult run = Convert(temp.path() / c.cwd, args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "vantix-convert: 1 file converted\n")
      << "only the summary on stderr when all is well and stderr is no terminal";

  std::vector<std::string> expected = before;
  expected.push_back(c.expected);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Tree(temp.path()), expected);
  ExpectReadable(temp.path() / c.expected, kPlainSubject);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, OutputLocation,
    testing::Values(
        LocationCase{"BesideRelativeSource", "in/plain.eml", ".", {"in/plain.eml"}, "in/plain.msg"},
        LocationCase{
            "BesideAbsoluteSource", "in/plain.eml", ".", {"{T}/in/plain.eml"}, "in/plain.msg"},
        LocationCase{"BesideDotSlashSource", "plain.eml", ".", {"./plain.eml"}, "plain.msg"},
        LocationCase{"IntoRelativeFolder",
                     "in/plain.eml",
                     ".",
                     {"-o", "out", "in/plain.eml"},
                     "out/plain.msg"},
        LocationCase{"IntoFolderWithTrailingSlash",
                     "in/plain.eml",
                     ".",
                     {"-o", "out/", "in/plain.eml"},
                     "out/plain.msg"},
        LocationCase{"IntoAbsoluteFolderWithTrailingSlash",
                     "in/plain.eml",
                     ".",
                     {"-o", "{T}/out/", "{T}/in/plain.eml"},
                     "out/plain.msg"},
        LocationCase{"IntoFolderGivenJoined",
                     "in/plain.eml",
                     ".",
                     {"-oout", "in/plain.eml"},
                     "out/plain.msg"},
        LocationCase{"IntoParentFolder",
                     "in/plain.eml",
                     "in",
                     {"-o", "../out", "plain.eml"},
                     "out/plain.msg"},
        LocationCase{"OnlyTheLastExtensionReplaced",
                     "in/report.2021.eml",
                     ".",
                     {"in/report.2021.eml"},
                     "in/report.2021.msg"},
        LocationCase{"UpperCaseExtension", "in/LOUD.EML", ".", {"in/LOUD.EML"}, "in/LOUD.msg"},
        LocationCase{
            "NoExtension", "in/message", ".", {"-o", "out", "in/message"}, "out/message.msg"},
        LocationCase{"BlanksInNames",
                     "in dir/my mail.eml",
                     ".",
                     {"-o", "out", "in dir/my mail.eml"},
                     "out/my mail.msg"},
        LocationCase{"DashNameAfterDoubleDash",
                     "in/-dash.eml",
                     "in",
                     {"-o", "../out", "--", "-dash.eml"},
                     "out/-dash.msg"},
        LocationCase{
            "JobsOptionJoined", "in/plain.eml", ".", {"-j2", "in/plain.eml"}, "in/plain.msg"}),
    [](const testing::TestParamInfo<LocationCase>& param) {
      return std::string(param.param.name);
    });

// A bare file name has no folder part; its .msg belongs in the working folder, never at the root
// of the file system.
TEST(CliOutputLocation, BareFileNameConvertsIntoTheWorkingFolder) {
  TempDir temp;
  std::mt19937_64 random(std::random_device{}());
  const std::string stem = "vantix-cli-bare-" + std::to_string(random() % 1000000000ULL);
  temp.write(stem + ".eml", Fixture("plain.eml"));
  const fs::path atRoot = fs::path("/") / (stem + ".msg");
  const bool existedAtRoot = fs::exists(atRoot);

  const RunResult run = Convert(temp.path(), {stem + ".eml"});
  const bool wroteAtRoot = !existedAtRoot && fs::exists(atRoot);
  if (wroteAtRoot) fs::remove(atRoot);  // never leave our file at the root

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(wroteAtRoot);
  ExpectReadable(temp.path() / (stem + ".msg"), kPlainSubject);
}

// ---------------------------------------------------------------------------------------------
// Inputs that cannot be converted

struct BadInput {
  const char* name;
  const char* reason;  // a piece of the reason the line must give
  std::function<std::string(const fs::path& temp)> make;  // creates it, returns its path
};

std::vector<BadInput> BadInputs() {
  return {
      {"missing", "does not exist",
       [](const fs::path& t) { return (t / "in/missing.eml").string(); }},
      {"folder", "folder",
       [](const fs::path& t) {
         fs::create_directories(t / "in/folder.eml");
         return (t / "in/folder.eml").string();
       }},
      {"fifo", "pipe",
       [](const fs::path& t) {
         const fs::path p = t / "in/fifo.eml";
         if (mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
         return p.string();
       }},
      {"empty", "empty",
       [](const fs::path& t) {
         std::ofstream(t / "in/empty.eml").flush();
         return (t / "in/empty.eml").string();
       }},
      {"no headers", "not an e-mail message",
       [](const fs::path& t) {
         std::ofstream(t / "in/words.eml") << "just words\nand more words\n";
         return (t / "in/words.eml").string();
       }},
      {"compound document", "compound document",
       [](const fs::path& t) {
         std::ofstream(t / "in/outlook.eml", std::ios::binary)
             << std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) << std::string(504, '\0');
         return (t / "in/outlook.eml").string();
       }},
      {"output is a folder", "",
       [](const fs::path& t) {
         // The source is fine; its .msg cannot replace the folder in its place.
         std::ofstream(t / "in/blocked.eml", std::ios::binary) << Fixture("plain.eml");
         fs::create_directories(t / "out/blocked.msg");
         return (t / "in/blocked.eml").string();
       }},
  };
}

// The line vantix-convert gives for `path`, or empty.
std::string LineFor(const std::vector<std::string>& lines, const std::string& path) {
  for (const std::string& line : lines) {
    if (line.rfind("vantix-convert: " + path + ": ", 0) == 0) return line;
  }
  return {};
}

TEST(CliFailures, EachBadInputGivesOneLineWithAReasonAndTheGoodFilesStillConvert) {
  TempDir temp;
  fs::create_directories(temp.path() / "in");
  fs::create_directories(temp.path() / "out");
  const std::string good1 = temp.write("in/plain.eml", Fixture("plain.eml")).string();
  const std::vector<BadInput> bad = BadInputs();
  std::vector<std::string> badPaths;
  for (const BadInput& b : bad) badPaths.push_back(b.make(temp.path()));
  const std::string good2 = temp.write("in/attachment.eml", Fixture("attachment.eml")).string();

  // Good files first, between and last, on two workers.
  std::vector<std::string> args = {"-j", "2", "-o", (temp.path() / "out").string(), good1};
  args.insert(args.end(), badPaths.begin(), badPaths.end());
  args.push_back(good2);
  const RunResult run = Convert(temp.path(), args);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.err.find_first_of("\r\033"), std::string::npos) << "no progress display on a pipe";

  const std::vector<std::string> lines = Lines(run.err);
  EXPECT_EQ(lines.size(), bad.size() + 1) << run.err;
  for (std::size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(bad[i].name);
    const std::string line = LineFor(lines, badPaths[i]);
    ASSERT_FALSE(line.empty()) << run.err;
    const std::string reason = line.substr(("vantix-convert: " + badPaths[i] + ": ").size());
    EXPECT_FALSE(reason.empty());
    EXPECT_NE(reason.find(bad[i].reason), std::string::npos) << reason;
  }
  EXPECT_EQ(lines.back(), "vantix-convert: " + std::to_string(bad.size()) + " of " +
                              std::to_string(bad.size() + 2) + " files failed");

  // Exactly the two good results, plus the folder that blocked one: nothing temporary, nothing
  // half-written.
  EXPECT_EQ(Tree(temp.path() / "out"), (std::vector<std::string>{"attachment.msg", "plain.msg"}));
  EXPECT_TRUE(fs::is_directory(temp.path() / "out/blocked.msg"));
  EXPECT_TRUE(fs::is_empty(temp.path() / "out/blocked.msg"));
  ExpectReadable(temp.path() / "out/plain.msg", kPlainSubject);
  ExpectReadable(temp.path() / "out/attachment.msg", kAttachmentSubject);
  // Nothing was written beside the sources either.
  for (const std::string& f : Tree(temp.path() / "in"))
    EXPECT_NE(fs::path(f).extension(), ".msg") << f;
}

TEST(CliFailures, EachBadInputAloneExitsOneWithItsReason) {
  for (const BadInput& b : BadInputs()) {
    SCOPED_TRACE(b.name);
    TempDir temp;
    fs::create_directories(temp.path() / "in");
    fs::create_directories(temp.path() / "out");
    const std::string path = b.make(temp.path());
    const RunResult run = Convert(temp.path(), {"-o", "out", path});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_NE(LineFor(lines, path).find(b.reason), std::string::npos) << run.err;
    EXPECT_EQ(lines[1], "vantix-convert: 1 of 1 files failed");
    for (const std::string& f : Tree(temp.path() / "out")) ADD_FAILURE() << "left behind: " << f;
  }
}

TEST(CliFailures, UnreadableFileIsReported) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir temp;
  const fs::path source = temp.write("locked.eml", Fixture("plain.eml"));
  fs::permissions(source, fs::perms::none);
  const RunResult run = Convert(temp.path(), {"./locked.eml"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_FALSE(LineFor(Lines(run.err), "./locked.eml").empty()) << run.err;
  EXPECT_FALSE(fs::exists(temp.path() / "locked.msg"));
}

TEST(CliFailures, MissingOutputFolderIsMadeAndSaid) {
  TempDir temp;
  temp.write("plain.eml", Fixture("plain.eml"));
  const RunResult run = Convert(temp.path(), {"-o", "nowhere", "plain.eml"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err,
            "vantix-convert: nowhere: output folder made\nvantix-convert: 1 file converted\n");
  EXPECT_EQ(Tree(temp.path()), (std::vector<std::string>{"nowhere/plain.msg", "plain.eml"}));
}

// ---------------------------------------------------------------------------------------------
// Usage errors

TEST(CliUsage, BadCommandLinesExitTwoAndTouchNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-o"},
      {"-j"},
      {"-j", "0"},
      {"-j", "-1"},
      {"-j", "two", "plain.eml"},
      {"-j0", "plain.eml"},
      {"-x", "plain.eml"},
      {"--jobs=two", "plain.eml"},
      {"-o", "out"},
      {"-j", "2"},
      {"plain.eml", "-o"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    TempDir temp;
    temp.write("plain.eml", Fixture("plain.eml"));
    fs::create_directories(temp.path() / "out");
    const RunResult run = Convert(temp.path(), args);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(run.err.rfind("usage: vantix-convert", 0), 0u) << run.err;
    EXPECT_EQ(Tree(temp.path()), std::vector<std::string>{"plain.eml"});
  }
}

// ---------------------------------------------------------------------------------------------
// A .msg given as the source

TEST(CliSafety, MsgSourceIsNeverReplacedByItsOwnOutput) {
  // Spellings that all name the source itself as the output.
  const std::vector<std::vector<std::string>> cases = {
      {"item.msg"},
      {"./item.msg"},
      {"-o", ".", "item.msg"},
      {"-o", "./", "item.msg"},
      {"-o", "{T}", "{T}/item.msg"},
      {"-o", "sub/..", "sub/../item.msg"},
      {"-j", "2", "item.msg", "item.msg"},
  };
  TempDir seed;
  fs::create_directories(seed.path() / "out");
  seed.write("plain.eml", Fixture("plain.eml"));
  ASSERT_EQ(Convert(seed.path(), {"./plain.eml"}).exitCode, 0);
  const std::string original = vantix::test::readFile(seed.path() / "plain.msg");

  for (const auto& pattern : cases) {
    TempDir temp;
    fs::create_directories(temp.path() / "sub");
    std::ofstream(temp.path() / "item.msg", std::ios::binary) << original;
    std::vector<std::string> args;
    std::string shown;
    for (const auto& a : pattern) {
      args.push_back(Expand(a, temp.path(), ""));
      shown += "[" + a + "]";
    }
    SCOPED_TRACE(shown);
    const auto before = fs::last_write_time(temp.path() / "item.msg");
    const RunResult run = Convert(temp.path(), args);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // Refused as its own output, or earlier as no Internet message: either way, with a reason.
    // A file named twice is taken once: its second name is a warning, not a second refusal.
    std::vector<std::string> failures;
    for (const std::string& l : Lines(run.err))
      if (l.find(": warning: ") == std::string::npos) failures.push_back(l);
    const std::string line = LineFor(failures, args.back());
    EXPECT_TRUE(line.find("replace its source") != std::string::npos ||
                line.find("compound document") != std::string::npos)
        << run.err;
    EXPECT_EQ(vantix::test::readFile(temp.path() / "item.msg"), original);
    EXPECT_EQ(fs::last_write_time(temp.path() / "item.msg"), before);
    EXPECT_EQ(Tree(temp.path()), std::vector<std::string>{"item.msg"}) << "temporary files left";
  }
  ExpectReadable(seed.path() / "plain.msg", kPlainSubject);
}

// ---------------------------------------------------------------------------------------------
// Same input, same bytes

// True when byte `p` lies in the creation or modified time (bytes 100 to 115) of a storage's
// 128-byte directory entry: directory sectors follow the 512-byte header on 128-byte bounds, and
// an entry names itself (name length at 64, even and at most 64) and is a storage (type 1) or
// the root (type 5).
bool InStorageTime(const std::string& a, std::size_t p) {
  if (p < 512 || (p - 512) % 128 < 100 || (p - 512) % 128 >= 116) return false;
  const std::size_t entry = p - (p - 512) % 128;
  const auto nameLength =
      static_cast<unsigned char>(a[entry + 64]) | static_cast<unsigned char>(a[entry + 65]) << 8;
  const char type = a[entry + 66];
  return nameLength > 0 && nameLength <= 64 && nameLength % 2 == 0 && (type == 1 || type == 5);
}

// True when every byte where `a` and `b` differ lies in the value of a PidTagCreationTime
// (0x30070040) or PidTagLastModificationTime (0x30080040) entry of a property stream (entries
// are 16 bytes, tag, flags, then the 8-byte value), or in a storage's creation or modified time.
bool DifferOnlyInItemTimes(const std::string& a, const std::string& b, std::string& where) {
  if (a.size() != b.size()) {
    where = "sizes differ: " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    return false;
  }
  static const std::string kCreation("\x40\x00\x07\x30", 4);
  static const std::string kModification("\x40\x00\x08\x30", 4);
  for (std::size_t p = 0; p < a.size(); ++p) {
    if (a[p] == b[p]) continue;
    bool inTime = InStorageTime(a, p);
    for (std::size_t back = 8; back <= 15 && back <= p && !inTime; ++back) {
      const std::string tag = a.substr(p - back, 4);
      inTime =
          (tag == kCreation || tag == kModification) && a.compare(p - back, 8, b, p - back, 8) == 0;
    }
    if (!inTime) {
      where = "byte " + std::to_string(p);
      return false;
    }
  }
  return true;
}

TEST(CliDeterminism, SameInputGivesTheSameBytesExceptTheItemTimes) {
  TempDir temp;
  std::vector<std::string> sources = {
      temp.write("in/plain.eml", Fixture("plain.eml")).string(),
      temp.write("in/attachment.eml", Fixture("attachment.eml")).string()};
  // A few real messages with HTML, inline images and attached messages, when the corpus is here.
  for (const char* name : {"modern/m0001.eml", "charsets/m2012.eml",
                           "broken/attachment_emails__attachment_message_rfc822.eml"}) {
    const fs::path corpusFile = vantix::test::corpusDir() / name;
    if (fs::exists(corpusFile)) {
      const fs::path copy = temp.path() / "in" / fs::path(name).filename();
      fs::copy_file(corpusFile, copy);
      sources.push_back(copy.string());
    }
  }
  fs::create_directories(temp.path() / "one");
  fs::create_directories(temp.path() / "two");
  std::vector<std::string> serial = {"-o", "one"};
  serial.insert(serial.end(), sources.begin(), sources.end());
  ASSERT_EQ(Convert(temp.path(), serial).exitCode, 0);
  // A second later, on two workers: the item times differ, nothing else may.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  std::vector<std::string> parallel = {"-j", "2", "-o", "two"};
  parallel.insert(parallel.end(), sources.begin(), sources.end());
  ASSERT_EQ(Convert(temp.path(), parallel).exitCode, 0);

  EXPECT_EQ(Tree(temp.path() / "one"), Tree(temp.path() / "two"));
  bool anyTimeDiffers = false;
  for (const std::string& name : Tree(temp.path() / "one")) {
    SCOPED_TRACE(name);
    const std::string a = vantix::test::readFile(temp.path() / "one" / name);
    const std::string b = vantix::test::readFile(temp.path() / "two" / name);
    std::string where;
    EXPECT_TRUE(DifferOnlyInItemTimes(a, b, where)) << where;
    anyTimeDiffers = anyTimeDiffers || a != b;
  }
  EXPECT_TRUE(anyTimeDiffers) << "the runs were a second apart; the item times should differ";
  ExpectReadable(temp.path() / "two/plain.msg", kPlainSubject);
  ExpectReadable(temp.path() / "two/attachment.msg", kAttachmentSubject);
}

TEST(CliParallel, ManyFilesOnTwoWorkersAllConvert) {
  TempDir temp;
  std::vector<std::string> args = {"-j", "2", "-o", "out"};
  fs::create_directories(temp.path() / "out");
  for (int i = 0; i < 12; ++i) {
    const char* fixture = i % 2 ? "attachment.eml" : "plain.eml";
    args.push_back(temp.write("in/m" + std::to_string(i) + ".eml", Fixture(fixture)).string());
  }
  const RunResult run = Convert(temp.path(), args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "vantix-convert: 12 files converted\n");
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) expected.push_back("m" + std::to_string(i) + ".msg");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Tree(temp.path() / "out"), expected);
  for (int i : {0, 1, 10, 11}) {
    ExpectReadable(temp.path() / "out" / ("m" + std::to_string(i) + ".msg"),
                   i % 2 ? kAttachmentSubject : kPlainSubject);
  }
}

// Two sources with the same name into one folder, on two workers at once: neither replaces the
// other. The later one on the command line is written as "a (2).msg", always, and the run says so.
TEST(CliParallel, SameOutputNameFromTwoFoldersKeepsBothUnderDistinctNames) {
  TempDir temp;
  fs::create_directories(temp.path() / "out");
  const std::string a = temp.write("x/a.eml", Fixture("plain.eml")).string();
  const std::string b = temp.write("y/a.eml", Fixture("attachment.eml")).string();
  const RunResult run = Convert(temp.path(), {"-j", "2", "-o", "out", a, b});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Tree(temp.path() / "out"), (std::vector<std::string>{"a (2).msg", "a.msg"}));
  ExpectReadable(temp.path() / "out/a.msg", kPlainSubject);
  ExpectReadable(temp.path() / "out/a (2).msg", kAttachmentSubject);
  EXPECT_NE(run.err.find(b + ": written as \"a (2).msg\""), std::string::npos) << run.err;
}

}  // namespace
