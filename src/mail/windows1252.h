// The Windows-1252 code page, one table for every reader and writer: bytes to Unicode and back.
// The five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1
// controls of the same value, as the WHATWG encoding standard reads them.
#pragma once

#include <cstdint>
#include <optional>

namespace vantix::mail {

// The character a Windows-1252 byte stands for.
char32_t Windows1252ToUnicode(std::uint8_t byte);

// The Windows-1252 byte for a character; nothing when the code page has none.
std::optional<std::uint8_t> Windows1252FromUnicode(char32_t cp);

}  // namespace vantix::mail
