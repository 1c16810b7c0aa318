#include "platform/file_system.h"

#include <QFileInfo>

#include "platform/native_path.h"

#include <algorithm>

#if defined(Q_OS_UNIX)
#include <dirent.h>
#include <sys/stat.h>
#include <cerrno>
#else
#include <QDir>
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

std::optional<std::vector<FolderEntry>> ListFolder(const QString& path, bool* permissionDenied) {
  if (permissionDenied) *permissionDenied = false;
  std::vector<FolderEntry> entries;
#if defined(Q_OS_UNIX)
  // By the folder's bytes, each name decoded without loss, so a name that is not UTF-8 still
  // names its own file.
  DIR* dir = ::opendir(EncodePath(path.isEmpty() ? QStringLiteral(".") : path).constData());
  if (!dir) {
    if (permissionDenied) *permissionDenied = errno == EACCES || errno == EPERM;
    return std::nullopt;
  }
  const int dirFd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (name == "." || name == "..") continue;
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat target {};  // links are followed
      isFolder = ::fstatat(dirFd, entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    }
    entries.push_back({DecodePath(name), isFolder});
  }
  ::closedir(dir);
#else
  const QDir dir(path);
  if (!dir.exists()) return std::nullopt;
  if (!dir.isReadable()) {
    if (permissionDenied) *permissionDenied = true;
    return std::nullopt;
  }
  for (const QFileInfo& info :
       dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
    entries.push_back({info.fileName(), info.isDir()});
#endif
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace vantix::platform
