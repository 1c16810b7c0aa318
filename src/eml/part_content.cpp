#include "eml/part_content.h"

#include <cstring>
#include <limits>
#include <optional>

#include "eml/gmime_handles.h"
#include "eml/raw_content.h"
#include "eml/text_decode.h"
#include "eml/uudecode.h"

// A write-only GMimeStream appending to a std::vector. GMime decodes through a filter stream
// that writes into it, so the decoded bytes land once, in their final place.
struct VantixByteSink {
  GMimeStream parent;
  vantix::mail::Bytes* out;
};

struct VantixByteSinkClass {
  GMimeStreamClass parent_class;
};

G_DEFINE_TYPE(VantixByteSink, vantix_byte_sink, GMIME_TYPE_STREAM)

namespace {

VantixByteSink* AsSink(GMimeStream* stream) {
  return reinterpret_cast<VantixByteSink*>(stream);
}

ssize_t SinkRead(GMimeStream*, char*, size_t) {
  return -1;
}

ssize_t SinkWrite(GMimeStream* stream, const char* buf, size_t len) {
  VantixByteSink* sink = AsSink(stream);
  if (!sink->out) return -1;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(buf);
  sink->out->insert(sink->out->end(), bytes, bytes + len);
  stream->position += static_cast<gint64>(len);
  return static_cast<ssize_t>(len);
}

int SinkFlush(GMimeStream*) {
  return 0;
}
int SinkClose(GMimeStream* stream) {
  AsSink(stream)->out = nullptr;
  return 0;
}
gboolean SinkEos(GMimeStream*) {
  return FALSE;
}
int SinkReset(GMimeStream*) {
  return -1;
}
gint64 SinkSeek(GMimeStream*, gint64, GMimeSeekWhence) {
  return -1;
}
gint64 SinkTell(GMimeStream* stream) {
  return stream->position;
}
gint64 SinkLength(GMimeStream* stream) {
  return stream->position;
}
GMimeStream* SinkSubstream(GMimeStream*, gint64, gint64) {
  return nullptr;
}

}  // namespace

static void vantix_byte_sink_class_init(VantixByteSinkClass* klass) {
  GMimeStreamClass* stream_class = GMIME_STREAM_CLASS(klass);
  stream_class->read = SinkRead;
  stream_class->write = SinkWrite;
  stream_class->flush = SinkFlush;
  stream_class->close = SinkClose;
  stream_class->eos = SinkEos;
  stream_class->reset = SinkReset;
  stream_class->seek = SinkSeek;
  stream_class->tell = SinkTell;
  stream_class->length = SinkLength;
  stream_class->substream = SinkSubstream;
}

static void vantix_byte_sink_init(VantixByteSink* sink) {
  sink->out = nullptr;
}

namespace vantix::eml {

mail::Bytes DecodeContent(GMimeDataWrapper* wrapper) {
  mail::Bytes out;
  if (!wrapper) return out;
  // Reserve what the encoded form can decode to, so a large attachment is not moved while it grows.
  if (GMimeStream* source = g_mime_data_wrapper_get_stream(wrapper)) {
    const gint64 encoded = g_mime_stream_length(source);
    if (encoded > 0 &&
        static_cast<std::uint64_t>(encoded) < std::numeric_limits<std::size_t>::max()) {
      const auto size = static_cast<std::size_t>(encoded);
      const bool base64 =
          g_mime_data_wrapper_get_encoding(wrapper) == GMIME_CONTENT_ENCODING_BASE64;
      out.reserve(base64 ? Base64Decoder::MaxDecodedSize(size) : size);
    }
  }
  const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(wrapper);
  GMimeStream* source = g_mime_data_wrapper_get_stream(wrapper);
  const std::optional<RawContent> raw = ExactContent(source);
  // Base64 is decoded here rather than by GMime, whose decoder drops the last bytes of content
  // that lacks its final padding (common in real mail); this decoder keeps every whole byte.
  if (encoding == GMIME_CONTENT_ENCODING_BASE64) {
    Base64Decoder decoder;
    if (raw) {
      decoder.Feed(raw->bytes(), out);
      return out;
    }
    if (source) {
      g_mime_stream_reset(source);
      char buffer[65536];
      for (ssize_t got; (got = g_mime_stream_read(source, buffer, sizeof buffer)) > 0;)
        decoder.Feed(std::string_view(buffer, static_cast<std::size_t>(got)), out);
      return out;
    }
  }
  // Uuencode too: GMime's decoder reads a line that lost its trailing blanks on into the next one
  // and misaligns everything after it.
  if (encoding == GMIME_CONTENT_ENCODING_UUENCODE && raw) return DecodeUuencode(raw->bytes());
  // The other encodings go through GMime, over the exact range when it differs from the stream's.
  GObjectPtr<GMimeDataWrapper> exact;
  if (raw && source && (raw->begin != source->bound_start || raw->end != source->bound_end)) {
    GObjectPtr<GMimeStream> slice(g_mime_stream_substream(source, raw->begin, raw->end));
    exact.reset(g_mime_data_wrapper_new_with_stream(slice.get(), encoding));
    wrapper = exact.get();
  }
  GObjectPtr<GMimeStream> sink(GMIME_STREAM(g_object_new(vantix_byte_sink_get_type(), nullptr)));
  g_mime_stream_construct(sink.get(), 0, -1);
  AsSink(sink.get())->out = &out;
  g_mime_data_wrapper_write_to_stream(wrapper, sink.get());
  AsSink(sink.get())->out = nullptr;
  return out;
}

}  // namespace vantix::eml
