// The one way an output file (a .msg, a .pst store) comes into being: Begin makes a private
// temporary file beside the target, held by its writer for its whole life (an exclusive lock on
// the file itself); the writer puts the bytes in; Commit makes them durable when they replace an
// older file, gives the file its mode and then takes the target's name, or replaces only what the
// caller allows; Rollback (or dropping the object) removes it. RemoveAbandonedTempFiles removes
// only temporary files it can prove no writer holds.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantix::mail {

// An output could not be begun or committed; `err` is the errno, `reason` set when the refusal
// is the caller's rule (then err is 0).
class OutputError : public std::runtime_error {
 public:
  OutputError(int err, const std::string& reason)
      : std::runtime_error(reason.empty() ? std::string() : reason), err_(err) {}
  int err() const { return err_; }

 private:
  int err_;
};

// What was found at a target: identity and permission bits.
struct FoundFile {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  unsigned mode = 0;  // permission bits
  bool regular = false;
};

// Says why the file found at the target must not be replaced, or nothing when it may be.
using ReplaceRule = std::function<std::optional<std::string>(const std::filesystem::path& target,
                                                             const FoundFile& found)>;

// The name of a temporary file: ".vantix-<process id>-<its start time>-<suffix>.tmp".
std::string TempFileName(std::string_view suffix);

// The process's file-creation mask, read without changing it where the system allows.
unsigned CreationMask() noexcept;

// The permission bits an output gets: a new one `newFileMode` less the creation mask; one that
// replaces an older file no more than the older file had, nor more than a new one would get.
unsigned OutputMode(unsigned newFileMode, const std::optional<FoundFile>& replaced) noexcept;

// What is at `target` now (links followed), or nothing.
std::optional<FoundFile> LookAt(const std::filesystem::path& target) noexcept;

// Removes the temporary files in `folder` that no writer holds any longer (a process ended by
// SIGKILL or a power cut): a file stays unless its lock can be taken, whoever and wherever its
// writer is. Returns how many were removed.
int RemoveAbandonedTempFiles(const std::filesystem::path& folder) noexcept;

class OutputFile {
 public:
  // Begins an output of `target`: its temporary file, private to the owner, locked, on the table
  // a signal handler clears. `tempName` names it from a random suffix (unset: TempFileName).
  // Throws OutputError.
  explicit OutputFile(const std::filesystem::path& target,
                      const std::function<std::string(std::string_view)>& tempName = {});
  // Rolls back unless committed or handed over.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int fd() const { return fd_; }
  const std::filesystem::path& temp() const { return temp_; }
  const std::filesystem::path& target() const { return target_; }

  struct CommitRules {
    unsigned newFileMode = 0666;  // the creation mask applies
    // What was at the target when the caller looked; unset, Commit looks itself.
    std::optional<std::optional<FoundFile>> seen;
    // May the file found at the target be replaced? Unset: any regular file may.
    ReplaceRule mayReplace;
    // Only a new name is taken: whatever has the name is left alone and the commit fails (EEXIST).
    bool newOnly = false;
    // Flushes the file to the disk (its descriptor) before it replaces an older one; returns 0 or
    // an errno. Unset: fdatasync.
    std::function<int(int fd)> flush;
    // A new output is flushed too (else the caller makes it durable later).
    bool flushNew = false;
  };

  // Finishes the output: mode, flush when replacing, then the name. Throws OutputError (the
  // temporary file is then removed).
  void Commit(const CommitRules& rules);

  // A finished replacement that waits: the file keeps its mode and lock, its descriptor open, so
  // that it stays provably held while it waits; Finish renames it over the target, Abandon removes
  // it. The caller owns the returned descriptor and slot from then on.
  struct Waiting {
    std::filesystem::path temp;
    std::filesystem::path target;
    int fd = -1;
    int slot = -1;
  };
  // Gives the file its mode as a replacement of `replaced` and hands it over to wait.
  Waiting Park(const CommitRules& rules, const FoundFile& replaced);
  static void Finish(const Waiting& waiting);  // throws OutputError; removes the file on failure
  static void Abandon(const Waiting& waiting) noexcept;

  void Rollback() noexcept;

 private:
  [[noreturn]] void Fail(int err);
  // The file has its name: its descriptor, and with it the lock, and its place on the signal
  // table are let go.
  void Committed() noexcept;
  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  int slot_ = -1;
  bool done_ = false;
};

}  // namespace vantix::mail
