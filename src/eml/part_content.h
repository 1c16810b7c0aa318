// Reading a MIME part's content as decoded bytes.
#pragma once

#include <gmime/gmime.h>

#include "mail/message.h"

namespace vantix::eml {

// The exact decoded bytes of a data wrapper (base64, quoted-printable and uuencode undone),
// written straight into the returned vector with no intermediate buffer.
mail::Bytes DecodeContent(GMimeDataWrapper* wrapper);

}  // namespace vantix::eml
