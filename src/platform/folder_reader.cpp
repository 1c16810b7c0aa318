/*
 * Lists a folder's entries and answers questions about them relative to the open folder. On Unix
 * the folder is a DIR stream whose descriptor anchors every later lookup: child readers, stats,
 * attributes and file opens go through openat or fstatat on it, so the system resolves only the
 * entry's name. Elsewhere a QDirIterator lists the names, and each question rebuilds the whole
 * path through QDir and QFileInfo. On Unix, a reader that failed to open keeps its failure kind
 * and text. Every later call then answers none or false, or falls back to the given whole path.
 */
#include "platform/folder_reader.h"

#include "platform/file_attributes.h"

#include <QtGlobal>

#if defined(Q_OS_UNIX)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#else
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#endif

namespace vantix::platform {

#if defined(Q_OS_UNIX)

// Owns the DIR stream; closedir also closes the descriptor beneath it, including one handed over
// through fdopendir.
struct FolderReader::Handle {
  DIR* dir = nullptr;
  ~Handle() {
    if (dir) ::closedir(dir);
  }
};

FolderReader::FolderReader(const QByteArray& nativePath) : handle_(std::make_unique<Handle>()) {
  handle_->dir = ::opendir(nativePath.constData());
  if (!handle_->dir) SetFailure(errno);
}

FolderReader::FolderReader(const FolderReader& base, const QByteArray& relative)
    : handle_(std::make_unique<Handle>()) {
  // A base that never opened leaves nothing to walk from, so the child reports NotFound without
  // trying.
  if (!base.handle_->dir) {
    SetFailure(ENOENT);
    return;
  }
  // O_DIRECTORY makes anything but a folder fail with ENOTDIR, which SetFailure maps to NotFound.
  const int fd = ::openat(::dirfd(base.handle_->dir), relative.constData(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) {
    SetFailure(errno);
    return;
  }
  handle_->dir = ::fdopendir(fd);
  if (handle_->dir) return;
  // fdopendir failed, so the descriptor is still ours to close; errno is saved first because close
  // may overwrite it.
  const int error = errno;
  ::close(fd);
  SetFailure(error);
}

std::optional<FolderIdentity> FolderReader::IdentityAt(const QByteArray& relative) const {
  // Follow stats with links followed, so a link to a folder yields that folder's identity, and
  // anything else yields none.
  const std::optional<EntryTarget> target = Follow(relative);
  if (!target || !target->isFolder) return std::nullopt;
  return target->id;
}

// Sorts errno into the few kinds callers act on; ENAMETOOLONG and ELOOP both count as Unreachable.
void FolderReader::SetFailure(int error) {
  failureText_ = QString::fromLocal8Bit(std::strerror(error));
  switch (error) {
    case EACCES:
    case EPERM:
      failure_ = ListingFailure::AccessDenied;
      break;
    case ENOENT:
    case ENOTDIR:
      failure_ = ListingFailure::NotFound;
      break;
    case ENAMETOOLONG:
    case ELOOP:
      failure_ = ListingFailure::Unreachable;
      break;
    default:
      failure_ = ListingFailure::Other;
  }
}

FolderReader::~FolderReader() = default;

bool FolderReader::IsOpen() const {
  return handle_->dir != nullptr;
}

bool FolderReader::Next(QByteArray& name, EntryType& type) {
  if (!handle_->dir) return false;
  // A null from readdir ends the listing, whether at the end or on an error.
  const dirent* entry = ::readdir(handle_->dir);
  if (!entry) return false;
  // Copied at once, because readdir may reuse the dirent's storage on the next call.
  name = QByteArray(entry->d_name);
  switch (entry->d_type) {
    case DT_DIR:
      type = EntryType::Folder;
      break;
    case DT_REG:
      type = EntryType::RegularFile;
      break;
    case DT_LNK:
      type = EntryType::Link;
      break;
    case DT_UNKNOWN:
      // Some file systems never fill d_type, so callers must use Follow to learn what the entry
      // is.
      type = EntryType::Unknown;
      break;
    default:
      type = EntryType::Other;
  }
  return true;
}

std::optional<EntryTarget> FolderReader::Follow(const QByteArray& name) const {
  if (!handle_->dir) return std::nullopt;
  struct stat target {};
  // Flags 0 make fstatat follow links, so a link reports its target.
  if (::fstatat(::dirfd(handle_->dir), name.constData(), &target, 0) != 0) return std::nullopt;
  EntryTarget result;
  result.isFolder = S_ISDIR(target.st_mode);
  result.isRegularFile = S_ISREG(target.st_mode);
  // The resolved path stays empty, so identities compare by device and inode alone.
  result.id = FolderIdentity{static_cast<unsigned long long>(target.st_dev),
                             static_cast<unsigned long long>(target.st_ino),
                             {}};
  return result;
}

int FolderReader::AttributesAt(const QByteArray& name, const QString& path) const {
  // With no open folder there is no descriptor, so the whole path is examined instead.
  if (!handle_->dir) return FileAttributes(path);
  return FileAttributesIn(::dirfd(handle_->dir), name, path);
}

std::optional<FileStamp> FolderReader::StampAt(const QByteArray& name) const {
  if (!handle_->dir) return std::nullopt;
  return StampIn(::dirfd(handle_->dir), name);
}

bool FolderReader::OpenFile(const QByteArray& name, const QString& path, StampedFile& file,
                            std::string* why) const {
  if (!handle_->dir) {
    if (why) *why = "the folder is not open";
    return false;
  }
  return file.OpenIn(::dirfd(handle_->dir), name, path, why);
}

bool IsRegularFile(const QByteArray& nativePath) {
  struct stat info {};
  return ::stat(nativePath.constData(), &info) == 0 && S_ISREG(info.st_mode);
}

int PathLimitBytes() {
  return PATH_MAX;
}

#else

// Elsewhere Qt lists the folder; it gives no types, so every entry is examined when asked.
struct FolderReader::Handle {
  QString folder;
  std::unique_ptr<QDirIterator> it;
  bool dotsGiven = false;
};

FolderReader::FolderReader(const QByteArray& nativePath) : handle_(std::make_unique<Handle>()) {
  handle_->folder = QFile::decodeName(nativePath);
  const QFileInfo info(handle_->folder);
  if (!info.exists()) {
    failure_ = ListingFailure::NotFound;
    failureText_ = QStringLiteral("Path not found");
  } else if (!info.isDir() || !info.isReadable()) {
    failure_ = info.isDir() ? ListingFailure::AccessDenied : ListingFailure::NotFound;
    failureText_ = QStringLiteral("Cannot list the folder");
  } else {
    // Hidden and system entries are listed too; the dot entries are not.
    handle_->it = std::make_unique<QDirIterator>(
        handle_->folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  }
}

FolderReader::~FolderReader() = default;

bool FolderReader::IsOpen() const {
  return handle_->it != nullptr;
}

bool FolderReader::Next(QByteArray& name, EntryType& type) {
  if (!handle_->it || !handle_->it->hasNext()) return false;
  handle_->it->next();
  name = QFile::encodeName(handle_->it->fileName());
  // Qt's listing carries no type, so every entry is Unknown and must be followed to classify it.
  type = EntryType::Unknown;
  return true;
}

std::optional<EntryTarget> FolderReader::Follow(const QByteArray& name) const {
  const QFileInfo info(QDir(handle_->folder).filePath(QFile::decodeName(name)));
  if (!info.exists()) return std::nullopt;
  EntryTarget result;
  result.isFolder = info.isDir();
  result.isRegularFile = info.isFile();
  // The canonical path stands in for file numbers here.
  result.id.resolved = info.canonicalFilePath().toStdString();
  return result;
}

int FolderReader::AttributesAt(const QByteArray&, const QString& path) const {
  return FileAttributes(path);
}

std::optional<FileStamp> FolderReader::StampAt(const QByteArray& name) const {
  return StampOf(QDir(handle_->folder).filePath(QFile::decodeName(name)));
}

// Joins the paths and opens the result afresh, so the whole path is walked again.
FolderReader::FolderReader(const FolderReader& base, const QByteArray& relative)
    : FolderReader(
          QFile::encodeName(QDir(base.handle_->folder).filePath(QFile::decodeName(relative)))) {}

std::optional<FolderIdentity> FolderReader::IdentityAt(const QByteArray& relative) const {
  return IdentityOfFolder(QDir(handle_->folder).filePath(QFile::decodeName(relative)));
}

// Nothing to map here: the constructor sets the failure directly.
void FolderReader::SetFailure(int) {}

bool FolderReader::OpenFile(const QByteArray&, const QString& path, StampedFile& file,
                            std::string* why) const {
  return file.Open(path, why);
}

bool IsRegularFile(const QByteArray& nativePath) {
  return QFileInfo(QFile::decodeName(nativePath)).isFile();
}

int PathLimitBytes() {
  return 32767;
}

#endif

}  // namespace vantix::platform
