#include "msg/property_storage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "mail/unicode.h"
#include "msg/byte_io.h"
#include "msg/message_properties.h"
#include "msg/msg_writer.h"
#include "msg/property_sink.h"
#include "msg/property_tags.h"

namespace vantix::msg {

namespace {

constexpr std::size_t kChunk = 1 << 20;  // a long text is converted in 1 MiB pieces
// Contents from this size on are borrowed by the compound file rather than copied into it.
constexpr std::size_t kBorrowFrom = 64 * 1024;

// An entry name: a fixed prefix and a number in eight upper-case hex digits, made without
// formatting calls or allocation, as every property of every message needs one.
class HexName {
 public:
  HexName(std::string_view prefix, std::uint32_t v) : size_(prefix.size() + 8) {
    std::memcpy(text_, prefix.data(), prefix.size());
    char* digits = text_ + prefix.size();
    for (int k = 7; k >= 0; --k, v >>= 4) digits[k] = "0123456789ABCDEF"[v & 0xF];
  }
  std::string_view view() const { return {text_, size_}; }
  operator std::string_view() const { return view(); }

 private:
  char text_[32];  // the longest prefix is 21 characters
  std::size_t size_;
};

HexName PropertyStreamName(std::uint32_t tag) {
  return HexName("__substg1.0_", tag);
}

Clsid MessageClsid() {
  Clsid c{};
  std::copy(std::begin(kMessageClsid), std::end(kMessageClsid), c.begin());
  return c;
}

// Stamps a storage with the item's time, as Outlook stamps the storages of a saved item.
void SetStorageTime(StorageContext& ctx, CfbTree::NodeId storage) {
  ctx.tree.SetModifiedTime(storage, ToFileTime(ctx.now));
}

// One storage of the compound file: collects the property table while writing one stream per
// variable-size property, then writes __properties_version1.0.
class Storage final : public PropertySink {
 public:
  // What the storage holds decides the fixed header of its property table.
  enum class Kind { TopMessage, EmbeddedMessage, Recipient, Attachment, Other };

  Storage(CfbTree::NodeId dir, StorageContext& ctx, Kind kind)
      : dir_(dir), ctx_(ctx), kind_(kind) {}

