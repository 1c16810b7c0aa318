// The temporary files the writer has open, kept in a fixed table so that a signal handler can
// remove them when the process is ended in the middle of a save.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantix::msg {

// The name of a temporary file: ".vantix-<process id>-<its start time>-<suffix>.tmp". The
// process and its start time tell a later run whether the writer still runs (a process id alone
// is handed out again).
std::string TempFileName(std::string_view suffix);

// Removes the temporary files in `folder` left by writers that no longer run (a process ended by
// SIGKILL or a power cut); a file whose writer still runs, or whose writer cannot be told, stays.
// Returns how many were removed.
int RemoveStaleTempFiles(const std::filesystem::path& folder) noexcept;

// The process's file-creation mask, read without changing it where the system allows.
unsigned CreationMask() noexcept;

// Registers `path` (copied) while a temporary file is written there; returns the slot to pass to
// ForgetTempFile, or -1 when the table is full (the file is then only removed by its owner).
int RememberTempFile(const char* path) noexcept;
// Takes the file off the table once it has been renamed or removed by its owner.
void ForgetTempFile(int slot) noexcept;
// Removes every temporary file on the table. Async-signal-safe: reads the table with atomic
// exchanges and calls nothing but unlink.
void RemoveTempFilesNow() noexcept;

}  // namespace vantix::msg
