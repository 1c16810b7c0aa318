// Reading an Internet message (.eml: RFC 5322, MIME, RFC 2047, RFC 2231) into the neutral model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

#include "mail/message.h"

namespace vantix::eml {

// One problem the parser noticed and worked around; the message is still read.
struct Diagnostic {
  std::int64_t offset = -1;  // byte offset in the input, -1 when unknown
  int code = 0;              // GMime's GMimeParserWarning value
  std::string description;   // what was wrong, in words
  std::string item;          // the offending text, when known
};

// Limits that turn hostile or broken input into a clear error instead of exhausting the machine.
struct ReadOptions {
  std::size_t maxMimeDepth = 100;     // nested multiparts inside one message
  std::size_t maxParts = 10000;       // MIME entities in the whole message, attached ones included
  std::size_t maxEmbeddedDepth = 50;  // messages attached inside attached messages
  std::size_t maxHeaderBytes = 16u << 20;  // size of the top-level header block
  std::size_t maxRecipients = 50000;       // To, Cc and Bcc together, per message
  std::size_t maxHeaderParameters = 1000;  // parameters of one Content-Type/-Disposition field
  // A header field whose value is longer reaches the MIME parser cut short, its text read from the
  // input instead: the parser's header decoding takes many times a field's size in memory.
  std::size_t maxParsedFieldBytes = 256u << 10;
  std::function<void(const Diagnostic&)> onDiagnostic;  // called for each parser warning
};

// Why a message could not be read.
enum class ReadErrorKind { EmptyFile, NotAMessage, LimitExceeded };

// A message that cannot be read at all; what() says why in a sentence for the user.
class ReadError : public std::runtime_error {
 public:
  ReadError(ReadErrorKind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  ReadErrorKind kind() const { return kind_; }

 private:
  ReadErrorKind kind_;
};

// Parses the bytes of one message. Throws ReadError when the bytes are no message or a limit is
// hit.
mail::Message ReadEml(std::span<const std::uint8_t> bytes, const ReadOptions& options = {});

// Decides from the first bytes of a file (`whole`: all of it) whether it can be a message at all,
// so a large file that is none is refused without being read. Throws ReadError (EmptyFile or
// NotAMessage) when it cannot; returns when it may be one (ReadEml decides the rest).
void CheckMessageStart(std::span<const std::uint8_t> head, bool whole);

// Parses an address-list header value (groups flattened, RFC 2047 decoded).
std::vector<mail::Address> ParseAddressList(const std::string& text);

// Display text of an address list: "Name" <a@b>, c@d
std::string FormatAddressList(const std::vector<mail::Address>& addresses);

}  // namespace vantix::eml
