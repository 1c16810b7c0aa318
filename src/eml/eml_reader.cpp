#include "eml/eml_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "eml/gmime_handles.h"
#include "eml/gmime_init.h"
#include "eml/header_scan.h"
#include "eml/part_content.h"
#include "eml/raw_content.h"
#include "eml/text_decode.h"
#include "mail/ascii.h"

namespace vantix::eml {
namespace {

using mail::ContainsNoCase;
using mail::EqualsNoCase;
using mail::HexDigitValue;
using mail::LowerAscii;
using mail::StartsWithNoCase;

// ---------------------------------------------------------------------------------------------
// Small text helpers

std::string_view Trim(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string StripAngles(std::string_view text) {
  text = Trim(text);
  if (text.size() >= 2 && text.front() == '<' && text.back() == '>') {
    text = Trim(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

std::string FromC(const char* text) {
  return text ? Utf8OrWindows1252(text) : std::string();
}

// Names a file from a header value: control characters and "/:<>|\ removed, blanks trimmed.
std::string SanitizeFileName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    if (std::strchr("\"/:<>|\\", c) != nullptr) continue;
    out.push_back(c);
  }
  return std::string(Trim(out));
}

// A name for a part that carries none, from its MIME type.
std::string SynthesizedName(const std::string& mimeType) {
  struct Known {
    const char* type;
    const char* name;
  };
  static constexpr Known kKnown[] = {
      {"text/calendar", "attachment.ics"},
      {"text/plain", "attachment.txt"},
      {"text/html", "attachment.html"},
      {"text/csv", "attachment.csv"},
      {"text/xml", "attachment.xml"},
      {"text/vcard", "attachment.vcf"},
      {"text/x-vcard", "attachment.vcf"},
      {"text/rfc822-headers", "attachment.txt"},
      {"message/rfc822", "message.eml"},
      {"message/delivery-status", "delivery-status.txt"},
      {"message/disposition-notification", "disposition-notification.txt"},
      {"application/pkcs7-signature", "smime.p7s"},
      {"application/x-pkcs7-signature", "smime.p7s"},
      {"application/pkcs7-mime", "smime.p7m"},
      {"application/x-pkcs7-mime", "smime.p7m"},
      {"application/pgp-signature", "signature.asc"},
      {"application/pgp-encrypted", "pgp-encrypted.asc"},
      {"application/pdf", "attachment.pdf"},
      {"application/zip", "attachment.zip"},
      {"application/json", "attachment.json"},
      {"application/xml", "attachment.xml"},
      {"application/ics", "attachment.ics"},
      {"application/octet-stream", "attachment.bin"},
      {"image/png", "image.png"},
      {"image/jpeg", "image.jpg"},
      {"image/jpg", "image.jpg"},
      {"image/gif", "image.gif"},
      {"image/bmp", "image.bmp"},
      {"image/webp", "image.webp"},
      {"image/svg+xml", "image.svg"},
      {"image/tiff", "image.tif"},
      {"audio/mpeg", "audio.mp3"},
      {"video/mp4", "video.mp4"},
  };
  for (const Known& known : kKnown) {
    if (mimeType == known.type) return known.name;
  }
  if (mimeType.starts_with("text/")) return "attachment.txt";
  return "attachment.dat";
}

// The header block as text: each line kept when it is UTF-8, else read in the message's charset
// where that reads its raw 8-bit text, else as windows-1252; CRLF line ends.
std::string DecodeHeaderBlock(std::string_view raw, std::string_view charset) {
  std::string out;
  out.reserve(raw.size() + raw.size() / 16);
  while (!raw.empty()) {
    const std::size_t newline = raw.find('\n');
    std::string_view line = raw.substr(0, newline);
    raw = newline == std::string_view::npos ? std::string_view() : raw.substr(newline + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() && raw.empty()) break;
    if (IsValidUtf8(line)) {
      for (char c : line) {
        if (c != '\0') out.push_back(c);
      }
    } else if (const std::optional<std::string> read = DecodeRawHeaderText(line, charset)) {
      out.append(Utf8OrWindows1252(*read));
    } else {
      out.append(Windows1252ToUtf8(line));
    }
    out.append("\r\n");
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Input framing: what precedes the headers, and how large the header block is

// Skips blank lines and an mbox "From " separator line in front of the first header.
std::size_t SkipPreamble(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t newline = text.find('\n', pos);
    const std::string_view line = text.substr(
        pos, newline == std::string_view::npos ? std::string_view::npos : newline - pos);
    if (!Trim(line).empty()) break;
    if (newline == std::string_view::npos) return text.size();
    pos = newline + 1;
  }
  if (text.substr(pos).starts_with("From ")) {
    const std::size_t newline = text.find('\n', pos);
    pos = newline == std::string_view::npos ? text.size() : newline + 1;
  }
  return pos;
}

// Bytes up to the blank line that ends the header block (the whole text when there is none).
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

// The parser compares each parameter of a Content-Type or Content-Disposition field with every
// earlier one, so a field with many thousands of them takes minutes. Counts the parameters of
// every such field (folded lines included), wherever it stands, before anything is parsed.
void CheckParameterCounts(std::string_view text, std::size_t limit) {
  bool counting = false;
  std::size_t parameters = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t newline = text.find('\n', pos);
    if (newline == std::string_view::npos) newline = text.size();
    const std::string_view line = text.substr(pos, newline - pos);
    pos = newline + 1;
    if (line.empty() || (line.front() != ' ' && line.front() != '\t')) {
      constexpr std::string_view kType = "content-type:";
      constexpr std::string_view kDisposition = "content-disposition:";
      counting = EqualsNoCase(line.substr(0, kType.size()), kType) ||
                 EqualsNoCase(line.substr(0, kDisposition.size()), kDisposition);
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
}

// The "Content-" fields of a header block with their continuation lines, line ends as given.
mail::Bytes ContentHeaderLines(std::string_view block) {
  mail::Bytes out;
  bool keep = false;
  while (!block.empty()) {
    const std::size_t newline = block.find('\n');
    const std::size_t end = newline == std::string_view::npos ? block.size() : newline + 1;
    const std::string_view line = block.substr(0, end);
    block.remove_prefix(end);
    if (line.front() != ' ' && line.front() != '\t') {
      constexpr std::string_view kContent = "content-";
      keep = EqualsNoCase(line.substr(0, kContent.size()), kContent);
    }
    if (keep) out.insert(out.end(), line.begin(), line.end());
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// GMime set-up

// Whether the message's header block held any field: GMime keeps the MIME fields of a message's
// header block on its top part and the others on the message.
bool HasHeaderLines(GMimeMessage* message) {
  GMimeHeaderList* own = g_mime_object_get_header_list(GMIME_OBJECT(message));
  if (own && g_mime_header_list_get_count(own) > 0) return true;
  GMimeObject* root = g_mime_message_get_mime_part(message);
  GMimeHeaderList* mime = root ? g_mime_object_get_header_list(root) : nullptr;
  return mime && g_mime_header_list_get_count(mime) > 0;
}

// A copy of the message whose header block, ended by a line of blanks, ends with an empty line
// instead: GMime would read that line as a folded continuation and the body after it as header
// text, where mail programs show the body.
std::optional<mail::Bytes> WithHeaderEndRepaired(std::string_view message) {
  const std::optional<std::size_t> line = BlankLineEndingHeaders(message);
  if (!line) return std::nullopt;
  std::size_t end = *line;
  while (end < message.size() && (message[end] == ' ' || message[end] == '\t')) ++end;
  mail::Bytes out(message.begin(), message.end());
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(*line),
            out.begin() + static_cast<std::ptrdiff_t>(end));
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

struct ParseLog {
  std::vector<Diagnostic> diagnostics;
  bool nestingOverflow = false;
};

void OnParserWarning(gint64 offset, GMimeParserWarning code, const gchar* item, gpointer user) {
  auto* log = static_cast<ParseLog*>(user);
  if (code == GMIME_CRIT_NESTING_OVERFLOW) log->nestingOverflow = true;
  // A hostile message can raise one warning per line; keep a bounded record.
  if (log->diagnostics.size() >= 1000) return;
  log->diagnostics.push_back(
      Diagnostic{offset, static_cast<int>(code), WarningText(code), item ? FromC(item) : ""});
}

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
  explicit ParsedInput(std::span<const std::uint8_t> bytes)
      : options_(NewParserOptions()), array_(bytes), stream_(g_mime_stream_mem_new()) {
    g_mime_parser_options_set_warning_callback(options_.get(), OnParserWarning, &log_);
    g_mime_stream_mem_set_byte_array(GMIME_STREAM_MEM(stream_.get()), array_.get());
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream_.get()), FALSE);
    parser_.reset(g_mime_parser_new_with_stream(stream_.get()));
    g_mime_parser_set_format(parser_.get(), GMIME_FORMAT_MESSAGE);
    message_.reset(g_mime_parser_construct_message(parser_.get(), options_.get()));
  }
  ParsedInput(const ParsedInput&) = delete;
  ParsedInput& operator=(const ParsedInput&) = delete;

  GMimeMessage* message() const { return message_.get(); }
  const ParseLog& log() const { return log_; }

  // True when GMime found at least one header line, i.e. the input looks like a message. A header
  // block of MIME fields alone (Content-Type and the like) is kept on the top part, not in the
  // message's own list.
  bool hasHeaders() const { return message_ && HasHeaderLines(message_.get()); }

  // Where the top-level header block lies in the input, [begin, end).
  std::pair<std::size_t, std::size_t> headerRange(std::size_t fallbackEnd, std::size_t size) const {
    const gint64 begin = std::max<gint64>(0, g_mime_parser_get_headers_begin(parser_.get()));
    gint64 end = g_mime_parser_get_headers_end(parser_.get());
    if (end < begin || static_cast<std::uint64_t>(end) > size)
      end = static_cast<gint64>(fallbackEnd);
    if (static_cast<std::uint64_t>(begin) > static_cast<std::uint64_t>(end))
      return {0, fallbackEnd};
    return {static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
  }

 private:
  ParseLog log_;
  ParserOptionsPtr options_;
  BorrowedByteArray array_;
  GObjectPtr<GMimeStream> stream_;
  GObjectPtr<GMimeParser> parser_;
  GObjectPtr<GMimeMessage> message_;
};

// Hands the parser's warnings to the caller and turns the fatal ones into errors.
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

// ---------------------------------------------------------------------------------------------
// Addresses

bool IsUndisclosed(std::string_view name) {
  return ContainsNoCase(name, "undisclosed") && ContainsNoCase(name, "recipient");
}

// Splits "Big Bug bb@bug.com" (an address written without angle brackets after a name) into
// the name and the address, which the address parser leaves as a name alone.
void SplitUnbracketedAddress(mail::Address& entry) {
  const std::size_t at = entry.name.rfind('@');
  if (at == std::string::npos) return;
  std::size_t start = entry.name.find_last_of(" \t", at);
  start = start == std::string::npos ? 0 : start + 1;
  std::size_t end = entry.name.find_first_of(" \t", at);
  if (end == std::string::npos) end = entry.name.size();
  std::string address = entry.name.substr(start, end - start);
  while (!address.empty() && (address.front() == '<' || address.front() == '"'))
    address.erase(0, 1);
  while (!address.empty() && (address.back() == '>' || address.back() == '"')) address.pop_back();
  if (address.empty() || address.front() == '@' || address.back() == '@') return;
  entry.name = std::string(Trim(entry.name.substr(0, start) + entry.name.substr(end)));
  entry.address = std::move(address);
}

void FlattenAddresses(InternetAddressList* list, std::vector<mail::Address>& out) {
  if (!list) return;
  // Groups hold lists that may hold groups again; walk them with an explicit, bounded stack.
  std::vector<std::pair<InternetAddressList*, int>> stack{{list, 0}};
  while (!stack.empty()) {
    InternetAddressList* current = stack.back().first;
    const int index = stack.back().second++;
    if (index >= internet_address_list_length(current)) {
      stack.pop_back();
      continue;
    }
    InternetAddress* address = internet_address_list_get_address(current, index);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      if (stack.size() < 32) {
        stack.emplace_back(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), 0);
      }
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(address)) continue;
    mail::Address entry;
    entry.name = std::string(Trim(FromC(internet_address_get_name(address))));
    entry.address = std::string(
        Trim(FromC(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)))));
    if (entry.address.empty()) SplitUnbracketedAddress(entry);
    if (entry.address.empty() && (entry.name.empty() || IsUndisclosed(entry.name))) continue;
    out.push_back(std::move(entry));
  }
}

// A date header without comments and without blanks around the colons of its time.
std::string WithoutCommentsAndTimeBlanks(std::string_view raw) {
  std::string text;
  int depth = 0;
  for (char c : raw) {
    if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      text.push_back(c == '\t' || c == '\r' || c == '\n' ? ' ' : c);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') {
      const std::size_t next = text.find_first_not_of(' ', i);
      const bool beforeColon = next != std::string::npos && text[next] == ':';
      const bool afterColon = !out.empty() && out.back() == ':';
      if (beforeColon || afterColon) continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

std::vector<mail::Address> Addresses(InternetAddressList* list) {
  std::vector<mail::Address> out;
  FlattenAddresses(list, out);
  return out;
}

// The newest of the dates that end the Received lines (after their last ';'), or none.
std::optional<std::int64_t> NewestReceivedDate(GMimeObject* object) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  if (!headers) return std::nullopt;
  std::optional<std::int64_t> newest;
  const int count = g_mime_header_list_get_count(headers);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    const char* name = g_mime_header_get_name(header);
    const char* raw = g_mime_header_get_raw_value(header);
    if (!name || !raw || !EqualsNoCase(name, "Received")) continue;
    GCharPtr unfolded(g_mime_utils_header_unfold(raw));
    const std::string_view value(unfolded.get());
    const std::size_t semicolon = value.rfind(';');
    if (semicolon == std::string_view::npos) continue;
    const std::string cleaned = WithoutCommentsAndTimeBlanks(value.substr(semicolon + 1));
    if (std::string_view(Trim(cleaned)).empty()) continue;
    if (GDateTime* date = g_mime_utils_header_decode_date(cleaned.c_str())) {
      const std::int64_t seconds = g_date_time_to_unix(date);
      g_date_time_unref(date);
      // GMime gives the epoch for text it cannot read as a date.
      if (seconds > 0 && (!newest || seconds > *newest)) newest = seconds;
    }
  }
  return newest;
}

// ---------------------------------------------------------------------------------------------
// Envelope

// A From the address parser finds no mailbox in ("MAILER-DAEMON <>", "x@", "Name <local@>"):
// kept as it stands, the name alone when there is no usable address, so the sender still shows.
std::vector<mail::Address> LooseMailbox(const std::string& text) {
  mail::Address entry{std::string(Trim(text)), {}};
  if (entry.name.empty()) return {};
  SplitUnbracketedAddress(entry);
  if (!entry.address.empty()) return {entry};
  const std::size_t open = entry.name.rfind('<');
  const std::size_t close = entry.name.rfind('>');
  if (open != std::string::npos && close != std::string::npos && close > open) {
    const std::string inside(Trim(std::string_view(entry.name).substr(open + 1, close - open - 1)));
    std::string name(Trim(std::string_view(entry.name).substr(0, open)));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
      name = std::string(Trim(std::string_view(name).substr(1, name.size() - 2)));
    if (!name.empty()) {
      entry.name = name;
    } else if (!inside.empty()) {
      entry.name = inside;
    }
  }
  return {entry};
}

GMimeHeader* FindHeader(GMimeObject* object, const char* name) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  return headers ? g_mime_header_list_get_header(headers, name) : nullptr;
}

// The header's value decoded (RFC 2047, unfolded), or empty.
std::string HeaderText(GMimeObject* object, const char* name) {
  GMimeHeader* header = FindHeader(object, name);
  return header ? std::string(Trim(FromC(g_mime_header_get_value(header)))) : std::string();
}

// The header's value as written (unfolded only), or empty.
std::string HeaderRaw(GMimeObject* object, const char* name) {
  GMimeHeader* header = FindHeader(object, name);
  if (!header || !g_mime_header_get_raw_value(header)) return {};
  GCharPtr unfolded(g_mime_utils_header_unfold(g_mime_header_get_raw_value(header)));
  return std::string(Trim(FromC(unfolded.get())));
}

// The values of every header of that name, in order, as written (unfolded only, bytes untouched).
std::vector<std::string> RawValues(GMimeObject* object, const char* name) {
  std::vector<std::string> values;
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  const int count = headers ? g_mime_header_list_get_count(headers) : 0;
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    const char* headerName = g_mime_header_get_name(header);
    const char* raw = g_mime_header_get_raw_value(header);
    if (!headerName || !raw || !EqualsNoCase(headerName, name)) continue;
    GCharPtr unfolded(g_mime_utils_header_unfold(raw));
    values.emplace_back(Trim(unfolded ? unfolded.get() : raw));
  }
  return values;
}

