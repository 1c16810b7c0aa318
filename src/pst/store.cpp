#include "pst/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>

#include "mail/output_file.h"
#include "mail/unicode.h"
#include "msg/property_tags.h"
#include "pst/bytes.h"
#include "pst/name_map.h"
#include "pst/row_codec.h"
#include "pst/row_spool.h"
#include "pst/table_templates.h"

namespace vantix::pst {

namespace {

// Fixed node ids of every store.
constexpr Nid kNidMessageStore = 0x21;
constexpr Nid kNidNameToIdMap = 0x61;
constexpr Nid kNidRootFolder = 0x122;
constexpr Nid kNidSearchManagementQueue = 0x1E1;
constexpr Nid kNidSearchActivityList = 0x201;
constexpr Nid kNidSearchDomainObject = 0x261;
constexpr Nid kNidHierarchyTemplate = 0x60D;
constexpr Nid kNidContentsTemplate = 0x60E;
constexpr Nid kNidAssocContentsTemplate = 0x60F;
constexpr Nid kNidSearchContentsTemplate = 0x610;
constexpr Nid kNidReceiveFolderTable = 0x62B;
constexpr Nid kNidOutgoingQueueTemplate = 0x64C;
constexpr Nid kNidAttachmentTable = 0x671;
constexpr Nid kNidRecipientTable = 0x692;
constexpr Nid kNidChangeHistoryTemplate = 0x6B6;
constexpr Nid kNidTombstoneTemplate = 0x6D7;
constexpr Nid kNidTombstoneDateTemplate = 0x6F8;
// The search folder a fresh store has for junk mail, with its update queue and criteria.
constexpr Nid kNidSpamSearchFolder = MakeNid(kNidTypeSearchFolder, 0x111);
constexpr Nid kNidSpamSearchQueue = MakeNid(kNidTypeSearchUpdateQueue, 0x111);
constexpr Nid kNidSpamSearchCriteria = MakeNid(kNidTypeSearchCriteriaObject, 0x111);
// The folders of a fresh store.
constexpr Nid kNidTopOfPersonalFolders = MakeNid(kNidTypeNormalFolder, 0x401);
constexpr Nid kNidSearchRoot = MakeNid(kNidTypeNormalFolder, 0x402);
constexpr Nid kNidDeletedItems = MakeNid(kNidTypeNormalFolder, 0x403);
constexpr Nid kNidCommonViews = MakeNid(kNidTypeNormalFolder, 0x404);
constexpr std::uint32_t kFirstUserFolder = 0x405;
constexpr std::uint32_t kFirstMessage = 0x10000;

using msg::kMsgFlagHasAttach;
using msg::kMsgFlagRead;

// Rows kept in memory before they move to the spool, over all folders.
constexpr std::uint64_t kRowsInMemory = 4u << 20;

void SetProp(std::vector<Property>& props, std::uint32_t tag, std::string value) {
  for (auto& p : props) {
    if (PropIdOf(p.tag) == PropIdOf(tag)) {
      p.tag = tag;
      p.value = std::move(value);
      return;
    }
  }
  props.push_back({tag, std::move(value), std::nullopt});
}

std::uint32_t Int32Of(const std::vector<Property>& props, std::uint32_t tag) {
  for (const auto& p : props) {
    if (p.tag == tag && p.value.size() >= 4) return GetU32(p.value, 0);
  }
  return 0;
}

std::string Reason(int err) {
  return std::strerror(err);
}

// The objects of a message a store keeps properties for.
enum class ItemKind { Message, Attachment, Recipient };

// Whether a store leaves `tag` out of an object of `kind`: what a store works out for itself each
// time an item is opened (the caller's access rights, the store's abilities, the object's type,
// an attachment's number and record key, a recipient's row id and instance key in its table) is
// kept on none of the items of Outlook's stores. A record or instance key made from the object's
// place alone would also name every first attachment or recipient alike, where each is to name
// one object. Attachments keep their access rights, as Outlook's own do.
bool ComputedOnOpen(ItemKind kind, std::uint32_t tag) {
  const std::uint16_t id = PropIdOf(tag);
  switch (kind) {
    case ItemKind::Message:
      return id == pid::kAccess || id == pid::kAccessLevel || id == pid::kStoreSupportMask ||
             id == pid::kObjectType;
    case ItemKind::Attachment:
      return id == pid::kAccessLevel || id == pid::kStoreSupportMask || id == pid::kObjectType ||
             id == pid::kAttachNumber || id == pid::kRecordKey;
    case ItemKind::Recipient:
      return id == pid::kRowid || id == pid::kInstanceKey;
  }
  return false;
}

void LeaveOutComputed(std::vector<Property>& props, ItemKind kind) {
  std::erase_if(props, [kind](const Property& p) { return ComputedOnOpen(kind, p.tag); });
}

const std::string* ValueOf(const std::vector<Property>& props, std::uint32_t tag) {
  for (const auto& p : props) {
    if (p.tag == tag) return &p.value;
  }
  return nullptr;
}

// A message's subject as a store keeps it: U+0001, then one character whose value is one more
// than the length of the subject's prefix ("RE: ", "FW: ", in UTF-16 units; 1 for none), then
// the subject whole. Readers take the prefix and the normalized subject apart by it, and read the
// subject from the third character on; a subject kept without it loses its first character to
// a reader that takes a first character below U+0020 for such a marker.
void MarkSubjectPrefix(std::vector<Property>& props) {
  const std::uint32_t subjectTag = PropTag(pid::kSubject, kPtUnicode);
  for (auto& p : props) {
    if (p.tag != subjectTag) continue;
    std::size_t prefixUnits = 0;
    if (const std::string* prefix = ValueOf(props, PropTag(pid::kSubjectPrefix, kPtUnicode))) {
      if (p.value.compare(0, prefix->size(), *prefix) == 0) prefixUnits = prefix->size() / 2;
    }
    if (prefixUnits + 1 > 0xFFFF) prefixUnits = 0;
    std::string marked;
    PutU16(marked, 0x0001);
    PutU16(marked, static_cast<std::uint16_t>(prefixUnits + 1));
    p.value = marked + p.value;
    return;
  }
}

}  // namespace

bool IsStoreFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  char magic[4] = {};
  const bool store = ::pread(fd, magic, sizeof magic, 0) == 4 && std::memcmp(magic, "!BDN", 4) == 0;
  ::close(fd);
  return store;
}

