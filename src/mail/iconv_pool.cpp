#include "mail/iconv_pool.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vantix::mail {
namespace {

// Bounds on what one thread keeps: enough for every charset real mail uses, while a message
// made of thousands of made-up charset labels cannot grow the pool without end.
constexpr std::size_t kMaxKeys = 256;
constexpr std::size_t kMaxIdlePerKey = 4;

struct Entry {
  bool unknown = false;  // the opener failed for this pair of names
  std::vector<iconv_t> idle;
};

class Pool {
 public:
  ~Pool() {
    for (auto& [key, entry] : entries_) {
      for (iconv_t cd : entry.idle) iconv_close(cd);
    }
  }

  iconv_t Take(const std::string& key, const char* to, const char* from, IconvOpener open) {
    const auto found = entries_.find(key);
    if (found != entries_.end()) {
      if (found->second.unknown) return PooledIconv::Invalid();
      if (!found->second.idle.empty()) {
        iconv_t cd = found->second.idle.back();
        found->second.idle.pop_back();
        return cd;
      }
    }
    iconv_t cd = open(to, from);
    if (found == entries_.end() && entries_.size() < kMaxKeys)
      entries_[key].unknown = cd == PooledIconv::Invalid();
    return cd;
  }

  void Give(const std::string& key, iconv_t cd) {
    // A null input returns a stateful conversion (ISO-2022-JP, UTF-7) to its initial state.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const auto found = entries_.find(key);
    if (found != entries_.end() && found->second.idle.size() < kMaxIdlePerKey) {
      found->second.idle.push_back(cd);
      return;
    }
    iconv_close(cd);
  }

 private:
  std::unordered_map<std::string, Entry> entries_;
};

Pool& ThisThreadsPool() {
  thread_local Pool pool;
  return pool;
}

std::string KeyOf(const char* to, const char* from, IconvOpener open) {
  std::string key(to);
  key.push_back('\0');
  key.append(from);
  key.push_back('\0');
  key.append(std::to_string(reinterpret_cast<std::uintptr_t>(open)));
  return key;
}

}  // namespace

PooledIconv::PooledIconv(const char* to, const char* from, IconvOpener open)
    : key_(KeyOf(to, from, open)), cd_(ThisThreadsPool().Take(key_, to, from, open)) {}

PooledIconv::~PooledIconv() {
  if (ok()) ThisThreadsPool().Give(key_, cd_);
}

std::optional<std::string> ConvertExactly(const PooledIconv& converter, std::string_view text) {
  if (!converter.ok()) return std::nullopt;
  std::string out;
  std::string chunk(std::min<std::size_t>(text.size() * 2 + 64, 64 * 1024), '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  const auto convert = [&](char** from, std::size_t* left) {
    for (;;) {
      char* outPtr = chunk.data();
      std::size_t outLeft = chunk.size();
      const std::size_t rc = iconv(converter.get(), from, left, &outPtr, &outLeft);
      const int err = errno;
      out.append(chunk.data(), static_cast<std::size_t>(outPtr - chunk.data()));
      if (rc != static_cast<std::size_t>(-1)) return true;
      if (err != E2BIG) return false;
    }
  };
  // The null input ends a stateful charset (ISO-2022-JP) in its initial shift state.
  if (!convert(&in, &inLeft) || !convert(nullptr, nullptr)) return std::nullopt;
  return out;
}

}  // namespace vantix::mail
