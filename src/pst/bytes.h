// Little-endian byte building for the PST structures, and the checksums MS-PST puts on pages and
// blocks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/crc32.h"

namespace vantix::pst {

inline void PutU8(std::string& out, std::uint8_t v) {
  out.push_back(static_cast<char>(v));
}
inline void PutU16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
inline void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void PutU64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void SetU16(std::string& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>(v >> 8);
}
inline void SetU32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline std::uint32_t GetU32(std::string_view in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[at + i]);
  return v;
}

// The CRC of pages, blocks and the header.
using mail::Crc32;
// The 16-bit signature of a block or B-tree page, from its file offset and its BID.
inline std::uint16_t BlockSignature(std::uint64_t ib, std::uint64_t bid) {
  const auto v = static_cast<std::uint32_t>(ib ^ bid);
  return static_cast<std::uint16_t>((v >> 16) ^ (v & 0xFFFF));
}

}  // namespace vantix::pst
