#include "mail/iconv_pool.h"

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

}  // namespace vantix::mail
