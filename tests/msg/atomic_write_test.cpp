// Writing is all or nothing: failures leave neither a partial target nor a temporary file,
// and an existing target survives a failed write.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "msg/msg_writer.h"
#include "msg/sample_messages.h"
#include "support/msg_readers.h"
#include "support/test_support.h"

namespace vantix::msg {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mail::Message BigMessage(std::size_t bytes) {
  mail::Message m = test::TypicalMessage();
  m.attachments.push_back(
      test::FileAttachment("big.bin", "application/octet-stream", std::string(bytes, 'z')));
  return m;
}

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const WriteError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(AtomicWrite, FailuresNameTheReasonAndLeaveNothing) {
  test::TempDir dir;
  const fs::path file = dir.write("plain-file", "not a folder");
  struct Row {
    const char* name;
    fs::path target;
    std::string reason;
  };
  const Row rows[] = {
      {"folder missing", dir.path() / "missing" / "a.msg", "the folder does not exist"},
      {"parent is a file", file / "a.msg", "a part of the path is not a folder"},
      {"no file name", dir.path() / "", "the path names no file"},
  };
  fs::create_directory(dir.path() / "sub.msg");
  // The save looks at the target itself, or goes by the caller's look: nothing there (the
  // folder may have gone since), or something that is no regular file.
  for (const std::optional<SeenTarget>& seen :
       {std::optional<SeenTarget>(), std::optional<SeenTarget>(SeenTarget{})}) {
    SCOPED_TRACE(seen ? "seen by the caller" : "looked at by the save");
    WriteOptions opt;
    opt.targetSeen = seen;
    for (const auto& row : rows) {
      const std::string what =
          ErrorOf([&] { WriteMsgFile(test::TypicalMessage(), row.target, opt); });
      EXPECT_NE(what.find(row.reason), std::string::npos) << row.name << ": " << what;
      EXPECT_NE(what.find(row.target.string()), std::string::npos) << row.name << ": " << what;
    }
    const std::string dirTarget =
        ErrorOf([&] { WriteMsgFile(test::TypicalMessage(), dir.path() / "sub.msg", opt); });
    EXPECT_NE(dirTarget.find("a folder of that name exists"), std::string::npos) << dirTarget;
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"plain-file", "sub.msg"}));
  }
}

TEST(AtomicWrite, FullDiskKeepsTheOldTargetAndRemovesTheTemporaryFile) {
  test::TempDir dir;
  const fs::path target = dir.write("out.msg", "previous contents");
  for (std::uint64_t limit : {0ull, 600ull, 5000ull, 300000ull}) {
    WriteOptions opt;
    opt.sizeLimit = limit;
    const std::string what = ErrorOf([&] { WriteMsgFile(BigMessage(1 << 20), target, opt); });
    EXPECT_NE(what.find("the disk is full"), std::string::npos) << limit << ": " << what;
    EXPECT_EQ(test::readFile(target), "previous contents") << limit;
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.msg"}) << limit;
  }
}

TEST(AtomicWrite, SuccessReplacesTheTargetAndLeavesOnlyIt) {
  test::TempDir dir;
  const fs::path target = dir.write("out.msg", "previous contents");
  fs::permissions(target, fs::perms::owner_read, fs::perm_options::replace);  // read-only file
  WriteMsgFile(test::TypicalMessage(), target);
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.msg"});
  EXPECT_NE(test::readFile(target), "previous contents");
  EXPECT_EQ(test::OleDump(target).value("root_clsid").toString(),
            "00020D0B-0000-0000-C000-000000000046");
  // The replaced file's permissions stay: read-only remains read-only.
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read);
  // A new file is created like any user file: writable by its owner.
  const fs::path fresh = dir.path() / "fresh.msg";
  WriteMsgFile(test::TypicalMessage(), fresh);
  EXPECT_TRUE((fs::status(fresh).permissions() & fs::perms::owner_write) != fs::perms::none);
}

// Only a save that replaces a file flushes it before the rename (a new file waits for the run's
// one flush); a failed flush leaves the older file whole and no temporary file.
TEST(AtomicWrite, OnlyAReplacingSaveFlushesAndAFailedFlushKeepsTheOlderFile) {
  test::TempDir dir;
  std::vector<int> flushed;  // descriptors handed to the flush
  int result = 0;
  WriteOptions opt;
  opt.flushBeforeReplace = [&](int fd) {
    flushed.push_back(fd);
    return result;
  };
  const fs::path target = dir.path() / "out.msg";
  WriteMsgFile(test::TypicalMessage(), target, opt);
  EXPECT_TRUE(flushed.empty()) << "a new file is flushed by the run, not by its save";

  WriteMsgFile(test::TypicalMessage(), target, opt);
  ASSERT_EQ(flushed.size(), 1u) << "a replacing save flushes before its rename";
  EXPECT_GE(flushed[0], 0);

  const std::string older = test::readFile(target);
  result = EIO;
  const std::string what = ErrorOf([&] { WriteMsgFile(BigMessage(4096), target, opt); });
  EXPECT_NE(what.find("input/output error"), std::string::npos) << what;
  EXPECT_EQ(flushed.size(), 2u);
  EXPECT_EQ(test::readFile(target), older);
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.msg"});
  EXPECT_EQ(test::OleDump(target).value("root_clsid").toString(),
            "00020D0B-0000-0000-C000-000000000046");
}

