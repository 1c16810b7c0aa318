/*
 * Turns a parsed mail message into property records written through a PropertySink: the message's
 * own properties first, then one child sink per recipient and per attachment, and for an
 * attachment that holds a message, a nested sink filled by the same Builder recursively. Builder
 * carries the creation time, the RTF choice, the nesting depth and the enclosing message's submit
 * time down that recursion; Message overwrites enclosingTime, so Attachment saves and restores it
 * around each nested call. Each child sink is finished as soon as its properties are written, and
 * the message's own sink is finished last with its recipient and attachment counts. SubjectPrefix
 * and ShortFileName are the string helpers the properties rely on.
 */
#include "msg/message_properties.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/ascii.h"
#include "mail/unicode.h"
#include "msg/entry_ids.h"
#include "msg/html_charset.h"
#include "msg/html_text.h"
#include "msg/msg_writer.h"
#include "msg/property_tags.h"
#include "msg/rtf.h"

namespace vantix::msg {

namespace {

// Message checks both its recipient count and its attachment count against this before writing
// anything, and throws WriteError above it.
constexpr std::size_t kMaxRows = 2048;  // recipients or attachments per message
// Attachment compares the current depth with this before it recurses, so the top message is depth
// 0 and the 32nd level of attached message is refused.
constexpr int kMaxNesting = 32;         // attached messages inside attached messages

// Display forms joined with "; ", skipping addresses whose display form is empty so no doubled
// separator appears; an empty list gives an empty string.
std::string JoinDisplay(const std::vector<mail::Address>& list) {
  std::string out;
  for (const auto& a : list) {
    const std::string d = DisplayOf(a);
    if (d.empty()) continue;
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

// Characters kept in a short file name; lower-case letters are absent because ShortFileName
// upper-cases before filtering, and anything else is dropped.
bool IsShortNameChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// Points into the message's to, cc or bcc vector, so it is valid only while that message lives.
struct RecipientRow {
  const mail::Address* address;
  std::uint32_t type;  // 1 To, 2 CC, 3 BCC
};

// What building one message passes down to its attached messages.
struct Builder {
  // Written as creation and modification time on the message and on every attachment, nested ones
  // included.
  std::int64_t now;
  RtfBody rtf = RtfBody::FromHtmlOrText;
  int depth = 0;
  // Fallback for an attached message with no date of its own; Message sets it to its own submit
  // time before its attachments are built.
  std::optional<std::int64_t> enclosingTime;  // submit time of the message being built

  void Message(const mail::Message& m, PropertySink& s);
  void Recipient(PropertySink& s, std::uint32_t index, const RecipientRow& row);
  void Attachment(PropertySink& s, std::uint32_t index, const mail::Attachment& a,
                  std::map<std::string, int>& shortNames);
};

// Writes one address group given its six tags; the name is always written, while the type,
// address, entry id, search key and SMTP address only when the address is non-empty.
void AddressGroup(PropertySink& s, const mail::Address& a, std::uint16_t name, std::uint16_t type,
                  std::uint16_t email, std::uint16_t entryId, std::uint16_t searchKey,
                  std::uint16_t smtp) {
  s.Unicode(name, DisplayOf(a));
  if (a.address.empty()) return;
  s.Unicode(type, "SMTP");
  s.Unicode(email, a.address);
  s.Binary(entryId, OneOffEntryId(a));
  s.Binary(searchKey, SearchKey(a));
  s.Unicode(smtp, a.address);
}

// One recipient row: `index` serves as row id, recipient order and instance-key seed, and
// Finish({}) closes the row with no child counts.
void Builder::Recipient(PropertySink& s, std::uint32_t index, const RecipientRow& row) {
  const mail::Address& a = *row.address;
  s.Int32(pid::kRowid, index);
  s.Int32(pid::kRecipientType, row.type);
  s.Unicode(pid::kDisplayName, DisplayOf(a));
  s.Int32(pid::kObjectType, kObjectTypeMailUser);
  s.Int32(pid::kDisplayType, 0);
  s.Unicode(pid::kRecipientDisplayName, DisplayOf(a));
  s.Unicode(pid::kTransmittableDisplayName, DisplayOf(a));
  s.Int32(pid::kRecipientFlags, kRecipientSendable);
  s.Int32(pid::kRecipientOrder, index);
  s.Int32(pid::kRecipientTrackStatus, 0);
  s.Bool(pid::kSendRichInfo, false);
  s.Binary(pid::kInstanceKey, RowKey(0x52, index));
  if (!a.address.empty()) {
    s.Unicode(pid::kAddressType, "SMTP");
    s.Unicode(pid::kEmailAddress, a.address);
    s.Unicode(pid::kSmtpAddress, a.address);
    const std::string entryId = OneOffEntryId(a);
    s.Binary(pid::kEntryId, entryId);
    s.Binary(pid::kRecipientEntryId, entryId);
    s.Binary(pid::kSearchKey, SearchKey(a));
  }
  s.Finish({});
}

void Builder::Attachment(PropertySink& s, std::uint32_t index, const mail::Attachment& a,
                         std::map<std::string, int>& shortNames) {
  s.Int32(pid::kAttachNumber, index);
  s.Int32(pid::kObjectType, kObjectTypeAttachment);
  s.Int32(pid::kRenderingPosition, 0xFFFFFFFFu);
  s.Binary(pid::kRecordKey, RowKey(0x41, index));
  s.Int32(pid::kAccess, kAccessModifyRead);
  s.Int32(pid::kStoreSupportMask, kStoreUnicodeOk);
  s.Time(pid::kCreationTime, now);
  s.Time(pid::kLastModificationTime, now);
  // An attached message is named by its subject alone, as Outlook keeps it: no file name, no
  // extension and no MIME type.
  if (!a.embedded) s.Unicode(pid::kAttachMimeTag, a.mimeType, Lifetime::Lasting);
  s.Unicode(pid::kAttachContentId, a.contentId, Lifetime::Lasting);
  s.Unicode(pid::kAttachContentLocation, a.contentLocation, Lifetime::Lasting);
  if (a.renderedInBody) {
    s.Int32(pid::kAttachFlags, kAttachRenderedInBody);
    s.Bool(pid::kAttachmentHidden, true);
  } else {
    s.Int32(pid::kAttachFlags, 0);
    s.Bool(pid::kAttachmentHidden, false);
  }
  if (!a.fileName.empty() && !a.embedded) {
    s.Unicode(pid::kAttachLongFilename, a.fileName);
    // Two attachments both named "report.pdf": the first counts 1 and keeps "REPORT.PDF", the
    // second counts 2 and gets ShortFileName(..., 2), which is "REPORT~2.PDF".
    const std::string firstTry = ShortFileName(a.fileName, 1);
    const int ordinal = ++shortNames[firstTry];
    s.Unicode(pid::kAttachFilename, ordinal == 1 ? firstTry : ShortFileName(a.fileName, ordinal));
    // The extension keeps its dot ("x.pdf" gives ".pdf") and is written only when something
    // follows the dot, so "x." gives none.
    const auto dot = a.fileName.rfind('.');
    if (dot != std::string::npos && dot + 1 < a.fileName.size())
      s.Unicode(pid::kAttachExtension, a.fileName.substr(dot));
  }

  if (a.embedded) {
    if (depth >= kMaxNesting) throw WriteError("attached messages are nested too deeply");
    s.Int32(pid::kAttachMethod, kAttachEmbeddedMsg);
    s.Unicode(pid::kDisplayName, a.embedded->subject, Lifetime::Lasting);
    s.Object(pid::kAttachDataBinary);
    // The nested Message replaces enclosingTime with its own submit time; restoring it afterwards
    // keeps this message's time as the fallback for later attachments.
    const std::optional<std::int64_t> enclosing = enclosingTime;
    const std::unique_ptr<PropertySink> inner = s.EmbeddedMessage();
    ++depth;
    Message(*a.embedded, *inner);
    --depth;
    enclosingTime = enclosing;
  } else {
    s.Int32(pid::kAttachMethod, kAttachByValue);
    s.Unicode(pid::kDisplayName, a.fileName, Lifetime::Lasting);
    const std::size_t size = a.size();
    // The size property is 32-bit, so larger data is reported as 0xFFFFFFFF while the full data is
    // still passed on.
    s.Int32(pid::kAttachSize, static_cast<std::uint32_t>(std::min<std::size_t>(size, 0xFFFFFFFFu)));
    // The data pointer is dereferenced only when there are bytes; an empty attachment passes an
    // empty view.
    s.AttachmentData(size > 0
                         ? std::string_view(reinterpret_cast<const char*>(a.data->data()), size)
                         : std::string_view(),
                     Lifetime::Lasting);
  }
  s.Finish({});
}

void Builder::Message(const mail::Message& m, PropertySink& s) {
  std::vector<RecipientRow> rows;
  for (const auto& a : m.to) rows.push_back({&a, 1});
  for (const auto& a : m.cc) rows.push_back({&a, 2});
  for (const auto& a : m.bcc) rows.push_back({&a, 3});
  // Recipients are counted across To, CC and BCC together, in that order, which is also their row
  // order.
  if (rows.size() > kMaxRows) throw WriteError("the message has more than 2048 recipients");
  if (m.attachments.size() > kMaxRows)
    throw WriteError("the message has more than 2048 attachments");

  s.Unicode(
      pid::kMessageClass,
      m.messageClass.empty() ? std::string_view("IPM.Note") : std::string_view(m.messageClass),
      Lifetime::Lasting);
  s.Int32(pid::kStoreSupportMask, kStoreUnicodeOk);

  // Subject and its parts.
  const std::string prefix = SubjectPrefix(m.subject);
  // E.g. "Re: Lunch" gives prefix "Re: " and normalized "Lunch"; a subject with no prefix is its
  // own normalized subject.
  const std::string_view normalized = std::string_view(m.subject).substr(prefix.size());
  s.Unicode(pid::kSubject, m.subject, Lifetime::Lasting);
  s.Unicode(pid::kSubjectPrefix, prefix);
  s.Unicode(pid::kNormalizedSubject, normalized, Lifetime::Lasting);
  s.Unicode(pid::kConversationTopic, normalized, Lifetime::Lasting);

  // Who sent it: the Sender header when it differs from From, else From.
  const std::optional<mail::Address>& sender = m.sender ? m.sender : m.from;
  if (sender)
    AddressGroup(s, *sender, pid::kSenderName, pid::kSenderAddressType, pid::kSenderEmailAddress,
                 pid::kSenderEntryId, pid::kSenderSearchKey, pid::kSenderSmtpAddress);
  if (m.from)
    AddressGroup(s, *m.from, pid::kSentRepresentingName, pid::kSentRepresentingAddressType,
                 pid::kSentRepresentingEmailAddress, pid::kSentRepresentingEntryId,
                 pid::kSentRepresentingSearchKey, pid::kSentRepresentingSmtpAddress);
  s.Unicode(pid::kReplyRecipientNames, JoinDisplay(m.replyTo));
  s.Binary(pid::kReplyRecipientEntries, FlatEntryList(m.replyTo));

  s.Unicode(pid::kDisplayTo, JoinDisplay(m.to));
  s.Unicode(pid::kDisplayCc, JoinDisplay(m.cc));
  s.Unicode(pid::kDisplayBcc, JoinDisplay(m.bcc));

  // Times: the Date header for submission, the topmost dated Received line for delivery; each
  // stands in for the other, then the file's own time, then the enclosing message's time (attached
  // messages), so Outlook never shows "None".
  std::optional<std::int64_t> submit = m.date ? m.date : m.receivedDate;
  std::optional<std::int64_t> delivery = m.receivedDate ? m.receivedDate : m.date;
  if (!submit) submit = delivery = m.fileTime ? m.fileTime : enclosingTime;
  // Set before attachments are built so each attached message can fall back to this submit time.
  enclosingTime = submit;
  if (submit) {
    s.Time(pid::kClientSubmitTime, *submit);
    s.Time(pid::kMessageDeliveryTime, *delivery);
  }
  s.Time(pid::kCreationTime, now);
  s.Time(pid::kLastModificationTime, now);
  s.Int32(pid::kMessageFlags, kMsgFlagRead | (m.attachments.empty() ? 0 : kMsgFlagHasAttach));
  s.Int32(pid::kAccess, kAccessModifyRead);
  s.Int32(pid::kAccessLevel, kAccessLevelModify);
  s.Int32(pid::kMessageLocaleId, kLocaleEnglishUs);
  s.Binary(pid::kConversationIndex, ConversationIndex(m, normalized, submit));
  // A digest of message id, subject, submit time and From address, so the same mail converted
  // twice gets the same search key.
  s.Binary(pid::kSearchKey, Digest16("msg:" + m.messageId + "\n" + m.subject + "\n" +
                                     (submit ? std::to_string(*submit) : std::string()) + "\n" +
                                     (m.from ? m.from->address : std::string())));

  // The mailbox it was delivered to, where there is no doubt which one: a single recipient.
  if (rows.size() == 1 && !rows.front().address->address.empty()) {
    // Written only with exactly one recipient that has an address; with several, the receiving
    // mailbox cannot be told.
    const mail::Address& owner = *rows.front().address;
    AddressGroup(s, owner, pid::kReceivedByName, pid::kReceivedByAddressType,
                 pid::kReceivedByEmailAddress, pid::kReceivedByEntryId, pid::kReceivedBySearchKey,
                 pid::kReceivedBySmtpAddress);
    AddressGroup(s, owner, pid::kReceivedRepresentingName, pid::kReceivedRepresentingAddressType,
                 pid::kReceivedRepresentingEmailAddress, pid::kReceivedRepresentingEntryId,
                 pid::kReceivedRepresentingSearchKey, pid::kReceivedRepresentingSmtpAddress);
  }

  // The stored id is the bare id; the property wants it in angle brackets.
  if (!m.messageId.empty()) s.Unicode(pid::kInternetMessageId, "<" + m.messageId + ">");
  s.Unicode(pid::kInReplyToId, m.inReplyTo, Lifetime::Lasting);
  s.Unicode(pid::kInternetReferences, m.references, Lifetime::Lasting);
  s.Int32(pid::kImportance, static_cast<std::uint32_t>(m.importance));
  // Converted through int32 so a negative priority keeps its two's complement 32-bit value.
  s.Int32(pid::kPriority, static_cast<std::uint32_t>(static_cast<std::int32_t>(m.priority)));
  s.Int32(pid::kSensitivity, static_cast<std::uint32_t>(m.sensitivity));
  s.Bool(pid::kReadReceiptRequested, m.readReceiptRequested);
  s.Unicode(pid::kTransportMessageHeaders, m.transportHeaders, Lifetime::Lasting);

  // Bodies: text (derived from the HTML when the mail has none), on every message even where it is
  // empty; HTML in the mail's own charset where it fits, attached messages included, so readers
  // that do not decode RTF still get it; where the container keeps one, compressed RTF that holds
  // the HTML and shows exactly the text, so it is in sync with the text body.
  // The mail's own text is used where it is, not copied: a body can be tens of megabytes.
  // A text derived from the HTML is kept until the container is written; the mail's own lasts
  // anyway.
  std::string_view text;
  // A derived text lives in the sink via Keep, so the view stays valid until the container is
  // written.
  if (m.textBody)
    text = *m.textBody;
  else if (m.htmlBody)
    text = s.Keep(HtmlToText(*m.htmlBody));
  s.UnicodeEvenEmpty(pid::kBody, text, Lifetime::Lasting);
  if (m.htmlBody && !m.htmlBody->empty()) {
    StoredHtml html = EncodeHtmlForStorage(*m.htmlBody, m.bodyCharset);
    s.Int32(pid::kInternetCodepage, html.codepage);
    if (rtf == RtfBody::FromHtmlOrText) {
      // When the stored HTML is UTF-8 its bytes serve directly; otherwise the UTF-8 original is
      // used with its meta tag rewritten to the charset the stored bytes declare, so RTF and
      // stored HTML name the same charset.
      const std::string utf8Html = html.codepage == 65001
                                       ? html.bytes
                                       : WithMetaCharset(*m.htmlBody, MetaCharset(html.bytes));
      // The RTF itself is gone before its compressed form is kept.
      s.Binary(pid::kRtfCompressed, CompressRtf(RtfFromHtmlAndText(utf8Html, text)));
      s.Bool(pid::kRtfInSync, true);
    }
    // Moved only after the RTF step has read html.bytes; moving earlier would leave the RTF built
    // from an empty string.
    s.Binary(pid::kHtml, std::move(html.bytes));
    s.Int32(pid::kNativeBody, kNativeBodyHtml);
  } else {
    // With no HTML, the code page comes from the charset, else 20127 for ASCII text and 65001
    // otherwise.
    s.Int32(pid::kInternetCodepage, CodepageForText(m.bodyCharset, text));
    if (rtf == RtfBody::None) {
      s.Int32(pid::kNativeBody, kNativeBodyPlain);
    } else if (!text.empty()) {
      s.Binary(pid::kRtfCompressed, CompressRtf(RtfFromText(text)));
      s.Bool(pid::kRtfInSync, true);
    }
  }

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto index = static_cast<std::uint32_t>(i);
    Recipient(*s.Recipient(index), index, rows[i]);
  }
  // Scoped to one message, so attachments of an attached message number their short names afresh.
  std::map<std::string, int> shortNames;
  for (std::size_t i = 0; i < m.attachments.size(); ++i) {
    const auto index = static_cast<std::uint32_t>(i);
    Attachment(*s.Attachment(index), index, m.attachments[i], shortNames);
  }
  // Counts are passed only here, after every recipient and attachment sink has been finished.
  s.Finish(
      {static_cast<std::uint32_t>(rows.size()), static_cast<std::uint32_t>(m.attachments.size())});
}

}  // namespace

void BuildMessageProperties(const mail::Message& m, PropertySink& message, std::int64_t now,
                            RtfBody rtf) {
  // Depth 0 and no enclosing time: the top message's times come only from its own headers or file
  // time.
  Builder builder{now, rtf, 0, std::nullopt};
  builder.Message(m, message);
}

// Accepts one to three code points other than ':', space or digit, followed by ':' and any spaces
// or tabs. "Re: x" gives "Re: ", "FW:x" gives "FW:", while "12: x" and "Ticket: x" give "".
std::string SubjectPrefix(const std::string& subject) {
  const std::vector<char32_t> cps = mail::DecodeUtf8(subject);
  std::size_t n = 0;
  // Counting stops at 4, so a word of four or more characters fails the n > 3 test below.
  while (n < cps.size() && n < 4 && cps[n] != U':' && cps[n] != U' ' &&
         !(cps[n] >= U'0' && cps[n] <= U'9'))
    ++n;
  if (n < 1 || n > 3 || n >= cps.size() || cps[n] != U':') return {};
  std::size_t end = n + 1;
  while (end < cps.size() && (cps[end] == U' ' || cps[end] == U'\t')) ++end;
  std::string out;
  for (std::size_t i = 0; i < end; ++i) mail::AppendUtf8(out, cps[i]);
  return out;
}

std::string ShortFileName(const std::string& longName, int ordinal) {
  const auto dot = longName.rfind('.');
  const std::string base = dot == std::string::npos ? longName : longName.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : longName.substr(dot + 1);
  auto clean = [](const std::string& s) {
    std::string out;
    for (char ch : mail::UpperAscii(s))
      if (IsShortNameChar(static_cast<unsigned char>(ch))) out.push_back(ch);
    return out;
  };
  std::string b = clean(base);
  std::string e = clean(ext);
  // Kept as is only when nothing was dropped or changed by upper-casing, the parts fit 8.3 and no
  // ordinal is asked for.
  const bool fits = !b.empty() && b.size() <= 8 && e.size() <= 3 && b == mail::UpperAscii(base) &&
                    e == mail::UpperAscii(ext) && ordinal <= 1;
  if (!fits) {
    if (b.empty()) b = "ATTACH";
    const std::string tail = "~" + std::to_string(std::max(ordinal, 1));
    // "Quarterly report.docx" with ordinal 1 cleans to "QUARTERLYREPORT" and "DOCX", is cut to
    // "QUARTE" plus "~1", giving "QUARTE~1.DOC".
    b = b.substr(0, 8 - std::min<std::size_t>(tail.size(), 7)) + tail;
    e = e.substr(0, 3);
  }
  return e.empty() ? b : b + "." + e;
}

}  // namespace vantix::msg
