#include "msg/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "msg/temp_files.h"

namespace vantix::msg {

namespace {

// The generator of temporary names: one per thread, seeded once from the system's random
// source (opening that device for every file costs more than the save of a small message).
// Names need not be secret: the file is created with O_EXCL, which neither follows a link nor
// opens a file someone else made, so a guessed name only makes the next attempt pick another.
std::mt19937_64& NameGenerator() {
  thread_local std::mt19937_64 gen = [] {
    std::random_device rd;
    std::seed_seq seed{rd(), rd(), rd(), rd()};
    return std::mt19937_64(seed);
  }();
  return gen;
}

// The temporary file beside the target; removed unless committed. Its name is short and of
// fixed length whatever the target's, so any name the folder accepts for the target fits. While it
// exists it is on the table a signal handler clears (temp_files.h).
class TempFile {
 public:
  // `mode`: the permissions the file is created with (the umask applies).
  TempFile(const std::filesystem::path& dir, const std::filesystem::path& target, mode_t mode) {
    std::mt19937_64& gen = NameGenerator();
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    int lastError = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string suffix;
      for (int k = 0; k < 8; ++k) suffix.push_back(kAlphabet[gen() % (sizeof kAlphabet - 1)]);
      // The name says which process writes it, so a later run can tell one left by a writer
      // that no longer runs (temp_files.h).
      std::filesystem::path candidate = dir / TempFileName(suffix);
      // On the table before it exists, so a signal arriving as it is created still removes it.
      slot_ = RememberTempFile(candidate.c_str());
      const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd >= 0) {
        fd_ = fd;
        path_ = std::move(candidate);
        return;
      }
      lastError = errno;
      ForgetTempFile(slot_);
      slot_ = -1;
      if (lastError != EEXIST) break;
    }
    Fail(target, Reason(lastError));
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
    ForgetTempFile(slot_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Closes the descriptor; returns the errno of a failed close, else 0.
  int Close() {
    const int r = ::close(fd_);
    fd_ = -1;
    return r == 0 ? 0 : errno;
  }
  void Commit() { committed_ = true; }
  int slot() const { return slot_; }
  // The file now belongs to someone else, who also takes its place on the signal table.
  void HandOver() {
    committed_ = true;
    slot_ = -1;
  }

 private:
  int fd_ = -1;
  int slot_ = -1;
  std::filesystem::path path_;
  bool committed_ = false;
};

// What is at `target` now: a regular file (with its permission bits) or not.
SeenTarget LookAtTarget(const std::filesystem::path& target) {
  struct stat existing {};
  if (::stat(target.c_str(), &existing) != 0) return {};
  return SeenTarget{S_ISREG(existing.st_mode), existing.st_mode};
}

int FlushBeforeReplace(const WriteOptions& opt, int fd) {
  return opt.flushBeforeReplace ? opt.flushBeforeReplace(fd) : (::fdatasync(fd) == 0 ? 0 : errno);
}

enum class NewName { Renamed, Taken, Failed, Unsupported };

// Renames `temp` to `target` unless something has that name; Failed leaves the reason in errno.
// Unsupported: this system or file system cannot refuse to replace, and a plain rename must do.
NewName RenameIfFree(const std::filesystem::path& temp, const std::filesystem::path& target) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return NewName::Renamed;
  if (errno == EEXIST) return NewName::Taken;
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return NewName::Unsupported;
  return NewName::Failed;
#else
  (void)temp;
  (void)target;
  return NewName::Unsupported;
#endif
}

// Makes the closed temporary file `temp` ready to replace what now stands at `target`: a regular
// file's permissions are taken over and the new bytes flushed. Anything else there is left for
// the rename to refuse. Returns 0 or an errno.
int ReadyToReplace(const WriteOptions& opt, const std::filesystem::path& temp,
                   const std::filesystem::path& target) {
  const SeenTarget there = LookAtTarget(target);
  if (!there.regularFile) return 0;
  const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = ::fchmod(fd, there.mode & 07777) == 0 ? 0 : errno;
  if (!err) err = FlushBeforeReplace(opt, fd);
  ::close(fd);
  return err;
}

}  // namespace

