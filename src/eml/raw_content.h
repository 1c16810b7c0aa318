// Where a MIME part's content lies in the parsed input, with its end at the line break that
// belongs to the boundary after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <gmime/gmime.h>

namespace vantix::eml {

// The bytes of a content stream the parser cut from the input held in memory, [begin, end) as
// offsets in that input. The parser takes the same line-break length off every content it ends
// at a boundary: two bytes in a message it reads as CRLF, one in a message it reads as LF. A part
// whose own last line ends otherwise lost its last byte (LF alone in a CRLF message) or kept a
// stray CR (CRLF in an LF message); the range given here ends where that line break starts.
// Nothing for streams that are not slices of input held in memory.
struct RawContent {
  std::string_view input;  // the whole input the stream is a slice of
  std::int64_t begin = 0;
  std::int64_t end = 0;
  std::string_view bytes() const {
    return input.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
  }
};
std::optional<RawContent> ExactContent(GMimeStream* stream);

}  // namespace vantix::eml
