#include "platform/file_stamp.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "mail/output_file.h"
#include "msg/temp_files.h"
#include "platform/native_path.h"

namespace vantix::platform {
namespace {

FileStamp StampFrom(const struct stat& st) {
  FileStamp s;
  s.device = static_cast<unsigned long long>(st.st_dev);
  s.inode = static_cast<unsigned long long>(st.st_ino);
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.mode = static_cast<unsigned>(st.st_mode & 07777);
  s.regular = S_ISREG(st.st_mode);
  return s;
}

}  // namespace

std::optional<FileStamp> StampOf(const QString& path) {
  struct stat st {};
  if (::stat(EncodePath(path).constData(), &st) != 0) return std::nullopt;
  return StampFrom(st);
}

std::optional<FileStamp> StampIn(int folderFd, const QByteArray& name) {
  struct stat st {};
  if (::fstatat(folderFd, name.constData(), &st, 0) != 0) return std::nullopt;
  return StampFrom(st);
}

StampedFile::~StampedFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool StampedFile::Open(const QString& path, std::string* why) {
  return Adopt(::open(EncodePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK), path, why);
}

bool StampedFile::OpenIn(int folderFd, const QByteArray& name, const QString& path,
                         std::string* why) {
  return Adopt(::openat(folderFd, name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY),
               path, why);
}

// Takes the descriptor just opened (or the failure of its open): kept when it is a regular file.
bool StampedFile::Adopt(int fd, const QString& path, std::string* why) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  if (fd_ < 0) {
    if (why) *why = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (why) *why = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  path_ = path;
  stamp_ = StampFrom(st);
  return true;
}

std::size_t StampedFile::Read(std::uint64_t offset, std::span<char> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("Cannot read the mailbox: ") + std::strerror(errno));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

bool StampedFile::Unchanged() const {
  struct stat open {};
  if (fd_ < 0 || ::fstat(fd_, &open) != 0 || !(StampFrom(open) == stamp_)) return false;
  const std::optional<FileStamp> named = StampOf(path_);
  return named && *named == stamp_;
}

unsigned CreationMask() {
  return msg::CreationMask();
}

unsigned NewFileMode(unsigned sourceMode) {
  return sourceMode & 0666 & ~CreationMask();
}

unsigned NewFolderMode(unsigned sourceMode) {
  const unsigned bits = (sourceMode & 0666) | ((sourceMode & 0444) >> 2);
  return bits & ~CreationMask();
}

void MakeFolders(const QString& folder, std::optional<unsigned> mode) {
  const QByteArray native = EncodePath(folder);
  struct stat st {};
  if (::stat(native.constData(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw std::runtime_error("Cannot create the folder " + native.toStdString() +
                             ": a file of that name is in the way");
  }
  std::string path = native.toStdString();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Where each of the path's names ends: the folders to be made are a tail of them.
  std::vector<std::size_t> ends;
  for (std::size_t at = 1; at <= path.size(); ++at)
    if ((at == path.size() || path[at] == '/') && path[at - 1] != '/') ends.push_back(at);
  if (ends.empty()) return;  // "/": always there
  // The first missing one, found by halving: every folder above one that exists exists, so a
  // deep path costs a few looks, not one per level (each look walks the whole path).
  std::size_t missing = 0;  // the folders before it exist
  for (std::size_t high = ends.size() - 1; missing < high;) {
    const std::size_t mid = missing + (high - missing) / 2;
    if (::stat(path.substr(0, ends[mid]).c_str(), &st) == 0)
      missing = mid + 1;
    else
      high = mid;
  }
  const auto fail = [&](std::size_t upTo, const char* why) {
    throw std::runtime_error("Cannot create the folder " + path.substr(0, upTo) + ": " + why);
  };
  // The missing folders are made one below the other through the one above, held open, so each
  // step names one folder rather than the whole path.
  int above = AT_FDCWD;
  const auto release = [&] {
    if (above != AT_FDCWD) ::close(above);
  };
  if (missing > 0) {
    above = ::open(path.substr(0, ends[missing - 1]).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (above < 0) fail(ends[missing - 1], std::strerror(errno));
  } else if (path[0] == '/') {
    above = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (above < 0) fail(1, std::strerror(errno));
  }
  try {
    for (std::size_t k = missing; k < ends.size(); ++k) {
      const std::size_t begin = k == 0 ? 0 : ends[k - 1] + 1;
      std::size_t from = begin;
      while (from < ends[k] && path[from] == '/') ++from;
      const std::string name = path.substr(from, ends[k] - from);
      const bool last = k + 1 == ends.size();
      if (::mkdirat(above, name.c_str(), 0700) != 0) {
        if (errno != EEXIST) fail(ends[k], std::strerror(errno));
        if (last) break;  // made meanwhile by another worker
      } else if (::fchmodat(above, name.c_str(), last && mode ? *mode : 0777 & ~CreationMask(),
                            0) != 0) {
        // Made private, then given its mode: never more open than asked for, even for a moment.
        fail(ends[k], std::strerror(errno));
      }
      if (last) break;
      const int next = ::openat(above, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (next < 0)
        fail(ends[k],
             errno == ENOTDIR ? "a file of that name is in the way" : std::strerror(errno));
      release();
      above = next;
    }
  } catch (...) {
    release();
    throw;
  }
  release();
}

namespace {

// The nearest folder of `native` (itself or one above it) that exists.
QByteArray NearestFolder(QByteArray native) {
  if (native.isEmpty()) native = ".";
  struct stat st {};
  while (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    const qsizetype slash = native.lastIndexOf('/');
    if (slash < 0) return ".";
    native.truncate(slash == 0 ? 1 : slash);
  }
  return native;
}

}  // namespace

QString NearestExistingFolder(const QString& folder) {
  return DecodePath(NearestFolder(EncodePath(folder)));
}

void RefuseOutside(const QString& root, const QString& folder) {
  // Where the folder is, links followed: its nearest existing part, since what the run makes
  // below that is a real folder.
  auto resolved = [](const QString& path) {
    char* real = ::realpath(NearestFolder(EncodePath(path)).constData(), nullptr);
    std::string out = real ? real : "";
    std::free(real);
    return out;
  };
  const std::string top = resolved(root);
  const std::string where = resolved(folder);
  if (top.empty() || where.empty()) return;  // the save reports what is missing
  if (where == top || (where.starts_with(top) && (top == "/" || where[top.size()] == '/'))) return;
  throw std::runtime_error("The folder " + EncodePath(folder).toStdString() +
                           " leads outside the output folder through a link; nothing is written "
                           "there");
}

bool FolderIgnoresCase(const QString& folder) {
  const QByteArray native = NearestFolder(EncodePath(folder));
  // The folder itself is asked: a file is made there under a name of small letters and looked up
  // under the same name in capitals. Whatever the file system (a FUSE mount, a shared folder of
  // a virtual machine, a folder made to fold case), the answer is the folder's own.
  const std::filesystem::path dir(native.toStdString());
  try {
    mail::OutputFile probe(dir / "case", [](std::string_view suffix) {
      std::string name = mail::TempFileName(suffix);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return name;
    });
    std::string upper = probe.temp().filename().string();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::filesystem::path capitals = dir / upper;
    // The name in capitals is the same file when it reads what was just written under the
    // probe's own name, a text no other file holds. File identities cannot tell: a FUSE file
    // system may number each spelling of a name as a file of its own, and keep a spelling it
    // has seen for a while after the file is gone.
    const std::string token = probe.temp().filename().string();
    bool folds = ::write(probe.fd(), token.data(), token.size()) ==
                 static_cast<ssize_t>(token.size());
    if (folds) {
      const int fd = ::open(capitals.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      std::string seen(token.size() + 1, '\0');
      const ssize_t n = fd >= 0 ? ::read(fd, seen.data(), seen.size()) : -1;
      if (fd >= 0) ::close(fd);
      folds = n == static_cast<ssize_t>(token.size()) && seen.compare(0, token.size(), token) == 0;
    }
    probe.Rollback();
    return folds;
  } catch (const mail::OutputError&) {
    // A folder nothing can be made in (read-only, not ours): judged by its file system.
  }
  struct statfs fs {};
  if (::statfs(native.constData(), &fs) == 0) {
    switch (static_cast<unsigned long>(fs.f_type)) {
      case 0x4d44:      // FAT
      case 0x2011BAB0:  // exFAT
      case 0x5346544e:  // NTFS
      case 0x7366746e:  // NTFS (ntfs3)
      case 0xFF534D42:  // CIFS
      case 0xFE534D42:  // SMB2
        return true;
      default:
        break;
    }
  }
  const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  const bool folds = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & 0x40000000) != 0;
  ::close(fd);
  return folds;
}

}  // namespace vantix::platform