std::string Reason(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      return "the disk is full";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EROFS:
      return "the disk is read-only";
    case ENOENT:
      return "the folder does not exist";
    case ENOTDIR:
      return "a part of the path is not a folder";
    case EISDIR:
      return "a folder of that name exists";
    case ENAMETOOLONG:
      return "the name is too long";
    case EFBIG:
      return "the file would be larger than the file size limit allows";
    case EIO:
      return "input/output error";
    default:
      return std::strerror(err);
  }
}

void Fail(const std::filesystem::path& target, const std::string& reason) {
  throw WriteError("Cannot save \"" + target.string() + "\": " + reason);
}

void SinkWrite(void* cookie, const std::uint8_t* buf, std::size_t n) {
  auto* s = static_cast<FdSink*>(cookie);
  if (s->limit && s->size + n > *s->limit) {
    s->error = ENOSPC;
    throw WriteError("the disk is full");
  }
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::write(s->fd, buf + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      s->error = errno;
      throw WriteError(std::strerror(s->error));
    }
    done += static_cast<std::size_t>(r);
  }
  s->size += n;
}

std::filesystem::path TargetFolder(const std::filesystem::path& target) {
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") Fail(target, "the path names no file");
  return target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
}

void SaveAtomically(const std::filesystem::path& dir, const std::filesystem::path& target,
                    const WriteOptions& opt, const std::function<void(FdSink&)>& write) {
  // A file being replaced keeps its permissions (a private 0600 output stays private), a new one
  // gets the mode asked for; until then the new bytes are readable by the owner alone. What is
  // at the target comes from the caller's look when it has one. A missing folder, or a part of
  // the path that is no folder, is reported by the creation of the temporary file.
  const SeenTarget seen = opt.targetSeen ? *opt.targetSeen : LookAtTarget(target);
  const bool replacing = seen.regularFile;
  TempFile temp(dir, target, S_IRUSR | S_IWUSR);
  FdSink state;
  state.fd = temp.fd();
  state.limit = opt.sizeLimit;
  try {
    write(state);
  } catch (const WriteError& e) {
    Fail(target, state.error ? Reason(state.error) : e.what());
  }
  const mode_t finalMode =
      replacing ? seen.mode & 07777 : static_cast<mode_t>(opt.newFileMode & 0777 & ~CreationMask());
  if (::fchmod(temp.fd(), finalMode) != 0) Fail(target, Reason(errno));
  // The older file goes only once the new bytes are on the disk; a new file waits for the run's
  // one flush at its end.
  if (replacing && opt.deferReplacement) {
    if (const int err = temp.Close()) Fail(target, Reason(err));
    opt.deferReplacement(PendingReplacement{temp.path(), target, temp.slot(), state.size});
    temp.HandOver();
    return;
  }
  if (replacing) {
    if (const int err = FlushBeforeReplace(opt, temp.fd())) Fail(target, Reason(err));
  }
  if (const int err = temp.Close()) Fail(target, Reason(err));
  if (!replacing) {
    // The target was free when looked at, so the new file takes the name only if it still is:
    // a file another program put there since is replaced like any older file, once the new
    // bytes are on the disk and with the older file's permissions, never left to a crash.
    switch (RenameIfFree(temp.path(), target)) {
      case NewName::Renamed:
        temp.Commit();
        return;
      case NewName::Failed:
        Fail(target, Reason(errno));
      case NewName::Taken:
        if (const int err = ReadyToReplace(opt, temp.path(), target)) Fail(target, Reason(err));
        break;
      case NewName::Unsupported:
        break;
    }
  }
  if (::rename(temp.path().c_str(), target.c_str()) != 0) Fail(target, Reason(errno));
  temp.Commit();
}

void FinishReplacement(const PendingReplacement& pending) {
  if (::rename(pending.temp.c_str(), pending.target.c_str()) != 0) {
    const int err = errno;
    AbandonReplacement(pending);
    Fail(pending.target, Reason(err));
  }
  ForgetTempFile(pending.slot);
}

void AbandonReplacement(const PendingReplacement& pending) noexcept {
  ::unlink(pending.temp.c_str());
  ForgetTempFile(pending.slot);
}

WriteError ReplacementFailure(const PendingReplacement& pending, const std::string& reason) {
  return WriteError("Cannot save \"" + pending.target.string() + "\": " + reason);
}

}  // namespace vantix::msg
