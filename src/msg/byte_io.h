// Little-endian byte cursors for the binary structures of a .msg file: property streams,
// entry ids, compressed RTF. Both keep a sticky failure flag so a caller checks once per
// structure instead of after every field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantix::msg {

// Appends little-endian values to a growing buffer that may not exceed a fixed limit.
// Writing past the limit, or patching outside what was written, sets the failure flag and
// leaves the buffer unchanged.
class ByteWriter {
 public:
  explicit ByteWriter(std::size_t limit = static_cast<std::size_t>(-1)) : limit_(limit) {}

  void U8(std::uint8_t v) { Put(&v, 1); }
  void U16(std::uint16_t v) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    Put(b, 2);
  }
  void U32(std::uint32_t v) {
    std::uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    Put(b, 4);
  }
  void U64(std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    Put(b, 8);
  }
  // Big-endian 16-bit value (compressed RTF references are stored that way).
  void U16BE(std::uint16_t v) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    Put(b, 2);
  }
  void Bytes(std::string_view data) { Put(data.data(), data.size()); }
  void Zeros(std::size_t n) {
    if (!Fits(n)) return;
    buffer_.append(n, '\0');
  }

  std::size_t size() const { return buffer_.size(); }
  bool ok() const { return !failed_; }
  const std::string& data() const { return buffer_; }
  std::string Take() { return std::move(buffer_); }

 private:
  bool Fits(std::size_t n) {
    if (failed_ || n > limit_ || buffer_.size() > limit_ - n) failed_ = true;
    return !failed_;
  }
  void Put(const void* p, std::size_t n) {
    if (Fits(n)) buffer_.append(static_cast<const char*>(p), n);
  }

  std::size_t limit_;
  std::string buffer_;
  bool failed_ = false;
};

// Reads little-endian values from a byte view; reading past the end sets the failure flag
// and yields zeros.
class ByteReader {
 public:
  explicit ByteReader(std::string_view data) : data_(data) {}

  std::uint8_t U8() {
    std::uint8_t b = 0;
    Get(&b, 1);
    return b;
  }
  std::uint16_t U16() {
    std::uint8_t b[2] = {};
    Get(b, 2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  }
  std::uint16_t U16BE() {
    std::uint8_t b[2] = {};
    Get(b, 2);
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
  }
  std::uint32_t U32() {
    std::uint8_t b[4] = {};
    Get(b, 4);
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[i];
    return v;
  }
  std::uint64_t U64() {
    std::uint8_t b[8] = {};
    Get(b, 8);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return v;
  }
  std::string_view Bytes(std::size_t n) {
    if (failed_ || n > remaining()) {
      failed_ = true;
      return {};
    }
    auto out = data_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  void Skip(std::size_t n) { Bytes(n); }

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  bool ok() const { return !failed_; }

 private:
  void Get(std::uint8_t* out, std::size_t n) {
    if (failed_ || n > remaining()) {
      failed_ = true;
      return;
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(data_[pos_ + i]);
    pos_ += n;
  }

  std::string_view data_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace vantix::msg
