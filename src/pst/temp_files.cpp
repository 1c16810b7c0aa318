#include "pst/temp_files.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace vantix::pst {

namespace {

// A run writes few stores at once; the table is process-wide because a signal handler can reach
// nothing else.
constexpr int kSlots = 16;
std::atomic<char*> g_slots[kSlots];
static_assert(std::atomic<char*>::is_always_lock_free,
              "the signal handler reads the table without locks");

}  // namespace

int RememberTempFile(const char* path) noexcept {
  char* copy = ::strdup(path);
  if (!copy) return -1;
  for (int i = 0; i < kSlots; ++i) {
    char* empty = nullptr;
    if (g_slots[i].compare_exchange_strong(empty, copy)) return i;
  }
  std::free(copy);
  return -1;
}

void ForgetTempFile(int slot) noexcept {
  if (slot < 0 || slot >= kSlots) return;
  if (char* path = g_slots[slot].exchange(nullptr)) std::free(path);
}

void RemoveTempFilesNow() noexcept {
  for (auto& slot : g_slots) {
    if (char* path = slot.exchange(nullptr)) ::unlink(path);
  }
}

}  // namespace vantix::pst
