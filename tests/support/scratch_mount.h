// A small tmpfs mounted over a folder for one test: a full disk or a read-only file system on
// demand. Mounting needs root; elsewhere mounted() is false and the test skips.
#pragma once

#include <sys/mount.h>

#include <filesystem>

namespace vantix::test {

class ScratchMount {
 public:
  // `options` as mount(8) takes them ("size=64k"); `flags` such as MS_RDONLY.
  ScratchMount(const std::filesystem::path& folder, const char* options, unsigned long flags)
      : folder_(folder) {
    std::filesystem::create_directories(folder);
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", flags, options) == 0;
  }
  ~ScratchMount() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

}  // namespace vantix::test
