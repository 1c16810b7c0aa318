#include "msg/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace vantix::msg {

namespace {

constexpr std::string_view kPrefix = ".vantix-";
constexpr std::string_view kSuffix = ".tmp";

// When the process `pid` started, in the clock ticks since the system started; 0 where that
// cannot be read (then the process id alone names the writer).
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

// Whether the process `pid` that started at `start` still runs.
bool WriterRuns(long pid, unsigned long long start) noexcept {
  if (pid <= 0) return true;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  // A process of that number runs: ours only when it started when ours did.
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

}  // namespace

std::string TempFileName(std::string_view suffix) {
  static const long pid = static_cast<long>(::getpid());
  static const unsigned long long start = StartTimeOf(pid);
  return std::string(kPrefix) + std::to_string(pid) + "-" + std::to_string(start) + "-" +
         std::string(suffix) + std::string(kSuffix);
}

int RemoveStaleTempFiles(const std::filesystem::path& folder) noexcept {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    const auto writer = WriterOf(name);
    if (!writer || WriterRuns(writer->first, writer->second)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != ::getuid())
      continue;
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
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

}  // namespace vantix::msg