// The mailboxes of an address header as the parser read them, unless raw 8-bit names in it are
// text in the message's charset: the parser reads those as windows-1252, so the header is then
// parsed again from its converted text.
std::vector<mail::Address> AddressesOf(GMimeObject* object, const char* name,
                                       InternetAddressList* parsed, std::string_view charset) {
  if (!charset.empty()) {
    std::vector<std::string> values = RawValues(object, name);
    bool converted = false;
    for (std::string& value : values) {
      if (std::optional<std::string> read = DecodeRawHeaderText(value, charset)) {
        value = std::move(*read);
        converted = true;
      }
    }
    if (converted) {
      std::vector<mail::Address> out;
      for (const std::string& value : values) {
        std::vector<mail::Address> addresses = ParseAddressList(value);
        out.insert(out.end(), std::make_move_iterator(addresses.begin()),
                   std::make_move_iterator(addresses.end()));
      }
      return out;
    }
  }
  return Addresses(parsed);
}

// A parameter of the last Content-Disposition or Content-Type field, parsed again from the raw
// field when the message's charset reads raw 8-bit text in it; nothing otherwise.
std::optional<std::string> ConvertedParameter(GMimeObject* object, const char* field,
                                              const char* parameter, std::string_view charset) {
  if (charset.empty()) return std::nullopt;
  const std::vector<std::string> values = RawValues(object, field);
  if (values.empty()) return std::nullopt;
  const std::optional<std::string> text = DecodeRawHeaderText(values.back(), charset);
  if (!text) return std::nullopt;
  ParserOptionsPtr options = NewParserOptions();
  if (EqualsNoCase(field, "Content-Disposition")) {
    GObjectPtr<GMimeContentDisposition> disposition(
        g_mime_content_disposition_parse(options.get(), text->c_str()));
    const char* value = disposition
                            ? g_mime_content_disposition_get_parameter(disposition.get(), parameter)
                            : nullptr;
    if (value) return FromC(value);
  } else {
    GObjectPtr<GMimeContentType> type(g_mime_content_type_parse(options.get(), text->c_str()));
    const char* value = type ? g_mime_content_type_get_parameter(type.get(), parameter) : nullptr;
    if (value) return FromC(value);
  }
  return std::nullopt;
}

