/*
 * Reads one Internet message into mail::Message. ReadEml fixes CR-only line ends, refuses empty
 * and compound files and skips leading blank lines. It then repairs the header end, checks size
 * and parameter limits, and hands GMime's parse to a new Builder. BuildParsed points input_ at the
 * parsed text, and Build reads the envelope, collects the MIME tree in document order, picks the
 * bodies and makes every other entity an attachment, recursing for attached messages. parts_
 * counts entities across every message one Builder builds, so maxParts limits the total.
 */
#include "eml/eml_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "eml/addresses.h"
#include "eml/builder.h"
#include "eml/gmime_handles.h"
#include "eml/header_scan.h"
#include "eml/header_values.h"
#include "eml/long_fields.h"
#include "eml/message_input.h"
#include "eml/mime_tree.h"
#include "eml/part_content.h"
#include "eml/raw_content.h"
#include "eml/text_decode.h"
#include "eml/uudecode.h"
#include "mail/ascii.h"

namespace vantix::eml {

using mail::EqualsNoCase;
using mail::LowerAscii;

namespace {

// Whether the parser read the first field of that name cut short (see long_fields.h): what GMime
// made of it then comes from the whole text instead.
bool ReadCutShort(GMimeObject* object, const char* name) {
  // A field counts as cut short when the header keeps an original raw value beside the shortened
  // one.
  GMimeHeader* header = FindHeader(object, name);
  return header && OriginalRawValue(header);
}

}  // namespace

mail::Message Builder::BuildParsed(const ParsedInput& parsed, std::size_t embeddedDepth,
                                   std::string headers) {
  // The caller's input_ and inputEnd_ are saved and restored, so offsets inside this build point
  // into parsed.parsedText(). The enclosing message's remaining parts then see their own text
  // again.
  const std::string_view outer = std::exchange(input_, parsed.parsedText());
  const std::size_t outerEnd = std::exchange(inputEnd_, std::string_view::npos);
  mail::Message message = Build(parsed.message(), embeddedDepth, std::move(headers));
  input_ = outer;
  inputEnd_ = outerEnd;
  return message;
}

mail::Message Builder::Build(GMimeMessage* message, std::size_t embeddedDepth,
                             std::string headers) {
  // The top message has depth 0. With maxEmbeddedDepth 2, a message attached three levels deep
  // throws.
  if (embeddedDepth > options_.maxEmbeddedDepth) {
    throw ReadError(ReadErrorKind::LimitExceeded, "attached messages are nested more than " +
                                                      std::to_string(options_.maxEmbeddedDepth) +
                                                      " levels deep");
  }
  mail::Message out;
  out.transportHeaders = std::move(headers);
  // The declared charset is used for raw 8-bit text in the envelope and in file names.
  const std::string charset = DeclaredCharset(message);
  ReadEnvelope(message, out, charset);

  GMimeObject* root = g_mime_message_get_mime_part(message);
  // A message with no MIME part keeps only its envelope.
  if (!root) return out;
  // Collect runs before the S/MIME check, so part and depth limits apply to every message.
  const std::vector<Node> nodes = Collect(root);

  if (GMIME_IS_PART(root) &&
      (IsType(root, "application", "pkcs7-mime") || IsType(root, "application", "x-pkcs7-mime"))) {
    // Encrypted (or opaque-signed) S/MIME: the content stays as it is, one attachment.
    out.messageClass = "IPM.Note.SMIME";
    mail::Attachment attachment = LeafAttachment(GMIME_PART(root), false, nullptr, charset);
    attachment.fileName = "smime.p7m";
    attachment.mimeType = "application/pkcs7-mime";
    out.attachments.push_back(std::move(attachment));
    return out;
  }
  const bool isSigned = IsType(root, "multipart", "signed");
  if (isSigned) out.messageClass = "IPM.Note.SMIME.MultipartSigned";

  BodyChoice body;
  ChooseBody(root, body);
  // Finds an object's enclosing multipart by linear search; the root gives nullptr.
  const auto parentOf = [&nodes](GMimeObject* object) {
    const auto node = std::find_if(nodes.begin(), nodes.end(),
                                   [object](const Node& n) { return n.object == object; });
    return node == nodes.end() ? nullptr : node->parent;
  };
  if (body.text) out.textBody = BodyText(body.text, parentOf(body.text));
  if (body.html) out.htmlBody = BodyText(body.html, parentOf(body.html));
  // The label is taken from the HTML body when there is one, else from the text body, and
  // lower-cased. It is empty when the part declares none.
  if (GMimeObject* chosen = body.html ? body.html : body.text) {
    const char* label = g_mime_object_get_content_type_parameter(chosen, "charset");
    out.bodyCharset = label ? LowerAscii(Trim(label)) : std::string();
  }
  const auto blank = [](const std::optional<std::string>& text) {
    return !text || Trim(*text).empty();
  };
  // The fallback applies only to a multipart root whose bodies are both missing or whitespace.
  if (blank(out.textBody) && blank(out.htmlBody) && GMIME_IS_MULTIPART(root)) {
    // No part with anything to show: the text before the first part, when it is more than the
    // usual notice.
    if (std::optional<std::string> preamble = ReadablePreamble(GMIME_MULTIPART(root))) {
      out.textBody = std::move(preamble);
      // The preamble replaces both bodies, and the body charset no longer applies.
      out.htmlBody.reset();
      out.bodyCharset.clear();
    }
  }
  // References are collected only when there is an HTML body. Otherwise LeafAttachment gets
  // nullptr and leaves renderedInBody alone.
  const HtmlReferences references =
      out.htmlBody ? CollectReferences(*out.htmlBody) : HtmlReferences{};

  for (const Node& node : nodes) {
    // The chosen body parts are not repeated as attachments.
    if (node.object == body.text || node.object == body.html) continue;
    if (GMIME_IS_MESSAGE_PART(node.object)) {
      out.attachments.push_back(
          MessageAttachment(GMIME_MESSAGE_PART(node.object), node.parent, embeddedDepth, charset));
    } else if (GMIME_IS_PART(node.object) && IsType(node.object, "message", "rfc822")) {
      out.attachments.push_back(
          EncodedMessageAttachment(GMIME_PART(node.object), embeddedDepth, charset));
    } else if (GMIME_IS_PART(node.object)) {
      out.attachments.push_back(LeafAttachment(GMIME_PART(node.object), node.inRelated,
                                               out.htmlBody ? &references : nullptr, charset));
    } else if (GMIME_IS_MULTIPART(node.object) &&
               g_mime_multipart_get_count(GMIME_MULTIPART(node.object)) == 0) {
      if (std::optional<mail::Attachment> partless =
              PartlessAttachment(node.object, node.parent, charset)) {
        out.attachments.push_back(std::move(*partless));
      }
    }
  }
  if (isSigned) {
    // Signed mail is kept whole, so the signature stays verifiable: one attachment holding the
    // signed entity (its headers and both halves); the bodies above are read from it.
    out.attachments.clear();
    GCharPtr entity(g_mime_object_to_string(root, nullptr));
    // GMime's writing of the entity is used here. KeepSignedEntity later puts in the bytes as
    // written when the caller has the text.
    const std::string_view bytes(entity ? entity.get() : "");
    out.attachments.push_back(SignedEntityAttachment(
        mail::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                    reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size())));
  }
  return out;
}

