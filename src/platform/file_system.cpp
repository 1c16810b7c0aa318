#include "platform/file_system.h"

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

}  // namespace vantix::platform
