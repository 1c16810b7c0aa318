// A file the folders' contents rows wait in until the store is committed, so memory does not
// grow with the mailbox. It has no name: nothing is left of it when the program ends, however
// it ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantix::pst {

class RowSpool {
 public:
  // Makes the file in the folder `dir`. Throws PstError with the reason when it cannot.
  explicit RowSpool(const std::string& dir);
  ~RowSpool();
  RowSpool(const RowSpool&) = delete;
  RowSpool& operator=(const RowSpool&) = delete;

  // Keeps `bytes` and returns where they are.
  std::uint64_t Append(std::string_view bytes);
  // Reads the `size` bytes kept at `at` into `out`.
  void Read(std::uint64_t at, std::uint32_t size, std::string& out) const;

 private:
  int fd_ = -1;
  std::uint64_t end_ = 0;
};

}  // namespace vantix::pst
