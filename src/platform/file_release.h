// Letting go of older files in the background. A file that loses its last name (an older output
// a new one is renamed over) has its blocks freed there and then, which on some disks takes
// milliseconds a file (each freed range is discarded on the device). Held open across the
// rename, the file is freed only when it is closed; the closes run on threads of their own, many
// at once, while the run goes on converting.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace vantix::platform {

class FileReleaser {
 public:
  // At most `threads` closes at once; at most `maxHeld` files held (fewer where the process may
  // not open that many), past which Release waits for a close.
  explicit FileReleaser(int threads = 16, std::size_t maxHeld = 4096);
  // Waits until every file handed over is closed.
  ~FileReleaser();
  FileReleaser(const FileReleaser&) = delete;
  FileReleaser& operator=(const FileReleaser&) = delete;

  // A handle that keeps the file at `path` from being freed when it loses its name, or -1 (the
  // file is not there, or cannot be held on this system). Never fails otherwise.
  int Hold(const std::filesystem::path& path) noexcept;
  // Closes a held file on a release thread (a handle of -1 is ignored).
  void Release(int handle) noexcept;
  // Returns once every file handed over so far is closed.
  void Wait() noexcept;

 private:
  void Run();

  int threads_;
  std::size_t maxHeld_;
  // Called with the mutex held, after held_ went down by one: wakes whoever waits for that.
  void ClosedOne();

  std::mutex mutex_;
  // Two conditions apart, so a file handed over wakes one release thread and a close wakes only
  // a caller waiting for room or for the end: waking every thread on every change cost more
  // than the closes themselves.
  std::condition_variable work_;  // a file queued, or stopping
  std::condition_variable room_;  // held_ went below maxHeld_, or down to none
  std::deque<int> queue_;
  std::size_t held_ = 0;  // held and not yet closed, queued ones included
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace vantix::platform
