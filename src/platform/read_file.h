// Reading a whole file into memory, refusing anything that is not a regular file.
#pragma once

#include <QString>
#include <cstddef>
#include <stdexcept>

#include "mail/message.h"

namespace vantix::platform {

// A file that could not be read; what() names the file and the reason.
class ReadFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest message file the program reads.
inline constexpr std::size_t kMaxMessageFileBytes = std::size_t{2} << 30;

// Reads the whole regular file at `path`. A folder, FIFO, socket or device fails at once (it is
// never read, so it cannot block); a missing or unreadable file, or one larger than maxBytes,
// fails with ReadFileError.
mail::Bytes ReadRegularFile(const QString& path, std::size_t maxBytes = kMaxMessageFileBytes);

}  // namespace vantix::platform
