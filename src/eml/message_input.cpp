/*
 * Prepares raw message bytes for GMime and judges what it produced. Before the parse, SkipPreamble
 * and HeaderBlockSize find the header block, CheckParameterCounts rejects Content-Type or
 * Content-Disposition fields with too many parameters and counts the Content-Type lines, and that
 * count lets WantsParserWarnings decide whether OnParserWarning is installed.
 * WithHeaderEndRepaired puts empty lines where GMime would otherwise run a header block into the
 * body. ParsedInput then parses the bytes, or their shortened copy, through a borrowed byte array.
 * It maps warning offsets back to the input and gives headers that were cut their whole raw value
 * again. CheckParsed must run after it: it forwards the warnings, then raises errors for a nesting
 * overflow or a message without header lines.
 */
#include "eml/message_input.h"

#include <algorithm>

#include "eml/gmime_init.h"
#include "eml/header_scan.h"
#include "eml/header_values.h"
#include "eml/text_decode.h"
#include "mail/ascii.h"

namespace vantix::eml {
namespace {

// Each GMime warning code gets fixed text. The switch has no default, so a code it does not list
// falls through to the generic text below.
const char* WarningText(GMimeParserWarning code) {
  switch (code) {
    case GMIME_WARN_DUPLICATED_HEADER:
      return "header repeated";
    case GMIME_WARN_DUPLICATED_PARAMETER:
      return "header parameter repeated";
    case GMIME_WARN_UNENCODED_8BIT_HEADER:
      return "header holds unencoded 8-bit text";
    case GMIME_WARN_INVALID_CONTENT_TYPE:
      return "invalid Content-Type, read as application/octet-stream";
    case GMIME_WARN_INVALID_RFC2047_HEADER_VALUE:
      return "invalid encoded word in a header";
    case GMIME_WARN_MALFORMED_MULTIPART:
      return "multipart without parts";
    case GMIME_WARN_TRUNCATED_MESSAGE:
      return "message is truncated";
    case GMIME_WARN_MALFORMED_MESSAGE:
      return "message is malformed";
    case GMIME_CRIT_INVALID_HEADER_NAME:
      return "invalid header name";
    case GMIME_CRIT_CONFLICTING_HEADER:
      return "conflicting headers";
    case GMIME_CRIT_CONFLICTING_PARAMETER:
      return "conflicting header parameters";
    case GMIME_CRIT_MULTIPART_WITHOUT_BOUNDARY:
      return "multipart without a boundary";
    case GMIME_WARN_INVALID_PARAMETER:
      return "invalid header parameter";
    case GMIME_WARN_INVALID_ADDRESS_LIST:
      return "invalid address list";
    case GMIME_CRIT_NESTING_OVERFLOW:
      return "MIME parts nested too deeply";
    case GMIME_WARN_PART_WITHOUT_CONTENT:
      return "MIME part without content";
    case GMIME_CRIT_PART_WITHOUT_HEADERS_OR_CONTENT:
      return "MIME part without headers or content";
  }
  return "parser warning";
}

// Installed with the ParseLog as user data, so it appends to the log of the ParsedInput under
// construction.
void OnParserWarning(gint64 offset, GMimeParserWarning code, const gchar* item, gpointer user) {
  auto* log = static_cast<ParseLog*>(user);
  // This is set before the cap check, so an overflow is still noted after a thousand diagnostics
  // have been kept, and CheckParsed can still raise LimitExceeded.
  if (code == GMIME_CRIT_NESTING_OVERFLOW) log->nestingOverflow = true;
  // A hostile message can raise one warning per line; keep a bounded record.
  if (log->diagnostics.size() >= 1000) return;
  // GMime may pass no item; the diagnostic then carries empty text.
  log->diagnostics.push_back(
      Diagnostic{offset, static_cast<int>(code), WarningText(code), item ? FromC(item) : ""});
}

}  // namespace

using mail::EqualsNoCase;
using mail::StartsWithNoCase;

// Each line is decoded on its own, so one line in another charset does not change how the other
// lines read. An empty line at the very end of raw is dropped: "A\n\n" gives "A\r\n", while
// "A\n\nB" gives "A\r\n\r\nB\r\n".
std::string DecodeHeaderBlock(std::string_view raw, std::string_view charset) {
  std::string out;
  // Leaves room for the added CRs and for 8-bit bytes that grow when written as multi-byte UTF-8.
  out.reserve(raw.size() + raw.size() / 16);
  while (!raw.empty()) {
    const std::size_t newline = raw.find('\n');
    std::string_view line = raw.substr(0, newline);
    raw = newline == std::string_view::npos ? std::string_view() : raw.substr(newline + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() && raw.empty()) break;
    if (IsValidUtf8(line)) {
      // The line goes over in pieces between NUL bytes, which are dropped.
      for (std::size_t nul; (nul = line.find('\0')) != std::string_view::npos;) {
        out.append(line.substr(0, nul));
        line.remove_prefix(nul + 1);
      }
      out.append(line);
    } else if (const std::optional<std::string> read = DecodeRawHeaderText(line, charset)) {
      out.append(Utf8OrWindows1252(*read));
    } else {
      out.append(Windows1252ToUtf8(line));
    }
    out.append("\r\n");
  }
  return out;
}

// Returns the offset of the first header. For "\n  \nFrom a@b\nSubject: x" it skips both blank
// lines and the "From " line and lands on "Subject". A text of blanks alone gives text.size().
std::size_t SkipPreamble(std::string_view text) {
  // A byte order mark some editors put in front of UTF-8 text would make the first field's name
  // unreadable.
  static constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
  std::size_t pos = text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
  while (pos < text.size()) {
    const std::size_t newline = text.find('\n', pos);
    const std::string_view line = text.substr(
        pos, newline == std::string_view::npos ? std::string_view::npos : newline - pos);
    if (!Trim(line).empty()) break;
    // The last line had no newline and was blank, so nothing is left to read.
    if (newline == std::string_view::npos) return text.size();
    pos = newline + 1;
  }
  // At most one line is skipped here. The test is a case-sensitive "From " prefix, not
  // IsMboxSeparator, so any line that begins that way goes.
  if (text.substr(pos).starts_with("From ")) {
    const std::size_t newline = text.find('\n', pos);
    pos = newline == std::string_view::npos ? text.size() : newline + 1;
  }
  return pos;
}

// Returns the offset of the empty line itself, not the offset after it, so the text that follows
// begins with that line. For "A: 1\r\n\r\nbody" the result is 6.
std::size_t HeaderBlockSize(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t newline = text.find('\n', pos);
    if (newline == std::string_view::npos) return text.size();
    std::string_view line = text.substr(pos, newline - pos);
    if (line.empty() || line == "\r") return pos;
    pos = newline + 1;
  }
  return text.size();
}

