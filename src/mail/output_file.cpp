#include "mail/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "mail/temp_file_table.h"

namespace vantix::mail {

namespace {

constexpr std::string_view kPrefix = ".vantix-";
constexpr std::string_view kSuffix = ".tmp";

// When the process `pid` started, in the clock ticks since the system started; 0 where that
// cannot be read.
unsigned long long StartTimeOf(long pid) noexcept {
#ifdef __linux__
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  std::FILE* file = std::fopen(path, "re");
  if (!file) return 0;
  char line[1024];
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  if (!read) return 0;
  // The command name in parentheses may hold blanks; the fields after its last ')' are plain.
  const char* at = std::strrchr(line, ')');
  if (!at) return 0;
  // Field 22 is the start time; the ')' closes field 2.
  for (int field = 2; field < 22 && at; ++field) at = std::strchr(at + 1, ' ');
  if (!at) return 0;
  return std::strtoull(at + 1, nullptr, 10);
#else
  (void)pid;
  return 0;
#endif
}

// Whether a process of this system numbered `pid`, started at `start`, runs. A writer in another
// process-id space (a container, another computer on a shared folder) is not seen here: this
// only keeps the files of writers that hold no lock (earlier versions), never proves one gone.
bool LocalWriterRuns(long pid, unsigned long long start) noexcept {
  if (pid <= 0) return true;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  const unsigned long long now = StartTimeOf(pid);
  return start == 0 || now == 0 || now == start;
}

// The writer named by a temporary file's name, or nothing when the name is none of ours.
std::optional<std::pair<long, unsigned long long>> WriterOf(std::string_view name) noexcept {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  name.remove_suffix(kSuffix.size());
  long pid = 0;
  unsigned long long start = 0;
  const char* p = name.data();
  const char* end = name.data() + name.size();
  auto r = std::from_chars(p, end, pid);
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != '-') return std::nullopt;
  r = std::from_chars(r.ptr + 1, end, start);
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != '-') return std::nullopt;
  if (end - (r.ptr + 1) != 8) return std::nullopt;
  return std::make_pair(pid, start);
}

// The generator of temporary names: one per thread, seeded once from the system's random
// source. Names need not be secret: O_EXCL neither follows a link nor opens another's file.
std::mt19937_64& NameGenerator() {
  thread_local std::mt19937_64 gen = [] {
    std::random_device rd;
    std::seed_seq seed{rd(), rd(), rd(), rd()};
    return std::mt19937_64(seed);
  }();
  return gen;
}

FoundFile FoundFrom(const struct stat& st) {
  return FoundFile{static_cast<unsigned long long>(st.st_dev),
                   static_cast<unsigned long long>(st.st_ino),
                   static_cast<unsigned>(st.st_mode & 07777), S_ISREG(st.st_mode)};
}

int FlushWith(const OutputFile::CommitRules& rules, int fd) {
  return rules.flush ? rules.flush(fd) : (::fdatasync(fd) == 0 ? 0 : errno);
}

enum class NewName { Renamed, Taken, Failed, Unsupported };

// Renames `temp` to `target` unless something has that name; Failed leaves the reason in errno.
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

// Closes `fd` through a second descriptor of the same open file, so that a write error the
// close reports is seen while the lock, held by the open file, stays. Returns the descriptor
// that still holds it, or -1 with errno.
int CloseKeepingLock(int fd) {
  const int keep = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (keep < 0) return -1;
  if (::close(fd) != 0) {
    const int err = errno;
    ::close(keep);
    errno = err;
    return -1;
  }
  return keep;
}

}  // namespace

std::string TempFileName(std::string_view suffix) {
  static const long pid = static_cast<long>(::getpid());
  static const unsigned long long start = StartTimeOf(pid);
  return std::string(kPrefix) + std::to_string(pid) + "-" + std::to_string(start) + "-" +
         std::string(suffix) + std::string(kSuffix);
}

unsigned CreationMask() noexcept {
  static const unsigned mask = [] {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
      char line[256];
      unsigned value = 0;
      bool found = false;
      while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
          found = true;
          break;
        }
      }
      std::fclose(status);
      if (found) return value;
    }
    const mode_t value = ::umask(022);
    ::umask(value);
    return static_cast<unsigned>(value);
  }();
  return mask;
}

unsigned OutputMode(unsigned newFileMode, const std::optional<FoundFile>& replaced) noexcept {
  const unsigned fresh = newFileMode & 0777 & ~CreationMask();
  // A replaced file keeps no bit a new output would not get: sources made private since the
  // last run make the output private too, whatever the older file allowed.
  return replaced && replaced->regular ? replaced->mode & fresh : fresh;
}

std::optional<FoundFile> LookAt(const std::filesystem::path& target) noexcept {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return std::nullopt;
  return FoundFrom(st);
}