  void Int32(std::uint16_t id, std::uint32_t v) override { Fixed(PropTag(id, kPtInteger32), v); }
  void Bool(std::uint16_t id, bool v) override { Fixed(PropTag(id, kPtBoolean), v ? 1 : 0); }
  void Time(std::uint16_t id, std::int64_t unixSeconds) override {
    Fixed(PropTag(id, kPtSysTime), ToFileTime(unixSeconds));
  }
  // A long string (a body, the headers) is converted a piece at a time as the file is written, so
  // its UTF-16 form, twice its size, is never whole in memory; a Temporary one is kept in UTF-8
  // until then.
  void Unicode(std::uint16_t id, std::string_view utf8, Lifetime life) override {
    if (utf8.empty()) return;
    const std::uint32_t tag = PropTag(id, kPtUnicode);
    const HexName name = PropertyStreamName(tag);
    std::uint64_t size = 0;
    if (utf8.size() < kChunk) {
      // Converted straight into the tree's buffer.
      const CfbTree::NodeId stream = Add(
          [&] {
            return ctx_.tree.AddStreamAppended(dir_, name, [utf8](std::string& out) {
              out.reserve(out.size() + 2 * utf8.size());
              std::size_t i = 0;
              mail::AppendUtf16Le(out, utf8, i, std::string::npos);
            });
          },
          name);
      size = ctx_.tree.StreamSize(stream);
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
  // An empty one is a stream of no bytes.
  void UnicodeEvenEmpty(std::uint16_t id, std::string_view utf8, Lifetime life) override {
    if (!utf8.empty()) return Unicode(id, utf8, life);
    const std::uint32_t tag = PropTag(id, kPtUnicode);
    WriteNamed(PropertyStreamName(tag), {});
    Variable(tag, 2, 0);
  }
  // A long Temporary one is copied once to be kept until the file is written.
  void Binary(std::uint16_t id, std::string_view bytes, Lifetime life) override {
    if (bytes.empty()) return;
    if (bytes.size() >= kBorrowFrom && life == Lifetime::Temporary)
      bytes = ctx_.Keep(std::string(bytes));
    const std::uint32_t tag = PropTag(id, kPtBinary);
    WriteNamed(PropertyStreamName(tag), bytes);
    Variable(tag, bytes.size(), 0);
  }
  void Binary(std::uint16_t id, std::string&& bytes) override {
    if (bytes.size() < kBorrowFrom) return Binary(id, std::string_view(bytes), Lifetime::Temporary);
    Binary(id, ctx_.Keep(std::move(bytes)), Lifetime::Lasting);
  }
  // Empty contents are left out, as every zero-length binary stream is.
  void AttachmentData(std::string_view bytes, Lifetime life) override {
    Binary(pid::kAttachDataBinary, bytes, life);
  }
  void Object(std::uint16_t id) override { Variable(PropTag(id, kPtObject), 0xFFFFFFFFu, 1); }

  std::string_view Keep(std::string&& s) override { return ctx_.Keep(std::move(s)); }

  std::unique_ptr<PropertySink> Recipient(std::uint32_t index) override {
    return std::make_unique<Storage>(Child(HexName("__recip_version1.0_#", index), false), ctx_,
                                     Kind::Recipient);
  }
  std::unique_ptr<PropertySink> Attachment(std::uint32_t index) override {
    return std::make_unique<Storage>(Child(HexName("__attach_version1.0_#", index), false), ctx_,
                                     Kind::Attachment);
  }
  std::unique_ptr<PropertySink> EmbeddedMessage() override {
    return std::make_unique<Storage>(
        Child(PropertyStreamName(PropTag(pid::kAttachDataBinary, kPtObject)), true), ctx_,
        Kind::EmbeddedMessage);
  }

  // The property table after the storage kind's fixed header: 8 reserved bytes; a message's adds
  // the next recipient id, next attachment id, recipient count and attachment count, and the
  // top-level message's 8 more reserved bytes.
  void Finish(Counts counts) override {
    ByteWriter header;
    header.Zeros(8);
    if (kind_ == Kind::TopMessage || kind_ == Kind::EmbeddedMessage) {
      header.U32(counts.recipients);
      header.U32(counts.attachments);
      header.U32(counts.recipients);
      header.U32(counts.attachments);
      if (kind_ == Kind::TopMessage) header.Zeros(8);
    }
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
    const std::string_view name = "__properties_version1.0";
    Add([&] { return ctx_.tree.AddStream(dir_, name, w.data()); }, name);
  }

  // A child storage, with the message class id when it holds a message.
  CfbTree::NodeId Child(std::string_view name, bool isMessage) {
    const CfbTree::NodeId child = Add([&] { return ctx_.tree.AddStorage(dir_, name); }, name);
    SetStorageTime(ctx_, child);
    if (isMessage) ctx_.tree.SetClsid(child, MessageClsid());
    return child;
  }

  // A stream: a short one is copied into the tree, a long one borrowed, so its bytes must stay
  // alive until the tree is written.
  void WriteNamed(std::string_view name, std::string_view data) {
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
  CfbTree::NodeId Add(F&& add, std::string_view name) {
    try {
      return add();
    } catch (const CfbError& e) {
      throw WriteError("cannot create " + std::string(name) + ": " + e.what());
    }
  }

  CfbTree::NodeId dir_;
  StorageContext& ctx_;
  Kind kind_;
  std::vector<Entry> entries_;
};

}  // namespace

void BuildCompoundFile(const mail::Message& m, StorageContext& ctx) {
  ctx.tree.SetClsid(CfbTree::kRoot, MessageClsid());
  SetStorageTime(ctx, CfbTree::kRoot);
  Storage root(CfbTree::kRoot, ctx, Storage::Kind::Other);
  // Named-property mapping: the builder defines no named properties, but the storage and its
  // three streams must exist.
  Storage nameid(root.Child("__nameid_version1.0", false), ctx, Storage::Kind::Other);
  for (const char* name : {"__substg1.0_00020102", "__substg1.0_00030102", "__substg1.0_00040102"})
    nameid.WriteNamed(name, {});
  Storage message(CfbTree::kRoot, ctx, Storage::Kind::TopMessage);
  BuildMessageProperties(m, message, ctx.now);
}

}  // namespace vantix::msg
