#include "platform/file_system.h"

#include <QFile>
#include <QFileInfo>

#include "platform/native_path.h"

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

namespace vantix::platform {

bool FolderExists(const QString& path) {
  if (path.isEmpty()) return false;
#if defined(Q_OS_UNIX)
  // By its bytes, so a folder whose name is not UTF-8 is found as given.
  struct stat info {};
  return ::stat(EncodePath(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
#else
  return QFileInfo(path).isDir();
#endif
}

bool DeleteFile(const QString& path) {
  if (path.isEmpty()) return false;
  const QFileInfo info(path);
  if (info.isDir() && !info.isSymLink()) return false;
  // A read-only file is not deleted here, as on Windows; the forced delete handles it.
  if (info.exists() && !info.isSymLink() && !info.isWritable()) return false;
  return QFile::remove(path);
}

void FileSystemObject::DeleteFile(const QString& path, bool force) {
  const QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) throw FileSystemError("File not found", 53);
  if (info.isDir() && !info.isSymLink()) throw FileSystemError("File not found", 53);
  if (!info.isSymLink() && !info.isWritable()) {
    if (!force) throw FileSystemError("Permission denied", 70);
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
  }
  if (!QFile::remove(path)) throw FileSystemError("Permission denied", 70);
}

}  // namespace vantix::platform
