/*
 * Passes each kind of origin to its mailbox format's reader; a message file of its own gives
 * nothing.
 */
#include "eml/read_state.h"

#include "eml/maildir.h"
#include "eml/mbox.h"

namespace vantix::eml {

std::optional<bool> ReadState(const MessageOrigin& origin) {
  switch (origin.kind) {
    case MessageOrigin::Kind::File:
      return std::nullopt;
    case MessageOrigin::Kind::MboxMessage:
      return MboxReadState(origin.bytes);
    case MessageOrigin::Kind::MaildirMessage:
      return MaildirReadState(origin.fileName, origin.inNew);
  }
  // Reached only for a Kind value outside the enumerators.
  return std::nullopt;
}

}  // namespace vantix::eml
