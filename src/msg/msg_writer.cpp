#include "msg/msg_writer.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string_view>
#include <vector>

#include "mail/unicode.h"
#include "msg/byte_io.h"
#include "msg/cfb_writer.h"
#include "msg/html_charset.h"
#include "msg/html_text.h"
#include "msg/property_tags.h"
#include "msg/rtf.h"
#include "msg/temp_files.h"

namespace vantix::msg {

using mail::AppendUtf8;
using mail::DecodeUtf8;
using mail::Utf8ToUtf16Le;

namespace {

constexpr std::size_t kMaxRows = 2048;   // recipients or attachments per message
constexpr int kMaxNesting = 32;          // attached messages inside attached messages
constexpr std::size_t kChunk = 1 << 20;  // a long text is converted in 1 MiB pieces
// Contents from this size on are borrowed by the compound file rather than copied into it.
constexpr std::size_t kBorrowFrom = 64 * 1024;
constexpr std::uint64_t kFileTimeEpochOffset = 11644473600ULL;  // 1601-01-01 -> 1970-01-01

const std::uint8_t kOneOffProvider[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                          0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
constexpr std::uint16_t kOneOffUnicode = 0x8000;
constexpr std::uint16_t kOneOffNoRichInfo = 0x0001;

std::uint64_t ToFileTime(std::int64_t unixSeconds) {
  const std::int64_t shifted = unixSeconds + static_cast<std::int64_t>(kFileTimeEpochOffset);
  return shifted <= 0 ? 0 : static_cast<std::uint64_t>(shifted) * 10000000ULL;
}

std::string Hex8(std::uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

std::string DisplayOf(const mail::Address& a) {
  return a.name.empty() ? a.address : a.name;
}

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

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// MS-OXCDATA one-off entry id: names the address itself rather than an address-book entry.
std::string OneOffEntryId(const mail::Address& a) {
  ByteWriter w;
  w.U32(0);
  w.Bytes(std::string_view(reinterpret_cast<const char*>(kOneOffProvider), 16));
  w.U16(0);
  w.U16(kOneOffUnicode | kOneOffNoRichInfo);
  for (const std::string& s : {DisplayOf(a), std::string("SMTP"), a.address}) {
    w.Bytes(Utf8ToUtf16Le(s));
    w.U16(0);
  }
  if (!w.ok()) throw WriteError("cannot build an entry id");
  return w.Take();
}

// Search key: address type and address, upper case, NUL-terminated 8-bit text.
std::string SearchKey(const mail::Address& a) {
  std::string key = "SMTP:" + UpperAscii(a.address);
  key.push_back('\0');
  return key;
}

// A 4-byte key for a recipient or attachment row: the kind and the row number, so the same
// message gives the same keys.
std::string RowKey(std::uint8_t kind, std::uint32_t index) {
  ByteWriter w;
  w.U32((static_cast<std::uint32_t>(kind) << 24) | (index & 0x00FFFFFF));
  return w.Take();
}

// The 16 bytes of an MD5 digest of `data`: ids derived from the message's own content.
std::string Digest16(std::string_view data) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_MD5);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(data.data()),
                    static_cast<gssize>(data.size()));
  guint8 digest[16];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// The first message id in a References or In-Reply-To text, without angle brackets.
std::string FirstMessageId(std::string_view text) {
  const std::size_t open = text.find('<');
  if (open == std::string_view::npos) return {};
  const std::size_t close = text.find('>', open);
  if (close == std::string_view::npos) return {};
  return std::string(text.substr(open + 1, close - open - 1));
}

// PidTagConversationIndex: the sender's Thread-Index when it is a well-formed index, else a
// header block of our own: 0x01, the five high bytes of the time (big-endian), and a GUID that
// is the same for every message of the thread (derived from the thread's first message id, or
// its topic when no id is known).
std::string ConversationIndex(const mail::Message& m, std::string_view topic,
                              std::optional<std::int64_t> when) {
  if (!m.threadIndex.empty()) {
    gsize length = 0;
    guchar* decoded = g_base64_decode(m.threadIndex.c_str(), &length);
    std::string index(reinterpret_cast<const char*>(decoded), length);
    g_free(decoded);
    if (index.size() >= 22 && (index.size() - 22) % 5 == 0 && index[0] == 0x01) return index;
  }
  std::string root = FirstMessageId(m.references);
  if (root.empty()) root = FirstMessageId(m.inReplyTo);
  if (root.empty()) root = m.messageId;
  const std::string guid = Digest16(root.empty() ? "topic:" + std::string(topic) : "id:" + root);
  const std::uint64_t fileTime = when ? ToFileTime(*when) : 0;
  std::string out(1, '\x01');
  for (int shift = 56; shift >= 24; shift -= 8)
    out.push_back(static_cast<char>((fileTime >> shift) & 0xFF));
  out += guid;
  return out;
}

// FLATENTRYLIST of one-off ids (PidTagReplyRecipientEntries): count, total size, then each
// entry as size + bytes padded to a multiple of 4.
std::string FlatEntryList(const std::vector<mail::Address>& list) {
  ByteWriter entries;
  std::uint32_t count = 0;
  for (const auto& a : list) {
    if (a.address.empty()) continue;
    const std::string id = OneOffEntryId(a);
    entries.U32(static_cast<std::uint32_t>(id.size()));
    entries.Bytes(id);
    entries.Zeros((4 - id.size() % 4) % 4);
    ++count;
  }
  if (count == 0) return {};
  ByteWriter w;
  w.U32(count);
  w.U32(static_cast<std::uint32_t>(entries.size()));
  w.Bytes(entries.data());
  if (!w.ok() || !entries.ok()) throw WriteError("cannot build the reply-to list");
  return w.Take();
}

bool IsShortNameChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

Clsid MessageClsid() {
  Clsid c{};
  std::copy(std::begin(kMessageClsid), std::end(kMessageClsid), c.begin());
  return c;
}

// Whether a text passed to the writer stays alive until the compound file is written (the
// message's own fields do), so a long one can be borrowed rather than copied.
enum class Lifetime { Temporary, Lasting };

// What the writer needs besides the message: the clock, the tree being built, and the owner of
// long contents the writer made itself (bodies in other forms), which the tree borrows until it
// is written.
struct Context {
  const WriteOptions& opt;
  CfbTree& tree;
  int depth = 0;
  std::optional<std::int64_t> enclosingTime;  // submit time of the message being written
  std::deque<std::string> kept;