int RemoveAbandonedTempFiles(const std::filesystem::path& folder) noexcept {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    const auto writer = WriterOf(name);
    if (!writer || LocalWriterRuns(writer->first, writer->second)) continue;
    // The proof a writer is gone: the lock it holds on the file for the file's whole life can
    // be taken. A file whose lock cannot be tried (a file system without locks) stays.
    const int fd = ::openat(::dirfd(dir), entry->d_name,
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat open {};
    struct stat named {};
    if (::fstat(fd, &open) == 0 && S_ISREG(open.st_mode) && open.st_uid == ::getuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(::dirfd(dir), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == open.st_dev && named.st_ino == open.st_ino &&
        ::unlinkat(::dirfd(dir), entry->d_name, 0) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

OutputFile::OutputFile(const std::filesystem::path& target,
                       const std::function<std::string(std::string_view)>& tempName)
    : target_(target) {
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") throw OutputError(EISDIR, std::string());
  const std::filesystem::path dir =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::mt19937_64& gen = NameGenerator();
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  int lastError = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix;
    for (int k = 0; k < 8; ++k) suffix.push_back(kAlphabet[gen() % (sizeof kAlphabet - 1)]);
    std::filesystem::path candidate = dir / (tempName ? tempName(suffix) : TempFileName(suffix));
    // On the table before it exists, so a signal arriving as it is created still removes it.
    slot_ = RememberTempFile(candidate.c_str());
    const int fd =
        ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      // Held from now on. A cleanup that took the file between its creation and the lock has
      // removed its name: then another name is made.
      struct stat st {};
      const bool locked = ::flock(fd, LOCK_EX) == 0;
      if (!locked || (::fstat(fd, &st) == 0 && st.st_nlink > 0)) {
        fd_ = fd;
        temp_ = std::move(candidate);
        return;
      }
      ::close(fd);
      lastError = EEXIST;
    } else {
      lastError = errno;
    }
    ForgetTempFile(slot_);
    slot_ = -1;
    if (lastError != EEXIST) break;
  }
  throw OutputError(lastError, std::string());
}

OutputFile::~OutputFile() {
  if (!done_) Rollback();
}

void OutputFile::Rollback() noexcept {
  if (done_) return;
  done_ = true;
  // Removed while still held, so no cleanup meets it unheld.
  if (!temp_.empty()) ::unlink(temp_.c_str());
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ForgetTempFile(slot_);
  slot_ = -1;
}

void OutputFile::Fail(int err) {
  Rollback();
  throw OutputError(err, std::string());
}

void OutputFile::Commit(const CommitRules& rules) {
  if (done_) throw OutputError(EBADF, std::string());
  const std::optional<FoundFile> seen = rules.seen ? *rules.seen : LookAt(target_);
  const bool replacing = !rules.newOnly && seen && seen->regular;
  if (replacing && rules.mayReplace) {
    if (const auto why = rules.mayReplace(target_, *seen)) {
      Rollback();
      throw OutputError(0, *why);
    }
  }
  if (::fchmod(fd_, OutputMode(rules.newFileMode, replacing ? seen : std::nullopt)) != 0)
    Fail(errno);
  // The older file goes only once the new bytes are on the disk.
  if (replacing || rules.flushNew) {
    if (const int err = FlushWith(rules, fd_)) Fail(err);
  }
  const int held = CloseKeepingLock(fd_);
  fd_ = -1;
  if (held < 0) Fail(errno);
  fd_ = held;
  if (!replacing) {
    // The target was free when looked at, so the new file takes the name only if it still is:
    // what appeared there since is replaced only when the caller's rule allows it, once the new
    // bytes are on the disk and with no wider mode than the older file's.
    switch (RenameIfFree(temp_, target_)) {
      case NewName::Renamed:
        Committed();
        return;
      case NewName::Failed:
        Fail(errno);
      case NewName::Taken: {
        if (rules.newOnly) Fail(EEXIST);
        // Anything but a regular file is left for the rename to refuse (a folder) or to take
        // the place of (a FIFO, which holds nothing to keep).
        const std::optional<FoundFile> now = LookAt(target_);
        if (!now || !now->regular) break;
        if (rules.mayReplace) {
          if (const auto why = rules.mayReplace(target_, *now)) {
            Rollback();
            throw OutputError(0, *why);
          }
        }
        if (::fchmod(fd_, OutputMode(rules.newFileMode, now)) != 0) Fail(errno);
        if (const int err = FlushWith(rules, fd_)) Fail(err);
        break;
      }
      case NewName::Unsupported:
        // No refusing rename here: a new-only output takes the name by a link, which never
        // replaces anything.
        if (rules.newOnly) {
          if (::link(temp_.c_str(), target_.c_str()) != 0) Fail(errno);
          ::unlink(temp_.c_str());
          Committed();
          return;
        }
        break;
    }
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) Fail(errno);
  Committed();
}

void OutputFile::Committed() noexcept {
  done_ = true;
  ::close(fd_);
  fd_ = -1;
  ForgetTempFile(slot_);
  slot_ = -1;
}

OutputFile::Waiting OutputFile::Park(const CommitRules& rules, const FoundFile& replaced) {
  if (done_) throw OutputError(EBADF, std::string());
  if (rules.mayReplace) {
    if (const auto why = rules.mayReplace(target_, replaced)) {
      Rollback();
      throw OutputError(0, *why);
    }
  }
  if (::fchmod(fd_, OutputMode(rules.newFileMode, replaced)) != 0) Fail(errno);
  const int held = CloseKeepingLock(fd_);
  fd_ = -1;
  if (held < 0) Fail(errno);
  Waiting waiting{temp_, target_, held, slot_};
  done_ = true;
  slot_ = -1;
  return waiting;
}

void OutputFile::Finish(const Waiting& waiting) {
  if (::rename(waiting.temp.c_str(), waiting.target.c_str()) != 0) {
    const int err = errno;
    Abandon(waiting);
    throw OutputError(err, std::string());
  }
  if (waiting.fd >= 0) ::close(waiting.fd);
  ForgetTempFile(waiting.slot);
}

void OutputFile::Abandon(const Waiting& waiting) noexcept {
  ::unlink(waiting.temp.c_str());
  if (waiting.fd >= 0) ::close(waiting.fd);
  ForgetTempFile(waiting.slot);
}

}  // namespace vantix::mail