void Builder::KeepSignedEntity(mail::Message& message, std::string_view text) {
  // Applies only to a multipart/signed message holding exactly one attachment, the one Build adds
  // for it.
  if (message.messageClass == "IPM.Note.SMIME.MultipartSigned" && message.attachments.size() == 1)
    message.attachments.front().data = std::make_shared<const mail::Bytes>(SignedEntityBytes(text));
}

mail::Attachment Builder::SignedEntityAttachment(mail::Bytes entity) {
  mail::Attachment attachment;
  attachment.mimeType = "multipart/signed";
  attachment.data = std::make_shared<const mail::Bytes>(std::move(entity));
  return attachment;
}

void Builder::ReadEnvelope(GMimeMessage* message, mail::Message& out, std::string_view charset) {
  GMimeObject* object = GMIME_OBJECT(message);
  // The subject is decoded from its raw value: GMime joins adjacent base64 words before
  // decoding them, which loses everything after a word that ends in padding.
  GMimeHeader* subject =
      g_mime_header_list_get_header(g_mime_object_get_header_list(object), "Subject");
  const std::optional<std::string_view> rawSubject =
      subject ? RawValueOf(subject) : std::optional<std::string_view>();
  // The raw subject is first converted from the message's charset when it holds 8-bit text, then
  // its encoded words are decoded.
  if (rawSubject) {
    const std::optional<std::string> converted = DecodeRawHeaderText(*rawSubject, charset);
    out.subject = DecodeEncodedWords(converted ? std::string_view(*converted) : *rawSubject);
  } else {
    // Without a Subject header, GMime's reading is used, which may be empty.
    out.subject = FromC(g_mime_message_get_subject(message));
  }

  std::vector<mail::Address> from =
      AddressesOf(object, "From", g_mime_message_get_from(message), charset);
  if (from.empty()) {
    // "From: Big Bug bb@bug.com": the address parser finds no mailbox in an address written
    // after a name without angle brackets; take the address out of the text.
    mail::Address loose{ConvertedText(object, "From", charset)
                            .value_or(DecodeEncodedWords(HeaderRaw(object, "From"))),
                        {}};
    SplitUnbracketedAddress(loose);
    if (!loose.address.empty()) from.push_back(std::move(loose));
  }
  // The last fallback keeps text such as "MAILER-DAEMON <>" as a name only.
  if (from.empty()) from = LooseMailbox(DecodeEncodedWords(HeaderRaw(object, "From")));
  // Only the first From mailbox is kept.
  if (!from.empty()) out.from = from.front();
  const std::vector<mail::Address> sender =
      AddressesOf(object, "Sender", g_mime_message_get_sender(message), charset);
  // Sender is kept only when there is no From, or when its address differs from From's regardless
  // of case.
  if (!sender.empty() && (!out.from || !EqualsNoCase(sender.front().address, out.from->address))) {
    out.sender = sender.front();
  }
  out.replyTo = AddressesOf(object, "Reply-To", g_mime_message_get_reply_to(message), charset);
  out.to = AddressesOf(object, "To", g_mime_message_get_to(message), charset);
  out.cc = AddressesOf(object, "Cc", g_mime_message_get_cc(message), charset);
  out.bcc = AddressesOf(object, "Bcc", g_mime_message_get_bcc(message), charset);
  // Recipients are counted after groups are flattened; Reply-To does not count.
  const std::size_t recipients = out.to.size() + out.cc.size() + out.bcc.size();
  if (recipients > options_.maxRecipients) {
    throw ReadError(ReadErrorKind::LimitExceeded, "the message names " +
                                                      std::to_string(recipients) +
                                                      " recipients, more than the limit of " +
                                                      std::to_string(options_.maxRecipients));
  }

  // The date is read from the header without comments and without blanks around the colons of
  // its time: GMime misreads "09(comment):   55  :  06". GMime's own reading is the fallback.
  const std::string cleanedDate = WithoutCommentsAndTimeBlanks(HeaderRaw(object, "Date"));
  // The cleaned header is tried first, then the whole text of a cut-short field, and last GMime's
  // own parse. If all fail, the date stays unset.
  if (const std::optional<std::int64_t> date =
          cleanedDate.empty() ? std::nullopt : DateSeconds(cleanedDate)) {
    out.date = *date;
  } else if (ReadCutShort(object, "Date")) {
    // GMime read the date from what was left of the field: read it from the whole text.
    if (const std::optional<std::int64_t> whole = DateSeconds(HeaderText(object, "Date")))
      out.date = *whole;
  } else if (GDateTime* parsed = g_mime_message_get_date(message)) {
    out.date = g_date_time_to_unix(parsed);
  }

  out.receivedDate = DeliveryReceivedDate(object);
  out.threadIndex = HeaderRaw(object, "Thread-Index");

  const char* id = g_mime_message_get_message_id(message);
  GCharPtr wholeId;
  // For a cut-short Message-ID, the ID is decoded again from the whole text. wholeId owns that
  // string until it is copied below.
  if (ReadCutShort(object, "Message-ID")) {
    wholeId.reset(g_mime_utils_decode_message_id(HeaderText(object, "Message-ID").c_str()));
    id = wholeId.get();
  }
  if (id && *id) {
    out.messageId = StripAngles(FromC(id));
  } else {
    // When GMime finds no ID, the raw header value stripped of its angle brackets is used.
    out.messageId = StripAngles(HeaderRaw(object, "Message-ID"));
  }
  out.inReplyTo = HeaderRaw(object, "In-Reply-To");
  out.references = HeaderRaw(object, "References");

  out.importance = ImportanceOf(object);
  out.priority = PriorityOf(object);
  out.sensitivity = SensitivityOf(object);
  // Only the header's presence counts; its value is not read.
  out.readReceiptRequested = FindHeader(object, "Disposition-Notification-To") != nullptr;
}

