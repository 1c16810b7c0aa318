// The property objects of a mail message, built once for every container: the message's own
// properties (envelope, sender groups, times, ids, bodies in text, HTML and compressed RTF), its
// recipient rows, its attachments and the messages attached to it, in the form Outlook keeps a
// received, read message.
#pragma once

#include <cstdint>

#include "mail/message.h"
#include "msg/property_sink.h"

namespace vantix::msg {

// Whether a container keeps an RTF body the mail itself does not have.
enum class RtfBody {
  // Compressed RTF made from the HTML or the text, marked in sync with the text: what a .msg file
  // holds, so that readers which show RTF alone show the mail.
  FromHtmlOrText,
  // None: the mail's text and HTML alone, PidTagNativeBody naming the one the mail was written
  // in. Outlook's stores keep received Internet mail so, RTF only where the mail was RTF.
  None,
};

// Writes the properties of `m` into `message` and its children, and finishes it. `now` is the
// item's creation and modification time (seconds since the epoch, UTC). Throws WriteError for a
// message no container can hold (too many rows, attached messages nested too deeply), RtfError
// when its RTF body cannot be made.
void BuildMessageProperties(const mail::Message& m, PropertySink& message, std::int64_t now,
                            RtfBody rtf = RtfBody::FromHtmlOrText);

}  // namespace vantix::msg