  // Keeps `s` until the tree is written; returns a view of it.
  std::string_view Keep(std::string&& s) { return kept.emplace_back(std::move(s)); }
};

// Stamps a storage with the item's time, as Outlook stamps the storages of a saved item.
void SetStorageTime(Context& ctx, CfbTree::NodeId storage) {
  ctx.tree.SetModifiedTime(storage, ToFileTime(ctx.opt.now));
}

// One storage of the compound file: collects the property table while writing one stream per
// variable-size property, then writes __properties_version1.0.
class Storage {
 public:
  Storage(CfbTree::NodeId dir, Context& ctx) : dir_(dir), ctx_(ctx) {}

  void Int32(std::uint16_t id, std::uint32_t v) { Fixed(Tag(id, kPtInteger32), v); }
  void Bool(std::uint16_t id, bool v) { Fixed(Tag(id, kPtBoolean), v ? 1 : 0); }
  void Time(std::uint16_t id, std::int64_t unixSeconds) {
    Fixed(Tag(id, kPtSysTime), ToFileTime(unixSeconds));
  }
  // Unicode strings; an empty one is left out, as Outlook leaves out most empty strings.
  // A long one (a body, the headers) is converted a piece at a time as the file is written, so
  // its UTF-16 form, twice its size, is never whole in memory; a Temporary one is kept in UTF-8
  // until then.
  void Unicode(std::uint16_t id, std::string_view utf8, Lifetime life = Lifetime::Temporary) {
    if (utf8.empty()) return;
    const std::uint32_t tag = Tag(id, kPtUnicode);
    const std::string name = "__substg1.0_" + Hex8(tag);
    std::uint64_t size = 0;
    if (utf8.size() < kChunk) {
      const std::string utf16 = Utf8ToUtf16Le(utf8);
      Add([&] { return ctx_.tree.AddStream(dir_, name, utf16); }, name);
      size = utf16.size();
    } else {
      if (life == Lifetime::Temporary) utf8 = ctx_.Keep(std::string(utf8));
      size = 2 * static_cast<std::uint64_t>(mail::Utf16Length(utf8));
      Add(
          [&] {
            return ctx_.tree.AddStreamProducer(dir_, name, size, [utf8](const CfbTree::Put& put) {
              std::string piece;
              for (std::size_t i = 0; i < utf8.size();) {
                piece.clear();
                mail::AppendUtf16Le(piece, utf8, i, kChunk);
                put(piece);
              }
            });
          },
          name);
    }
    Variable(tag, size + 2, 0);
  }
  // A Unicode string written even when empty (a stream of no bytes): PidTagBody, which some
  // readers expect on every message.
  void UnicodeEvenEmpty(std::uint16_t id, std::string_view utf8, Lifetime life) {
    if (!utf8.empty()) return Unicode(id, utf8, life);
    const std::uint32_t tag = Tag(id, kPtUnicode);
    WriteNamed("__substg1.0_" + Hex8(tag), {});
    Variable(tag, 2, 0);
  }
  // Binary contents; a long Temporary one is copied once to be kept until the file is written.
  void Binary(std::uint16_t id, std::string_view bytes, Lifetime life = Lifetime::Temporary) {
    if (bytes.empty()) return;
    if (bytes.size() >= kBorrowFrom && life == Lifetime::Temporary)
      bytes = ctx_.Keep(std::string(bytes));
    const std::uint32_t tag = Tag(id, kPtBinary);
    WriteNamed("__substg1.0_" + Hex8(tag), bytes);
    Variable(tag, bytes.size(), 0);
  }
  // The same for contents the writer made and has no more use for: kept without a copy.
  void Binary(std::uint16_t id, std::string&& bytes) {
    if (bytes.size() < kBorrowFrom) return Binary(id, std::string_view(bytes));
    Binary(id, ctx_.Keep(std::move(bytes)), Lifetime::Lasting);
  }
  void Object(std::uint16_t id) { Variable(Tag(id, kPtObject), 0xFFFFFFFFu, 1); }

