/*
 * Identifies a folder by what it is rather than by the path that reaches it. On Unix this is the
 * device and file number, with links followed. Elsewhere it is the canonical path, lowercased, so
 * two spellings that differ only in case count as one folder.
 */
#include "platform/folder_identity.h"

#include <QFileInfo>

#include "platform/native_path.h"

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

namespace vantix::platform {

std::optional<FolderIdentity> IdentityOfFolder(const QString& path) {
#if defined(Q_OS_UNIX)
  struct stat info {};
  if (::stat(EncodePath(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
    return std::nullopt;
  FolderIdentity id;
  id.device = static_cast<unsigned long long>(info.st_dev);
  id.inode = static_cast<unsigned long long>(info.st_ino);
  return id;
#else
  const QFileInfo info(path);
  if (!info.isDir()) return std::nullopt;
  const QString resolved = info.canonicalFilePath();
  if (resolved.isEmpty()) return std::nullopt;
  FolderIdentity id;
  id.resolved = resolved.toLower().toStdString();
  return id;
#endif
}

}  // namespace vantix::platform
