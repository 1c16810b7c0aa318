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
    if (!HasHeaderLines(inner)) {
      // GMime found no header block: the content starts with blank lines, or holds no header
      // at all (a redacted original, say). Read it again from its own text.
      if (const std::optional<std::string> text = MessagePartText(part, parent)) {
        attachment.embedded = MessageFromText(*text, embeddedDepth + 1);
      }
    }
    if (!attachment.embedded) {
      attachment.embedded =
          std::make_shared<mail::Message>(Build(inner, embeddedDepth + 1, HeadersOf(inner)));
    }
    if (name.empty()) {
      const std::string subject = SanitizeFileName(attachment.embedded->subject);
      if (!subject.empty()) name = subject + ".eml";
    }
  }
  attachment.fileName = name.empty() ? SynthesizedName("message/rfc822") : name;
  return attachment;
}

std::optional<std::string> Builder::MessagePartText(GMimeMessagePart* part,
                                                    GMimeMultipart* parent) const {
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(part));
  const int count = headers ? g_mime_header_list_get_count(headers) : 0;
  if (input_.empty() || count == 0) return std::nullopt;
  const gint64 last =
      g_mime_header_get_offset(g_mime_header_list_get_header_at(headers, count - 1));
  if (last < 0 || static_cast<std::uint64_t>(last) >= input_.size()) return std::nullopt;
  const std::size_t begin = ContentStartAfter(input_, static_cast<std::size_t>(last));
  std::size_t end = input_.size();
  if (const char* boundary = parent ? g_mime_multipart_get_boundary(parent) : nullptr) {
    const std::string delimiter = std::string("\n--") + boundary;
    std::size_t found = begin == 0 ? std::string_view::npos : input_.find(delimiter, begin - 1);
    if (found != std::string_view::npos) {
      if (found > begin && input_[found - 1] == '\r') --found;
      end = std::max(found, begin);
    }
  }
  if (begin >= end) return std::nullopt;
  return std::string(input_.substr(begin, end - begin));
}

std::shared_ptr<mail::Message> Builder::MessageFromText(const std::string& text,
                                                        std::size_t embeddedDepth) {
  std::string_view view = text;
  std::optional<mail::Bytes> repaired;
  std::size_t start = SkipPreamble(view);
  if (start < view.size()) {
    repaired = WithHeaderEndRepaired(view.substr(start));
    if (repaired) {
      view = std::string_view(reinterpret_cast<const char*>(repaired->data()), repaired->size());
      start = 0;
    }
    const std::string_view innerText = view.substr(start);
    CheckParameterCounts(innerText, options_.maxHeaderParameters);
    ParsedInput inner(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(innerText.data()),
                                      innerText.size()),
        options_.maxParsedFieldBytes);
    if (inner.hasHeaders() && !inner.log().nestingOverflow) {
      CheckParsed(inner, options_);
      const auto [begin, end] = inner.headerRange(HeaderBlockSize(innerText), innerText.size());
      return std::make_shared<mail::Message>(
          BuildParsed(inner, embeddedDepth,
                      DecodeHeaderBlock(innerText.substr(begin, end - begin),
                                        DeclaredCharset(inner.message()))));
    }
  }
  auto message = std::make_shared<mail::Message>();
  if (!Trim(text).empty()) message->textBody = Utf8OrWindows1252(text);
  return message;
}

mail::Attachment Builder::EncodedMessageAttachment(GMimePart* part, std::size_t embeddedDepth,
                                                   std::string_view charset) {
  mail::Attachment attachment = LeafAttachment(part, false, nullptr, charset);
  // Kept here so the bytes outlive the parse that borrows them.
  const mail::SharedBytes bytes = attachment.data;
  if (!bytes || bytes->empty()) return attachment;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const std::size_t start = SkipPreamble(text);
  if (start >= text.size()) return attachment;
  CheckParameterCounts(text.substr(start), options_.maxHeaderParameters);
  ParsedInput inner(std::span<const std::uint8_t>(*bytes).subspan(start),
                    options_.maxParsedFieldBytes);
  if (!inner.hasHeaders() || inner.log().nestingOverflow) return attachment;
  CheckParsed(inner, options_);
  const std::string_view innerText = text.substr(start);
  const auto [begin, end] = inner.headerRange(HeaderBlockSize(innerText), innerText.size());
  attachment.embedded = std::make_shared<mail::Message>(BuildParsed(
      inner, embeddedDepth + 1,
      DecodeHeaderBlock(innerText.substr(begin, end - begin), DeclaredCharset(inner.message()))));
  if (!HasFileName(GMIME_OBJECT(part))) {
    const std::string subject = SanitizeFileName(attachment.embedded->subject);
    if (!subject.empty()) attachment.fileName = subject + ".eml";
  }
  attachment.data.reset();
  return attachment;
}

std::string Builder::HeadersOf(GMimeMessage* message) {
  GCharPtr text(g_mime_object_get_headers(GMIME_OBJECT(message), nullptr));
  return text ? DecodeHeaderBlock(text.get(), DeclaredCharset(message)) : std::string();
}

}  // namespace vantix::eml
