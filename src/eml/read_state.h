// Whether a message has been read, decided in one place for every kind of source: each mailbox
// format notes it its own way (mbox.h, maildir.h), a file of its own never does.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vantix::eml {

// Where a message was found, as far as its read state goes.
struct MessageOrigin {
  enum class Kind { File, MboxMessage, MaildirMessage };
  Kind kind = Kind::File;
  std::span<const std::uint8_t> bytes;  // the message: an mbox message notes it in its header
  std::string fileName;                 // a Maildir message's file name: notes it in its flags
  bool inNew = false;                   // a Maildir message still in "new"
};

// Whether the message has been read, as its mailbox notes it (MboxReadState, MaildirReadState);
// nothing when it does not say.
std::optional<bool> ReadState(const MessageOrigin& origin);

}  // namespace vantix::eml
