// Reading a whole file into memory, refusing anything that is not a regular file.
#pragma once

#include <QFile>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "mail/message.h"

namespace vantix::platform {

// A file that could not be read; what() names the file and the reason.
class ReadFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bytes of a file read whole. The buffer is not cleared before the file is read into it:
// every byte it holds was read.
class FileBytes {
 public:
  FileBytes() = default;
  // Room for `capacity` bytes, none of them held yet.
  explicit FileBytes(std::size_t capacity)
      : data_(capacity ? new std::uint8_t[capacity] : nullptr), capacity_(capacity) {}

  const std::uint8_t* data() const { return data_.get(); }
  std::uint8_t* data() { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }
  const std::uint8_t* begin() const { return data_.get(); }
  const std::uint8_t* end() const { return data_.get() + size_; }
  operator std::span<const std::uint8_t>() const { return {data_.get(), size_}; }

  // The first `n` bytes (at most capacity()) are the ones held.
  void SetSize(std::size_t n) { size_ = n; }
  // Makes room for `capacity` bytes, keeping those held.
  void Reserve(std::size_t capacity);

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// The largest message file the program converts. A message is held in memory several times over
// while it is converted (file, parsed parts, the item being written), so a larger one could not be
// held; real mail systems refuse messages a small fraction of this size.
inline constexpr std::size_t kMaxMessageFileBytes = std::size_t{512} << 20;
inline constexpr const char* kMaxMessageFileText = "512 MB";

// How much of a file is read first, to decide whether it is worth reading whole.
inline constexpr std::size_t kHeadBytes = std::size_t{1} << 20;
// Looks at the first bytes of a file (all of it when `whole`); throws to refuse the file before
// the rest is read.
using HeadCheck = std::function<void(std::span<const std::uint8_t> head, bool whole)>;

// Reads the whole regular file at `path`. A folder, FIFO, socket or device fails at once (it is
// never read, so it cannot block); a missing or unreadable file, or one larger than maxBytes,
// fails with ReadFileError. `checkHead` sees the first kHeadBytes before anything more is read or
// the size is judged, so a file that is no message is refused whatever its size. One open, one
// fstat, and reads of the size fstat gave: a file of up to kHeadBytes, unchanged while it is read,
// takes a single read.
FileBytes ReadRegularFile(const QString& path, std::size_t maxBytes = kMaxMessageFileBytes,
                          const HeadCheck& checkHead = {});

// What ReadBlocks found at a path.
enum class BlockRead {
  Read,            // a regular file: its blocks were handed on
  NotRegularFile,  // a folder, FIFO, socket or device, or nothing there: nothing was read
  CannotOpen,      // a regular file that could not be opened (no permission, say)
};

// Reads the regular file at `path` from its start, one block at a time, handing each to `consume`
// until it returns false or the file ends. The first block is at most `firstBlock` bytes, so a
// caller that only needs the first line reads little; the later ones are larger. A FIFO or device
// is never waited on. One open, one type check and the reads: nothing else touches the file.
BlockRead ReadBlocks(const QString& path, std::size_t firstBlock,
                     const std::function<bool(std::string_view block)>& consume);

}  // namespace vantix::platform