// Semicolons are summed over a field and its continuation lines, and the sum is reset at each new
// field line. Semicolons inside quoted values count too, and body lines are scanned as well. With
// limit 2, "Content-Type: a; b=1;" followed by " c=2; d=3" reaches 4 on the second line and
// throws.
std::size_t CheckParameterCounts(std::string_view text, std::size_t limit) {
  std::size_t contentTypeLines = 0;
  bool counting = false;
  std::size_t parameters = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t newline = text.find('\n', pos);
    // Without a final newline, the last line runs to the end; pos then passes text.size() and the
    // loop ends.
    if (newline == std::string_view::npos) newline = text.size();
    const std::string_view line = text.substr(pos, newline - pos);
    pos = newline + 1;
    if (line.empty() || (line.front() != ' ' && line.front() != '\t')) {
      constexpr std::string_view kType = "content-type";
      constexpr std::string_view kDisposition = "content-disposition:";
      // Most lines are body lines; their first letter rules both names out.
      counting = false;
      if (!line.empty() && mail::AsciiLower(line.front()) == 'c') {
        if (StartsWithNoCase(line, kType)) {
          ++contentTypeLines;
          // Any name beginning "Content-Type" is counted as a line. Parameters are counted only
          // when a colon follows the name directly, so "Content-Type :" is not counted.
          counting = line.substr(kType.size()).starts_with(':');
        } else {
          counting = StartsWithNoCase(line, kDisposition);
        }
      }
      parameters = 0;
    }
    if (!counting) continue;
    parameters += static_cast<std::size_t>(std::count(line.begin(), line.end(), ';'));
    if (parameters > limit) {
      throw ReadError(ReadErrorKind::LimitExceeded,
                      "a Content-Type or Content-Disposition header has more than " +
                          std::to_string(limit) + " parameters");
    }
  }
  return contentTypeLines;
}

// A field's keep decision carries over to its continuation lines. A continuation line at the very
// start belongs to no field and is dropped.
mail::Bytes ContentHeaderLines(std::string_view block) {
  mail::Bytes out;
  bool keep = false;
  while (!block.empty()) {
    const std::size_t newline = block.find('\n');
    const std::size_t end = newline == std::string_view::npos ? block.size() : newline + 1;
    const std::string_view line = block.substr(0, end);
    block.remove_prefix(end);
    // line is never empty here: block was not empty, so end is at least 1.
    if (line.front() != ' ' && line.front() != '\t') {
      constexpr std::string_view kContent = "content-";
      keep = EqualsNoCase(line.substr(0, kContent.size()), kContent);
    }
    if (keep) out.insert(out.end(), line.begin(), line.end());
  }
  return out;
}