// The file name a part carries: the Content-Disposition filename, else the Content-Type name,
// with raw 8-bit text in it read in the message's charset where that charset reads it.
std::string FileNameOf(GMimeObject* object, std::string_view charset) {
  const char* field = "Content-Disposition";
  const char* parameter = "filename";
  const char* name = g_mime_object_get_content_disposition_parameter(object, parameter);
  if (!name) {
    field = "Content-Type";
    parameter = "name";
    name = g_mime_object_get_content_type_parameter(object, parameter);
  }
  if (!name) return {};
  if (std::optional<std::string> converted = ConvertedParameter(object, field, parameter, charset))
    return *converted;
  return FromC(name);
}

// An unstructured header's text (RFC 2047 decoded), raw 8-bit text read in the message's charset
// where that charset reads it; nothing when there is no such text.
std::optional<std::string> ConvertedText(GMimeObject* object, const char* name,
                                         std::string_view charset) {
  if (charset.empty()) return std::nullopt;
  const std::vector<std::string> values = RawValues(object, name);
  if (values.empty()) return std::nullopt;
  const std::optional<std::string> text = DecodeRawHeaderText(values.front(), charset);
  if (!text) return std::nullopt;
  return DecodeEncodedWords(*text);
}

mail::Importance ImportanceOf(GMimeObject* object) {
  const std::string importance = LowerAscii(HeaderText(object, "Importance"));
  if (importance.starts_with("high")) return mail::Importance::High;
  if (importance.starts_with("low")) return mail::Importance::Low;
  if (importance.starts_with("normal")) return mail::Importance::Normal;
  const std::string priority = LowerAscii(HeaderText(object, "Priority"));
  if (priority.starts_with("urgent")) return mail::Importance::High;
  if (priority.starts_with("non-urgent")) return mail::Importance::Low;
  if (priority.starts_with("normal")) return mail::Importance::Normal;
  const std::string xPriority = HeaderText(object, "X-Priority");
  if (!xPriority.empty()) {
    const char level = xPriority.front();
    if (level == '1' || level == '2') return mail::Importance::High;
    if (level == '4' || level == '5') return mail::Importance::Low;
    return mail::Importance::Normal;
  }
  const std::string msPriority = LowerAscii(HeaderText(object, "X-MSMail-Priority"));
  if (msPriority.starts_with("high")) return mail::Importance::High;
  if (msPriority.starts_with("low")) return mail::Importance::Low;
  return mail::Importance::Normal;
}

