// Whether a folder's names fold letter case is asked of the folder itself, not judged from a list
// of file-system types: the answer for a real folder, and that the question leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QString>
#include <filesystem>

#include "platform/file_stamp.h"
#include "support/scratch_mount.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::size_t EntriesIn(const fs::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
  return n;
}

TEST(CaseProbe, ACaseSensitiveFolderSaysSoAndKeepsNothingOfTheQuestion) {
  vantix::test::TempDir temp;
  fs::create_directories(temp.path() / "out");
  const QString out = QString::fromStdString((temp.path() / "out").string());
  EXPECT_FALSE(vantix::platform::FolderIgnoresCase(out));
  // A folder still to be made is asked through the nearest one that exists.
  EXPECT_FALSE(vantix::platform::FolderIgnoresCase(out + QStringLiteral("/not/yet")));
  EXPECT_EQ(EntriesIn(temp.path() / "out"), 0u);
  EXPECT_EQ(vantix::platform::NearestExistingFolder(out + QStringLiteral("/not/yet")), out);
}

TEST(CaseProbe, AFolderNothingCanBeMadeInIsJudgedByItsFileSystem) {
  vantix::test::TempDir temp;
  const vantix::test::ScratchMount mount(temp.path() / "ro", "size=64k", MS_RDONLY);
  if (!mount.mounted()) GTEST_SKIP() << "mounting a read-only file system needs root";
  EXPECT_FALSE(
      vantix::platform::FolderIgnoresCase(QString::fromStdString((temp.path() / "ro").string())));
}

}  // namespace
