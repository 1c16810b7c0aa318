// One-time start-up of the GMime library, safe to call from any thread and any number of times.
#pragma once

namespace vantix::eml {

// Initialises GMime on first call; later calls return at once.
void EnsureGMimeInitialized();

}  // namespace vantix::eml
