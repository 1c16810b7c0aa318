// The builder's attached messages: message/rfc822 parts as GMime parsed them, read again from their
// own text when GMime found no header block in them, and attached messages sent base64 or
// quoted-printable encoded, parsed from their decoded bytes.
#include <algorithm>
#include <string_view>

#include "eml/builder.h"
#include "eml/gmime_handles.h"
#include "eml/header_scan.h"
#include "eml/header_values.h"
#include "eml/text_decode.h"

namespace vantix::eml {

// The file name comes from the part's filename parameter, then an encoded-word name, then the
// inner subject plus ".eml", and last a synthesized name.
mail::Attachment Builder::MessageAttachment(GMimeMessagePart* part, GMimeMultipart* parent,
                                            std::size_t embeddedDepth, std::string_view charset) {
  GMimeObject* object = GMIME_OBJECT(part);
  mail::Attachment attachment;
  attachment.mimeType = MimeTypeOf(object);
  attachment.contentId = StripAngles(FromC(g_mime_object_get_content_id(object)));
  attachment.contentLocation = HeaderText(object, "Content-Location");
  std::string name = SanitizeFileName(FileNameOf(object, charset));
  if (std::optional<std::string> encoded = EncodedWordFileName(object)) {
    name = SanitizeFileName(*encoded);
  }

  if (GMimeMessage* inner = g_mime_message_part_get_message(part)) {
    GMimeObject* innerRoot = g_mime_message_get_mime_part(inner);
    // Holds where this part's content lies in input_; it is empty when the input is not at hand.
    const std::optional<std::pair<std::size_t, std::size_t>> range = ContentRange(object, parent);
    // GMime found no header block (the content starts with blank lines, or holds no header at
    // all: a redacted original, say), or the message is signed and its signed entity must be
    // kept byte for byte: read it again from its own text.
    if (!HasHeaderLines(inner) || (innerRoot && IsType(innerRoot, "multipart", "signed"))) {
      // Rereading needs a non-empty range; otherwise GMime's own parse below is used.
      if (range && range->first < range->second) {
        attachment.embedded =
            MessageFromText(std::string(input_.substr(range->first, range->second - range->first)),
                            embeddedDepth + 1);
      }
    }
    if (!attachment.embedded) {
      // Its parts end where the message part does.
      const std::size_t outerEnd = inputEnd_;
      // While the inner message is built, inputEnd_ is narrowed to this part's end, so
      // ContentRange for its parts stops there. It is restored afterwards.
      if (range) inputEnd_ = range->second;
      attachment.embedded =
          std::make_shared<mail::Message>(Build(inner, embeddedDepth + 1, HeadersOf(inner)));
      inputEnd_ = outerEnd;
    }
    if (name.empty()) {
      // embedded is set here, since one of the two branches above filled it.
      const std::string subject = SanitizeFileName(attachment.embedded->subject);
      if (!subject.empty()) name = subject + ".eml";
    }
  }
  attachment.fileName = name.empty() ? SynthesizedName("message/rfc822") : name;
  return attachment;
}

std::shared_ptr<mail::Message> Builder::MessageFromText(const std::string& text,
                                                        std::size_t embeddedDepth) {
  std::string_view view = text;
  std::optional<mail::Bytes> repaired;
  // Leading blank lines are skipped, as for the top-level message. A copy with its header end
  // repaired replaces the view and lives in repaired for the rest of the call.
  std::size_t start = SkipPreamble(view);
  if (start < view.size()) {
    repaired = WithHeaderEndRepaired(view.substr(start));
    if (repaired) {
      view = std::string_view(reinterpret_cast<const char*>(repaired->data()), repaired->size());
      start = 0;
    }
    const std::string_view innerText = view.substr(start);
    // Parameter counts are checked before parsing, as ReadEml does, and the count decides whether
    // parser warnings are wanted.
    const std::size_t contentTypes = CheckParameterCounts(innerText, options_.maxHeaderParameters);
    ParsedInput inner(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(innerText.data()),
                                      innerText.size()),
        options_.maxParsedFieldBytes, WantsParserWarnings(contentTypes, options_));
    // A parse without headers, or one that hit its nesting limit, falls through to a message
    // without headers.
    if (inner.hasHeaders() && !inner.log().nestingOverflow) {
      CheckParsed(inner, options_);
      // The header block's bounds within innerText give the transport headers, decoded in the
      // charset the message declares.
      const auto [begin, end] = inner.headerRange(HeaderBlockSize(innerText), innerText.size());
      auto message = std::make_shared<mail::Message>(
          BuildParsed(inner, embeddedDepth,
                      DecodeHeaderBlock(innerText.substr(begin, end - begin),
                                        DeclaredCharset(inner.message()))));
      // The signed entity is taken from innerText, the text this message was parsed from.
      KeepSignedEntity(*message, innerText);
      return message;
    }
  }
  auto message = std::make_shared<mail::Message>();
  // Text that is blank gives an empty message. Other text becomes its text body, read as UTF-8 or
  // else as windows-1252.
  if (!Trim(text).empty()) message->textBody = Utf8OrWindows1252(text);
  return message;
}

mail::Attachment Builder::EncodedMessageAttachment(GMimePart* part, std::size_t embeddedDepth,
                                                   std::string_view charset) {
  // Starts from the ordinary leaf attachment, so any early return below still yields the decoded
  // bytes as a plain file.
  mail::Attachment attachment = LeafAttachment(part, false, nullptr, charset);
  // Kept here so the bytes outlive the parse that borrows them.
  const mail::SharedBytes bytes = attachment.data;
  if (!bytes || bytes->empty()) return attachment;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const std::size_t start = SkipPreamble(text);
  // Content made only of blank lines stays a plain file.
  if (start >= text.size()) return attachment;
  const std::size_t contentTypes =
      CheckParameterCounts(text.substr(start), options_.maxHeaderParameters);
  ParsedInput inner(std::span<const std::uint8_t>(*bytes).subspan(start),
                    options_.maxParsedFieldBytes, WantsParserWarnings(contentTypes, options_));
  // Without headers, or with nesting too deep, the part stays a plain file.
  if (!inner.hasHeaders() || inner.log().nestingOverflow) return attachment;
  CheckParsed(inner, options_);
  const std::string_view innerText = text.substr(start);
  const auto [begin, end] = inner.headerRange(HeaderBlockSize(innerText), innerText.size());
  attachment.embedded = std::make_shared<mail::Message>(BuildParsed(
      inner, embeddedDepth + 1,
      DecodeHeaderBlock(innerText.substr(begin, end - begin), DeclaredCharset(inner.message()))));
  KeepSignedEntity(*attachment.embedded, innerText);
  // The subject names the file only when the part itself carries no file name.
  if (!HasFileName(GMIME_OBJECT(part))) {
    const std::string subject = SanitizeFileName(attachment.embedded->subject);
    if (!subject.empty()) attachment.fileName = subject + ".eml";
  }
  // Once parsed, the raw bytes are dropped; the embedded message carries the content.
  attachment.data.reset();
  return attachment;
}

std::string Builder::HeadersOf(GMimeMessage* message) {
  GCharPtr text(g_mime_object_get_headers(GMIME_OBJECT(message), nullptr));
  // When GMime writes no header text, the result is the empty string.
  return text ? DecodeHeaderBlock(text.get(), DeclaredCharset(message)) : std::string();
}

}  // namespace vantix::eml
