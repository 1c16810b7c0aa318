// A path's file attributes as the handlers compare them: the platform's attribute bits, with
// the POSIX file system mapped onto them.
#pragma once

#include <QByteArray>
#include <QString>

namespace vantix::platform {

// The attribute bits. On Linux: directory for a folder (links followed), archive for a regular
// file, read-only when the owner has no write permission, hidden for a name that starts with a
// point, reparse point for a symbolic link; volume and compressed are never set. A folder of the
// kernel's own file systems (/proc, /sys, ...) is exactly a hidden system folder (22), or a
// hidden system link (1046) when the path is a link to it.
enum FileAttribute : int {
  kReadOnly = 1,
  kHidden = 2,
  kSystem = 4,
  kVolume = 8,
  kDirectory = 16,
  kArchive = 32,
  kReparsePoint = 1024,
  kCompressed = 2048,
};

// The attribute value of a file or folder; a trailing separator is allowed. Throws
// FileSystemError: 53 when nothing exists there, 76 when a part of the path is not a folder or
// the path is too long, 70 when permission is denied.
int FileAttributes(const QString& path);

// FileAttributes of the entry `name` of the open folder `folder` (a descriptor), whose whole
// path is `path`: the system looks up the one name, not every name of the path.
int FileAttributesIn(int folder, const QByteArray& name, const QString& path);

// True for the file system's root folder ("/", with any number of separators).
bool IsRootFolder(const QString& path);

}  // namespace vantix::platform
