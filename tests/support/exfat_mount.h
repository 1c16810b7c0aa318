// A real exFAT file system for one test, mounted through FUSE from a small image on a loop
// device: a folder whose names ignore letter case although its type ("fuseblk") says nothing of
// it, as on a USB stick. Needs root, a free loop device, exfatprogs and exfat-fuse; elsewhere
// mounted() is false and the test skips.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vantix::test {

class ExfatMount {
 public:
  // Makes `work`/exfat.img and mounts it on `work`/mnt.
  explicit ExfatMount(const std::filesystem::path& work)
      : image_(work / "exfat.img"), folder_(work / "mnt") {
    if (::geteuid() != 0) return;
    std::filesystem::create_directories(folder_);
    { std::ofstream(image_, std::ios::binary).close(); }
    std::filesystem::resize_file(image_, 32u << 20);
    if (!Run("mkfs.exfat " + Quote(image_) + " >/dev/null 2>&1")) return;
    const std::string listFile = (work / "loop.txt").string();
    if (!Run("losetup -f --show " + Quote(image_) + " >" + Quote(listFile) + " 2>/dev/null"))
      return;
    std::ifstream(listFile) >> device_;
    if (device_.empty()) return;
    mounted_ = Run("mount.exfat-fuse -o uid=0,gid=0 " + device_ + " " + Quote(folder_) +
                   " >/dev/null 2>&1");
  }
  ~ExfatMount() {
    if (mounted_) Run("umount " + Quote(folder_) + " >/dev/null 2>&1");
    if (!device_.empty()) Run("losetup -d " + device_ + " >/dev/null 2>&1");
  }
  ExfatMount(const ExfatMount&) = delete;
  ExfatMount& operator=(const ExfatMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  static std::string Quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }
  static bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

  std::filesystem::path image_;
  std::filesystem::path folder_;
  std::string device_;
  bool mounted_ = false;
};

}  // namespace vantix::test
