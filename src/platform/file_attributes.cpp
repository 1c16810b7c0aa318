#include "platform/file_attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#endif
#include <QFile>
#include <cerrno>
#include <cstring>

#include "platform/file_system.h"

namespace vantix::platform {

namespace {

#ifdef Q_OS_WIN
constexpr QChar kSep = QLatin1Char('\\');
#else
constexpr QChar kSep = QLatin1Char('/');
#endif

// The path without trailing separators, so that a link is examined itself, not its target.
QString withoutTrailingSeparators(const QString& path) {
  qsizetype end = path.size();
  while (end > 0 && path[end - 1] == kSep) --end;
  return path.left(end);
}

[[noreturn]] void throwFor(int error) {
  switch (error) {
    case ENOENT:
      throw FileSystemError("File not found", 53);
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      throw FileSystemError("Path not found", 76);
    case EACCES:
    case EPERM:
      throw FileSystemError("Permission denied", 70);
    default:
      throw FileSystemError(std::strerror(error), 0);
  }
}

// True when the folder belongs to one of the kernel's own file systems (processes, devices,
// control groups, ...): they hold no user files, and their links lead back into the whole tree.
// `device` is the folder's st_dev.
// `statFileSystem` fills in what the system says of the folder's file system, false when it cannot.
template <typename StatFileSystem>
bool onKernelFileSystem(const StatFileSystem& statFileSystem, dev_t device) {
#ifdef __linux__
  // Those file systems have no disk behind them, so their device numbers are the kernel's
  // anonymous ones (major 0). A folder on a disk is answered without asking for its file system,
  // which spares a walk one call for every folder.
  if (major(device) != 0) return false;
  struct statfs info {};
  if (!statFileSystem(info)) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case NSFS_MAGIC:
      return true;
    default:
      return false;
  }
#else
  Q_UNUSED(statFileSystem);
  Q_UNUSED(device);
  return false;
#endif
}

}  // namespace

namespace {

// The attribute value from what the system says of the entry itself (`own`, a link not
// followed) and, for a link, of its target (`follow`, false when there is none); `statFileSystem`
// as for onKernelFileSystem, `name` the entry's own name.
template <typename Follow, typename StatFileSystem>
int AttributesFrom(const struct stat& own, const Follow& follow,
                   const StatFileSystem& statFileSystem, const QString& name) {
  int attributes = 0;
  struct stat target = own;
  if (S_ISLNK(own.st_mode)) {
    attributes |= kReparsePoint;
    // A dangling link keeps the link's own (neither folder nor file) mode.
    struct stat followed {};
    if (follow(followed)) target = followed;
  }
  if (S_ISDIR(target.st_mode)) attributes |= kDirectory;
  if (S_ISREG(target.st_mode)) attributes |= kArchive;
  if ((target.st_mode & S_IWUSR) == 0 && !S_ISLNK(target.st_mode)) attributes |= kReadOnly;

  // A folder of the kernel's file systems is a hidden system folder (a hidden system link when
  // reached through a link); its permission bits say nothing about it.
  if (S_ISDIR(target.st_mode) && onKernelFileSystem(statFileSystem, target.st_dev))
    return (attributes & kReparsePoint) | kDirectory | kSystem | kHidden;

  if (name.startsWith(QLatin1Char('.')) && name != QLatin1String(".") &&
      name != QLatin1String(".."))
    attributes |= kHidden;
  return attributes;
}

}  // namespace

int FileAttributes(const QString& path) {
  if (path.isEmpty()) throw FileSystemError("File not found", 53);
  const QString trimmed = withoutTrailingSeparators(path);
  // The root keeps one separator; everything else is examined without a trailing one.
  const QByteArray native = QFile::encodeName(trimmed.isEmpty() ? QString(kSep) : trimmed);

  struct stat own {};
  if (::lstat(native.constData(), &own) != 0) throwFor(errno);
  const auto follow = [&](struct stat& followed) {
    return ::stat(native.constData(), &followed) == 0;
  };
  const auto statFileSystem = [&](struct statfs& info) {
    return ::statfs(native.constData(), &info) == 0;
  };
  return AttributesFrom(own, follow, statFileSystem, trimmed.mid(trimmed.lastIndexOf(kSep) + 1));
}

int FileAttributesIn(int folder, const QByteArray& name, const QString& path) {
  if (name.isEmpty()) return FileAttributes(path);
  struct stat own {};
  if (::fstatat(folder, name.constData(), &own, AT_SYMLINK_NOFOLLOW) != 0) throwFor(errno);
  const auto follow = [&](struct stat& followed) {
    return ::fstatat(folder, name.constData(), &followed, 0) == 0;
  };
  const auto statFileSystem = [&](struct statfs& info) {
    const int opened = ::openat(folder, name.constData(), O_PATH | O_CLOEXEC);
    if (opened < 0) return false;
    const bool known = ::fstatfs(opened, &info) == 0;
    ::close(opened);
    return known;
  };
  Q_UNUSED(path);
  return AttributesFrom(own, follow, statFileSystem, QFile::decodeName(name));
}

bool IsRootFolder(const QString& path) {
  return !path.isEmpty() && withoutTrailingSeparators(path).isEmpty();
}

}  // namespace vantix::platform