std::vector<Node> Builder::Collect(GMimeObject* root) {
  struct Pending {
    GMimeObject* object;
    std::size_t depth;
    bool inRelated;
    GMimeMultipart* parent;
  };
  std::vector<Node> nodes;
  // Each entry carries its depth, its related flag and its parent multipart, so the walk needs no
  // recursion.
  std::vector<Pending> stack{{root, 0, false, nullptr}};
  while (!stack.empty()) {
    const Pending current = stack.back();
    stack.pop_back();
    // Every entity counts, the root and multiparts included, summed over every message this
    // Builder builds.
    if (++parts_ > options_.maxParts) {
      throw ReadError(
          ReadErrorKind::LimitExceeded,
          "the message has more than " + std::to_string(options_.maxParts) + " MIME parts");
    }
    if (current.depth > options_.maxMimeDepth) {
      throw ReadError(ReadErrorKind::LimitExceeded, "MIME parts are nested more than " +
                                                        std::to_string(options_.maxMimeDepth) +
                                                        " levels deep");
    }
    nodes.push_back(Node{current.object, current.inRelated, current.parent});
    if (!GMIME_IS_MULTIPART(current.object)) continue;
    GMimeMultipart* multipart = GMIME_MULTIPART(current.object);
    const bool related = IsType(current.object, "multipart", "related");
    GMimeObject* relatedRoot = related ? RelatedRoot(multipart) : nullptr;
    // Children are pushed last to first so the first child is popped next, giving document order.
    for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i) {
      GMimeObject* child = g_mime_multipart_get_part(multipart, i);
      // Inside a multipart/related, every child except its root is marked in related; elsewhere a
      // child inherits its parent's mark.
      const bool inRelated = related ? child != relatedRoot : current.inRelated;
      stack.push_back(Pending{child, current.depth + 1, inRelated, multipart});
    }
  }
  return nodes;
}