  // A child storage, with the message class id when it holds a message.
  CfbTree::NodeId Child(const std::string& name, bool isMessage) {
    const CfbTree::NodeId child = Add([&] { return ctx_.tree.AddStorage(dir_, name); }, name);
    SetStorageTime(ctx_, child);
    if (isMessage) ctx_.tree.SetClsid(child, MessageClsid());
    return child;
  }

  // Writes the property table after `header` (the storage kind's fixed header bytes).
  void Finish(const ByteWriter& header) {
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    ByteWriter w;
    w.Bytes(header.data());
    for (const Entry& e : entries_) {
      w.U32(e.tag);
      w.U32(FlagsOf(static_cast<std::uint16_t>(e.tag >> 16)));
      if (e.fixed) {
        w.U64(e.value);
      } else {
        w.U32(e.size);
        w.U32(e.reserved);
      }
    }
    if (!w.ok() || !header.ok()) throw WriteError("cannot build the property table");
    // Copied into the tree: the table is the writer's own and gone after this.
    const std::string name = "__properties_version1.0";
    Add([&] { return ctx_.tree.AddStream(dir_, name, w.data()); }, name);
  }

  // A stream: a short one is copied into the tree, a long one borrowed, so its bytes must stay
  // alive until the tree is written.
  void WriteNamed(const std::string& name, std::string_view data) {
    Add(
        [&] {
          return data.size() < kBorrowFrom ? ctx_.tree.AddStream(dir_, name, data)
                                           : ctx_.tree.AddStreamView(dir_, name, data);
        },
        name);
  }

 private:
  // Entry flags as Outlook sets them: read-only (2) on what the store computes, mandatory,
  // readable and writable (7) on what defines an attachment, readable and writable (6) else.
  static std::uint32_t FlagsOf(std::uint16_t id) {
    switch (id) {
      case pid::kDisplayBcc:
      case pid::kDisplayCc:
      case pid::kDisplayTo:
      case pid::kNormalizedSubject:
      case pid::kCreationTime:
      case pid::kLastModificationTime:
      case pid::kAccess:
      case pid::kAccessLevel:
      case pid::kInstanceKey:
      case pid::kRecordKey:
      case pid::kAttachNumber:
      case pid::kAttachSize:
      case pid::kObjectType:
        return 0x2;
      case pid::kAttachMethod:
      case pid::kRenderingPosition:
        return 0x7;
      default:
        return 0x6;
    }
  }
  struct Entry {
    std::uint32_t tag;
    bool fixed;
    std::uint64_t value;
    std::uint32_t size;
    std::uint32_t reserved;
  };
  void Fixed(std::uint32_t tag, std::uint64_t v) { entries_.push_back({tag, true, v, 0, 0}); }
  void Variable(std::uint32_t tag, std::size_t size, std::uint32_t reserved) {
    if (size > 0xFFFFFFFFu) throw WriteError("a property is larger than 4 GB");
    entries_.push_back({tag, false, 0, static_cast<std::uint32_t>(size), reserved});
  }
  // Adds an entry, naming it in the error when the tree refuses it.
  template <typename F>
  CfbTree::NodeId Add(F&& add, const std::string& name) {
    try {
      return add();
    } catch (const CfbError& e) {
      throw WriteError("cannot create " + name + ": " + e.what());
    }
  }

