/*
 * Parses a message file in two steps: LoadFromFile reads its bytes into the stream, Flush parses
 * them into the owning CdoMessage, and the message's accessors then read that parsed result. A
 * file the reader refuses at load is not an error yet; its reason is kept and reported by Flush.
 * Every accessor goes through Parsed, so each throws until a flush succeeds.
 */
#include "core/cdo.h"

#include <QFileInfo>
#include <span>

#include "core/pipeline.h"
#include "eml/eml_reader.h"
#include "platform/native_path.h"
#include "platform/read_file.h"

namespace vantix::convert {

void CdoStream::SetType(int type) {
  if (type != kTypeText) {
    throw CdoError("The message stream accepts only the text type (2), not " +
                   std::to_string(type) + ".");
  }
  type_ = type;
}

void CdoStream::LoadFromFile(const QString& path) {
  // Both are cleared so neither a refusal nor bytes from an earlier load carry over to this file.
  loaded_.reset();
  refused_.reset();
  path_ = path;
  try {
    // A file whose first bytes show it is no message is not read further; the flush says why.
    loaded_ = ReadSourceFile(path);
  } catch (const platform::ReadFileError& error) {
    throw CdoError(error.what());
  } catch (const eml::ReadError& error) {
    refused_ = error.what();
    // Empty bytes mark the stream as loaded, so Flush reports the refusal rather than a missing
    // load.
    loaded_ = platform::FileBytes();
  }
}

void CdoStream::Flush() {
  if (!loaded_) {
    // Flushing again after a successful flush leaves the message as it is.
    if (owner_.parsed_) return;
    throw CdoError("No message file has been loaded into the stream.");
  }
  // The earlier message is dropped first, so a failed flush leaves the message unreadable instead
  // of still showing the previous file.
  owner_.parsed_.reset();
  const auto fail = [this](const char* reason) {
    throw CdoError("Cannot read the message \"" + QFileInfo(path_).fileName().toStdString() +
                   "\": " + reason);
  };
  if (refused_) {
    loaded_.reset();
    fail(refused_->c_str());
  }
  try {
    owner_.parsed_ = ParseSource(*loaded_, path_);
  } catch (const eml::ReadError& error) {
    fail(error.what());
  } catch (const std::bad_alloc&) {
    // The bytes are freed before the error text is built.
    loaded_.reset();
    fail("there is not enough memory to read it");
  }
  // The message now holds everything it needs; the raw file is not kept twice.
  loaded_.reset();
}

const mail::Message& CdoMessage::Parsed() const {
  if (!parsed_) throw CdoError("The message has not been loaded: flush its stream first.");
  return *parsed_;
}

const std::vector<mail::Address>& CdoMessage::BccAddresses() const {
  return Parsed().bcc;
}

const std::vector<mail::Address>& CdoMessage::CcAddresses() const {
  return Parsed().cc;
}

const std::vector<mail::Address>& CdoMessage::ToAddresses() const {
  return Parsed().to;
}

QString CdoMessage::BCC() const {
  return QString::fromStdString(eml::FormatAddressList(Parsed().bcc));
}

QString CdoMessage::CC() const {
  return QString::fromStdString(eml::FormatAddressList(Parsed().cc));
}

QString CdoMessage::To() const {
  return QString::fromStdString(eml::FormatAddressList(Parsed().to));
}

QString CdoMessage::HTMLBody() const {
  const mail::Message& message = Parsed();
  return message.htmlBody ? QString::fromStdString(*message.htmlBody) : QString();
}

QString CdoMessage::Subject() const {
  return QString::fromStdString(Parsed().subject);
}

}  // namespace vantix::convert
