#include "core/plan_internal.h"

#include <algorithm>
#include <system_error>

namespace vantix::convert::plan_detail {

LookThreads::LookThreads(int threads) : wanted_(std::max(threads, 1)) {}

LookThreads::~LookThreads() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

void LookThreads::Run(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (!started_ && wanted_ > 1 && count >= 2) {
    started_ = true;
    for (int t = 1; t < wanted_; ++t) {
      try {
        threads_.emplace_back([this] { Serve(); });
      } catch (const std::system_error&) {
        break;  // the system makes no more: the batches run on those there are
      }
    }
  }
  if (threads_.empty() || count < 2) {
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    failure_ = nullptr;
    closed_ = false;
    ++batch_;
  }
  wake_.notify_all();
  Work();
  // Waits only for threads that joined the batch: one not yet woken when the tasks ran out
  // finds it closed and does nothing.
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return joined_ == 0; });
  closed_ = true;
  task_ = nullptr;
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void LookThreads::Work() {
  try {
    for (std::size_t i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) (*task_)(i);
  } catch (...) {
    next_ = count_;  // the rest of the batch is not started
    const std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::current_exception();
  }
}

void LookThreads::Serve() {
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || batch_ != seen; });
    if (stop_) return;
    seen = batch_;
    if (closed_) continue;
    ++joined_;
    lock.unlock();
    Work();
    lock.lock();
    if (--joined_ == 0) done_.notify_one();
  }
}

}  // namespace vantix::convert::plan_detail