  CfbTree::NodeId dir_;
  Context& ctx_;
  std::vector<Entry> entries_;
};

void WriteAddressGroup(Storage& s, const mail::Address& a, std::uint16_t name, std::uint16_t type,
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

struct RecipientRow {
  const mail::Address* address;
  std::uint32_t type;  // 1 To, 2 CC, 3 BCC
};

void WriteRecipient(Storage& parent, std::uint32_t index, const RecipientRow& row, Context& ctx) {
  Storage s(parent.Child("__recip_version1.0_#" + Hex8(index), false), ctx);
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
  ByteWriter header;
  header.Zeros(8);
  s.Finish(header);
}

void WriteMessage(CfbTree::NodeId dir, const mail::Message& m, Context& ctx, bool embedded);

void WriteAttachment(Storage& parent, std::uint32_t index, const mail::Attachment& a,
                     std::map<std::string, int>& shortNames, Context& ctx) {
  Storage s(parent.Child("__attach_version1.0_#" + Hex8(index), false), ctx);
  s.Int32(pid::kAttachNumber, index);
  s.Int32(pid::kObjectType, kObjectTypeAttachment);
  s.Int32(pid::kRenderingPosition, 0xFFFFFFFFu);
  s.Binary(pid::kRecordKey, RowKey(0x41, index));
  s.Int32(pid::kAccess, kAccessModifyRead);
  s.Int32(pid::kStoreSupportMask, kStoreUnicodeOk);
  s.Time(pid::kCreationTime, ctx.opt.now);
  s.Time(pid::kLastModificationTime, ctx.opt.now);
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
    const std::string firstTry = ShortFileName(a.fileName, 1);
    const int ordinal = ++shortNames[firstTry];
    s.Unicode(pid::kAttachFilename, ordinal == 1 ? firstTry : ShortFileName(a.fileName, ordinal));
    const auto dot = a.fileName.rfind('.');
    if (dot != std::string::npos && dot + 1 < a.fileName.size())
      s.Unicode(pid::kAttachExtension, a.fileName.substr(dot));
  }

  if (a.embedded) {
    if (ctx.depth >= kMaxNesting) throw WriteError("attached messages are nested too deeply");
    s.Int32(pid::kAttachMethod, kAttachEmbeddedMsg);
    s.Unicode(pid::kDisplayName, a.embedded->subject, Lifetime::Lasting);
    s.Object(pid::kAttachDataBinary);
    const std::optional<std::int64_t> enclosing = ctx.enclosingTime;
    const CfbTree::NodeId inner =
        s.Child("__substg1.0_" + Hex8(Tag(pid::kAttachDataBinary, kPtObject)), true);
    ++ctx.depth;
    WriteMessage(inner, *a.embedded, ctx, true);
    --ctx.depth;
    ctx.enclosingTime = enclosing;
  } else {
    s.Int32(pid::kAttachMethod, kAttachByValue);
    s.Unicode(pid::kDisplayName, a.fileName, Lifetime::Lasting);
    const std::size_t size = a.size();
    s.Int32(pid::kAttachSize, static_cast<std::uint32_t>(std::min<std::size_t>(size, 0xFFFFFFFFu)));
    if (size > 0)
      s.Binary(pid::kAttachDataBinary,
               std::string_view(reinterpret_cast<const char*>(a.data->data()), size),
               Lifetime::Lasting);
  }
  ByteWriter header;
  header.Zeros(8);
  s.Finish(header);
}

void WriteMessage(CfbTree::NodeId dir, const mail::Message& m, Context& ctx, bool embedded) {
  std::vector<RecipientRow> rows;
  for (const auto& a : m.to) rows.push_back({&a, 1});
  for (const auto& a : m.cc) rows.push_back({&a, 2});
  for (const auto& a : m.bcc) rows.push_back({&a, 3});
  if (rows.size() > kMaxRows) throw WriteError("the message has more than 2048 recipients");
  if (m.attachments.size() > kMaxRows)
    throw WriteError("the message has more than 2048 attachments");

  Storage s(dir, ctx);
  s.Unicode(
      pid::kMessageClass,
      m.messageClass.empty() ? std::string_view("IPM.Note") : std::string_view(m.messageClass),
      Lifetime::Lasting);
  s.Int32(pid::kStoreSupportMask, kStoreUnicodeOk);

  // Subject and its parts.
  const std::string prefix = SubjectPrefix(m.subject);
  const std::string_view normalized = std::string_view(m.subject).substr(prefix.size());
  s.Unicode(pid::kSubject, m.subject, Lifetime::Lasting);
  s.Unicode(pid::kSubjectPrefix, prefix);
  s.Unicode(pid::kNormalizedSubject, normalized, Lifetime::Lasting);
  s.Unicode(pid::kConversationTopic, normalized, Lifetime::Lasting);

  // Who sent it: the Sender header when it differs from From, else From.
  const std::optional<mail::Address>& sender = m.sender ? m.sender : m.from;
  if (sender)
    WriteAddressGroup(s, *sender, pid::kSenderName, pid::kSenderAddressType,
                      pid::kSenderEmailAddress, pid::kSenderEntryId, pid::kSenderSearchKey,
                      pid::kSenderSmtpAddress);
  if (m.from)
    WriteAddressGroup(s, *m.from, pid::kSentRepresentingName, pid::kSentRepresentingAddressType,
                      pid::kSentRepresentingEmailAddress, pid::kSentRepresentingEntryId,
                      pid::kSentRepresentingSearchKey, pid::kSentRepresentingSmtpAddress);
  s.Unicode(pid::kReplyRecipientNames, JoinDisplay(m.replyTo));
  s.Binary(pid::kReplyRecipientEntries, FlatEntryList(m.replyTo));

  s.Unicode(pid::kDisplayTo, JoinDisplay(m.to));
  s.Unicode(pid::kDisplayCc, JoinDisplay(m.cc));
  s.Unicode(pid::kDisplayBcc, JoinDisplay(m.bcc));

  // Times: the Date header for submission, the newest Received line for delivery; each stands
  // in for the other, then the file's own time, then the enclosing message's time (attached
  // messages), so Outlook never shows "None".
  std::optional<std::int64_t> submit = m.date ? m.date : m.receivedDate;
  std::optional<std::int64_t> delivery = m.receivedDate ? m.receivedDate : m.date;
  if (!submit) submit = delivery = m.fileTime ? m.fileTime : ctx.enclosingTime;
  ctx.enclosingTime = submit;
  if (submit) {
    s.Time(pid::kClientSubmitTime, *submit);
    s.Time(pid::kMessageDeliveryTime, *delivery);
  }
  s.Time(pid::kCreationTime, ctx.opt.now);
  s.Time(pid::kLastModificationTime, ctx.opt.now);
  s.Int32(pid::kMessageFlags, kMsgFlagRead | (m.attachments.empty() ? 0 : kMsgFlagHasAttach));
  s.Int32(pid::kAccess, kAccessModifyRead);
  s.Int32(pid::kAccessLevel, kAccessLevelModify);
  s.Int32(pid::kMessageLocaleId, kLocaleEnglishUs);
  s.Binary(pid::kConversationIndex, ConversationIndex(m, normalized, submit));
  s.Binary(pid::kSearchKey, Digest16("msg:" + m.messageId + "\n" + m.subject + "\n" +
                                     (submit ? std::to_string(*submit) : std::string()) + "\n" +
                                     (m.from ? m.from->address : std::string())));

  // The mailbox it was delivered to, where there is no doubt which one: a single recipient.
  if (rows.size() == 1 && !rows.front().address->address.empty()) {
    const mail::Address& owner = *rows.front().address;
    WriteAddressGroup(s, owner, pid::kReceivedByName, pid::kReceivedByAddressType,
                      pid::kReceivedByEmailAddress, pid::kReceivedByEntryId,
                      pid::kReceivedBySearchKey, pid::kReceivedBySmtpAddress);
    WriteAddressGroup(s, owner, pid::kReceivedRepresentingName,
                      pid::kReceivedRepresentingAddressType, pid::kReceivedRepresentingEmailAddress,
                      pid::kReceivedRepresentingEntryId, pid::kReceivedRepresentingSearchKey,
                      pid::kReceivedRepresentingSmtpAddress);
  }

  if (!m.messageId.empty()) s.Unicode(pid::kInternetMessageId, "<" + m.messageId + ">");
  s.Unicode(pid::kInReplyToId, m.inReplyTo, Lifetime::Lasting);
  s.Unicode(pid::kInternetReferences, m.references, Lifetime::Lasting);
  s.Int32(pid::kImportance, static_cast<std::uint32_t>(m.importance));
  s.Int32(pid::kPriority, static_cast<std::uint32_t>(static_cast<std::int32_t>(m.priority)));
  s.Int32(pid::kSensitivity, static_cast<std::uint32_t>(m.sensitivity));
  s.Bool(pid::kReadReceiptRequested, m.readReceiptRequested);
  s.Unicode(pid::kTransportMessageHeaders, m.transportHeaders, Lifetime::Lasting);

  // Bodies: text (derived from the HTML when the mail has none), on every message even where it is
  // empty; HTML in the mail's own charset where it fits, attached messages included, so readers
  // that do not decode RTF still get it; compressed RTF that holds the HTML and shows exactly the
  // text, so it is in sync with the text body.
  // The mail's own text is used where it is, not copied: a body can be tens of megabytes.
  // A text derived from the HTML is kept until the file is written; the mail's own lasts anyway.
  std::string_view text;
  if (m.textBody)
    text = *m.textBody;
  else if (m.htmlBody)
    text = ctx.Keep(HtmlToText(*m.htmlBody));
  s.UnicodeEvenEmpty(pid::kBody, text, Lifetime::Lasting);
  if (m.htmlBody && !m.htmlBody->empty()) {
    StoredHtml html = EncodeHtmlForStorage(*m.htmlBody, m.bodyCharset);
    s.Int32(pid::kInternetCodepage, html.codepage);
    {
      const std::string utf8Html = html.codepage == 65001
                                       ? html.bytes
                                       : WithMetaCharset(*m.htmlBody, MetaCharset(html.bytes));
      // The RTF itself is gone before its compressed form is kept.
      s.Binary(pid::kRtfCompressed, CompressRtf(RtfFromHtmlAndText(utf8Html, text)));
    }
    s.Bool(pid::kRtfInSync, true);
    s.Binary(pid::kHtml, std::move(html.bytes));
    s.Int32(pid::kNativeBody, kNativeBodyHtml);
  } else {
    s.Int32(pid::kInternetCodepage, CodepageForText(m.bodyCharset, text));
    if (!text.empty()) {
      s.Binary(pid::kRtfCompressed, CompressRtf(RtfFromText(text)));
      s.Bool(pid::kRtfInSync, true);
    }
  }

  for (std::size_t i = 0; i < rows.size(); ++i)
    WriteRecipient(s, static_cast<std::uint32_t>(i), rows[i], ctx);
  std::map<std::string, int> shortNames;
  for (std::size_t i = 0; i < m.attachments.size(); ++i)
    WriteAttachment(s, static_cast<std::uint32_t>(i), m.attachments[i], shortNames, ctx);

  // Header: reserved, next recipient id, next attachment id, recipient count, attachment
  // count; the top-level table has 8 more reserved bytes.
  ByteWriter header;
  header.Zeros(8);
  header.U32(static_cast<std::uint32_t>(rows.size()));
  header.U32(static_cast<std::uint32_t>(m.attachments.size()));
  header.U32(static_cast<std::uint32_t>(rows.size()));
  header.U32(static_cast<std::uint32_t>(m.attachments.size()));
  if (!embedded) header.Zeros(8);
  s.Finish(header);
}

// Builds the whole compound file of `m` in ctx.tree; long contents stay borrowed from `m` and
// from ctx.kept until the tree is written.
void BuildCompoundFile(const mail::Message& m, Context& ctx) {
  ctx.tree.SetClsid(CfbTree::kRoot, MessageClsid());
  SetStorageTime(ctx, CfbTree::kRoot);
  Storage root(CfbTree::kRoot, ctx);
  // Named-property mapping: this writer defines no named properties, but the storage and its
  // three streams must exist.
  Storage nameid(root.Child("__nameid_version1.0", false), ctx);
  for (const char* name : {"__substg1.0_00020102", "__substg1.0_00030102", "__substg1.0_00040102"})
    nameid.WriteNamed(name, {});
  WriteMessage(CfbTree::kRoot, m, ctx, false);
}

// ---- The file sink: writes straight to our own file descriptor, so every write error and its
// errno is seen, and a size limit can stand in for a full disk.

struct FdSink {
  int fd = -1;
  std::uint64_t size = 0;  // bytes written
  std::optional<std::uint64_t> limit;
  int error = 0;  // the errno that stopped the write
};

// Passed to CfbTree::Write; stops the write by throwing once a write fails.
void SinkWrite(void* cookie, const std::uint8_t* buf, std::size_t n) {
  auto* s = static_cast<FdSink*>(cookie);
  if (s->limit && s->size + n > *s->limit) {
    s->error = ENOSPC;
    throw WriteError("the disk is full");
  }
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::write(s->fd, buf + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      s->error = errno;
      throw WriteError(std::strerror(s->error));
    }
    done += static_cast<std::size_t>(r);
  }
  s->size += n;
}

std::string Reason(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      return "the disk is full";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EROFS:
      return "the disk is read-only";
    case ENOENT:
      return "the folder does not exist";
    case ENOTDIR:
      return "a part of the path is not a folder";
    case EISDIR:
      return "a folder of that name exists";
    case ENAMETOOLONG:
      return "the name is too long";
    case EFBIG:
      return "the file would be larger than the file size limit allows";
    case EIO:
      return "input/output error";
    default:
      return std::strerror(err);
  }
}

