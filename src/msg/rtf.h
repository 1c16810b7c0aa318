// Compressed RTF (LZFu) and the RTF bodies a .msg carries beside its text and HTML bodies.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantix::msg {

// A compressed RTF stream that cannot be decoded (bad header, size, CRC or reference).
class RtfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The CRC-32 variant of compressed RTF: polynomial 0xEDB88320, seed 0, no final inversion.
std::uint32_t RtfCrc32(std::string_view data, std::uint32_t crc = 0);
// Compresses RTF into an "LZFu" stream with its 16-byte header.
std::string CompressRtf(std::string_view rtf);
// Decodes an "LZFu" or "MELA" stream; throws RtfError on malformed input or a CRC mismatch.
std::string DecompressRtf(std::string_view compressed);

// RTF that shows UTF-8 plain text, marked `\fromtext`.
std::string RtfFromText(std::string_view text);
// RTF that encapsulates UTF-8 HTML (`\fromhtml1`), so the HTML can be recovered from it.
std::string RtfFromHtml(std::string_view html);
// RTF that encapsulates UTF-8 HTML exactly (every byte of it in {\*\htmltag} groups) and whose
// own text, for readers that show the RTF, is exactly `text`: the body it stays in sync with.
std::string RtfFromHtmlAndText(std::string_view html, std::string_view text);

}  // namespace vantix::msg
