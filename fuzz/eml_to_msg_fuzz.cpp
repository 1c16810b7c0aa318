// Fuzz target: the whole path from .eml bytes to .msg bytes, read back through our structure dump.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "eml/eml_reader.h"
#include "msg/msg_dump.h"
#include "msg/msg_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantix::mail::Message message;
  try {
    message = vantix::eml::ReadEml(std::span<const std::uint8_t>(data, size));
  } catch (const vantix::eml::ReadError&) {
    return 0;
  }
  vantix::msg::WriteOptions options;
  options.now = 1600000000;
  std::string bytes;
  try {
    bytes = vantix::msg::WriteMsgBytes(message, options);
  } catch (const vantix::msg::WriteError&) {
    // A message the item cannot hold (too many recipients or attachments, nested too deeply) is
    // refused with a reason, like a full disk.
    return 0;
  }
  // Whatever we write must read back as a compound file with a property table.
  const std::string dump = vantix::msg::DumpMsgStructure(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (dump.empty()) throw std::logic_error("empty structure dump of a written .msg");
  return 0;
}
