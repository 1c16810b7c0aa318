// Fuzz target: the .eml reader must turn any bytes into a message or a ReadError, nothing else.
#include <cstddef>
#include <cstdint>
#include <span>

#include "eml/eml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto message = vantix::eml::ReadEml(std::span<const std::uint8_t>(data, size));
    (void)message;
  } catch (const vantix::eml::ReadError&) {
  }
  return 0;
}
