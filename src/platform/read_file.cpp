#include "platform/read_file.h"

#include "platform/native_path.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vantix::platform {
namespace {

std::string Quoted(const QString& path) {
  return "\"" + EncodePath(path).toStdString() + "\"";
}

[[noreturn]] void Fail(const QString& path, const std::string& reason) {
  throw ReadFileError("Cannot read " + Quoted(path) + ": " + reason);
}

[[noreturn]] void FailTooLarge(const QString& path, std::size_t maxBytes) {
  if (maxBytes == kMaxMessageFileBytes)
    Fail(path, std::string("the file is larger than ") + kMaxMessageFileText +
                   ", the largest message this program converts");
  Fail(path, "the file is larger than " + std::to_string(maxBytes) + " bytes");
}

#if defined(Q_OS_UNIX)

// Closes a file descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder, not a file";
  if (S_ISFIFO(mode)) return "it is a pipe (FIFO), not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  return "it is not a regular file";
}

std::string ErrnoText(int error) {
  switch (error) {
    case ENOENT:
      return "the file does not exist";
    case ENOTDIR:
      return "a folder in the path does not exist";
    case EACCES:
    case EPERM:
      return "permission denied";
    case ENAMETOOLONG:
      return "the path is too long";
    case ELOOP:
      return "the path has too many symbolic links";
    default:
      return std::strerror(error);
  }
}

FileBytes ReadPosix(const QString& path, std::size_t maxBytes, const HeadCheck& checkHead) {
  const QByteArray native = EncodePath(path);
  // O_NONBLOCK: opening a FIFO without a writer, or a device, must not wait; the type is checked
  // on the open descriptor before anything is read.
  FileDescriptor fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    const int error = errno;
    struct stat info {};
    if (error == ENXIO && ::stat(native.constData(), &info) == 0) Fail(path, KindOf(info.st_mode));
    Fail(path, ErrnoText(error));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) Fail(path, ErrnoText(errno));
  if (!S_ISREG(info.st_mode)) Fail(path, KindOf(info.st_mode));
  const std::uint64_t statSize = static_cast<std::uint64_t>(info.st_size);
  const bool tooLarge = statSize > maxBytes;
  // One byte beyond the limit is enough to tell that a file grew past it since fstat.
  const std::size_t readLimit = maxBytes < SIZE_MAX ? maxBytes + 1 : maxBytes;
  // Room for one byte beyond the size fstat gave, so that the read of the whole file also shows
  // where it ends; a file larger than the limit gets only what its head check needs. More room is
  // made only for a file that grew since fstat.
  FileBytes bytes(tooLarge
                      ? std::min(kHeadBytes, readLimit)
                      : static_cast<std::size_t>(std::min<std::uint64_t>(statSize + 1, readLimit)));
  std::size_t filled = 0;
  bool ended = false;
  // Reads until `want` bytes are held or the file ends. A regular file's read stops short only at
  // its end, so a read that was asked for more than the size fstat gave and stopped exactly there
  // has found the end without another read.
  const auto readUpTo = [&](std::size_t want) {
    while (filled < want && !ended) {
      if (filled == bytes.capacity()) {
        bytes.SetSize(filled);
        bytes.Reserve(std::min(want, filled + std::max<std::size_t>(filled, 65536)));
      }
      const std::size_t asked = std::min(want, bytes.capacity()) - filled;
      const ssize_t got = ::read(fd.get(), bytes.data() + filled, asked);
      if (got < 0) {
        if (errno == EINTR) continue;
        Fail(path, ErrnoText(errno));
      }
      filled += static_cast<std::size_t>(got);
      ended = got == 0 || (static_cast<std::size_t>(got) < asked && filled == statSize);
    }
  };
  if (checkHead) {
    readUpTo(std::min(kHeadBytes, readLimit));
    checkHead(std::span<const std::uint8_t>(bytes.data(), filled), ended);
  }
  if (tooLarge) FailTooLarge(path, maxBytes);
  readUpTo(readLimit);
  if (filled > maxBytes) FailTooLarge(path, maxBytes);
  bytes.SetSize(filled);
  return bytes;
}

#else

FileBytes ReadQt(const QString& path, std::size_t maxBytes, const HeadCheck& checkHead) {
  const QFileInfo info(path);
  if (!info.exists()) Fail(path, "the file does not exist");
  if (info.isDir()) Fail(path, "it is a folder, not a file");
  if (!info.isFile()) Fail(path, "it is not a regular file");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) Fail(path, file.errorString().toStdString());
  if (checkHead) {
    const QByteArray head = file.peek(static_cast<qint64>(kHeadBytes));
    checkHead(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(head.data()),
                                            static_cast<std::size_t>(head.size())),
              static_cast<std::uint64_t>(head.size()) >= static_cast<std::uint64_t>(info.size()));
  }
  if (static_cast<std::uint64_t>(info.size()) > maxBytes) FailTooLarge(path, maxBytes);
  FileBytes bytes(static_cast<std::size_t>(info.size()));
  const qint64 got =
      file.read(reinterpret_cast<char*>(bytes.data()), static_cast<qint64>(bytes.capacity()));
  if (got < 0) Fail(path, file.errorString().toStdString());
  bytes.SetSize(static_cast<std::size_t>(got));
  return bytes;
}

#endif

}  // namespace

void FileBytes::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[capacity]);
  if (size_) std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = capacity;
}

BlockRead ReadBlocks(const QString& path, std::size_t firstBlock,
                     const std::function<bool(std::string_view block)>& consume) {
  if (path.isEmpty()) return BlockRead::NotRegularFile;
  constexpr std::size_t kLaterBlock = 64 * 1024;
  std::vector<char> block(std::max<std::size_t>(firstBlock, 1));
#if defined(Q_OS_UNIX)
  const QByteArray native = EncodePath(path);
  FileDescriptor fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  if (fd.get() < 0) {
    // Not opened: a regular file that refuses to be read is told from anything else.
    return ::stat(native.constData(), &info) == 0 && S_ISREG(info.st_mode)
               ? BlockRead::CannotOpen
               : BlockRead::NotRegularFile;
  }
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return BlockRead::NotRegularFile;
  for (;;) {
    const ssize_t got = ::read(fd.get(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return BlockRead::Read;
    if (!consume(std::string_view(block.data(), static_cast<std::size_t>(got))))
      return BlockRead::Read;
    if (block.size() < kLaterBlock) block.resize(kLaterBlock);
  }
#else
  const QFileInfo info(path);
  if (!info.isFile()) return BlockRead::NotRegularFile;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return BlockRead::CannotOpen;
  for (;;) {
    const qint64 got = file.read(block.data(), static_cast<qint64>(block.size()));
    if (got <= 0) return BlockRead::Read;
    if (!consume(std::string_view(block.data(), static_cast<std::size_t>(got))))
      return BlockRead::Read;
    if (block.size() < kLaterBlock) block.resize(kLaterBlock);
  }
#endif
}

FileBytes ReadRegularFile(const QString& path, std::size_t maxBytes, const HeadCheck& checkHead) {
  if (path.isEmpty()) throw ReadFileError("Cannot read a file: no path was given");
#if defined(Q_OS_UNIX)
  return ReadPosix(path, maxBytes, checkHead);
#else
  return ReadQt(path, maxBytes, checkHead);
#endif
}

}  // namespace vantix::platform
