// The attribute values the scans compare, read from real files, folders and links.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QString>
#include <filesystem>

#include "platform/file_attributes.h"
#include "platform/file_system.h"
#include "platform/folder_reader.h"
#include "support/qt_files.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

using vantix::test::q;

void removeWrite(const fs::path& p) {
  fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

TEST(FileAttributes, MapsTheFileSystemOntoAttributeBits) {
  vantix::test::TempDir tmp;
  const fs::path r = tmp.path();
  tmp.write("file.eml", "x");
  tmp.write(".hidden.eml", "x");
  tmp.write(".readonly.eml", "x");
  removeWrite(r / ".readonly.eml");
  tmp.write("readonly.eml", "x");
  removeWrite(r / "readonly.eml");
  // Only the owner's permission counts.
  tmp.write("others-cannot.eml", "x");
  fs::permissions(r / "others-cannot.eml", fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  fs::create_directory(r / "folder");
  fs::create_directory(r / ".folder");
  fs::create_directory(r / "locked");
  removeWrite(r / "locked");
  fs::create_directory_symlink(r / "folder", r / "folder-link");
  fs::create_directory_symlink(r / "folder", r / ".folder-link");
  fs::create_symlink(r / "file.eml", r / "file-link");
  fs::create_symlink(r / "nowhere", r / "dangling");
  ASSERT_EQ(::mkfifo((r / "fifo").c_str(), 0644), 0);

  const std::pair<std::string, int> cases[] = {
      {"file.eml", 32},          {".hidden.eml", 34}, {".readonly.eml", 35}, {"readonly.eml", 33},
      {"others-cannot.eml", 32}, {"folder", 16},      {"folder/", 16},       {".folder", 18},
      {".folder/", 18},          {"locked", 17},      {"folder-link", 1040}, {"folder-link/", 1040},
      {".folder-link", 1042},    {"file-link", 1056}, {"dangling", 1024},    {"fifo", 0},
  };
  // By the whole path, and as an entry of its open folder (the walk's way).
  const vantix::platform::FolderReader folder(QFile::encodeName(q(r)));
  for (const auto& [name, value] : cases) {
    const QString path = q(r) + "/" + QString::fromStdString(name);
    EXPECT_EQ(vantix::platform::FileAttributes(path), value) << name;
    QByteArray entry = QByteArray::fromStdString(name);
    while (entry.endsWith('/')) entry.chop(1);
    EXPECT_EQ(folder.AttributesAt(entry, path), value) << name;
  }
  EXPECT_EQ(vantix::platform::FileAttributes("/"), 16);
}

TEST(FileAttributes, FailuresCarryTheirErrorNumber) {
  vantix::test::TempDir tmp;
  tmp.write("file.eml", "x");
  const std::pair<QString, int> cases[] = {
      {q(tmp.path() / "missing.eml"), 53},
      {q(tmp.path() / "missing/inner.eml"), 53},
      {q(tmp.path() / "file.eml/inner"), 76},  // a file used as a folder
      {QString(), 53},
  };
  for (const auto& [path, code] : cases) {
    try {
      vantix::platform::FileAttributes(path);
      ADD_FAILURE() << path.toStdString() << " gave attributes";
    } catch (const vantix::platform::FileSystemError& error) {
      EXPECT_EQ(error.code(), code) << path.toStdString();
    }
  }
}

// The kernel's own file systems are hidden system folders, so folder scans neither enter nor keep
// them; reached through a link they are hidden system links.
TEST(FileAttributes, KernelFileSystemsAreHiddenSystemFolders) {
  vantix::test::TempDir tmp;
  fs::create_directory_symlink("/proc", tmp.path() / "proc-link");
  const std::pair<QString, int> cases[] = {
      {"/proc", 22},
      {"/proc/", 22},
      {"/proc/self/task", 22},
      {"/sys", 22},
      {"/proc/self", 1046},  // a link to this process's folder
      {q(tmp.path() / "proc-link"), 1046},
      {"/proc/self/status", 33},  // files keep their ordinary attributes
  };
  for (const auto& [path, value] : cases) {
    if (!fs::exists(path.toStdString())) continue;
    EXPECT_EQ(vantix::platform::FileAttributes(path), value) << path.toStdString();
    // The same as an entry of its open folder.
    QString trimmed = path;
    while (trimmed.endsWith('/')) trimmed.chop(1);
    const qsizetype cut = trimmed.lastIndexOf('/');
    const vantix::platform::FolderReader folder(
        QFile::encodeName(cut == 0 ? QStringLiteral("/") : trimmed.left(cut)));
    EXPECT_EQ(folder.AttributesAt(QFile::encodeName(trimmed.mid(cut + 1)), path), value)
        << path.toStdString();
  }
}

TEST(IsRootFolder, OnlyTheRoot) {
  const std::pair<QString, bool> cases[] = {
      {"/", true}, {"//", true}, {"/tmp", false}, {"/tmp/", false}, {"", false}, {"tmp/", false},
  };
  for (const auto& [path, root] : cases)
    EXPECT_EQ(vantix::platform::IsRootFolder(path), root) << path.toStdString();
}

}  // namespace