std::string Builder::BodyText(GMimeObject* object, GMimeMultipart* parent) const {
  // A body that is a multipart without parts is read through PartlessContent; any other body is a
  // leaf part's decoded content.
  const mail::Bytes bytes = GMIME_IS_MULTIPART(object)
                                ? PartlessContent(object, parent)
                                : DecodeContent(g_mime_part_get_content(GMIME_PART(object)));
  const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
  // A missing charset label is passed as an empty view.
  return DecodeToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                      charset ? std::string_view(charset) : std::string_view());
}

mail::Attachment Builder::LeafAttachment(GMimePart* part, bool inRelated,
                                         const HtmlReferences* html, std::string_view charset) {
  GMimeObject* object = GMIME_OBJECT(part);
  mail::Attachment attachment;
  attachment.mimeType = MimeTypeOf(object);
  // When GMime gives no content ID, the raw Content-ID header is used.
  if (const char* id = g_mime_object_get_content_id(object); id && *id) {
    attachment.contentId = StripAngles(FromC(id));
  } else {
    attachment.contentId = StripAngles(HeaderRaw(object, "Content-ID"));
  }
  attachment.contentLocation = std::string(Trim(FromC(g_mime_part_get_content_location(part))));
  if (attachment.contentLocation.empty()) {
    attachment.contentLocation = HeaderText(object, "Content-Location");
  }

  // The name is tried in order: the filename parameter, an encoded-word name, the uuencode "begin"
  // line, the description, and last a synthesized name.
  std::string name = SanitizeFileName(FileNameOf(object, charset));
  if (std::optional<std::string> encoded = EncodedWordFileName(object)) {
    name = SanitizeFileName(*encoded);
  }
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (name.empty() && content &&
      g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_UUENCODE) {
    // uuencode names the file on its "begin" line.
    if (const std::optional<RawContent> raw =
            ExactContent(g_mime_data_wrapper_get_stream(content))) {
      name = SanitizeFileName(Utf8OrWindows1252(UuencodedFileName(raw->bytes())));
    }
  }
  if (name.empty()) {
    name = SanitizeFileName(ConvertedText(object, "Content-Description", charset)
                                .value_or(FromC(g_mime_part_get_content_description(part))));
  }
  attachment.fileName = name.empty() ? SynthesizedName(attachment.mimeType) : name;

  if (html) {
    // A cid: reference is explicit wherever the part sits; a plain location only counts inside
    // the multipart/related that gives it meaning.
    const bool byId = !attachment.contentId.empty() &&
                      html->contentIds.contains(LowerAscii(attachment.contentId));
    const bool byLocation = inRelated && !attachment.contentLocation.empty() &&
                            html->urls.contains(attachment.contentLocation);
    attachment.renderedInBody = byId || byLocation;
  }
  attachment.data = std::make_shared<const mail::Bytes>(DecodeContent(content));
  return attachment;
}

