/*
 * Computes CRC-32 values using a 256-entry table built at compile time, one lookup per input byte.
 */
#include "pst/bytes.h"

#include <array>

namespace vantix::pst {

namespace {

// Each entry is its byte value put through eight shift steps, xoring the constant whenever the low
// bit was set.
constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

}  // namespace

// No inversion is applied here: `crc` is the running value and is returned as is, so data can be
// fed in pieces by passing the previous result back.
std::uint32_t Crc32(std::string_view data, std::uint32_t crc) {
  for (char ch : data) crc = kTable[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace vantix::pst