mail::Priority PriorityOf(GMimeObject* object) {
  const std::string priority = LowerAscii(HeaderText(object, "Priority"));
  if (priority.starts_with("urgent")) return mail::Priority::Urgent;
  if (priority.starts_with("non-urgent")) return mail::Priority::NonUrgent;
  return mail::Priority::Normal;
}

mail::Sensitivity SensitivityOf(GMimeObject* object) {
  const std::string sensitivity = LowerAscii(HeaderText(object, "Sensitivity"));
  if (sensitivity == "personal") return mail::Sensitivity::Personal;
  if (sensitivity == "private") return mail::Sensitivity::Private;
  if (sensitivity == "company-confidential" || sensitivity == "confidential") {
    return mail::Sensitivity::Confidential;
  }
  return mail::Sensitivity::Normal;
}

// ---------------------------------------------------------------------------------------------
// MIME structure

std::string MimeTypeOf(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (!type) return "application/octet-stream";
  GCharPtr mime(g_mime_content_type_get_mime_type(type));
  return mime ? LowerAscii(mime.get()) : std::string("application/octet-stream");
}

bool IsType(GMimeObject* object, const char* type, const char* subtype) {
  GMimeContentType* contentType = g_mime_object_get_content_type(object);
  return contentType && g_mime_content_type_is_type(contentType, type, subtype);
}

bool HasFileName(GMimeObject* object) {
  if (!GMIME_IS_PART(object)) return false;
  const char* name = g_mime_part_get_filename(GMIME_PART(object));
  return name && *name;
}

// A file name written as RFC 2047 encoded words in a parameter, decoded from the raw header: GMime
// decodes each word alone (a character split across two words is lost) and stops after a base64
// word that ends in padding. The disposition's file name comes first, as GMime takes it.
std::optional<std::string> EncodedWordFileName(GMimeObject* object) {
  GMimeHeader* disposition = FindHeader(object, "Content-Disposition");
  if (g_mime_object_get_content_disposition_parameter(object, "filename")) {
    const char* raw = disposition ? g_mime_header_get_raw_value(disposition) : nullptr;
    return raw ? EncodedWordParameter(raw, "filename") : std::nullopt;
  }
  GMimeHeader* type = FindHeader(object, "Content-Type");
  const char* raw = type ? g_mime_header_get_raw_value(type) : nullptr;
  return raw ? EncodedWordParameter(raw, "name") : std::nullopt;
}

// Declared an attachment, or named like a file.
bool IsAttachmentPart(GMimeObject* object) {
  const char* disposition = g_mime_object_get_disposition(object);
  if (disposition && EqualsNoCase(Trim(disposition), "attachment")) return true;
  return HasFileName(object);
}

bool IsBodyText(GMimeObject* object, const char* subtype) {
  return GMIME_IS_PART(object) && IsType(object, "text", subtype) && !IsAttachmentPart(object);
}

// The root of a multipart/related: the part its "start" parameter names, else the first part.
GMimeObject* RelatedRoot(GMimeMultipart* related) {
  const int count = g_mime_multipart_get_count(related);
  if (count == 0) return nullptr;
  const char* start = g_mime_object_get_content_type_parameter(GMIME_OBJECT(related), "start");
  if (start && *start) {
    const std::string wanted = StripAngles(start);
    for (int i = 0; i < count; ++i) {
      GMimeObject* child = g_mime_multipart_get_part(related, i);
      const char* id = g_mime_object_get_content_id(child);
      if (id && wanted == StripAngles(id)) return child;
    }
  }
  return g_mime_multipart_get_part(related, 0);
}

// What an HTML body points at: the ids of its cid: URLs (lower case, %XX undone) and the values of
// its attributes and CSS url()s. Collected once, so matching each part costs a lookup rather than a
// scan of the whole body.
struct HtmlReferences {
  std::unordered_set<std::string> contentIds;
  std::unordered_set<std::string> urls;
};

std::string PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
        HexDigitValue(text[i + 2]) >= 0) {
      out.push_back(
          static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

HtmlReferences CollectReferences(std::string_view html) {
  HtmlReferences refs;
  const auto isDelimiter = [](char c) {
    return std::strchr("\"'()<> \t\r\n", c) != nullptr || c == '\0';
  };
  for (std::size_t i = 0; i + 4 <= html.size(); ++i) {
    if (StartsWithNoCase(html.substr(i), "cid:")) {
      std::size_t end = i + 4;
      while (end < html.size() && !isDelimiter(html[end])) ++end;
      refs.contentIds.insert(LowerAscii(PercentDecoded(html.substr(i + 4, end - i - 4))));
      i = end - 1;
    }
  }
  // Attribute values (quoted or bare) and url(...) arguments.
  for (std::size_t i = 0; i < html.size(); ++i) {
    std::size_t start = std::string_view::npos;
    char close = 0;
    if (html[i] == '=') {
      std::size_t j = i + 1;
      while (j < html.size() && (html[j] == ' ' || html[j] == '\t')) ++j;
      if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
        close = html[j];
        start = j + 1;
      } else {
        start = j;
      }
    } else if (StartsWithNoCase(html.substr(i), "url(")) {
      std::size_t j = i + 4;
      if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
        close = html[j];
        ++j;
      } else {
        close = ')';
      }
      start = j;
    }
    if (start == std::string_view::npos) continue;
    std::size_t end = start;
    if (close) {
      end = html.find(close, start);
      if (end == std::string_view::npos) end = html.size();
    } else {
      while (end < html.size() && !isDelimiter(html[end])) ++end;
    }
    const std::string_view value = Trim(html.substr(start, end - start));
    if (!value.empty()) refs.urls.emplace(value);
    i = std::max(i, end == 0 ? 0 : end - 1);
  }
  return refs;
}