[[noreturn]] void Fail(const std::filesystem::path& target, const std::string& reason) {
  throw WriteError("Cannot save \"" + target.string() + "\": " + reason);
}

// The generator of temporary names: one per thread, seeded once from the system's random
// source (opening that device for every file costs more than the save of a small message).
// Names need not be secret: the file is created with O_EXCL, which neither follows a link nor
// opens a file someone else made, so a guessed name only makes the next attempt pick another.
std::mt19937_64& NameGenerator() {
  thread_local std::mt19937_64 gen = [] {
    std::random_device rd;
    std::seed_seq seed{rd(), rd(), rd(), rd()};
    return std::mt19937_64(seed);
  }();
  return gen;
}

// The temporary file beside the target; removed unless committed. Its name is short and of
// fixed length whatever the target's, so any name the folder accepts for the target fits. While it
// exists it is on the table a signal handler clears (temp_files.h).
class TempFile {
 public:
  // `mode`: the permissions the file is created with (the umask applies).
  TempFile(const std::filesystem::path& dir, const std::filesystem::path& target, mode_t mode) {
    std::mt19937_64& gen = NameGenerator();
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    int lastError = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string suffix;
      for (int k = 0; k < 8; ++k) suffix.push_back(kAlphabet[gen() % (sizeof kAlphabet - 1)]);
      // The name says which process writes it, so a later run can tell one left by a writer
      // that no longer runs (temp_files.h).
      std::filesystem::path candidate = dir / TempFileName(suffix);
      // On the table before it exists, so a signal arriving as it is created still removes it.
      slot_ = RememberTempFile(candidate.c_str());
      const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd >= 0) {
        fd_ = fd;
        path_ = std::move(candidate);
        return;
      }
      lastError = errno;
      ForgetTempFile(slot_);
      slot_ = -1;
      if (lastError != EEXIST) break;
    }
    Fail(target, Reason(lastError));
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
    ForgetTempFile(slot_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Closes the descriptor; returns the errno of a failed close, else 0.
  int Close() {
    const int r = ::close(fd_);
    fd_ = -1;
    return r == 0 ? 0 : errno;
  }
  void Commit() { committed_ = true; }
  int slot() const { return slot_; }
  // The file now belongs to someone else, who also takes its place on the signal table.
  void HandOver() {
    committed_ = true;
    slot_ = -1;
  }

 private:
  int fd_ = -1;
  int slot_ = -1;
  std::filesystem::path path_;
  bool committed_ = false;
};

}  // namespace