// For "From: x\r\nContent-Type: text/plain\r\n\r\nhi" the result is "Content-Type:
// text/plain\r\n\r\nhi". Only the non-Content fields go.
mail::Bytes SignedEntityBytes(std::string_view message) {
  const std::size_t headerSize = HeaderBlockSize(message);
  mail::Bytes entity = ContentHeaderLines(message.substr(0, headerSize));
  const std::string_view rest = message.substr(headerSize);
  entity.insert(entity.end(), rest.begin(), rest.end());
  return entity;
}

bool HasHeaderLines(GMimeMessage* message) {
  GMimeHeaderList* own = g_mime_object_get_header_list(GMIME_OBJECT(message));
  if (own && g_mime_header_list_get_count(own) > 0) return true;
  GMimeObject* root = g_mime_message_get_mime_part(message);
  GMimeHeaderList* mime = root ? g_mime_object_get_header_list(root) : nullptr;
  return mime && g_mime_header_list_get_count(mime) > 0;
}

namespace {

// The repairs of the message's own header block that change more than a missing empty line.
std::optional<mail::Bytes> WithOwnHeaderEndRepaired(std::string_view message) {
  // When there is a line of blanks, the spaces and tabs starting at that offset are erased. The
  // line keeps its line end, so it becomes empty.
  const std::optional<std::size_t> line = BlankLineEndingHeaders(message);
  if (!line) {
    // No empty line at all: the first line that is neither a field nor a continuation starts the
    // body, and an empty line goes in front of it.
    const std::optional<std::size_t> body = BodyLineWithoutEmptyLine(message);
    if (!body) return std::nullopt;
    // The inserted line copies the line end of the line before the body line: CRLF when that line
    // ends in "\r\n".
    const bool crlf = *body >= 2 && message[*body - 2] == '\r';
    mail::Bytes out(message.begin(), message.end());
    const std::string_view empty = crlf ? "\r\n" : "\n";
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(*body), empty.begin(), empty.end());
    return out;
  }
  std::size_t end = *line;
  while (end < message.size() && (message[end] == ' ' || message[end] == '\t')) ++end;
  mail::Bytes out(message.begin(), message.end());
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(*line),
            out.begin() + static_cast<std::ptrdiff_t>(end));
  return out;
}

}  // namespace

// UnendedHeaderBlocks is run on the already repaired text, so its offsets point into that text.
// The copy loop takes the text between consecutive offsets, which requires them ascending.
std::optional<mail::Bytes> WithHeaderEndRepaired(std::string_view message) {
  std::optional<mail::Bytes> repaired = WithOwnHeaderEndRepaired(message);
  const std::string_view text =
      repaired ? std::string_view(reinterpret_cast<const char*>(repaired->data()), repaired->size())
               : message;
  const std::vector<std::size_t> unended = UnendedHeaderBlocks(text);
  // With no unended blocks, the result is the first repair alone, or nothing when that too found
  // nothing to do.
  if (unended.empty()) return repaired;
  // Only empty lines go in; every other byte stays where it was, in order.
  mail::Bytes out;
  out.reserve(text.size() + 2 * unended.size());
  std::size_t from = 0;
  for (const std::size_t at : unended) {
    out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(from),
               text.begin() + static_cast<std::ptrdiff_t>(at));
    // Each inserted empty line copies the line end of the line in front of it.
    const std::string_view empty = at >= 2 && text[at - 2] == '\r' ? "\r\n" : "\n";
    out.insert(out.end(), empty.begin(), empty.end());
    from = at;
  }
  out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(from), text.end());
  return out;
}

ParserOptionsPtr NewParserOptions() {
  EnsureGMimeInitialized();
  ParserOptionsPtr options(g_mime_parser_options_new());
  // 8-bit header text that is not UTF-8 is most often windows-1252 (or its ISO-8859-1 subset).
  const char* charsets[] = {"utf-8", "windows-1252", nullptr};
  g_mime_parser_options_set_fallback_charsets(options.get(), charsets);
  g_mime_parser_options_set_allow_addresses_without_domain(options.get(), TRUE);
  g_mime_parser_options_set_address_compliance_mode(options.get(), GMIME_RFC_COMPLIANCE_LOOSE);
  g_mime_parser_options_set_parameter_compliance_mode(options.get(), GMIME_RFC_COMPLIANCE_LOOSE);
  g_mime_parser_options_set_rfc2047_compliance_mode(options.get(), GMIME_RFC_COMPLIANCE_LOOSE);
  return options;
}

