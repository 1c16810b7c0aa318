#include "platform/file_release.h"

#include <QtGlobal>
#include <algorithm>

#if defined(Q_OS_LINUX)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace vantix::platform {

namespace {

// How many files the process may hold open for release: the open-file limit is raised to its
// ceiling first, and half of it is left for everything else.
std::size_t HeldFilesAllowed(std::size_t wanted) {
#if defined(Q_OS_LINUX)
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  return std::min<std::size_t>(wanted, limit.rlim_cur / 2);
#else
  (void)wanted;
  return 0;
#endif
}

}  // namespace

FileReleaser::FileReleaser(int threads, std::size_t maxHeld)
    : threads_(std::max(threads, 1)), maxHeld_(maxHeld) {}

FileReleaser::~FileReleaser() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

int FileReleaser::Hold(const std::filesystem::path& path) noexcept {
#if defined(Q_OS_LINUX)
  {
    std::unique_lock lock(mutex_);
    if (workers_.empty()) {
      // Started with the first file, so a run that replaces nothing starts no thread.
      maxHeld_ = HeldFilesAllowed(maxHeld_);
      if (maxHeld_ == 0) return -1;
      try {
        for (int i = 0; i < threads_; ++i) workers_.emplace_back([this] { Run(); });
      } catch (...) {
        // No thread to close on (out of resources): the caller frees its files itself.
        if (workers_.empty()) maxHeld_ = 0;
      }
      if (workers_.empty()) return -1;
    }
    room_.wait(lock, [this] { return held_ < maxHeld_; });
    ++held_;
  }
  // A handle on the file itself, opening no content: enough to keep its blocks.
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    std::lock_guard lock(mutex_);
    --held_;
    ClosedOne();
  }
  return fd;
#else
  (void)path;
  return -1;
#endif
}

void FileReleaser::Release(int handle) noexcept {
  if (handle < 0) return;
  try {
    std::lock_guard lock(mutex_);
    queue_.push_back(handle);
  } catch (...) {
#if defined(Q_OS_LINUX)
    ::close(handle);
#endif
    std::lock_guard lock(mutex_);
    --held_;
    ClosedOne();
    return;
  }
  work_.notify_one();
}

void FileReleaser::Wait() noexcept {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this] { return held_ == 0; });
}

void FileReleaser::ClosedOne() {
  // Callers wait for one of two things: room below the limit, or no file held at all.
  if (held_ == 0 || held_ + 1 == maxHeld_) room_.notify_all();
}

void FileReleaser::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) {
      // Stopping: files still held but not yet handed over are closed by no one here, so the
      // destructor only ends once those handed over are done.
      return;
    }
    const int fd = queue_.front();
    queue_.pop_front();
    lock.unlock();
#if defined(Q_OS_LINUX)
    ::close(fd);
#endif
    lock.lock();
    --held_;
    ClosedOne();
  }
}

}  // namespace vantix::platform
