/*
 * Runs a callable on a pthread with a requested stack size and waits for it, passing any exception
 * back through a shared DeepWork record; if the thread cannot be set up or started, or off Unix
 * and Apple systems, the callable runs on the calling thread.
 */
#include "platform/deep_stack.h"

#include <exception>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace vantix::platform {

namespace {

struct DeepWork {
  const std::function<void()>* work = nullptr;
  std::exception_ptr failure;
};

void* RunDeepWork(void* arg) {
  auto* deep = static_cast<DeepWork*>(arg);
  try {
    (*deep->work)();
  } catch (...) {
    // An exception must not escape the thread's start routine, so it is stored here for the
    // joining caller to rethrow after pthread_join.
    deep->failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

void RunWithDeepStack(const std::function<void()>& work, std::size_t bytes) {
#if defined(__unix__) || defined(__APPLE__)
  DeepWork deep{&work, nullptr};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attr, bytes) == 0 &&
                         pthread_create(&thread, &attr, RunDeepWork, &deep) == 0;
    pthread_attr_destroy(&attr);
    if (started) {
      pthread_join(thread, nullptr);
      if (deep.failure) std::rethrow_exception(deep.failure);
      return;
    }
  }
#else
  (void)bytes;
#endif
  work();
}

}  // namespace vantix::platform
