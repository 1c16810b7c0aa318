// The input before and around the parse: what precedes the headers, where the header block ends,
// the checks made before anything is parsed, and the GMime objects of one parse with the warnings
// the parser raised.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmime/gmime.h>

#include "eml/eml_reader.h"
#include "eml/gmime_handles.h"
#include "eml/long_fields.h"
#include "mail/message.h"

namespace vantix::eml {

// The header block as text: each line kept when it is UTF-8, else read in the message's charset
// where that reads its raw 8-bit text, else as windows-1252; CRLF line ends.
std::string DecodeHeaderBlock(std::string_view raw, std::string_view charset);

// Skips blank lines and an mbox "From " separator line in front of the first header.
std::size_t SkipPreamble(std::string_view text);

// Bytes up to the blank line that ends the header block (the whole text when there is none).
std::size_t HeaderBlockSize(std::string_view text);

// The parser compares each parameter of a Content-Type or Content-Disposition field with every
// earlier one, so a field with many thousands of them takes minutes. Counts the parameters of
// every such field (folded lines included), wherever it stands, before anything is parsed.
// Returns how many lines begin with "Content-Type" (any case, whatever follows the name).
std::size_t CheckParameterCounts(std::string_view text, std::size_t limit);

// Whether a parse asks the parser for its warnings. With a warning callback the parser checks
// every header value it reads, a tenth of the whole parse, and the warnings are only read when
// the caller wants them, except one: that parts are nested deeper than the parser follows, which
// it reports only there and which would otherwise cut the message short unseen. Each
// Content-Type line opens at most three of the parser's levels (a digest, its part that needs
// no line of its own, the message in it), so an input with fewer than kWarningsWatchedFrom of
// them stays far from the parser's depth of about a thousand.
inline constexpr std::size_t kWarningsWatchedFrom = 100;
bool WantsParserWarnings(std::size_t contentTypeLines, const ReadOptions& options);

// The "Content-" fields of a header block with their continuation lines, line ends as given.
mail::Bytes ContentHeaderLines(std::string_view block);

// The signed entity of a multipart/signed message exactly as written: the Content- fields of its
// header block, then everything after the header block (the empty line included).
mail::Bytes SignedEntityBytes(std::string_view message);

// Whether the message's header block held any field: GMime keeps the MIME fields of a message's
// header block on its top part and the others on the message.
bool HasHeaderLines(GMimeMessage* message);

// A copy of the message whose header block, ended by a line of blanks, ends with an empty line
// instead: GMime would read that line as a folded continuation and the body after it as header
// text, where mail programs show the body. In a message without any empty line, an empty line is
// put in front of the first line that is neither a field nor a continuation: GMime would read
// the whole text as the header block. The header blocks of the message, its MIME parts and the
// messages attached in it that end without an empty line get one (see UnendedHeaderBlocks).
// Nothing when no repair is needed.
std::optional<mail::Bytes> WithHeaderEndRepaired(std::string_view message);

// Parser options as the reader uses them: lenient, 8-bit header text read as UTF-8 or
// windows-1252.
ParserOptionsPtr NewParserOptions();

// The warnings the parser raised while reading one input, at most a thousand.
struct ParseLog {
  std::vector<Diagnostic> diagnostics;
  bool nestingOverflow = false;
};

// Holds caller-owned bytes in a GByteArray without copying them. The array never grows (GMime only
// reads it), and its buffer is taken back before the array is released, so it is never freed here.
class BorrowedByteArray {
 public:
  explicit BorrowedByteArray(std::span<const std::uint8_t> bytes)
      : array_(g_byte_array_new_take(const_cast<guint8*>(bytes.data()), bytes.size())) {}
  ~BorrowedByteArray() {
    gsize length = 0;
    g_byte_array_steal(array_, &length);
    g_byte_array_unref(array_);
  }
  BorrowedByteArray(const BorrowedByteArray&) = delete;
  BorrowedByteArray& operator=(const BorrowedByteArray&) = delete;
  GByteArray* get() const { return array_; }

 private:
  GByteArray* array_;
};

// The GMime objects of one parse, declared so they are released in the right order: the message
// holds pieces of the stream, the stream borrows the bytes, and header values read later still
// consult the parser options.
class ParsedInput {
 public:
  // No field is too long for the parser.
  static constexpr std::size_t kNoFieldLimit = static_cast<std::size_t>(-1);
  static constexpr std::size_t kSmallInput = std::size_t{1} << 20;

  // Parses the bytes, which must outlive the object. Fields of the top-level header block whose
  // value is longer than `fieldLimit` bytes reach the parser cut short (see long_fields.h); their
  // headers keep their raw value in the bytes. An input of at most kSmallInput bytes reaches it
  // without the top-level fields the reader never asks for: the parser's object for each field
  // (a dozen allocations) costs more than the copy. A larger one is not copied for that alone.
  // The parser's warnings are asked for, and kept in log(), when `warnings` is true.
  explicit ParsedInput(std::span<const std::uint8_t> bytes, std::size_t fieldLimit = kNoFieldLimit,
                       bool warnings = true);
  ParsedInput(const ParsedInput&) = delete;
  ParsedInput& operator=(const ParsedInput&) = delete;

  GMimeMessage* message() const { return message_.get(); }
  const ParseLog& log() const { return log_; }

  // The text the parser read, which the offsets of its objects point into: the bytes, or their
  // copy with long fields cut short.
  std::string_view parsedText() const {
    const std::span<const std::uint8_t> parsed = shortened_.empty() ? bytes_ : shortened_.bytes();
    return {reinterpret_cast<const char*>(parsed.data()), parsed.size()};
  }

  // True when GMime found at least one header line, i.e. the input looks like a message. A header
  // block of MIME fields alone (Content-Type and the like) is kept on the top part, not in the
  // message's own list.
  bool hasHeaders() const { return message_ && HasHeaderLines(message_.get()); }

  // Where the top-level header block lies in the bytes, [begin, end); `fallbackEnd` (an offset in
  // the bytes) when the parser gives no usable end.
  std::pair<std::size_t, std::size_t> headerRange(std::size_t fallbackEnd, std::size_t size) const {
    const gint64 begin = std::max<gint64>(0, g_mime_parser_get_headers_begin(parser_.get()));
    const gint64 end = g_mime_parser_get_headers_end(parser_.get());
    const std::size_t first = shortened_.Original(static_cast<std::size_t>(begin));
    std::size_t last = fallbackEnd;
    if (end >= begin && static_cast<std::uint64_t>(end) <= parsedText().size())
      last = shortened_.Original(static_cast<std::size_t>(end));
    if (last > size) last = fallbackEnd;
    if (first > last) return {0, fallbackEnd};
    return {first, last};
  }

 private:
  ParseLog log_;
  std::span<const std::uint8_t> bytes_;
  ShortenedInput shortened_;
  ParserOptionsPtr options_;
  BorrowedByteArray array_;
  GObjectPtr<GMimeStream> stream_;
  GObjectPtr<GMimeParser> parser_;
  GObjectPtr<GMimeMessage> message_;
};

// Hands the parser's warnings to the caller and turns the fatal ones into errors.
void CheckParsed(const ParsedInput& input, const ReadOptions& options);

}  // namespace vantix::eml
