// Writes a mail::Message as an Outlook .msg file (MS-OXMSG inside an MS-CFB v3 compound file).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "mail/message.h"
#include "mail/output_file.h"

namespace vantix::msg {

// Writing a .msg failed; what() names the file and the reason (disk full, permission denied...).
class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Seconds since 1970-01-01 UTC, now.
inline std::int64_t CurrentUnixTime() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A finished file that is to replace an older one, closed under its temporary name and still on
// the table a signal handler clears (temp_files.h). Whoever receives it renames it over the older
// file once a flush has put it on the disk (FinishReplacement), or removes it
// (AbandonReplacement); until then the older file stays as it was.
struct PendingReplacement {
  std::filesystem::path temp;
  std::filesystem::path target;
  int slot = -1;  // its place on the signal handler's table, or -1
  std::uint64_t size = 0;
  // Open, holding the file's lock while it waits (mail/output_file.h); closed by
  // FinishReplacement or AbandonReplacement.
  int fd = -1;
};

// Takes over a pending replacement; may throw, and then the writer removes the file itself.
using ReplacementHandOff = std::function<void(const PendingReplacement&)>;

// What the caller found at the target just before the save, so that the save need not look again.
struct SeenTarget {
  bool regularFile = false;  // a regular file is there: the save replaces it
  unsigned mode = 0;         // its permission bits; the replacing file gets no more than these
  unsigned long long device = 0;
  unsigned long long inode = 0;
};

struct WriteOptions {
  // Creation and modification time stored in the item (seconds since the epoch, UTC);
  // fixed by tests so the same message gives the same bytes.
  std::int64_t now = CurrentUnixTime();
  // Fails with "the disk is full" once the file would grow past this many bytes (simulates a
  // full disk in tests; unset means no limit).
  std::optional<std::uint64_t> sizeLimit;
  // Flushes the finished temporary file (its descriptor) to the disk before it replaces an
  // existing target; returns 0 or an errno. Unset means fdatasync. Tests count or fail it.
  std::function<int(int fd)> flushBeforeReplace;
  // Set: a save that replaces an existing file is neither flushed nor renamed here; the finished
  // temporary file is handed over instead, so that many can reach the disk in one flush.
  ReplacementHandOff deferReplacement;
  // The permission bits a new file gets once complete (the creation mask applies); until then
  // it is readable by its owner alone. A replacing file gets no more than the older file had.
  unsigned newFileMode = 0666;
  // Says why the file found at the target must not be replaced (a source of the run, an output
  // the run made); unset, any regular file may be.
  mail::ReplaceRule mayReplace;
  // Set: what is at the target, as the caller has just seen it; unset, the save looks itself.
  std::optional<SeenTarget> targetSeen;
};

// Writes `m` to `target` atomically: a temporary file beside the target, renamed over it once
// complete. On failure nothing is left behind (an existing target stays as it was) and
// WriteError is thrown.
// Only a save that replaces an existing file flushes it to the disk before the rename, so that
// a crash leaves the older file or the new one, never neither. A new file is not flushed on its
// own: the run makes everything it wrote durable at its end in one step per file system
// (platform/durability.h); until then a crash can lose a new file, whose source is still there.
void WriteMsgFile(const mail::Message& m, const std::filesystem::path& target,
                  const WriteOptions& opt = {});

// Renames a pending replacement over its target. On failure the temporary file is removed, the
// older file stays, and WriteError is thrown.
void FinishReplacement(const PendingReplacement& pending);

// Removes a pending replacement's temporary file; the older file stays.
void AbandonReplacement(const PendingReplacement& pending) noexcept;

// The error of a save whose file could not be made durable, in the words of every failed save.
WriteError ReplacementFailure(const PendingReplacement& pending, const std::string& reason);

// The bytes WriteMsgFile would write, built in memory.
std::string WriteMsgBytes(const mail::Message& m, const WriteOptions& opt = {});

// 8.3 form of a long file name ("Quarterly report.pdf" -> "QUARTE~1.PDF"); `ordinal` picks the
// number after the tilde so names in one message stay apart.
std::string ShortFileName(const std::string& longName, int ordinal = 1);

// The subject prefix ("RE: ") of a subject, or empty: one to three characters other than
// colon, space or digit, then a colon and blanks.
std::string SubjectPrefix(const std::string& subject);

}  // namespace vantix::msg
