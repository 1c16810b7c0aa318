#include "eml/gmime_init.h"

#include <mutex>

#include <gmime/gmime.h>

namespace vantix::eml {

void EnsureGMimeInitialized() {
  // g_mime_init keeps process-wide tables (charset map, registered part types); it must run once
  // before any parser is built and is never undone while the process lives.
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

}  // namespace vantix::eml