std::optional<mail::Attachment> Builder::PartlessAttachment(GMimeObject* object,
                                                            GMimeMultipart* parent,
                                                            std::string_view charset) const {
  mail::Bytes bytes = PartlessContent(object, parent);
  mail::Attachment attachment;
  // A partless multipart standing for a file keeps its decoded bytes under its own name.
  if (IsPartlessLeaf(object)) {
    // Its content is no multipart (it has no parts), so its type says nothing about the bytes.
    attachment.mimeType = "application/octet-stream";
    std::string name = SanitizeFileName(FileNameOf(object, charset));
    if (std::optional<std::string> encoded = EncodedWordFileName(object)) {
      name = SanitizeFileName(*encoded);
    }
    attachment.fileName = name.empty() ? SynthesizedName(attachment.mimeType) : name;
    attachment.data = std::make_shared<const mail::Bytes>(std::move(bytes));
    return attachment;
  }
  const char* label = g_mime_object_get_content_type_parameter(object, "charset");
  const std::string text =
      DecodeToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                   label ? std::string_view(label) : std::string_view());
  // Text that is blank gives no attachment.
  if (Trim(text).empty()) return std::nullopt;
  attachment.mimeType = "text/plain";
  attachment.fileName = SynthesizedName(attachment.mimeType);
  // The attachment holds the text already converted to UTF-8, not the raw bytes.
  attachment.data = std::make_shared<const mail::Bytes>(text.begin(), text.end());
  return attachment;
}

