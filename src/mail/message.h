// The neutral model of one e-mail message: what the .eml reader fills and the .msg writer stores.
// All text is UTF-8; binary content is held once and shared, never copied per stage.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantix::mail {

// One mailbox: display name (may be empty) and SMTP address (may be empty for a bare name).
struct Address {
  std::string name;
  std::string address;

  bool operator==(const Address&) const = default;
};

enum class Importance { Low = 0, Normal = 1, High = 2 };
enum class Priority { NonUrgent = -1, Normal = 0, Urgent = 1 };
enum class Sensitivity { Normal = 0, Personal = 1, Private = 2, Confidential = 3 };

using Bytes = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;

struct Message;

// One attachment: a file by value, or an attached message converted recursively.
struct Attachment {
  std::string fileName;               // decoded long name, control characters and "/:<>|\ removed
  std::string mimeType;               // from Content-Type, lower case, e.g. "image/png"
  std::string contentId;              // without the angle brackets
  std::string contentLocation;        // Content-Location, when given
  bool renderedInBody = false;        // an inline part the HTML body refers to (cid: or location)
  SharedBytes data;                   // exact decoded bytes (by-value attachments)
  std::shared_ptr<Message> embedded;  // message/rfc822: the attached message itself

  std::size_t size() const { return data ? data->size() : 0; }
};

struct Message {
  std::string messageClass = "IPM.Note";

  std::string subject;            // decoded, whole (prefix included)
  std::optional<Address> from;    // first mailbox of From
  std::optional<Address> sender;  // Sender header, only when it differs from From
  std::vector<Address> replyTo;
  std::vector<Address> to, cc, bcc;  // groups flattened to their members

  std::optional<std::int64_t> date;  // Date header, seconds since 1970-01-01 UTC
  std::string messageId;             // without angle brackets
  std::string inReplyTo;             // header text as given
  std::string references;            // whole header text

  // Where a mail without a Date header takes its time from, in this order.
  std::optional<std::int64_t> receivedDate;  // delivery: the topmost readable Received date
  std::optional<std::int64_t> fileTime;      // modification time of the file it was read from

  Importance importance = Importance::Normal;
  Priority priority = Priority::Normal;
  Sensitivity sensitivity = Sensitivity::Normal;
  bool readReceiptRequested = false;  // Disposition-Notification-To present

  std::string transportHeaders;  // the header block as it stands, decoded to Unicode
  std::string threadIndex;       // Thread-Index header (base64), when given

  std::optional<std::string> textBody;  // plain-text body, when the message has one
  std::optional<std::string> htmlBody;  // HTML body, when the message has one
  std::string bodyCharset;  // charset label of the body part (the HTML one when there is one)

  std::vector<Attachment> attachments;
};

}  // namespace vantix::mail
