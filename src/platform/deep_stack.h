// Running work that recurses once per level of something deep (a folder tree) on a thread
// whose stack holds far more levels than the process's first thread does.
#pragma once

#include <cstddef>
#include <functional>

namespace vantix::platform {

// The stack such a thread gets: reserved, and used only as deep as the work goes.
inline constexpr std::size_t kDeepStackBytes = std::size_t{512} << 20;

// Runs `work` on a thread of its own with a stack of `bytes` and waits for it; an exception it
// throws is thrown here. Where no such thread can be made (the process may start no more
// threads), `work` runs on the calling thread instead.
void RunWithDeepStack(const std::function<void()>& work, std::size_t bytes = kDeepStackBytes);

}  // namespace vantix::platform
