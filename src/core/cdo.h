// The stand-in for the system's message component that the conversion run loads each .eml through:
// a message with a stream that loads a file and is flushed into the message, then read field by
// field.
#pragma once

#include <QString>
#include <optional>
#include <stdexcept>
#include <vector>

#include "mail/message.h"
#include "platform/read_file.h"

namespace vantix::convert {

// A failed operation on the message or its stream; what() is the description the run reports.
class CdoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CdoMessage;

// The message's stream: set to the text type, loaded from a file, then flushed into the message.
class CdoStream {
 public:
  static constexpr int kTypeText = 2;  // the only stream type a message accepts

  CdoStream(const CdoStream&) = delete;
  CdoStream& operator=(const CdoStream&) = delete;

  // Sets the stream type; anything but 2 (text) throws CdoError.
  void SetType(int type);
  int Type() const { return type_; }
  // Reads the whole file (regular files only). Throws CdoError.
  void LoadFromFile(const QString& path);
  // Parses the loaded bytes into the owning message. Throws CdoError when nothing was loaded or
  // the bytes are not a message.
  void Flush();

 private:
  friend class CdoMessage;
  explicit CdoStream(CdoMessage& owner) : owner_(owner) {}

  CdoMessage& owner_;
  int type_ = kTypeText;
  QString path_;
  std::optional<platform::FileBytes> loaded_;
  std::optional<std::string> refused_;  // why the loaded file's first bytes are no message
};

// One message; its fields are readable once its stream has been flushed.
class CdoMessage {
 public:
  CdoMessage() : stream_(*this) {}
  CdoMessage(const CdoMessage&) = delete;
  CdoMessage& operator=(const CdoMessage&) = delete;

  CdoStream& GetStream() { return stream_; }

  // The address lists as the message gives them, each entry a name and an address: what a mail
  // item takes over, so no address is turned into text and parsed back.
  const std::vector<mail::Address>& BccAddresses() const;
  const std::vector<mail::Address>& CcAddresses() const;
  const std::vector<mail::Address>& ToAddresses() const;
  // Display texts of the address lists, e.g. "Ann" <ann@example.com>, bob@example.org
  QString BCC() const;
  QString CC() const;
  QString To() const;
  // The HTML body; empty for a message without one.
  QString HTMLBody() const;
  QString Subject() const;
  // The whole parsed message. Each accessor throws CdoError before a successful Flush().
  const mail::Message& Parsed() const;

 private:
  friend class CdoStream;
  CdoStream stream_;
  std::optional<mail::Message> parsed_;
};

}  // namespace vantix::convert
