// The builder: one parsed GMime message, and the messages attached to it, into the model. Its
// attached-message half lives in attached_messages.cpp.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmime/gmime.h>

#include "eml/eml_reader.h"
#include "eml/html_references.h"
#include "eml/message_input.h"
#include "eml/mime_tree.h"
#include "mail/message.h"

namespace vantix::eml {

class Builder {
 public:
  explicit Builder(const ReadOptions& options) : options_(options) {}

  // Builds a message from a parse, whose offsets point into the text it read.
  mail::Message BuildParsed(const ParsedInput& parsed, std::size_t embeddedDepth,
                            std::string headers);

  mail::Message Build(GMimeMessage* message, std::size_t embeddedDepth, std::string headers);

  // The one attachment of a signed message: MIME type multipart/signed, no name.
  static mail::Attachment SignedEntityAttachment(mail::Bytes entity);

 private:
  // Raw 8-bit header text is read in `charset`, the one the message's text declares.
  void ReadEnvelope(GMimeMessage* message, mail::Message& out, std::string_view charset);

  // Every entity below `root` in document order, checking the depth and part limits on the way.
  std::vector<Node> Collect(GMimeObject* root);

  static std::string BodyText(GMimeObject* object);

  static mail::Attachment LeafAttachment(GMimePart* part, bool inRelated,
                                         const HtmlReferences* html, std::string_view charset);

  // A multipart without parts that is not the body: its text as a text attachment.
  static std::optional<mail::Attachment> PartlessAttachment(GMimeObject* object);

  mail::Attachment MessageAttachment(GMimeMessagePart* part, GMimeMultipart* parent,
                                     std::size_t embeddedDepth, std::string_view charset);

  // The content of a message/rfc822 part as written in the input: from the end of the part's header
  // block to the line break before the next boundary of the multipart it stands in (the end of the
  // input when it stands alone). Nothing when the input is not at hand.
  std::optional<std::string> MessagePartText(GMimeMessagePart* part, GMimeMultipart* parent) const;

  // An attached message read from its own text, as the top level is read: leading blank lines
  // skipped. Text with no header line at all is the body of a message without headers.
  std::shared_ptr<mail::Message> MessageFromText(const std::string& text,
                                                 std::size_t embeddedDepth);

  // An attached message that was sent base64 or quoted-printable encoded: GMime leaves it a plain
  // part, so its decoded bytes are parsed as a message of their own.
  mail::Attachment EncodedMessageAttachment(GMimePart* part, std::size_t embeddedDepth,
                                            std::string_view charset);

  // The header block of an attached message, written out by GMime from the values as parsed.
  static std::string HeadersOf(GMimeMessage* message);

  const ReadOptions& options_;
  std::size_t parts_ = 0;
  std::string_view input_;  // the text the message being built was parsed from
};

}  // namespace vantix::eml
