// The temporary files the writers have open, kept in one fixed table so that a signal handler
// can remove them when the process is ended in the middle of a save. Both containers (.msg and
// .pst) register here, so ending the process clears every one of them in one pass.
#pragma once

namespace vantix::mail {

// Registers `path` (copied) while a temporary file is written there; returns the slot to pass to
// ForgetTempFile, or -1 when the table is full (the file is then only removed by its owner).
int RememberTempFile(const char* path) noexcept;
// Takes the file off the table once it has been renamed or removed by its owner.
void ForgetTempFile(int slot) noexcept;
// Removes every temporary file on the table. Async-signal-safe: reads the table with atomic
// exchanges and calls nothing but unlink.
void RemoveTempFilesNow() noexcept;

}  // namespace vantix::mail
