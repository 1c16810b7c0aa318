// A mail message as a PST message: the properties its .msg file holds (bodies, recipients,
// attachments, attached messages), built by the same builder (msg/message_properties.h), in the
// store's container-neutral model; the bodies are the mail's text and HTML without the RTF a
// .msg file adds, as Outlook's stores keep received mail.
#pragma once

#include <cstdint>

#include "mail/message.h"
#include "pst/properties.h"

namespace vantix::pst {

struct FromMailOptions {
  // Creation and modification time of the item (seconds since the epoch, UTC).
  std::int64_t now = 0;
};

// Throws std::runtime_error (with the reason) for a message the format cannot hold.
Message FromMail(const mail::Message& m, const FromMailOptions& opt);

}  // namespace vantix::pst