// The text of a multipart in which no part was found (no boundary parameter, or a boundary that
// never occurs): GMime keeps it all as the prologue. Empty when it is only blank.
std::string PartlessText(GMimeMultipart* multipart) {
  std::string text;
  if (const char* prologue = g_mime_multipart_get_prologue(multipart)) text = prologue;
  if (const char* epilogue = g_mime_multipart_get_epilogue(multipart); epilogue && *epilogue) {
    if (!text.empty()) text.append("\r\n");
    text.append(epilogue);
  }
  if (Trim(text).empty()) return {};
  const char* charset =
      g_mime_object_get_content_type_parameter(GMIME_OBJECT(multipart), "charset");
  return DecodeToUtf8(text, charset ? std::string_view(charset) : std::string_view());
}

struct BodyChoice {
  GMimeObject* text = nullptr;
  GMimeObject* html = nullptr;
};

// Finds the body parts below `object`. The tree's depth has been checked against the limit before,
// so this recursion is bounded.
bool ChooseBody(GMimeObject* object, BodyChoice& out) {
  if (!GMIME_IS_MULTIPART(object)) {
    if (IsBodyText(object, "plain")) {
      out.text = object;
      return true;
    }
    if (IsBodyText(object, "html")) {
      out.html = object;
      return true;
    }
    return false;
  }
  GMimeMultipart* multipart = GMIME_MULTIPART(object);
  const int count = g_mime_multipart_get_count(multipart);
  if (count == 0 && !PartlessText(multipart).empty()) {
    out.text = object;
    return true;
  }
  if (IsType(object, "multipart", "signed")) {
    return count > 0 && ChooseBody(g_mime_multipart_get_part(multipart, 0), out);
  }
  if (IsType(object, "multipart", "related")) {
    GMimeObject* root = RelatedRoot(multipart);
    return root && ChooseBody(root, out);
  }
  if (IsType(object, "multipart", "alternative")) {
    // Alternatives come in increasing order of preference: keep the last HTML and the first text.
    bool found = false;
    for (int i = 0; i < count; ++i) {
      GMimeObject* child = g_mime_multipart_get_part(multipart, i);
      BodyChoice sub;
      if (!ChooseBody(child, sub)) continue;
      found = true;
      if (sub.html) out.html = sub.html;
      if (sub.text && !out.text) out.text = sub.text;
    }
    return found;
  }
  // multipart/mixed and any other kind: the first entity that is not an attachment.
  for (int i = 0; i < count; ++i) {
    if (ChooseBody(g_mime_multipart_get_part(multipart, i), out)) return true;
  }
  return false;
}

// The charset the message's text declares: that of its first text part naming one other than
// US-ASCII (which says nothing about 8-bit bytes). Older mail programs write raw 8-bit header
// text in that charset. Attached messages are not looked into: each has a charset of its own.
std::string DeclaredCharset(GMimeMessage* message) {
  std::vector<GMimeObject*> stack;
  if (GMimeObject* root = g_mime_message_get_mime_part(message)) stack.push_back(root);
  while (!stack.empty()) {
    GMimeObject* object = stack.back();
    stack.pop_back();
    if (GMIME_IS_MULTIPART(object)) {
      GMimeMultipart* multipart = GMIME_MULTIPART(object);
      for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i)
        stack.push_back(g_mime_multipart_get_part(multipart, i));
      continue;
    }
    if (!GMIME_IS_PART(object) || !IsType(object, "text", "*")) continue;
    const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
    const std::string_view name = charset ? Trim(charset) : std::string_view();
    if (!name.empty() && !EqualsNoCase(name, "us-ascii") && !EqualsNoCase(name, "ascii"))
      return std::string(name);
  }
  return {};
}

// One entity of the tree, in document order.
struct Node {
  GMimeObject* object;
  bool inRelated;  // a non-root child of a multipart/related
  GMimeMultipart* parent = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The builder: one GMime message (and its attached messages) into the model

class Builder {
 public:
  explicit Builder(const ReadOptions& options) : options_(options) {}

  // Builds a message from a parse of `text`, whose offsets point into that text.
  mail::Message BuildParsed(const ParsedInput& parsed, std::string_view text,
                            std::size_t embeddedDepth, std::string headers) {
    const std::string_view outer = std::exchange(input_, text);
    mail::Message message = Build(parsed.message(), embeddedDepth, std::move(headers));
    input_ = outer;
    return message;
  }

  mail::Message Build(GMimeMessage* message, std::size_t embeddedDepth, std::string headers) {
    if (embeddedDepth > options_.maxEmbeddedDepth) {
      throw ReadError(ReadErrorKind::LimitExceeded, "attached messages are nested more than " +
                                                        std::to_string(options_.maxEmbeddedDepth) +
                                                        " levels deep");
    }
    mail::Message out;
    out.transportHeaders = std::move(headers);
    const std::string charset = DeclaredCharset(message);
    ReadEnvelope(message, out, charset);

    GMimeObject* root = g_mime_message_get_mime_part(message);
    if (!root) return out;
    const std::vector<Node> nodes = Collect(root);

    if (GMIME_IS_PART(root) && (IsType(root, "application", "pkcs7-mime") ||
                                IsType(root, "application", "x-pkcs7-mime"))) {
      // Encrypted (or opaque-signed) S/MIME: the content stays as it is, one attachment.
      out.messageClass = "IPM.Note.SMIME";
      mail::Attachment attachment = LeafAttachment(GMIME_PART(root), false, nullptr, charset);
      attachment.fileName = "smime.p7m";
      attachment.mimeType = "application/pkcs7-mime";
      out.attachments.push_back(std::move(attachment));
      return out;
    }
    const bool isSigned = IsType(root, "multipart", "signed");
    if (isSigned) out.messageClass = "IPM.Note.SMIME.MultipartSigned";

    BodyChoice body;
    ChooseBody(root, body);
    if (body.text) out.textBody = BodyText(body.text);
    if (body.html) out.htmlBody = BodyText(body.html);
    if (GMimeObject* chosen = body.html ? body.html : body.text) {
      const char* label = g_mime_object_get_content_type_parameter(chosen, "charset");
      out.bodyCharset = label ? LowerAscii(Trim(label)) : std::string();
    }
    const HtmlReferences references =
        out.htmlBody ? CollectReferences(*out.htmlBody) : HtmlReferences{};

    for (const Node& node : nodes) {
      if (node.object == body.text || node.object == body.html) continue;
      if (GMIME_IS_MESSAGE_PART(node.object)) {
        out.attachments.push_back(MessageAttachment(GMIME_MESSAGE_PART(node.object), node.parent,
                                                    embeddedDepth, charset));
      } else if (GMIME_IS_PART(node.object) && IsType(node.object, "message", "rfc822")) {
        out.attachments.push_back(
            EncodedMessageAttachment(GMIME_PART(node.object), embeddedDepth, charset));
      } else if (GMIME_IS_PART(node.object)) {
        out.attachments.push_back(LeafAttachment(GMIME_PART(node.object), node.inRelated,
                                                 out.htmlBody ? &references : nullptr, charset));
      } else if (GMIME_IS_MULTIPART(node.object) &&
                 g_mime_multipart_get_count(GMIME_MULTIPART(node.object)) == 0) {
        if (std::optional<mail::Attachment> text = PartlessAttachment(node.object)) {
          out.attachments.push_back(std::move(*text));
        }
      }
    }
    if (isSigned) {
      // Signed mail is kept whole, so the signature stays verifiable: one attachment holding the
      // signed entity (its headers and both halves); the bodies above are read from it.
      out.attachments.clear();
      GCharPtr entity(g_mime_object_to_string(root, nullptr));
      const std::string_view bytes(entity ? entity.get() : "");
      out.attachments.push_back(SignedEntityAttachment(
          mail::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                      reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size())));
    }
    return out;
  }