namespace {

std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// Without a diagnostic callback, 99 Content-Type lines give false and 100 give true.
bool WantsParserWarnings(std::size_t contentTypeLines, const ReadOptions& options) {
  return static_cast<bool>(options.onDiagnostic) || contentTypeLines >= kWarningsWatchedFrom;
}

// Members are built in declaration order, and that order matters. shortened_ must exist before
// array_, which borrows its bytes when anything was cut. log_ is built first and destroyed last,
// so it outlives the parser that writes into it.
ParsedInput::ParsedInput(std::span<const std::uint8_t> bytes, std::size_t fieldLimit, bool warnings)
    : bytes_(bytes),
      shortened_(AsText(bytes), fieldLimit,
                 bytes.size() <= kSmallInput ? 0 : ShortenedInput::kFieldsAlwaysParsed),
      options_(NewParserOptions()),
      array_(shortened_.empty() ? bytes : shortened_.bytes()),
      stream_(g_mime_stream_mem_new()) {
  KeepCommonConvertersLoaded();
  // The callback has to be set before construct_message, because the warnings are raised during
  // that call.
  if (warnings) g_mime_parser_options_set_warning_callback(options_.get(), OnParserWarning, &log_);
  g_mime_stream_mem_set_byte_array(GMIME_STREAM_MEM(stream_.get()), array_.get());
  // The stream must not free the array: BorrowedByteArray takes the buffer back itself.
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream_.get()), FALSE);
  parser_.reset(g_mime_parser_new_with_stream(stream_.get()));
  g_mime_parser_set_format(parser_.get(), GMIME_FORMAT_MESSAGE);
  message_.reset(g_mime_parser_construct_message(parser_.get(), options_.get()));
  // When nothing was shortened, the offsets already point into the input and every header has its
  // whole value.
  if (shortened_.empty()) return;

  // Offsets in the warnings point into the input; the headers cut short keep their text there.
  for (Diagnostic& diagnostic : log_.diagnostics) {
    // A negative offset points nowhere and is left as it is.
    if (diagnostic.offset >= 0) {
      diagnostic.offset = static_cast<std::int64_t>(
          shortened_.Original(static_cast<std::size_t>(diagnostic.offset)));
    }
  }
  GMimeHeaderList* headers =
      message_ ? g_mime_object_get_header_list(GMIME_OBJECT(message_.get())) : nullptr;
  const int count = headers ? g_mime_header_list_get_count(headers) : 0;
  const std::string_view text = AsText(bytes);
  // Where each field whose value was cut starts in the parsed text, in order: a header found
  // there keeps its whole raw value from the input.
  std::vector<std::pair<std::size_t, const ShortenedInput::Cut*>> valueCuts;
  for (const ShortenedInput::Cut& cut : shortened_.cuts()) {
    // Fields dropped whole have no header to restore, so only cuts inside a value are recorded.
    // The lower_bound below needs them in ascending order.
    if (!cut.whole) valueCuts.emplace_back(shortened_.Shortened(cut.fieldStart), &cut);
  }
  if (valueCuts.empty()) return;
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    const gint64 offset = g_mime_header_get_offset(header);
    // A header without an offset cannot be matched to a cut.
    if (offset < 0) continue;
    const auto found =
        std::lower_bound(valueCuts.begin(), valueCuts.end(), static_cast<std::size_t>(offset),
                         [](const auto& entry, std::size_t at) { return entry.first < at; });
    // Only a header that starts exactly where a cut field starts receives the original value.
    if (found == valueCuts.end() || found->first != static_cast<std::size_t>(offset)) continue;
    const ShortenedInput::Cut& cut = *found->second;
    KeepOriginalRawValue(header, text.substr(cut.valueStart, cut.valueEnd - cut.valueStart));
  }
}

// Diagnostics are handed on before either check can throw, so the caller sees the warnings of a
// rejected input too. A nesting overflow is reported ahead of a missing header.
void CheckParsed(const ParsedInput& input, const ReadOptions& options) {
  if (options.onDiagnostic) {
    for (const Diagnostic& diagnostic : input.log().diagnostics) options.onDiagnostic(diagnostic);
  }
  if (input.log().nestingOverflow) {
    throw ReadError(ReadErrorKind::LimitExceeded,
                    "MIME parts are nested deeper than the parser accepts");
  }
  if (!input.hasHeaders()) {
    throw ReadError(ReadErrorKind::NotAMessage,
                    "not an e-mail message: no header lines were found at the start of the file");
  }
}

}  // namespace vantix::eml
