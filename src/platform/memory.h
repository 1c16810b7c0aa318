// How the process's memory allocator serves a run that converts many files one after another.
#pragma once

namespace vantix::platform {

// Sets the allocator up for a batch of conversions. Each conversion allocates and frees buffers
// of much the same sizes as the one before. By default freed memory above a small limit goes back
// to the system and large blocks are mapped fresh, so the next file touches new pages again; and
// a page touched for the first time costs a page fault, which on a virtual machine takes many
// microseconds. Here blocks up to 8 MB come from the heap and freed memory is kept for reuse
// until more than 16 MB of it lies free at the heap's end: a run's memory stays near the
// high-water mark of its largest file, and larger blocks (a very large attachment) are still
// mapped and returned at once. The calling thread's heap is also readied as PrepareWorkerHeap
// does. Call once, first thing in main, before any thread starts.
void KeepFreedMemoryForReuse();

// Readies the calling thread's heap for conversions: the first megabytes it hands out are backed
// by huge pages where the system offers them, so filling them takes a few page faults rather
// than one per 4 KB page. Nothing is touched here: a thread that needs little memory takes
// little. Call at the start of each worker thread.
void PrepareWorkerHeap();

}  // namespace vantix::platform