  // The one attachment of a signed message: MIME type multipart/signed, no name.
  static mail::Attachment SignedEntityAttachment(mail::Bytes entity) {
    mail::Attachment attachment;
    attachment.mimeType = "multipart/signed";
    attachment.data = std::make_shared<const mail::Bytes>(std::move(entity));
    return attachment;
  }

 private:
  // Raw 8-bit header text is read in `charset`, the one the message's text declares.
  void ReadEnvelope(GMimeMessage* message, mail::Message& out, std::string_view charset) {
    GMimeObject* object = GMIME_OBJECT(message);
    // The subject is decoded from its raw value: GMime joins adjacent base64 words before
    // decoding them, which loses everything after a word that ends in padding.
    GMimeHeader* subject =
        g_mime_header_list_get_header(g_mime_object_get_header_list(object), "Subject");
    const char* rawSubject = subject ? g_mime_header_get_raw_value(subject) : nullptr;
    out.subject =
        rawSubject
            ? DecodeEncodedWords(DecodeRawHeaderText(rawSubject, charset).value_or(rawSubject))
            : FromC(g_mime_message_get_subject(message));

    std::vector<mail::Address> from =
        AddressesOf(object, "From", g_mime_message_get_from(message), charset);
    if (from.empty()) {
      // "From: Big Bug bb@bug.com": the address parser finds no mailbox in an address written
      // after a name without angle brackets; take the address out of the text.
      mail::Address loose{ConvertedText(object, "From", charset)
                              .value_or(DecodeEncodedWords(HeaderRaw(object, "From"))),
                          {}};
      SplitUnbracketedAddress(loose);
      if (!loose.address.empty()) from.push_back(std::move(loose));
    }
    if (from.empty()) from = LooseMailbox(DecodeEncodedWords(HeaderRaw(object, "From")));
    if (!from.empty()) out.from = from.front();
    const std::vector<mail::Address> sender =
        AddressesOf(object, "Sender", g_mime_message_get_sender(message), charset);
    if (!sender.empty() &&
        (!out.from || !EqualsNoCase(sender.front().address, out.from->address))) {
      out.sender = sender.front();
    }
    out.replyTo = AddressesOf(object, "Reply-To", g_mime_message_get_reply_to(message), charset);
    out.to = AddressesOf(object, "To", g_mime_message_get_to(message), charset);
    out.cc = AddressesOf(object, "Cc", g_mime_message_get_cc(message), charset);
    out.bcc = AddressesOf(object, "Bcc", g_mime_message_get_bcc(message), charset);
    const std::size_t recipients = out.to.size() + out.cc.size() + out.bcc.size();
    if (recipients > options_.maxRecipients) {
      throw ReadError(ReadErrorKind::LimitExceeded, "the message names " +
                                                        std::to_string(recipients) +
                                                        " recipients, more than the limit of " +
                                                        std::to_string(options_.maxRecipients));
    }

    // The date is read from the header without comments and without blanks around the colons of
    // its time: GMime misreads "09(comment):   55  :  06". GMime's own reading is the fallback.
    const std::string cleanedDate = WithoutCommentsAndTimeBlanks(HeaderRaw(object, "Date"));
    if (GDateTime* date =
            cleanedDate.empty() ? nullptr : g_mime_utils_header_decode_date(cleanedDate.c_str())) {
      out.date = g_date_time_to_unix(date);
      g_date_time_unref(date);
    } else if (GDateTime* parsed = g_mime_message_get_date(message)) {
      out.date = g_date_time_to_unix(parsed);
    }

    out.receivedDate = NewestReceivedDate(object);
    out.threadIndex = HeaderRaw(object, "Thread-Index");

    if (const char* id = g_mime_message_get_message_id(message); id && *id) {
      out.messageId = StripAngles(FromC(id));
    } else {
      out.messageId = StripAngles(HeaderRaw(object, "Message-ID"));
    }
    out.inReplyTo = HeaderRaw(object, "In-Reply-To");
    out.references = HeaderRaw(object, "References");

    out.importance = ImportanceOf(object);
    out.priority = PriorityOf(object);
    out.sensitivity = SensitivityOf(object);
    out.readReceiptRequested = FindHeader(object, "Disposition-Notification-To") != nullptr;
  }

