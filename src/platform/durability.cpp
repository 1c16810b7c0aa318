#include "platform/durability.h"

#include <QSet>
#include <map>
#include <variant>

#include "platform/native_path.h"

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vantix::platform {

namespace {

#if defined(Q_OS_UNIX)
QString ErrorText(int err) {
  return qt_error_string(err);
}
#endif

}  // namespace

QString FlushFileSystemOf(const QString& folder) {
#if defined(Q_OS_UNIX)
  const QByteArray path = EncodePath(folder.isEmpty() ? QStringLiteral(".") : folder);
  const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // The folder was removed or renamed during the run, or may be written but not read: what
    // was written there is flushed with everything else instead.
    ::sync();
    return QString();
  }
#if defined(Q_OS_LINUX)
  // The whole file system in one call: the data of every file written there and the renames that
  // gave them their names.
  const int err = ::syncfs(fd) == 0 ? 0 : errno;
#else
  // Without a per-file-system flush: the folder's own entries now, everything else by sync().
  ::sync();
  const int err = ::fsync(fd) == 0 ? 0 : errno;
#endif
  ::close(fd);
  return err ? ErrorText(err) : QString();
#else
  // Windows flushes a whole volume only through a handle on the volume itself, which needs
  // administrator rights; a file's own flush would bring back the cost of one flush per file.
  // The system cache writes the files out on its own, so nothing is forced here.
  (void)folder;
  return QString();
#endif
}

namespace {

// A file system is known by its device number; where that cannot be read, by the folder alone,
// so its flush is still tried and its failure reported.
using FileSystemKey = std::variant<unsigned long long, QString>;

FileSystemKey FileSystemOf(const QString& folder) {
#if defined(Q_OS_UNIX)
  struct stat info {};
  if (::stat(EncodePath(folder).constData(), &info) == 0)
    return static_cast<unsigned long long>(info.st_dev);
#endif
  return folder;
}

// The folders given (an empty name is the working folder), each once, by their file system.
std::map<FileSystemKey, QStringList> ByFileSystem(const QStringList& folders) {
  std::map<FileSystemKey, QStringList> groups;
  QSet<QString> seen;
  for (const QString& given : folders) {
    if (seen.contains(given)) continue;
    seen.insert(given);
    const QString folder = given.isEmpty() ? QStringLiteral(".") : given;
    groups[FileSystemOf(folder)] << given;
  }
  return groups;
}

}  // namespace

std::optional<FlushFailure> FlushFileSystems(const QStringList& folders,
                                             const FileSystemFlush& flush) {
  std::optional<FlushFailure> first;
  for (const auto& [key, given] : ByFileSystem(folders)) {
    const QString folder = given.front().isEmpty() ? QStringLiteral(".") : given.front();
    const QString reason = flush(folder);
    if (!reason.isEmpty() && !first) first = FlushFailure{folder, reason};
  }
  return first;
}

QHash<QString, QString> FlushFileSystemsEach(const QStringList& folders,
                                             const FileSystemFlush& flush) {
  QHash<QString, QString> failed;
  for (const auto& [key, given] : ByFileSystem(folders)) {
    const QString reason = flush(given.front().isEmpty() ? QStringLiteral(".") : given.front());
    if (reason.isEmpty()) continue;
    for (const QString& folder : given) failed.insert(folder, reason);
  }
  return failed;
}

}  // namespace vantix::platform
