// The builder: one parsed GMime message, and the messages attached to it, into the model. Its
// attached-message half lives in attached_messages.cpp.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

  // A signed message keeps the signed entity exactly as written in `text`, its own text.
  static void KeepSignedEntity(mail::Message& message, std::string_view text);

 private:
  // Raw 8-bit header text is read in `charset`, the one the message's text declares.
  void ReadEnvelope(GMimeMessage* message, mail::Message& out, std::string_view charset);

  // Every entity below `root` in document order, checking the depth and part limits on the way.
  std::vector<Node> Collect(GMimeObject* root);

  // The text of a body part; `parent` is the multipart it stands in, if any.
  std::string BodyText(GMimeObject* object, GMimeMultipart* parent) const;

  static mail::Attachment LeafAttachment(GMimePart* part, bool inRelated,
                                         const HtmlReferences* html, std::string_view charset);

  // A multipart without parts that is not the body: a file (decoded, with its name) when it stands
  // for one (IsPartlessLeaf), else its text as a text attachment.
  std::optional<mail::Attachment> PartlessAttachment(GMimeObject* object, GMimeMultipart* parent,
                                                     std::string_view charset) const;

  // The content of a multipart without parts, decoded by its transfer encoding: the bytes as
  // written in the input (GMime keeps them as a C string, which ends at the first NUL byte), or
  // GMime's text when the input is not at hand.
  mail::Bytes PartlessContent(GMimeObject* object, GMimeMultipart* parent) const;

  // Where the content of an entity lies in the input: from the end of its header block to the line
  // break before the next boundary of the multipart it stands in (the end of the enclosing
  // message when it stands alone). Nothing when the input is not at hand.
  std::optional<std::pair<std::size_t, std::size_t>> ContentRange(GMimeObject* object,
                                                                  GMimeMultipart* parent) const;

  mail::Attachment MessageAttachment(GMimeMessagePart* part, GMimeMultipart* parent,
                                     std::size_t embeddedDepth, std::string_view charset);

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
  // Where the message being built ends in input_: an attached message GMime parsed along with the
  // message around it ends before the enclosing multipart's next boundary.
  std::size_t inputEnd_ = std::string_view::npos;
};

}  // namespace vantix::eml
