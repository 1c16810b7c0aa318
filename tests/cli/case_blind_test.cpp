// Outputs onto a file system that ignores letter case without its type saying so: a real exFAT
// mount through FUSE. Two sources whose outputs differ only in letter case must both be kept
// there, named and walked, as on any case-blind disk. Each .msg is opened by olefile.
#include <gtest/gtest.h>

#include <QJsonObject>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/exfat_mount.h"
#include "support/msg_readers.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vantix::test::RunConvert;
using vantix::test::TempDir;

std::string Message(const std::string& subject) {
  return "From: Ann <ann@example.org>\nTo: Bob <bob@example.net>\nSubject: " + subject +
         "\nDate: Tue, 02 Mar 2021 10:15:00 +0100\n\nbody\n";
}

// The subjects olefile reads from every .msg below `root`.
std::multiset<std::string> SubjectsBelow(const fs::path& root) {
  std::multiset<std::string> subjects;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".msg") continue;
    const QJsonObject dump = vantix::test::OleDump(entry.path());
    subjects.insert(vantix::test::OleProp(dump.value("message").toObject(), "0037001F")
                        .toString()
                        .toStdString());
  }
  return subjects;
}

TEST(CaseBlindOutput, SourcesWhoseOutputsDifferInLetterCaseAreBothKept) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path, subject
    std::vector<std::string> sources;
  };
  const Case cases[] = {
      {"named files", {{"src/m.eml", "lower"}, {"src/M.eml", "upper"}}, {"src/m.eml", "src/M.eml"}},
      {"walked folders", {{"src/Inbox/a.eml", "inbox"}, {"src/INBOX/a.eml", "INBOX"}}, {"src"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    vantix::test::ExfatMount exfat(tmp.path() / "disk");
    if (!exfat.mounted())
      GTEST_SKIP() << "no exFAT mount here (needs root, a loop device, exfat-fuse)";
    // The mount really ignores letter case.
    { std::ofstream(exfat.folder() / "probe").close(); }
    ASSERT_TRUE(fs::exists(exfat.folder() / "PROBE"));
    fs::remove(exfat.folder() / "probe");

    for (const auto& [path, subject] : c.files) tmp.write(path, Message(subject));
    const fs::path out = exfat.folder() / "out";
    std::vector<std::string> args = {"-o", out.string()};
    args.insert(args.end(), c.sources.begin(), c.sources.end());
    const auto run = RunConvert(tmp.path(), args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("written as \""), std::string::npos) << run.err;
    std::multiset<std::string> expected;
    for (const auto& file : c.files) expected.insert(file.second);
    EXPECT_EQ(SubjectsBelow(out), expected) << run.err;
  }
}

}  // namespace
