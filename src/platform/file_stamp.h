// What a conversion run needs to know of a file beyond its bytes: whether it is still the file
// it was (identity, size, modification time), the permissions a new file made from it gets,
// whether a folder's names ignore letter case, and making folders with given permissions.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantix::platform {

// A file as it was seen: it is the same file, unchanged, while all of these are equal.
struct FileStamp {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  unsigned mode = 0;     // the permission bits
  bool regular = false;  // a regular file (not a folder, FIFO, socket or device)
  bool operator==(const FileStamp& o) const {
    return device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs;
  }
  // The same file, whatever became of its contents.
  bool SameFileAs(const FileStamp& o) const { return device == o.device && inode == o.inode; }
};

// The stamp of the file at `path` (links followed), or nothing when there is none.
std::optional<FileStamp> StampOf(const QString& path);
// The stamp of the entry `name` (native bytes, links followed) of the folder open as `folderFd`.
std::optional<FileStamp> StampIn(int folderFd, const QByteArray& name);

// A regular file kept open for reading pieces of it, each read checked against the stamp taken
// when it was opened: a file replaced or changed since is refused, never read at old offsets.
class StampedFile {
 public:
  StampedFile() = default;
  ~StampedFile();
  StampedFile(const StampedFile&) = delete;
  StampedFile& operator=(const StampedFile&) = delete;

  // Opens `path`; false with the reason in `why` when it cannot be opened or is no regular file.
  bool Open(const QString& path, std::string* why);
  // Opens the entry `name` (native bytes) of the folder open as `folderFd`, which `path` names
  // as a whole (the path Unchanged checks): no path is looked up again for the open itself.
  bool OpenIn(int folderFd, const QByteArray& name, const QString& path, std::string* why);
  bool IsOpen() const { return fd_ >= 0; }
  const FileStamp& Stamp() const { return stamp_; }
  const QString& Path() const { return path_; }
  // Copies up to out.size() bytes from `offset`; returns how many. Throws std::runtime_error.
  std::size_t Read(std::uint64_t offset, std::span<char> out) const;
  // True when the path still names the file opened, unchanged.
  bool Unchanged() const;

 private:
  bool Adopt(int fd, const QString& path, std::string* why);
  int fd_ = -1;
  QString path_;
  FileStamp stamp_;
};

// The process's file-creation mask.
unsigned CreationMask();

// The permissions for a new file made from a source with permission bits `sourceMode`: the
// source's read and write bits, less the creation mask.
unsigned NewFileMode(unsigned sourceMode);
// The same for a new folder: a read bit brings its search bit.
unsigned NewFolderMode(unsigned sourceMode);

// Makes `folder` and the folders above it that are missing. `folder` itself, when made, gets
// `mode` (the creation mask not applied again); unset, and for the folders above, the mode of
// a folder the user makes. Throws std::runtime_error with the reason.
void MakeFolders(const QString& folder, std::optional<unsigned> mode = std::nullopt);

// True when the names in `folder` (or, where it does not exist yet, in the nearest folder above
// it that does) are compared without regard to letter case: the folder is asked (a file made
// there under one spelling is looked up under another), its file system's type judged only where
// nothing can be made in it.
bool FolderIgnoresCase(const QString& folder);

// `folder` itself, or where it does not exist, the nearest folder above it that does.
QString NearestExistingFolder(const QString& folder);

// Throws std::runtime_error when `folder` (links followed, as far as it exists) lies outside
// `root`: a link inside the output folder never takes an output out of it.
void RefuseOutside(const QString& root, const QString& folder);

}  // namespace vantix::platform