PstWriter::PstWriter(std::string path, std::string_view displayName, const TempNamer& tempName)
    : path_(std::move(path)),
      displayName_(displayName),
      nextFolderIndex_(kFirstUserFolder),
      nextMessageIndex_(kFirstMessage) {
  std::random_device device;
  std::mt19937_64 gen(
      static_cast<std::uint64_t>(device()) ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (auto& b : storeUid_) b = static_cast<std::uint8_t>(gen());

  // The temporary file, held by this writer until it is committed or dropped (one primitive
  // for every output: mail/output_file.h).
  try {
    out_ = std::make_unique<mail::OutputFile>(std::filesystem::path(path_), tempName);
  } catch (const mail::OutputError& e) {
    throw PstError(path_ + ": " + Reason(e.err()));
  }
  fd_ = out_->fd();
  db_ = std::make_unique<NodeDatabase>(fd_);

  names_ = DefaultNames();
  for (const PropertyName& name : names_) nameBytes_ += NameBytes(name);

  NewFolder(kNidRootFolder, kNidRootFolder, "", "");
  NewFolder(kNidTopOfPersonalFolders, kNidRootFolder, "Top of Personal Folders", "");
  NewFolder(kNidSearchRoot, kNidRootFolder, "Search Root", "");
  // Deleted Items as a fresh store has it: no container class, its comment.
  NewFolder(kNidDeletedItems, kNidTopOfPersonalFolders, "Deleted Items", "").comment =
      "Deleted Items folder";
  NewFolder(kNidCommonViews, kNidRootFolder, "IPM_COMMON_VIEWS", "");
  NewFolder(kNidSpamSearchFolder, kNidRootFolder, "SPAM Search Folder 2", "");
}

PstWriter::~PstWriter() {
  if (!committed_) Discard();
}

void PstWriter::Discard() noexcept {
  fd_ = -1;
  if (out_) out_->Rollback();
}

Nid PstWriter::topFolder() const {
  return kNidTopOfPersonalFolders;
}

PstWriter::Folder& PstWriter::NewFolder(Nid nid, Nid parent, std::string_view name,
                                        std::string_view containerClass) {
  Folder& f = folders_[nid];
  f.nid = nid;
  f.parent = parent;
  f.name = name;
  f.containerClass = containerClass;
  if (nid != parent) folders_.at(parent).children.push_back(nid);
  return f;
}

Nid PstWriter::AddFolder(Nid parent, std::string_view name, std::string_view containerClass) {
  if (committed_ || fd_ < 0) throw PstError(path_ + ": the store is already closed");
  if (!folders_.count(parent) || TypeOfNid(parent) != kNidTypeNormalFolder) {
    throw PstError("no such folder in the store");
  }
  // Outlook names every folder; readers skip a folder without a name.
  if (name.empty()) throw PstError("a folder needs a name");
  return NewFolder(MakeNid(kNidTypeNormalFolder, nextFolderIndex_++), parent, name, containerClass)
      .nid;
}

std::vector<Property> PstWriter::MapNames(const std::vector<Property>& props) {
  std::vector<Property> out;
  out.reserve(props.size());
  for (const auto& p : props) {
    Property q{p.tag, p.value, std::nullopt};
    if (p.name) {
      auto it = std::find(names_.begin(), names_.end(), *p.name);
      std::size_t index = static_cast<std::size_t>(it - names_.begin());
      if (it == names_.end()) {
        if (names_.size() >= 0x7FFF) throw PstError("too many named properties for one store");
        names_.push_back(*p.name);
        nameBytes_ += NameBytes(*p.name);
      }
      q.tag = PropTag(static_cast<std::uint16_t>(0x8000 + index), PropTypeOf(p.tag));
    }
    out.push_back(std::move(q));
  }
  return out;
}

PstWriter::Built PstWriter::WriteNode(const NodeContent& content) {
  Built b;
  b.data = content.data ? content.data : db_->WriteBlocks(content.blocks);
  b.sub = db_->WriteSubnodes(content.subnodes);
  b.size = content.dataSize;
  for (const auto& block : content.blocks) b.size += block.size();
  return b;
}

void PstWriter::WriteTopNode(Nid nid, const NodeContent& content, Nid parent) {
  const Built b = WriteNode(content);
  db_->AddNode(nid, b.data, b.sub, parent);
}

PstWriter::Built PstWriter::WriteMessageNode(const Message& m, std::uint32_t* flagsOut,
                                             std::uint64_t* sizeOut,
                                             std::vector<Property>* mappedOut) {
  SubnodeIds ids;
  std::vector<SubnodeEntry> subnodes;
  std::uint64_t size = 0;

  // Recipients: one row each, in the order given. A recipient is its row alone, named by its row
  // id: as in Outlook's stores, the id is a number of the store's count, so it names one
  // recipient of the store, never 0.
  std::vector<std::vector<Property>> recipients;
  for (const auto& r : m.recipients) {
    recipients.push_back(MapNames(r.props));
    LeaveOutComputed(recipients.back(), ItemKind::Recipient);
  }
  const auto recipientColumns = WithTagsOf(RecipientColumns(), recipients);
  std::vector<TableRow> recipientRows;
  for (const auto& recipient : recipients) {
    const std::uint32_t rowId = NextChange();
    recipientRows.push_back(RowFrom(rowId, NextChange(), recipientColumns, recipient));
    for (const auto& p : recipient) size += p.value.size();
  }
  const Built recipientTable =
      WriteNode(BuildTableContext(*db_, recipientColumns, recipientRows, ids));
  subnodes.push_back({kNidRecipientTable, recipientTable.data, recipientTable.sub});

  // Attachments: each its own property context, listed in the attachment table by node id.
  std::vector<TableRow> attachmentRows;
  for (const auto& a : m.attachments) {
    std::vector<Property> props = MapNames(a.props.props);
    LeaveOutComputed(props, ItemKind::Attachment);
    SubnodeIds attIds;
    std::vector<SubnodeEntry> extra;
    std::uint64_t attSize = 0;
    if (a.embedded) {
      const Built inner = WriteMessageNode(*a.embedded, nullptr, &attSize, nullptr);
      const Nid innerNid = attIds.Next(kNidTypeNormalMessage);
      extra.push_back({innerNid, inner.data, inner.sub});
      std::string object;
      PutU32(object, innerNid);
      PutU32(object, static_cast<std::uint32_t>(inner.size));
      SetProp(props, PropTag(pid::kAttachDataBinary, kPtObject), object);
      SetProp(props, PropTag(pid::kAttachMethod, kPtInteger32), Int32Value(5));
    }
    for (const auto& p : props) attSize += p.value.size();
    if (!a.embedded) {
      const Property* data = a.props.Find(PropTag(pid::kAttachDataBinary, kPtBinary));
      SetProp(props, PropTag(pid::kAttachSize, kPtInteger32),
              Int32Value(static_cast<std::int32_t>(
                  std::min<std::uint64_t>(data ? data->value.size() : 0, 0x7FFFFFFF))));
    } else {
      SetProp(props, PropTag(pid::kAttachSize, kPtInteger32),
              Int32Value(static_cast<std::int32_t>(std::min<std::uint64_t>(attSize, 0x7FFFFFFF))));
    }
    size += attSize;
    const Nid nid = ids.Next(kNidTypeAttachment);
    const Built att = WriteNode(BuildPropertyContext(*db_, props, attIds, std::move(extra)));
    subnodes.push_back({nid, att.data, att.sub});
    attachmentRows.push_back(RowFrom(nid, NextChange(), AttachmentColumns(), props));
  }
  if (!attachmentRows.empty()) {
    const Built table =
        WriteNode(BuildTableContext(*db_, AttachmentColumns(), attachmentRows, ids));
    subnodes.push_back({kNidAttachmentTable, table.data, table.sub});
  }

  std::vector<Property> props = MapNames(m.props.props);
  LeaveOutComputed(props, ItemKind::Message);
  MarkSubjectPrefix(props);
  // A message's status in its folder (none of the flags set), which every message of a store
  // carries; and its To line, which the store keeps from the recipient rows: empty where no
  // recipient is a To one.
  if (!ValueOf(props, PropTag(pid::kMessageStatus, kPtInteger32))) {
    props.push_back({PropTag(pid::kMessageStatus, kPtInteger32), Int32Value(0), {}});
  }
  if (!ValueOf(props, PropTag(pid::kDisplayTo, kPtUnicode))) {
    props.push_back({PropTag(pid::kDisplayTo, kPtUnicode), "", {}});
  }
  for (const auto& p : props) size += p.value.size();
  std::uint32_t flags = Int32Of(props, PropTag(pid::kMessageFlags, kPtInteger32));
  flags = m.read ? (flags | kMsgFlagRead) : (flags & ~kMsgFlagRead);
  if (!m.attachments.empty()) flags |= kMsgFlagHasAttach;
  SetProp(props, PropTag(pid::kMessageFlags, kPtInteger32),
          Int32Value(static_cast<std::int32_t>(flags)));
  SetProp(props, PropTag(pid::kMessageSize, kPtInteger32),
          Int32Value(static_cast<std::int32_t>(std::min<std::uint64_t>(size, 0x7FFFFFFF))));
  const Built node = WriteNode(BuildPropertyContext(*db_, props, ids, std::move(subnodes)));
  if (flagsOut) *flagsOut = flags;
  if (sizeOut) *sizeOut += size;
  if (mappedOut) *mappedOut = std::move(props);
  return node;
}

void PstWriter::AddMessage(Nid folder, const Message& message) {
  if (committed_ || fd_ < 0) throw PstError(path_ + ": the store is already closed");
  auto it = folders_.find(folder);
  if (it == folders_.end() || TypeOfNid(folder) != kNidTypeNormalFolder) {
    throw PstError("no such folder in the store");
  }
  if (nextMessageIndex_ >= (1u << 27)) throw PstError("too many messages for one store");
  const Nid nid = MakeNid(kNidTypeNormalMessage, nextMessageIndex_++);
  std::uint32_t flags = 0;
  std::uint64_t size = 0;
  std::vector<Property> props;
  const Built node = WriteMessageNode(message, &flags, &size, &props);
  db_->AddNode(nid, node.data, node.sub, folder);
  Folder& f = it->second;
  const TableRow row = RowFrom(nid, NextChange(), ContentsColumns(), props);
  const std::size_t before = f.rows.size();
  PackRow(f.rows, row);
  rowsInMemory_ += f.rows.size() - before;
  if (rowsInMemory_ > kRowsInMemory) {
    if (!spool_) spool_ = std::make_unique<RowSpool>(SpoolDir());
    for (auto& [id, each] : folders_) {
      if (each.rows.empty()) continue;
      each.spooled.emplace_back(spool_->Append(each.rows),
                                static_cast<std::uint32_t>(each.rows.size()));
      std::string().swap(each.rows);
    }
    rowsInMemory_ = 0;
  }
  ++f.count;
  for (const auto& [column, value] : row.cells) {
    if (!FixedSize(PropTypeOf(ContentsColumns()[column]))) {
      // Its heap offset, or for a value too large for the heap its subnode's entry and blocks.
      f.variableBytes += value.size() + 2;
      if (value.size() > kMaxHeapItem) {
        f.variableBytes += 128 + value.size() / NodeDatabase::kMaxBlockData * 96;
      }
    }
  }
  if (!(flags & kMsgFlagRead)) ++f.unread;
}

std::string PstWriter::SpoolDir() const {
  const std::string dir = std::filesystem::path(path_).parent_path().string();
  return dir.empty() ? "." : dir;
}

std::string PstWriter::EntryId(Nid nid) const {
  std::string id(4, '\0');
  id.append(reinterpret_cast<const char*>(storeUid_.data()), storeUid_.size());
  PutU32(id, nid);
  return id;
}

void PstWriter::WriteFolder(const Folder& f) {
  std::vector<Property> props;
  props.push_back({PropTag(pid::kDisplayName, kPtUnicode), UnicodeValue(f.name), {}});
  props.push_back({PropTag(pid::kContentCount, kPtInteger32),
                   Int32Value(static_cast<std::int32_t>(f.count)),
                   {}});
  props.push_back({PropTag(pid::kContentUnreadCount, kPtInteger32), Int32Value(f.unread), {}});
  props.push_back({PropTag(pid::kSubfolders, kPtBoolean),
                   std::string(1, f.children.empty() ? '\0' : '\1'),
                   {}});
  if (!f.containerClass.empty()) {
    props.push_back(
        {PropTag(pid::kContainerClass, kPtUnicode), UnicodeValue(f.containerClass), {}});
  }
  if (!f.comment.empty()) {
    props.push_back({PropTag(pid::kComment, kPtUnicode), UnicodeValue(f.comment), {}});
  }
  SubnodeIds ids;
  WriteTopNode(f.nid, BuildPropertyContext(*db_, props, ids), f.parent);
  const Nid base = f.nid & ~0x1Fu;
  if (TypeOfNid(f.nid) == kNidTypeSearchFolder) {
    // A search folder has its results table, an update queue (empty: nothing is pending) and
    // its criteria; no hierarchy or associated contents of its own.
    SubnodeIds sIds, cIds;
    WriteTopNode(base | kNidTypeSearchContentsTable,
                 BuildTableContext(*db_, SearchContentsColumns(), {}, sIds), 0);
    db_->AddNode(base | kNidTypeSearchUpdateQueue, 0, 0, 0);
    const std::vector<Property> criteria = {{PropTag(0x660B, kPtInteger32), Int32Value(0), {}}};
    WriteTopNode(base | kNidTypeSearchCriteriaObject, BuildPropertyContext(*db_, criteria, cIds),
                 0);
    return;
  }

  std::vector<TableRow> children;
  for (Nid child : f.children) {
    const Folder& c = folders_.at(child);
    std::vector<Property> cp;
    cp.push_back({PropTag(pid::kDisplayName, kPtUnicode), UnicodeValue(c.name), {}});
    cp.push_back({PropTag(pid::kContentCount, kPtInteger32),
                  Int32Value(static_cast<std::int32_t>(c.count)),
                  {}});
    cp.push_back({PropTag(pid::kContentUnreadCount, kPtInteger32), Int32Value(c.unread), {}});
    cp.push_back({PropTag(pid::kSubfolders, kPtBoolean),
                  std::string(1, c.children.empty() ? '\0' : '\1'),
                  {}});
    if (!c.containerClass.empty()) {
      cp.push_back({PropTag(pid::kContainerClass, kPtUnicode), UnicodeValue(c.containerClass), {}});
    }
    children.push_back(RowFrom(child, NextChange(), HierarchyColumns(), cp));
  }
  SubnodeIds hIds, cIds, aIds;
  WriteTopNode(base | kNidTypeHierarchyTable,
               BuildTableContext(*db_, HierarchyColumns(), children, hIds), 0);
  // The rows in the order added: those in the spool, one piece at a time, then those in memory.
  std::string piece;
  std::size_t next = 0, at = 0;
  const std::string* current = &f.rows;
  if (!f.spooled.empty()) {
    spool_->Read(f.spooled[0].first, f.spooled[0].second, piece);
    current = &piece;
    next = 1;
  }
  auto rowAt = [&](std::size_t, TableRow& row) {
    while (at >= current->size()) {
      if (next < f.spooled.size()) {
        spool_->Read(f.spooled[next].first, f.spooled[next].second, piece);
        ++next;
      } else if (current != &f.rows) {
        current = &f.rows;
      } else {
        throw PstError("a folder's rows are missing");
      }
      at = 0;
    }
    UnpackRow(*current, at, row);
  };
  WriteTopNode(base | kNidTypeContentsTable,
               BuildTableContext(*db_, ContentsColumns(), f.count, rowAt, cIds), 0);
  WriteTopNode(base | kNidTypeAssocContentsTable,
               BuildTableContext(*db_, AssocContentsColumns(), {}, aIds), 0);
}

void PstWriter::WriteTemplates() {
  const std::pair<Nid, const std::vector<std::uint32_t>*> templates[] = {
      {kNidHierarchyTemplate, &HierarchyColumns()},
      {kNidContentsTemplate, &ContentsColumns()},
      {kNidAssocContentsTemplate, &AssocContentsColumns()},
      {kNidSearchContentsTemplate, &SearchContentsColumns()},
      {kNidAttachmentTable, &AttachmentColumns()},
      {kNidRecipientTable, &RecipientColumns()},
  };
  for (const auto& [nid, cols] : templates) {
    SubnodeIds ids;
    WriteTopNode(nid, BuildTableContext(*db_, *cols, {}, ids), 0);
  }
  // The store's own tables, empty as in a fresh store: the outgoing queue, the change history and
  // the tombstones of deleted items.
  const std::pair<Nid, const std::vector<std::uint32_t>*> storeTables[] = {
      {kNidOutgoingQueueTemplate, &OutgoingQueueColumns()},
      {kNidChangeHistoryTemplate, &ChangeHistoryColumns()},
      {kNidTombstoneTemplate, &TombstoneColumns()},
      {kNidTombstoneDateTemplate, &TombstoneDateColumns()},
  };
  for (const auto& [nid, cols] : storeTables) {
    SubnodeIds ids;
    WriteTopNode(nid, BuildTableContext(*db_, *cols, {}, ids), 0);
  }
  // The receive folder table: mail of any class ("") is received into the root folder.
  const std::vector<std::uint32_t>& receiveColumns = ReceiveFolderColumns();
  const std::vector<TableRow> receiveRows = {
      RowFrom(1, NextChange(), receiveColumns,
              {{receiveColumns[0], "", {}}, {receiveColumns[1], Int32Value(kNidRootFolder), {}}})};
  SubnodeIds receiveIds;
  WriteTopNode(kNidReceiveFolderTable,
               BuildTableContext(*db_, receiveColumns, receiveRows, receiveIds), 0);
}

void PstWriter::WriteNameMap() {
  SubnodeIds ids;
  WriteTopNode(kNidNameToIdMap, BuildPropertyContext(*db_, NameMapProperties(names_), ids), 0);
}

void PstWriter::WriteStore() {
  std::vector<Property> props;
  props.push_back({PropTag(pid::kRecordKey, kPtBinary),
                   std::string(reinterpret_cast<const char*>(storeUid_.data()), 16),
                   {}});
  props.push_back({PropTag(pid::kDisplayName, kPtUnicode), UnicodeValue(displayName_), {}});
  // Valid folders: the IPM subtree, Deleted Items, the common views and the search root.
  props.push_back({PropTag(pid::kValidFolderMask, kPtInteger32), Int32Value(0xC9), {}});
  props.push_back(
      {PropTag(pid::kIpmSubtreeEntryId, kPtBinary), EntryId(kNidTopOfPersonalFolders), {}});
  props.push_back({PropTag(pid::kIpmWastebasketEntryId, kPtBinary), EntryId(kNidDeletedItems), {}});
  props.push_back({PropTag(pid::kCommonViewsEntryId, kPtBinary), EntryId(kNidCommonViews), {}});
  props.push_back({PropTag(pid::kFinderEntryId, kPtBinary), EntryId(kNidSearchRoot), {}});
  props.push_back({PropTag(pid::kPstLrNoRestrictions, kPtBoolean), std::string(1, '\1'), {}});
  props.push_back({PropTag(pid::kPstPassword, kPtInteger32), Int32Value(0), {}});
  SubnodeIds ids;
  WriteTopNode(kNidMessageStore, BuildPropertyContext(*db_, props, ids), 0);
}

void PstWriter::Commit(const mail::OutputFile::CommitRules& rules) {
  if (committed_) return;
  if (fd_ < 0) throw PstError(path_ + ": the store was already discarded");
  try {
    for (auto& [nid, f] : folders_) {
      WriteFolder(f);
      std::string().swap(f.rows);  // written: the next folder's table needs the room
    }
    WriteTemplates();
    WriteNameMap();
    WriteStore();
    // The search nodes: no update is pending, the junk mail search folder is the one search
    // folder active, and no folder is searched yet.
    db_->AddNode(kNidSearchManagementQueue, 0, 0, 0);
    std::string active;
    PutU32(active, kNidSpamSearchFolder);
    db_->AddNode(kNidSearchActivityList, db_->WriteData(active), 0, 0);
    db_->AddNode(kNidSearchDomainObject, 0, 0, 0);
    std::array<std::uint32_t, 32> rgnid{};
    rgnid.fill(0x400);
    rgnid[kNidTypeNormalFolder] = nextFolderIndex_;
    rgnid[kNidTypeSearchFolder] = 0x4000;
    rgnid[kNidTypeNormalMessage] = nextMessageIndex_;
    rgnid[kNidTypeAssocMessage] = 0x8000;
    rgnid[kNidTypeHierarchyTable] = nextFolderIndex_;
    rgnid[kNidTypeContentsTable] = nextFolderIndex_;
    rgnid[kNidTypeAssocContentsTable] = nextFolderIndex_;
    db_->Finish(rgnid, static_cast<std::uint32_t>(nextMessageIndex_ - kFirstMessage + 1));
    // Flushed to the disk, given its mode, then its name: replacing only what `rules` allow.
    mail::OutputFile::CommitRules commit = rules;
    commit.flushNew = true;
    commit.flush = [](int fd) { return ::fsync(fd) == 0 ? 0 : errno; };
    fd_ = -1;
    try {
      out_->Commit(commit);
    } catch (const mail::OutputError& e) {
      throw PstError(path_ + ": " + (e.err() ? Reason(e.err()) : std::string(e.what())));
    }
  } catch (const PstError& e) {
    Discard();
    const std::string what = e.what();
    throw PstError(what.rfind(path_, 0) == 0 ? what : path_ + ": " + what);
  }
  committed_ = true;
}

void PstWriter::Commit() {
  Commit(mail::OutputFile::CommitRules{});
}

}  // namespace vantix::pst