// A file that another program puts at a new file's name after the save looked (here: the save is
// told nothing was there) is replaced like any older file: only once the new bytes are flushed,
// keeping its permissions; when the flush fails it stays as it was.
TEST(AtomicWrite, AFileThatAppearsAfterTheLookIsReplacedOnlyOnceTheNewOneIsFlushed) {
  test::TempDir dir;
  const fs::path target = dir.write("out.msg", "appeared meanwhile");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                  fs::perm_options::replace);
  int flushes = 0;
  int result = EIO;
  WriteOptions opt;
  opt.targetSeen = SeenTarget{};  // nothing there when looked at
  opt.flushBeforeReplace = [&](int fd) {
    EXPECT_GE(fd, 0);
    ++flushes;
    return result;
  };
  const std::string what = ErrorOf([&] { WriteMsgFile(test::TypicalMessage(), target, opt); });
  EXPECT_NE(what.find("input/output error"), std::string::npos) << what;
  EXPECT_EQ(flushes, 1);
  EXPECT_TRUE(test::readFile(target) == "appeared meanwhile") << "the file was replaced unflushed";
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.msg"});

  result = 0;
  WriteMsgFile(test::TypicalMessage(), target, opt);
  EXPECT_EQ(flushes, 2);
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.msg"});
  EXPECT_EQ(test::OleDump(target).value("root_clsid").toString(),
            "00020D0B-0000-0000-C000-000000000046");
  EXPECT_EQ(fs::status(target).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A file that has the name by the time the new one takes it is replaced only where the caller's
// rule allows: an output the run made a moment ago under a name the file system takes for this
// one (letter case it ignores) stays, and the save fails with the rule's reason.
TEST(AtomicWrite, AFileThatAppearsAfterTheLookIsReplacedOnlyWhereTheRuleAllows) {
  test::TempDir dir;
  const fs::path target = dir.write("out.msg", "an output of this run");
  WriteOptions opt;
  opt.targetSeen = SeenTarget{};  // nothing there when looked at
  opt.mayReplace = [](const fs::path&, const mail::FoundFile& found) -> std::optional<std::string> {
    EXPECT_TRUE(found.regular);
    return std::string("another output of this run has that name");
  };
  const std::string what = ErrorOf([&] { WriteMsgFile(test::TypicalMessage(), target, opt); });
  EXPECT_NE(what.find("another output of this run has that name"), std::string::npos) << what;
  EXPECT_EQ(test::readFile(target), "an output of this run");
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.msg"});
}

// A replaced file is no more readable than a new one would be: its older, wider bits go.
TEST(AtomicWrite, AReplacedFileKeepsNoBitANewOneWouldNotGet) {
  test::TempDir dir;
  const fs::path target = dir.write("out.msg", "older");
  fs::permissions(target,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read,
                  fs::perm_options::replace);
  WriteOptions opt;
  opt.newFileMode = 0600;
  WriteMsgFile(test::TypicalMessage(), target, opt);
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AtomicWrite, RelativeTargetGoesToTheWorkingFolder) {
  test::TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  WriteMsgFile(test::TypicalMessage(), "relative.msg");
  fs::current_path(before);
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"relative.msg"});
}

// A 50 MB attachment is borrowed by the compound file and written straight to the file; both
// readers must get it back intact.
TEST(AtomicWrite, LargeAttachmentSurvives) {
  test::TempDir dir;
  std::string data(50u << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>((i * 2654435761u) >> 13);
  mail::Message m = test::TypicalMessage();
  m.attachments.push_back(test::FileAttachment("big.bin", "application/octet-stream", data));
  const fs::path target = dir.path() / "big.msg";
  WriteMsgFile(m, target);
  const auto eml = test::ParseEml(test::MsgConvert(target));
  ASSERT_EQ(eml.attachments.size(), 2u);
  EXPECT_EQ(eml.attachments[1].fileName, "big.bin");
  EXPECT_TRUE(eml.attachments[1].data == data);
}

}  // namespace
}  // namespace vantix::msg
