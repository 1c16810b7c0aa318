#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <iconv.h>

namespace vantix::mail {

// Opens an iconv descriptor converting `from` into `to`, or returns (iconv_t)-1.
using IconvOpener = iconv_t (*)(const char* to, const char* from);

// An iconv descriptor for one conversion, lent by this thread's pool.
//
// Opening a descriptor loads the charset's conversion module, and closing the last one may
// unload it again; a run that converts thousands of messages would load and unload the same
// modules thousands of times. Each thread therefore keeps the descriptors it has used, reset to
// their initial state, and lends them out again. A descriptor in use is taken out of the pool,
// so nested conversions between the same charsets each get their own. A charset that cannot be
// opened is remembered too, so a message full of unknown labels asks only once per name.
class PooledIconv {
 public:
  // `open` decides how names are resolved; descriptors opened through different openers are
  // never mixed up.
  PooledIconv(const char* to, const char* from, IconvOpener open = &iconv_open);
  ~PooledIconv();
  PooledIconv(const PooledIconv&) = delete;
  PooledIconv& operator=(const PooledIconv&) = delete;

  bool ok() const { return cd_ != Invalid(); }
  iconv_t get() const { return cd_; }

  static iconv_t Invalid() { return reinterpret_cast<iconv_t>(-1); }

 private:
  std::string key_;
  iconv_t cd_;
};

// All of `text` converted, the converter left in its initial shift state; nothing when a
// character has no form in the target or a sequence is cut off at the end.
std::optional<std::string> ConvertExactly(const PooledIconv& converter, std::string_view text);

}  // namespace vantix::mail
