// Saving a file atomically: the bytes go to a temporary file beside the target, which is renamed
// over it once complete, so a failure never leaves a half-written file and an older file of that
// name stays whole until then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "msg/msg_writer.h"

namespace vantix::msg {

// The words a failed save gives for an errno.
std::string Reason(int err);

// Throws the WriteError of a save of `target` that failed for `reason`.
[[noreturn]] void Fail(const std::filesystem::path& target, const std::string& reason);

// Writes straight to our own file descriptor, so every write error and its errno is seen, and a
// size limit can stand in for a full disk.
struct FdSink {
  int fd = -1;
  std::uint64_t size = 0;  // bytes written
  std::optional<std::uint64_t> limit;
  int error = 0;  // the errno that stopped the write
};

// Appends `n` bytes to the FdSink `cookie`; throws WriteError (its errno in the sink) once a write
// fails.
void SinkWrite(void* cookie, const std::uint8_t* buf, std::size_t n);

// The folder a save of `target` goes to; fails when the path names no file. Whether the folder
// exists is told by the creation of the temporary file in it, not by a look of its own.
std::filesystem::path TargetFolder(const std::filesystem::path& target);

// Saves `target` in `dir` (TargetFolder) through the one output primitive (mail/output_file.h):
// `write` puts the bytes into the sink it is given. A new file gets opt.newFileMode, a replacing
// one no more than the older file had; a replacing file is flushed before the rename, or handed
// over (opt.deferReplacement). On failure nothing is left behind and WriteError is thrown.
void SaveAtomically(const std::filesystem::path& dir, const std::filesystem::path& target,
                    const WriteOptions& opt, const std::function<void(FdSink&)>& write);

}  // namespace vantix::msg