  // Every entity below `root` in document order, checking the depth and part limits on the way.
  std::vector<Node> Collect(GMimeObject* root) {
    struct Pending {
      GMimeObject* object;
      std::size_t depth;
      bool inRelated;
      GMimeMultipart* parent;
    };
    std::vector<Node> nodes;
    std::vector<Pending> stack{{root, 0, false, nullptr}};
    while (!stack.empty()) {
      const Pending current = stack.back();
      stack.pop_back();
      if (++parts_ > options_.maxParts) {
        throw ReadError(
            ReadErrorKind::LimitExceeded,
            "the message has more than " + std::to_string(options_.maxParts) + " MIME parts");
      }
      if (current.depth > options_.maxMimeDepth) {
        throw ReadError(ReadErrorKind::LimitExceeded, "MIME parts are nested more than " +
                                                          std::to_string(options_.maxMimeDepth) +
                                                          " levels deep");
      }
      nodes.push_back(Node{current.object, current.inRelated, current.parent});
      if (!GMIME_IS_MULTIPART(current.object)) continue;
      GMimeMultipart* multipart = GMIME_MULTIPART(current.object);
      const bool related = IsType(current.object, "multipart", "related");
      GMimeObject* relatedRoot = related ? RelatedRoot(multipart) : nullptr;
      for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i) {
        GMimeObject* child = g_mime_multipart_get_part(multipart, i);
        const bool inRelated = related ? child != relatedRoot : current.inRelated;
        stack.push_back(Pending{child, current.depth + 1, inRelated, multipart});
      }
    }
    return nodes;
  }

  static std::string BodyText(GMimeObject* object) {
    if (GMIME_IS_MULTIPART(object)) return PartlessText(GMIME_MULTIPART(object));
    GMimePart* part = GMIME_PART(object);
    const mail::Bytes bytes = DecodeContent(g_mime_part_get_content(part));
    const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
    return DecodeToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                        charset ? std::string_view(charset) : std::string_view());
  }

  static mail::Attachment LeafAttachment(GMimePart* part, bool inRelated,
                                         const HtmlReferences* html, std::string_view charset) {
    GMimeObject* object = GMIME_OBJECT(part);
    mail::Attachment attachment;
    attachment.mimeType = MimeTypeOf(object);
    if (const char* id = g_mime_object_get_content_id(object); id && *id) {
      attachment.contentId = StripAngles(FromC(id));
    } else {
      attachment.contentId = StripAngles(HeaderRaw(object, "Content-ID"));
    }
    attachment.contentLocation = std::string(Trim(FromC(g_mime_part_get_content_location(part))));
    if (attachment.contentLocation.empty()) {
      attachment.contentLocation = HeaderText(object, "Content-Location");
    }

    std::string name = SanitizeFileName(FileNameOf(object, charset));
    if (std::optional<std::string> encoded = EncodedWordFileName(object)) {
      name = SanitizeFileName(*encoded);
    }
    if (name.empty()) {
      name = SanitizeFileName(ConvertedText(object, "Content-Description", charset)
                                  .value_or(FromC(g_mime_part_get_content_description(part))));
    }
    attachment.fileName = name.empty() ? SynthesizedName(attachment.mimeType) : name;

    if (html) {
      // A cid: reference is explicit wherever the part sits; a plain location only counts inside
      // the multipart/related that gives it meaning.
      const bool byId = !attachment.contentId.empty() &&
                        html->contentIds.contains(LowerAscii(attachment.contentId));
      const bool byLocation = inRelated && !attachment.contentLocation.empty() &&
                              html->urls.contains(attachment.contentLocation);
      attachment.renderedInBody = byId || byLocation;
    }
    attachment.data =
        std::make_shared<const mail::Bytes>(DecodeContent(g_mime_part_get_content(part)));
    return attachment;
  }

  // A multipart without parts that is not the body: its text as a text attachment.
  static std::optional<mail::Attachment> PartlessAttachment(GMimeObject* object) {
    const std::string text = PartlessText(GMIME_MULTIPART(object));
    if (text.empty()) return std::nullopt;
    mail::Attachment attachment;
    attachment.mimeType = "text/plain";
    attachment.fileName = SynthesizedName(attachment.mimeType);
    attachment.data = std::make_shared<const mail::Bytes>(text.begin(), text.end());
    return attachment;
  }

  mail::Attachment MessageAttachment(GMimeMessagePart* part, GMimeMultipart* parent,
                                     std::size_t embeddedDepth, std::string_view charset) {
    GMimeObject* object = GMIME_OBJECT(part);
    mail::Attachment attachment;
    attachment.mimeType = MimeTypeOf(object);
    attachment.contentId = StripAngles(FromC(g_mime_object_get_content_id(object)));
    attachment.contentLocation = HeaderText(object, "Content-Location");
    std::string name = SanitizeFileName(FileNameOf(object, charset));
    if (std::optional<std::string> encoded = EncodedWordFileName(object)) {
      name = SanitizeFileName(*encoded);
    }

    if (GMimeMessage* inner = g_mime_message_part_get_message(part)) {
      if (!HasHeaderLines(inner)) {
        // GMime found no header block: the content starts with blank lines, or holds no header
        // at all (a redacted original, say). Read it again from its own text.
        if (const std::optional<std::string> text = MessagePartText(part, parent)) {
          attachment.embedded = MessageFromText(*text, embeddedDepth + 1);
        }
      }
      if (!attachment.embedded) {
        attachment.embedded =
            std::make_shared<mail::Message>(Build(inner, embeddedDepth + 1, HeadersOf(inner)));
      }
      if (name.empty()) {
        const std::string subject = SanitizeFileName(attachment.embedded->subject);
        if (!subject.empty()) name = subject + ".eml";
      }
    }
    attachment.fileName = name.empty() ? SynthesizedName("message/rfc822") : name;
    return attachment;
  }

  // The content of a message/rfc822 part as written in the input: from the end of the part's header
  // block to the line break before the next boundary of the multipart it stands in (the end of the
  // input when it stands alone). Nothing when the input is not at hand.
  std::optional<std::string> MessagePartText(GMimeMessagePart* part, GMimeMultipart* parent) const {
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(part));
    const int count = headers ? g_mime_header_list_get_count(headers) : 0;
    if (input_.empty() || count == 0) return std::nullopt;
    const gint64 last =
        g_mime_header_get_offset(g_mime_header_list_get_header_at(headers, count - 1));
    if (last < 0 || static_cast<std::uint64_t>(last) >= input_.size()) return std::nullopt;
    const std::size_t begin = ContentStartAfter(input_, static_cast<std::size_t>(last));
    std::size_t end = input_.size();
    if (const char* boundary = parent ? g_mime_multipart_get_boundary(parent) : nullptr) {
      const std::string delimiter = std::string("\n--") + boundary;
      std::size_t found = begin == 0 ? std::string_view::npos : input_.find(delimiter, begin - 1);
      if (found != std::string_view::npos) {
        if (found > begin && input_[found - 1] == '\r') --found;
        end = std::max(found, begin);
      }
    }
    if (begin >= end) return std::nullopt;
    return std::string(input_.substr(begin, end - begin));
  }

  // An attached message read from its own text, as the top level is read: leading blank lines
  // skipped. Text with no header line at all is the body of a message without headers.
  std::shared_ptr<mail::Message> MessageFromText(const std::string& text,
                                                 std::size_t embeddedDepth) {
    std::string_view view = text;
    std::optional<mail::Bytes> repaired;
    std::size_t start = SkipPreamble(view);
    if (start < view.size()) {
      repaired = WithHeaderEndRepaired(view.substr(start));
      if (repaired) {
        view = std::string_view(reinterpret_cast<const char*>(repaired->data()), repaired->size());
        start = 0;
      }
      const std::string_view innerText = view.substr(start);
      CheckParameterCounts(innerText, options_.maxHeaderParameters);
      ParsedInput inner(std::span<const std::uint8_t>(
          reinterpret_cast<const std::uint8_t*>(innerText.data()), innerText.size()));
      if (inner.hasHeaders() && !inner.log().nestingOverflow) {
        CheckParsed(inner, options_);
        const auto [begin, end] = inner.headerRange(HeaderBlockSize(innerText), innerText.size());
        return std::make_shared<mail::Message>(
            BuildParsed(inner, innerText, embeddedDepth,
                        DecodeHeaderBlock(innerText.substr(begin, end - begin),
                                          DeclaredCharset(inner.message()))));
      }
    }
    auto message = std::make_shared<mail::Message>();
    if (!Trim(text).empty()) message->textBody = Utf8OrWindows1252(text);
    return message;
  }

  // An attached message that was sent base64 or quoted-printable encoded: GMime leaves it a plain
  // part, so its decoded bytes are parsed as a message of their own.
  mail::Attachment EncodedMessageAttachment(GMimePart* part, std::size_t embeddedDepth,
                                            std::string_view charset) {
    mail::Attachment attachment = LeafAttachment(part, false, nullptr, charset);
    // Kept here so the bytes outlive the parse that borrows them.
    const mail::SharedBytes bytes = attachment.data;
    if (!bytes || bytes->empty()) return attachment;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    const std::size_t start = SkipPreamble(text);
    if (start >= text.size()) return attachment;
    CheckParameterCounts(text.substr(start), options_.maxHeaderParameters);
    ParsedInput inner(std::span<const std::uint8_t>(*bytes).subspan(start));
    if (!inner.hasHeaders() || inner.log().nestingOverflow) return attachment;
    CheckParsed(inner, options_);
    const std::string_view innerText = text.substr(start);
    const auto [begin, end] = inner.headerRange(HeaderBlockSize(innerText), innerText.size());
    attachment.embedded = std::make_shared<mail::Message>(BuildParsed(
        inner, innerText, embeddedDepth + 1,
        DecodeHeaderBlock(innerText.substr(begin, end - begin), DeclaredCharset(inner.message()))));
    if (!HasFileName(GMIME_OBJECT(part))) {
      const std::string subject = SanitizeFileName(attachment.embedded->subject);
      if (!subject.empty()) attachment.fileName = subject + ".eml";
    }
    attachment.data.reset();
    return attachment;
  }

  // The header block of an attached message, written out by GMime from the values as parsed.
  static std::string HeadersOf(GMimeMessage* message) {
    GCharPtr text(g_mime_object_get_headers(GMIME_OBJECT(message), nullptr));
    return text ? DecodeHeaderBlock(text.get(), DeclaredCharset(message)) : std::string();
  }

  const ReadOptions& options_;
  std::size_t parts_ = 0;
  std::string_view input_;  // the text the message being built was parsed from
};

}  // namespace

