#include "eml/raw_content.h"

namespace vantix::eml {

std::optional<RawContent> ExactContent(GMimeStream* stream) {
  if (!stream || !GMIME_IS_STREAM_MEM(stream)) return std::nullopt;
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  if (!array) return std::nullopt;
  const std::string_view input(reinterpret_cast<const char*>(array->data), array->len);
  const auto size = static_cast<std::int64_t>(input.size());
  RawContent raw{input, stream->bound_start, stream->bound_end < 0 ? size : stream->bound_end};
  if (raw.begin < 0 || raw.begin > raw.end || raw.end > size) return std::nullopt;

  const auto at = [&](std::int64_t i) { return i >= 0 && i < size ? input[i] : '\0'; };
  const std::int64_t e = raw.end;
  if (at(e) != '\r' && at(e) != '\n' && at(e + 1) == '\n' && at(e + 2) == '-' && at(e + 3) == '-') {
    // Two bytes were taken for the line break, but the line ended in LF alone.
    raw.end = e + 1;
  } else if (e > raw.begin && at(e - 1) == '\r' && at(e) == '\n' && at(e + 1) == '-' &&
             at(e + 2) == '-') {
    // One byte was taken for the line break, but the line ended in CRLF.
    raw.end = e - 1;
  }
  return raw;
}

}  // namespace vantix::eml