std::optional<std::pair<std::size_t, std::size_t>> Builder::ContentRange(
    GMimeObject* object, GMimeMultipart* parent) const {
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  const int count = headers ? g_mime_header_list_get_count(headers) : 0;
  // With no input text or no header, there is no range.
  if (input_.empty() || count == 0) return std::nullopt;
  // Content starts after the last header field, whose offset locates the end of the header block.
  const gint64 last =
      g_mime_header_get_offset(g_mime_header_list_get_header_at(headers, count - 1));
  const std::size_t limit = std::min(input_.size(), inputEnd_);
  // A negative offset, or one at or past the limit, means the input does not hold this entity.
  if (last < 0 || static_cast<std::uint64_t>(last) >= limit) return std::nullopt;
  const std::size_t begin =
      std::min(ContentStartAfter(input_, static_cast<std::size_t>(last)), limit);
  std::size_t end = limit;
  if (const char* boundary = parent ? g_mime_multipart_get_boundary(parent) : nullptr) {
    const std::string delimiter = std::string("\n--") + boundary;
    // The search starts one byte before begin, so a boundary whose newline ends the header block
    // gives empty content. A begin of 0 skips the search.
    std::size_t found = begin == 0 ? std::string_view::npos : input_.find(delimiter, begin - 1);
    if (found != std::string_view::npos && found < end) {
      // A CR before the newline belongs to the delimiter: for "abc\r\n--b", the content ends after
      // "c".
      if (found > begin && input_[found - 1] == '\r') --found;
      // End is never before begin.
      end = std::max(found, begin);
    }
  }
  return std::make_pair(begin, end);
}

mail::Bytes Builder::PartlessContent(GMimeObject* object, GMimeMultipart* parent) const {
  std::string gmimeText;
  std::string_view text;
  const std::optional<std::pair<std::size_t, std::size_t>> range = ContentRange(object, parent);
  const char* prologue = g_mime_multipart_get_prologue(GMIME_MULTIPART(object));
  const std::string_view firstLine =
      prologue ? Trim(std::string_view(prologue).substr(0, std::strcspn(prologue, "\r\n")))
               : std::string_view();
  // The input is used only when its range holds the first line of GMime's prologue. An empty first
  // line is found in any range.
  if (range && input_.substr(range->first, range->second - range->first).find(firstLine) !=
                   std::string_view::npos) {
    text = input_.substr(range->first, range->second - range->first);
  } else {
    // The input is not at hand, or does not hold what GMime read: GMime's text.
    gmimeText = PartlessText(GMIME_MULTIPART(object));
    text = gmimeText;
  }
  mail::Bytes out;
  // Content is decoded by its transfer encoding. Any other encoding, such as 7bit, 8bit or binary,
  // is returned as written.
  switch (TransferEncodingOf(object)) {
    case GMIME_CONTENT_ENCODING_BASE64: {
      Base64Decoder decoder;
      decoder.Feed(text, out);
      return out;
    }
    case GMIME_CONTENT_ENCODING_UUENCODE:
      return DecodeUuencode(text);
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE: {
      // Quoted-printable is decoded by wrapping the text in a GMime memory stream.
      GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
      GObjectPtr<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(
          stream.get(), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE));
      return DecodeContent(wrapper.get());
    }
    default:
      return mail::Bytes(text.begin(), text.end());
  }
}

