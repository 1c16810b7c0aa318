#include "mail/temp_file_table.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace vantix::mail {

namespace {

// One slot per temporary file of the process: one per conversion worker, and the finished files
// of a batch waiting for their flush (core/durable_outputs.h holds a batch below this). The
// table is process-wide because a signal handler can reach nothing else.
constexpr int kSlots = 8192;
std::atomic<char*> g_slots[kSlots];
// Where the next search for a free slot starts: past the slots taken last, so a batch holding
// thousands of them does not make every save walk over them.
std::atomic<unsigned> g_nextSlot{0};
static_assert(std::atomic<char*>::is_always_lock_free,
              "the signal handler reads the table without locks");

}  // namespace

int RememberTempFile(const char* path) noexcept {
  char* copy = ::strdup(path);
  if (!copy) return -1;
  const unsigned start = g_nextSlot.load(std::memory_order_relaxed);
  for (unsigned k = 0; k < static_cast<unsigned>(kSlots); ++k) {
    const unsigned i = (start + k) % kSlots;
    char* empty = nullptr;
    if (g_slots[i].compare_exchange_strong(empty, copy)) {
      g_nextSlot.store(i + 1, std::memory_order_relaxed);
      return static_cast<int>(i);
    }
  }
  std::free(copy);
  return -1;
}

void ForgetTempFile(int slot) noexcept {
  if (slot < 0 || slot >= kSlots) return;
  // A handler that already took the path owns it; the process is ending then anyway.
  if (char* path = g_slots[slot].exchange(nullptr)) std::free(path);
}

void RemoveTempFilesNow() noexcept {
  for (auto& slot : g_slots) {
    if (char* path = slot.exchange(nullptr)) ::unlink(path);
  }
}

}  // namespace vantix::mail
