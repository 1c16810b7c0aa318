// The run's one flush: one call per file system that received files, whatever the number of
// folders or files, and a failure that names its folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <QStringList>
#include <filesystem>
#include <optional>

#include "platform/durability.h"
#include "support/qt_files.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

using vantix::test::q;

// A folder on another file system than the temporary folder, or nothing when there is none.
std::optional<fs::path> OtherFileSystem(const fs::path& than) {
  struct stat a {
  }, b{};
  if (::stat(than.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
    return std::nullopt;
  return fs::path("/dev/shm");
}

TEST(Durability, OneFlushPerFileSystem) {
  vantix::test::TempDir tmp;
  fs::create_directories(tmp.path() / "a" / "deep");
  fs::create_directories(tmp.path() / "b");
  QStringList folders{q(tmp.path() / "a"), q(tmp.path() / "a" / "deep"), q(tmp.path() / "b"),
                      q(tmp.path() / "a")};
  const std::optional<fs::path> other = OtherFileSystem(tmp.path());
  std::optional<fs::path> otherFolder;
  if (other) {
    otherFolder = *other / ("vantix-durability-" + std::to_string(::getpid()));
    fs::create_directories(*otherFolder);
    folders << q(*otherFolder) << q(*otherFolder);
  }
  QStringList flushed;
  const auto failure = vantix::platform::FlushFileSystems(folders, [&](const QString& folder) {
    flushed << folder;
    return QString();
  });
  EXPECT_FALSE(failure);
  ASSERT_EQ(flushed.size(), other ? 2 : 1) << flushed.join(", ").toStdString();
  EXPECT_TRUE(flushed.contains(q(tmp.path() / "a")));
  if (other) {
    EXPECT_TRUE(flushed.contains(q(*otherFolder)));
    fs::remove_all(*otherFolder);
  } else {
    GTEST_LOG_(INFO) << "no second file system here: only the one-file-system half ran";
  }
}

TEST(Durability, EveryFileSystemIsTriedAndTheFailureNamesItsFolder) {
  vantix::test::TempDir tmp;
  const QString gone = q(tmp.path() / "gone");
  QStringList flushed;
  const auto failure =
      vantix::platform::FlushFileSystems({gone, q(tmp.path())}, [&](const QString& folder) {
        flushed << folder;
        return folder == gone ? QStringLiteral("input/output error") : QString();
      });
  // The missing folder cannot be told to share a file system with the other, so it gets a
  // flush of its own, which fails here; the other is still flushed.
  EXPECT_EQ(flushed.size(), 2);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->folder, gone);
  EXPECT_EQ(failure->reason, "input/output error");
  EXPECT_FALSE(vantix::platform::FlushFileSystems({}, [](const QString&) { return QString("x"); }));
}

// The real flush: a folder removed during the run holds nothing of the run's any more, and one
// that cannot be opened is flushed with the rest; neither is a failure.
TEST(Durability, RealFlushOfPresentAndMissingFolders) {
  vantix::test::TempDir tmp;
  EXPECT_EQ(vantix::platform::FlushFileSystemOf(q(tmp.path())), QString());
  EXPECT_EQ(vantix::platform::FlushFileSystemOf(q(tmp.path() / "gone")), QString());
  EXPECT_EQ(vantix::platform::FlushFileSystemOf(QString()), QString());
}

}  // namespace
