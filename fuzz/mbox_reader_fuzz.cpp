// Fuzz target: the mbox reader must turn any bytes into message ranges that lie in order inside
// the input, never overlapping, and read them without a fault; unquoting never grows a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "eml/mbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vantix::eml::MemoryMboxSource source(bytes);
  const std::vector<vantix::eml::MboxMessage> messages = vantix::eml::ReadMboxMessages(source);
  std::uint64_t previous = 0;
  for (const vantix::eml::MboxMessage& m : messages) {
    if (m.begin < previous || m.end < m.begin || m.end > size) std::abort();
    previous = m.end;
    std::vector<std::uint8_t> message(data + m.begin, data + m.end);
    const std::size_t before = message.size();
    vantix::eml::UnquoteMboxMessage(m, message);
    if (message.size() > before) std::abort();
  }
  return 0;
}