std::string SubjectPrefix(const std::string& subject) {
  const std::vector<char32_t> cps = DecodeUtf8(subject);
  std::size_t n = 0;
  while (n < cps.size() && n < 4 && cps[n] != U':' && cps[n] != U' ' &&
         !(cps[n] >= U'0' && cps[n] <= U'9'))
    ++n;
  if (n < 1 || n > 3 || n >= cps.size() || cps[n] != U':') return {};
  std::size_t end = n + 1;
  while (end < cps.size() && (cps[end] == U' ' || cps[end] == U'\t')) ++end;
  std::string out;
  for (std::size_t i = 0; i < end; ++i) AppendUtf8(out, cps[i]);
  return out;
}

std::string ShortFileName(const std::string& longName, int ordinal) {
  const auto dot = longName.rfind('.');
  const std::string base = dot == std::string::npos ? longName : longName.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : longName.substr(dot + 1);
  auto clean = [](const std::string& s) {
    std::string out;
    for (char ch : UpperAscii(s))
      if (IsShortNameChar(static_cast<unsigned char>(ch))) out.push_back(ch);
    return out;
  };
  std::string b = clean(base);
  std::string e = clean(ext);
  const bool fits = !b.empty() && b.size() <= 8 && e.size() <= 3 && b == UpperAscii(base) &&
                    e == UpperAscii(ext) && ordinal <= 1;
  if (!fits) {
    if (b.empty()) b = "ATTACH";
    const std::string tail = "~" + std::to_string(std::max(ordinal, 1));
    b = b.substr(0, 8 - std::min<std::size_t>(tail.size(), 7)) + tail;
    e = e.substr(0, 3);
  }
  return e.empty() ? b : b + "." + e;
}

