// The temporary PST files being written, kept in a fixed table so that a signal handler can
// remove them when the process is ended in the middle of a save.
#pragma once

namespace vantix::pst {

// Registers `path` (copied); returns the slot for ForgetTempFile, or -1 when the table is full.
int RememberTempFile(const char* path) noexcept;
// Takes the file off the table once it has been renamed or removed by its owner.
void ForgetTempFile(int slot) noexcept;
// Removes every file on the table. Async-signal-safe: atomic exchanges and unlink only.
void RemoveTempFilesNow() noexcept;

}  // namespace vantix::pst
