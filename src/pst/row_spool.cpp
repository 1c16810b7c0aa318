/*
 * Keeps bytes in a temporary file that has no name, appending them at its end and reading them
 * back by offset and size. Construction tries an anonymous O_TMPFILE file in `dir` first;
 * otherwise it makes a named one with mkstemp and unlinks it at once. The offset Append returns,
 * together with the byte count, is what Read takes later.
 */
#include "pst/row_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pst/ndb.h"

namespace vantix::pst {

RowSpool::RowSpool(const std::string& dir) {
#ifdef O_TMPFILE
  fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  // fd_ is still -1 here when O_TMPFILE is not defined or that open failed, so the named fallback
  // runs.
  if (fd_ < 0) {
    std::string name = dir + "/.vantix-rows-XXXXXX";
    fd_ = ::mkstemp(name.data());
    if (fd_ >= 0) ::unlink(name.c_str());
  }
  if (fd_ < 0) throw PstError(std::string("cannot make a temporary file: ") + std::strerror(errno));
}

RowSpool::~RowSpool() {
  ::close(fd_);
}

std::uint64_t RowSpool::Append(std::string_view bytes) {
  const std::uint64_t at = end_;
  // pwrite may write fewer bytes than asked, so the loop goes on from `at + done` until every byte
  // is written.
  for (std::uint64_t done = 0; done < bytes.size();) {
    const ssize_t n =
        ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw PstError(std::string("cannot keep a folder's rows: ") + std::strerror(errno));
    done += static_cast<std::uint64_t>(n);
  }
  end_ += bytes.size();
  return at;
}

void RowSpool::Read(std::uint64_t at, std::uint32_t size, std::string& out) const {
  out.resize(size);
  for (std::uint32_t done = 0; done < size;) {
    const ssize_t n = ::pread(fd_, out.data() + done, size - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    // A read of zero bytes, meaning the file ended before `size`, throws as an error does.
    if (n <= 0)
      throw PstError(std::string("cannot read a folder's rows back: ") + std::strerror(errno));
    done += static_cast<std::uint32_t>(n);
  }
}

}  // namespace vantix::pst