std::string WriteMsgBytes(const mail::Message& m, const WriteOptions& opt) {
  CfbTree tree;
  Context ctx{opt, tree, 0, std::nullopt, {}};
  std::string out;
  try {
    BuildCompoundFile(m, ctx);
    out.reserve(tree.FileSize());
    auto append = [](void* to, const std::uint8_t* data, std::size_t size) {
      static_cast<std::string*>(to)->append(reinterpret_cast<const char*>(data), size);
    };
    tree.Write(append, &out);
  } catch (const CfbError& e) {
    throw WriteError(std::string("cannot build the compound file: ") + e.what());
  }
  return out;
}

void WriteMsgFile(const mail::Message& m, const std::filesystem::path& target,
                  const WriteOptions& opt) {
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") Fail(target, "the path names no file");
  const std::filesystem::path dir =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) Fail(target, Reason(errno));
  if (!S_ISDIR(st.st_mode)) Fail(target, Reason(ENOTDIR));

  // The whole tree is built before the file is made: a message the writer refuses leaves no file.
  CfbTree tree;
  Context ctx{opt, tree, 0, std::nullopt, {}};
  try {
    BuildCompoundFile(m, ctx);
  } catch (const CfbError& e) {
    Fail(target, e.what());
  } catch (const RtfError& e) {
    Fail(target, e.what());
  }

  // A file being replaced keeps its permissions (a private 0600 output stays private), a new one
  // gets the mode asked for; until then the new bytes are readable by the owner alone.
  struct stat existing {};
  const bool replacing = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  TempFile temp(dir, target, S_IRUSR | S_IWUSR);
  FdSink state;
  state.fd = temp.fd();
  state.limit = opt.sizeLimit;
  try {
    tree.Write(SinkWrite, &state);
  } catch (const WriteError& e) {
    Fail(target, state.error ? Reason(state.error) : e.what());
  } catch (const CfbError& e) {
    Fail(target, e.what());
  }
  const mode_t finalMode = replacing
                               ? existing.st_mode & 07777
                               : static_cast<mode_t>(opt.newFileMode & 0777 & ~CreationMask());
  if (::fchmod(temp.fd(), finalMode) != 0) Fail(target, Reason(errno));
  // The older file goes only once the new bytes are on the disk; a new file waits for the run's
  // one flush at its end.
  if (replacing && opt.deferReplacement) {
    if (const int err = temp.Close()) Fail(target, Reason(err));
    opt.deferReplacement(PendingReplacement{temp.path(), target, temp.slot(), state.size});
    temp.HandOver();
    return;
  }
  if (replacing) {
    const int err = opt.flushBeforeReplace ? opt.flushBeforeReplace(temp.fd())
                                           : (::fdatasync(temp.fd()) == 0 ? 0 : errno);
    if (err) Fail(target, Reason(err));
  }
  if (const int err = temp.Close()) Fail(target, Reason(err));
  if (::rename(temp.path().c_str(), target.c_str()) != 0) Fail(target, Reason(errno));
  temp.Commit();
}

void FinishReplacement(const PendingReplacement& pending) {
  if (::rename(pending.temp.c_str(), pending.target.c_str()) != 0) {
    const int err = errno;
    AbandonReplacement(pending);
    Fail(pending.target, Reason(err));
  }
  ForgetTempFile(pending.slot);
}

void AbandonReplacement(const PendingReplacement& pending) noexcept {
  ::unlink(pending.temp.c_str());
  ForgetTempFile(pending.slot);
}

WriteError ReplacementFailure(const PendingReplacement& pending, const std::string& reason) {
  return WriteError("Cannot save \"" + pending.target.string() + "\": " + reason);
}

}  // namespace vantix::msg
