// Reading a folder's entries one at a time, in the order the directory gives them, each name as
// its bytes so that no name is lost, with the type the listing already knows.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

#include "platform/file_stamp.h"
#include "platform/folder_identity.h"

namespace vantix::platform {

// What the listing says an entry is, before any link is followed.
enum class EntryType { Folder, RegularFile, Link, Other, Unknown };

// Why a folder could not be listed: no right to, nothing (or no folder) there, a path too long or
// going round in links, anything else.
enum class ListingFailure { None, AccessDenied, NotFound, Unreachable, Other };

// What an entry names once links are followed.
struct EntryTarget {
  bool isFolder = false;
  bool isRegularFile = false;
  FolderIdentity id;  // for a folder
};

class FolderReader {
 public:
  // Opens the folder at the native path; Failure() says why when it could not.
  explicit FolderReader(const QByteArray& nativePath);
  // Opens the folder at `relative` (one name, or several joined by the separator; links
  // followed) below the open folder `base`: the system walks `relative` only, not the whole
  // path, which keeps a walk down a deep tree from walking every path from the top again.
  FolderReader(const FolderReader& base, const QByteArray& relative);
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  bool IsOpen() const;
  ListingFailure Failure() const { return failure_; }
  // The system's description of the failure.
  QString FailureText() const { return failureText_; }

  // The next entry ("." and ".." included); false at the end.
  bool Next(QByteArray& name, EntryType& type);
  // The entry's target, links followed; none when it cannot be examined.
  std::optional<EntryTarget> Follow(const QByteArray& name) const;
  // The identity of the folder at `relative` below this one (as for the constructor above),
  // links followed; none when it is no folder or cannot be examined.
  std::optional<FolderIdentity> IdentityAt(const QByteArray& relative) const;
  // The attribute value of the entry (FileAttributes), whose whole path is `path`; throws
  // FileSystemError as FileAttributes does.
  int AttributesAt(const QByteArray& name, const QString& path) const;
  // The stamp of the entry's target, links followed; none when it cannot be examined.
  std::optional<FileStamp> StampAt(const QByteArray& name) const;
  // Opens the entry as a regular file for reading (a FIFO or device is never waited on);
  // `path` is the entry's whole path, what `file` says it reads. False with the reason in `why`
  // when it cannot be opened or is no regular file. Safe to call from several threads at once.
  bool OpenFile(const QByteArray& name, const QString& path, StampedFile& file,
                std::string* why) const;

 private:
  struct Handle;
  void SetFailure(int error);
  std::unique_ptr<Handle> handle_;
  ListingFailure failure_ = ListingFailure::None;
  QString failureText_;
};

// True when the native path names an existing regular file, links followed. Nothing is opened,
// so a FIFO or a device is never waited on.
bool IsRegularFile(const QByteArray& nativePath);

// The longest path the system takes, in bytes, its terminating NUL included.
int PathLimitBytes();

}  // namespace vantix::platform