void CheckMessageStart(std::span<const std::uint8_t> head, bool whole) {
  const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  if (whole && text.empty()) throw ReadError(ReadErrorKind::EmptyFile, "empty file");
  static constexpr std::string_view kCompoundFile("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  if (text.starts_with(kCompoundFile)) {
    throw ReadError(ReadErrorKind::NotAMessage,
                    "not an e-mail message: the file is a compound document (such as an Outlook "
                    ".msg item), not Internet message text");
  }
  const std::size_t start = SkipPreamble(text);
  if (start >= text.size()) {
    if (whole) throw ReadError(ReadErrorKind::EmptyFile, "empty file: it holds only blank lines");
    return;
  }
  // The first line after the preamble must be a header field: a name, then a colon. A NUL before
  // the colon, or a whole line without one, shows binary data or text that is no message.
  const std::string_view first = text.substr(start);
  const std::size_t colon = first.find(':');
  const std::size_t lineEnd = first.find_first_of("\r\n");
  const std::size_t nul = first.find('\0');
  const bool noColonInLine = colon == std::string_view::npos || lineEnd < colon;
  const bool nulBeforeColon = nul != std::string_view::npos && (nul < colon);
  if (noColonInLine || nulBeforeColon) {
    throw ReadError(ReadErrorKind::NotAMessage,
                    "not an e-mail message: no header lines were found at the start of the file");
  }
}

mail::Message ReadEml(std::span<const std::uint8_t> bytes, const ReadOptions& options) {
  // Files from old Macintosh systems end their lines with CR alone. The parser splits lines at LF
  // only and would read such a file as one long header line, so its line ends become LF.
  mail::Bytes lfLines;
  if (std::find(bytes.begin(), bytes.end(), '\n') == bytes.end() &&
      std::find(bytes.begin(), bytes.end(), '\r') != bytes.end()) {
    lfLines.assign(bytes.begin(), bytes.end());
    std::replace(lfLines.begin(), lfLines.end(), std::uint8_t{'\r'}, std::uint8_t{'\n'});
    bytes = lfLines;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.empty()) throw ReadError(ReadErrorKind::EmptyFile, "empty file");
  static constexpr std::string_view kCompoundFile("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  if (text.starts_with(kCompoundFile)) {
    throw ReadError(ReadErrorKind::NotAMessage,
                    "not an e-mail message: the file is a compound document (such as an Outlook "
                    ".msg item), not Internet message text");
  }
  std::size_t start = SkipPreamble(text);
  if (start >= text.size()) {
    throw ReadError(ReadErrorKind::EmptyFile, "empty file: it holds only blank lines");
  }
  std::optional<mail::Bytes> repaired = WithHeaderEndRepaired(text.substr(start));
  if (repaired) {
    bytes = *repaired;
    start = 0;
  }
  const std::string_view message(reinterpret_cast<const char*>(bytes.data()) + start,
                                 bytes.size() - start);
  const std::size_t headerSize = HeaderBlockSize(message);
  if (headerSize > options.maxHeaderBytes) {
    throw ReadError(
        ReadErrorKind::LimitExceeded,
        "the header block is larger than " + std::to_string(options.maxHeaderBytes) + " bytes");
  }
  if (message.size() > G_MAXUINT) {
    throw ReadError(ReadErrorKind::LimitExceeded, "the message is larger than 4 GB");
  }

  CheckParameterCounts(message, options.maxHeaderParameters);
  ParsedInput input(bytes.subspan(start));
  CheckParsed(input, options);
  const auto [headersBegin, headersEnd] = input.headerRange(headerSize, message.size());
  std::string headers = DecodeHeaderBlock(message.substr(headersBegin, headersEnd - headersBegin),
                                          DeclaredCharset(input.message()));

  Builder builder(options);
  mail::Message result = builder.BuildParsed(input, message, 0, std::move(headers));
  if (result.messageClass == "IPM.Note.SMIME.MultipartSigned" && result.attachments.size() == 1) {
    // The signed entity exactly as it came: its Content- header lines, then the body bytes.
    mail::Bytes entity = ContentHeaderLines(message.substr(0, headerSize));
    const std::string_view rest = message.substr(headerSize);
    entity.insert(entity.end(), rest.begin(), rest.end());
    result.attachments.front().data = std::make_shared<const mail::Bytes>(std::move(entity));
  }
  return result;
}

std::vector<mail::Address> ParseAddressList(const std::string& text) {
  ParserOptionsPtr options = NewParserOptions();
  GObjectPtr<InternetAddressList> list(internet_address_list_parse(options.get(), text.c_str()));
  return Addresses(list.get());
}

std::string FormatAddressList(const std::vector<mail::Address>& addresses) {
  std::string out;
  for (const mail::Address& address : addresses) {
    if (!out.empty()) out.append(", ");
    if (address.name.empty()) {
      out.append(address.address);
      continue;
    }
    std::string quoted = "\"";
    for (char c : address.name) {
      if (c == '"' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    quoted.push_back('"');
    out.append(quoted);
    if (!address.address.empty()) out.append(" <" + address.address + ">");
  }
  return out;
}

}  // namespace vantix::eml
