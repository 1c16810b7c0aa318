#include "platform/memory.h"

#include <cstddef>  // brings in the C library's own macros, __GLIBC__ among them

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#endif

namespace vantix::platform {

#if defined(__GLIBC__)

// Blocks from this size up are mapped on their own and returned to the system when freed;
// freed memory beyond kTrimBytes at the heap's end is returned too.
constexpr std::size_t kMappedBlockBytes = 8 * 1024 * 1024;
constexpr std::size_t kTrimBytes = 16 * 1024 * 1024;

void KeepFreedMemoryForReuse() {
  // Setting either limit also stops glibc from moving the mapping limit by itself.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedBlockBytes));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimBytes));
  PrepareWorkerHeap();
}

void PrepareWorkerHeap() {
  // A block from the thread's heap, below the mapping limit so the heap itself grows to hold it;
  // freed again it merges into the heap's free end (under the trimming limit), where the next
  // allocations are carved from. Huge pages are asked for on the whole 2 MB units inside it.
  // A larger block brings no fewer faults on real mail and makes a run's peak larger.
  constexpr std::size_t kBlock = 6 * 1024 * 1024;
  static_assert(kBlock < kMappedBlockBytes);
  constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;
  void* block = std::malloc(kBlock);
  if (!block) return;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + kBlock) & ~(kHugePage - 1);
  // Only advice: where huge pages are not offered the pages stay as they are.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  std::free(block);
}

#else

void KeepFreedMemoryForReuse() {}
void PrepareWorkerHeap() {}

#endif

}  // namespace vantix::platform
