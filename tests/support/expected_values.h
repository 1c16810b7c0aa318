// Values tests compare with, computed from their definitions and not by the program: SHA-256
// digests and Windows file times.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>

#include <cstdint>
#include <string>

namespace vantix::test {

// The SHA-256 digest of `data` in lower-case hex.
inline std::string Sha256(const std::string& data) {
  return QCryptographicHash::hash(
             QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size())),
             QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// A time in seconds since 1970 as a FILETIME: 100-nanosecond intervals since 1601-01-01 UTC,
// 11644473600 seconds before 1970.
inline std::int64_t FileTime(std::int64_t unixSeconds) {
  return (unixSeconds + 11644473600LL) * 10000000LL;
}

}  // namespace vantix::test