namespace {

// Refuses a compound document (an Outlook item, say) handed in as a message.
void RefuseCompoundFile(std::string_view text) {
  static constexpr std::string_view kCompoundFile("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  // Only the first eight bytes are compared.
  if (text.starts_with(kCompoundFile)) {
    throw ReadError(ReadErrorKind::NotAMessage,
                    "not an e-mail message: the file is a compound document (such as an Outlook "
                    ".msg item), not Internet message text");
  }
}

}  // namespace

// head may be only the start of a file, and whole says it is all of it. Only a whole file is
// refused for being empty or holding only blank lines.
void CheckMessageStart(std::span<const std::uint8_t> head, bool whole) {
  const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  if (whole && text.empty()) throw ReadError(ReadErrorKind::EmptyFile, "empty file");
  RefuseCompoundFile(text);
  const std::size_t start = SkipPreamble(text);
  if (start >= text.size()) {
    if (whole) throw ReadError(ReadErrorKind::EmptyFile, "empty file: it holds only blank lines");
    return;
  }
  // The first line after the preamble must be a header field: a name, then a colon. A NUL before
  // the colon, or a whole line without one, shows binary data or text that is no message.
  const std::string_view first = text.substr(start);
  const std::size_t colon = first.find(':');
  const std::size_t lineEnd = first.find_first_of("\r\n");
  const std::size_t nul = first.find('\0');
  // "Subject: x" passes. "Hello world\nA: b" fails, because its first line ends at index 11,
  // before the colon at 13.
  const bool noColonInLine = colon == std::string_view::npos || lineEnd < colon;
  const bool nulBeforeColon = nul != std::string_view::npos && (nul < colon);
  if (noColonInLine || nulBeforeColon) {
    throw ReadError(ReadErrorKind::NotAMessage,
                    "not an e-mail message: no header lines were found at the start of the file");
  }
}

mail::Message ReadEml(std::span<const std::uint8_t> bytes, const ReadOptions& options) {
  // Files from old Macintosh systems end their lines with CR alone. The parser splits lines at LF
  // only and would read such a file as one long header line, so its line ends become LF.
  mail::Bytes lfLines;
  // Only a file with no LF at all is changed; one with mixed line ends is left as it is.
  if (std::find(bytes.begin(), bytes.end(), '\n') == bytes.end() &&
      std::find(bytes.begin(), bytes.end(), '\r') != bytes.end()) {
    lfLines.assign(bytes.begin(), bytes.end());
    std::replace(lfLines.begin(), lfLines.end(), std::uint8_t{'\r'}, std::uint8_t{'\n'});
    // bytes now views lfLines, which lives until the function returns.
    bytes = lfLines;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.empty()) throw ReadError(ReadErrorKind::EmptyFile, "empty file");
  RefuseCompoundFile(text);
  std::size_t start = SkipPreamble(text);
  if (start >= text.size()) {
    throw ReadError(ReadErrorKind::EmptyFile, "empty file: it holds only blank lines");
  }
  std::optional<mail::Bytes> repaired = WithHeaderEndRepaired(text.substr(start));
  if (repaired) {
    // bytes now views the repaired copy, which must outlive the parse below.
    bytes = *repaired;
    start = 0;
  }
  const std::string_view message(reinterpret_cast<const char*>(bytes.data()) + start,
                                 bytes.size() - start);
  // The header block's size is checked before GMime parses anything.
  const std::size_t headerSize = HeaderBlockSize(message);
  if (headerSize > options.maxHeaderBytes) {
    throw ReadError(
        ReadErrorKind::LimitExceeded,
        "the header block is larger than " + std::to_string(options.maxHeaderBytes) + " bytes");
  }
  // Larger inputs are refused: G_MAXUINT is the most the check allows.
  if (message.size() > G_MAXUINT) {
    throw ReadError(ReadErrorKind::LimitExceeded, "the message is larger than 4 GB");
  }

  const std::size_t contentTypes = CheckParameterCounts(message, options.maxHeaderParameters);
  ParsedInput input(bytes.subspan(start), options.maxParsedFieldBytes,
                    WantsParserWarnings(contentTypes, options));
  CheckParsed(input, options);
  // The transport headers are cut from the message text, using the header range the parse found.
  const auto [headersBegin, headersEnd] = input.headerRange(headerSize, message.size());
  std::string headers = DecodeHeaderBlock(message.substr(headersBegin, headersEnd - headersBegin),
                                          DeclaredCharset(input.message()));

  // A new Builder per read starts parts_ at 0.
  Builder builder(options);
  mail::Message result = builder.BuildParsed(input, 0, std::move(headers));
  // The signed entity is taken from the message text after the skipped preamble and any header
  // repair.
  Builder::KeepSignedEntity(result, message);
  return result;
}

}  // namespace vantix::eml
