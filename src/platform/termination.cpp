#include "platform/termination.h"

#include <csignal>
#include <cstdlib>
#include <mutex>

#include "mail/temp_file_table.h"

namespace vantix::platform {

namespace {

#if defined(SIGHUP)
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
#else
constexpr int kSignals[] = {SIGINT, SIGTERM};
#endif

extern "C" void OnTerminatingSignal(int signal) {
  mail::RemoveTempFilesNow();
  // The handler was installed to run once: the default action now ends the process, with the
  // status a shell reports for this signal.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void RemoveTempFilesOnSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
#if defined(SA_RESETHAND)
    for (const int signal : kSignals) {
      struct sigaction previous {};
      if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = OnTerminatingSignal;
      sigemptyset(&action.sa_mask);
      for (const int other : kSignals) sigaddset(&action.sa_mask, other);
      action.sa_flags = SA_RESETHAND;
      ::sigaction(signal, &action, nullptr);
    }
#else
    for (const int signal : kSignals) {
      if (std::signal(signal, OnTerminatingSignal) == SIG_IGN) std::signal(signal, SIG_IGN);
    }
#endif
  });
}

void EndProcessNow(int code) {
  mail::RemoveTempFilesNow();
  std::_Exit(code);
}

}  // namespace vantix::platform
