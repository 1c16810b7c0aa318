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

constexpr std::uint32_t T(std::uint16_t id, std::uint16_t type) {
  return PropTag(id, type);
}

// Columns of the tables, as the store's templates hold them.
const std::vector<std::uint32_t>& HierarchyColumns() {
  static const std::vector<std::uint32_t> cols = {
      T(0x0E30, kPtBinary),    T(0x0E33, kPtInteger64), T(0x0E34, kPtBinary),
      T(0x0E38, kPtInteger32), T(0x3001, kPtUnicode),   T(0x3602, kPtInteger32),
      T(0x3603, kPtInteger32), T(0x360A, kPtBoolean),   T(0x3613, kPtUnicode),
      T(0x6635, kPtInteger32), T(0x6636, kPtInteger32)};
  return cols;
}
const std::vector<std::uint32_t>& ContentsColumns() {
  static const std::vector<std::uint32_t> cols = {
      T(0x0017, kPtInteger32), T(0x001A, kPtUnicode),   T(0x0036, kPtInteger32),
      T(0x0037, kPtUnicode),   T(0x0039, kPtSysTime),   T(0x0042, kPtUnicode),
      T(0x0057, kPtBoolean),   T(0x0058, kPtBoolean),   T(0x0070, kPtUnicode),
      T(0x0071, kPtBinary),    T(0x0E03, kPtUnicode),   T(0x0E04, kPtUnicode),
      T(0x0E06, kPtSysTime),   T(0x0E07, kPtInteger32), T(0x0E08, kPtInteger32),
      T(0x0E17, kPtInteger32), T(0x0E30, kPtBinary),    T(0x0E33, kPtInteger64),
      T(0x0E34, kPtBinary),    T(0x0E38, kPtInteger32), T(0x0E3C, kPtBinary),
      T(0x0E3D, kPtBinary),    T(0x1097, kPtInteger32), T(0x3008, kPtSysTime),
      T(0x3013, kPtBinary),    T(0x65C6, kPtInteger32)};
  return cols;
}
const std::vector<std::uint32_t>& SearchContentsColumns() {
  static const std::vector<std::uint32_t> cols = {
      T(0x0017, kPtInteger32), T(0x001A, kPtUnicode),   T(0x0036, kPtInteger32),
      T(0x0037, kPtUnicode),   T(0x0042, kPtUnicode),   T(0x0057, kPtBoolean),
      T(0x0058, kPtBoolean),   T(0x0E03, kPtUnicode),   T(0x0E04, kPtUnicode),
      T(0x0E05, kPtUnicode),   T(0x0E06, kPtSysTime),   T(0x0E07, kPtInteger32),
      T(0x0E08, kPtInteger32), T(0x0E17, kPtInteger32), T(0x0E2A, kPtBoolean),
      T(0x3008, kPtSysTime),   T(0x67F1, kPtInteger32)};
  return cols;
}
const std::vector<std::uint32_t>& AssocContentsColumns() {
  static const std::vector<std::uint32_t> cols = {
      T(0x001A, kPtUnicode),     T(0x0E07, kPtInteger32), T(0x0E17, kPtInteger32),
      T(0x3001, kPtUnicode),     T(0x6800, kPtUnicode),   T(0x6803, kPtBoolean),
      T(0x6805, kPtMvInteger32), T(0x682F, kPtUnicode),   T(0x7003, kPtInteger32),
      T(0x7004, kPtBinary),      T(0x7005, kPtBinary),    T(0x7006, kPtUnicode),
      T(0x7007, kPtInteger32)};
  return cols;
}
const std::vector<std::uint32_t>& AttachmentColumns() {
  static const std::vector<std::uint32_t> cols = {T(0x0E20, kPtInteger32), T(0x3704, kPtUnicode),
                                                  T(0x3705, kPtInteger32), T(0x370B, kPtInteger32)};
  return cols;
}
const std::vector<std::uint32_t>& RecipientColumns() {
  static const std::vector<std::uint32_t> cols = {
      T(0x0C15, kPtInteger32), T(0x0E0F, kPtBoolean),  T(0x0FF9, kPtBinary),
      T(0x0FFE, kPtInteger32), T(0x0FFF, kPtBinary),   T(0x3001, kPtUnicode),
      T(0x3002, kPtUnicode),   T(0x3003, kPtUnicode),  T(0x300B, kPtBinary),
      T(0x3900, kPtInteger32), T(0x39FF, kPtUnicode),  T(0x3A40, kPtBoolean),
      T(0x3A71, kPtInteger32), T(0x5FF6, kPtUnicode),  T(0x5FF7, kPtBinary),
      T(0x5FFD, kPtInteger32), T(0x5FDF, kPtInteger32)};
  return cols;
}

// The cells of a row: each column's value from `props` (by tag), absent when it has none.
TableRow RowFrom(std::uint32_t rowId, std::uint32_t version,
                 const std::vector<std::uint32_t>& columns, const std::vector<Property>& props) {
  TableRow row;
  row.rowId = rowId;
  row.version = version;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    for (const auto& p : props) {
      if (p.tag == columns[c]) {
        row.cells.emplace_back(static_cast<std::uint16_t>(c), p.value);
        break;
      }
    }
  }
  row.cells.shrink_to_fit();
  return row;
}

}  // namespace

// A file the folders' contents rows wait in until the store is committed, so memory does not
// grow with the mailbox. It has no name: nothing is left of it when the program ends, however
// it ends.
class RowSpool {
 public:
  explicit RowSpool(const std::string& dir) {
#ifdef O_TMPFILE
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd_ < 0) {
      std::string name = dir + "/.vantix-rows-XXXXXX";
      fd_ = ::mkstemp(name.data());
      if (fd_ >= 0) ::unlink(name.c_str());
    }
    if (fd_ < 0)
      throw PstError(std::string("cannot make a temporary file: ") + std::strerror(errno));
  }
  ~RowSpool() {
    ::close(fd_);
  }
  RowSpool(const RowSpool&) = delete;
  RowSpool& operator=(const RowSpool&) = delete;

  // Keeps `bytes` and returns where they are.
  std::uint64_t Append(std::string_view bytes) {
    const std::uint64_t at = end_;
    for (std::uint64_t done = 0; done < bytes.size();) {
      const ssize_t n =
          ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        throw PstError(std::string("cannot keep a folder's rows: ") + std::strerror(errno));
      done += static_cast<std::uint64_t>(n);
    }
    end_ += bytes.size();
    return at;
  }
  void Read(std::uint64_t at, std::uint32_t size, std::string& out) const {
    out.resize(size);
    for (std::uint32_t done = 0; done < size;) {
      const ssize_t n = ::pread(fd_, out.data() + done, size - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        throw PstError(std::string("cannot read a folder's rows back: ") + std::strerror(errno));
      done += static_cast<std::uint32_t>(n);
    }
  }

 private:
  int fd_ = -1;
  std::uint64_t end_ = 0;
};

namespace {

// Rows kept in memory before they move to the spool, over all folders.
constexpr std::uint64_t kRowsInMemory = 4u << 20;

// A row packed for keeping: row id, version, cell count, then each cell as column, size and
// bytes.
void PackRow(std::string& out, const TableRow& row) {
  PutU32(out, row.rowId);
  PutU32(out, row.version);
  PutU16(out, static_cast<std::uint16_t>(row.cells.size()));
  for (const auto& [column, value] : row.cells) {
    PutU16(out, column);
    PutU32(out, static_cast<std::uint32_t>(value.size()));
    out += value;
  }
}

// Reads the row packed at `at` into `row` and moves `at` past it.
void UnpackRow(std::string_view in, std::size_t& at, TableRow& row) {
  auto u16 = [&](std::size_t pos) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(in[pos]) |
                                      static_cast<unsigned char>(in[pos + 1]) << 8);
  };
  row.rowId = GetU32(in, at);
  row.version = GetU32(in, at + 4);
  const std::uint16_t cells = u16(at + 8);
  at += 10;
  row.cells.resize(cells);
  for (auto& [column, value] : row.cells) {
    column = u16(at);
    const std::uint32_t size = GetU32(in, at + 2);
    value.assign(in.substr(at + 6, size));
    at += 6 + size;
  }
}

// Every tag of `sets` not yet among `columns`, appended in first-seen order.
std::vector<std::uint32_t> WithTagsOf(std::vector<std::uint32_t> columns,
                                      const std::vector<std::vector<Property>>& sets) {
  for (const auto& set : sets) {
    for (const auto& p : set) {
      const std::uint16_t type = PropTypeOf(p.tag);
      if (type == kPtObject) continue;
      if (std::find(columns.begin(), columns.end(), p.tag) == columns.end()) {
        columns.push_back(p.tag);
      }
    }
  }
  return columns;
}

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
      return id == msg::pid::kAccess || id == msg::pid::kAccessLevel ||
             id == msg::pid::kStoreSupportMask || id == msg::pid::kObjectType;
    case ItemKind::Attachment:
      return id == msg::pid::kAccessLevel || id == msg::pid::kStoreSupportMask ||
             id == msg::pid::kObjectType || id == msg::pid::kAttachNumber ||
             id == msg::pid::kRecordKey;
    case ItemKind::Recipient:
      return id == msg::pid::kRowid || id == msg::pid::kInstanceKey;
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
  const std::uint32_t subjectTag = PropTag(msg::pid::kSubject, kPtUnicode);
  for (auto& p : props) {
    if (p.tag != subjectTag) continue;
    std::size_t prefixUnits = 0;
    if (const std::string* prefix = ValueOf(props, PropTag(msg::pid::kSubjectPrefix, kPtUnicode))) {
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

const std::array<std::uint8_t, 16> kPsMapi = {0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                              0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const std::array<std::uint8_t, 16> kPsPublicStrings = {
    0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const std::array<std::uint8_t, 16> kPsetidAppointment = {
    0x02, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const std::array<std::uint8_t, 16> kPsetidCommon = {0x08, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const std::array<std::uint8_t, 16> kPsInternetHeaders = {
    0x86, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// The names every store Outlook makes maps from the start, in the order a fresh store holds them
// (ids 0x8000 up): an appointment's busy status, recurrence, start and end, clip times and time
// zone; the content-class and puzzle Internet headers and the rights-management license; the
// Internet mail account's name and stamp; the private store's type; an item's side effects,
// attachment hint and reminder. Readers take a map without entries for a damaged one; a
// converted message that carries one of these names shares its id.
std::vector<PropertyName> DefaultNames() {
  std::vector<PropertyName> names;
  for (std::uint32_t lid : {0x8205, 0x8223, 0x8231, 0x8216, 0x820D, 0x820E, 0x8235, 0x8236, 0x8233})
    names.push_back({kPsetidAppointment, lid, {}});
  names.push_back({kPsInternetHeaders, 0, "content-class"});
  names.push_back({kPsPublicStrings, 0, "DRMLicense"});
  names.push_back({kPsInternetHeaders, 0, "x-cr-hashedpuzzle"});
  names.push_back({kPsInternetHeaders, 0, "x-cr-puzzleid"});
  names.push_back({kPsetidCommon, 0x8580, {}});
  names.push_back({kPsetidCommon, 0x8581, {}});
  names.push_back(
      {kPsPublicStrings, 0, "urn:schemas-microsoft-com:office:outlook#storetypeprivate"});
  for (std::uint32_t lid : {0x8510, 0x8514, 0x8503}) names.push_back({kPsetidCommon, lid, {}});
  return names;
}

// What one name adds to the map's streams: its entry, its hash bucket entry, its GUID and its
// name.
std::uint64_t NameBytes(const PropertyName& name) {
  return 8 + 8 + 16 + 4 + 2 * name.name.size() + 4;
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
      SetProp(props, PropTag(0x3701, kPtObject), object);
      SetProp(props, PropTag(0x3705, kPtInteger32), Int32Value(5));
    }
    for (const auto& p : props) attSize += p.value.size();
    if (!a.embedded) {
      const Property* data = a.props.Find(PropTag(0x3701, kPtBinary));
      SetProp(props, PropTag(0x0E20, kPtInteger32),
              Int32Value(static_cast<std::int32_t>(
                  std::min<std::uint64_t>(data ? data->value.size() : 0, 0x7FFFFFFF))));
    } else {
      SetProp(props, PropTag(0x0E20, kPtInteger32),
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
  if (!ValueOf(props, PropTag(0x0E17, kPtInteger32))) {
    props.push_back({PropTag(0x0E17, kPtInteger32), Int32Value(0), {}});
  }
  if (!ValueOf(props, PropTag(msg::pid::kDisplayTo, kPtUnicode))) {
    props.push_back({PropTag(msg::pid::kDisplayTo, kPtUnicode), "", {}});
  }
  for (const auto& p : props) size += p.value.size();
  std::uint32_t flags = Int32Of(props, PropTag(0x0E07, kPtInteger32));
  flags = m.read ? (flags | kMsgFlagRead) : (flags & ~kMsgFlagRead);
  if (!m.attachments.empty()) flags |= kMsgFlagHasAttach;
  SetProp(props, PropTag(0x0E07, kPtInteger32), Int32Value(static_cast<std::int32_t>(flags)));
  SetProp(props, PropTag(0x0E08, kPtInteger32),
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

namespace {

// Bytes and blocks a node holds at most beyond its values: heap page headers and maps, the BTH
// header, a table's information (2,062 bytes for the widest), the data tree's XBLOCK. A heap page
// left part empty costs nothing in the file: its block is as long as what it holds.
constexpr std::uint64_t kNodeOverhead = 2560;
constexpr std::uint64_t kBlocksPerNode = 2;
// What a value costs beyond its bytes: its BTH record or cell, its heap offset, or its subnode's
// SLBLOCK entry, block trailers and rounding.
constexpr std::uint64_t kValueOverhead = 40;
// Heap pages and subnode blocks are at least this full (a page that cannot take the next
// 3,580-byte item holds more than 4 KB).
constexpr std::uint64_t kMinBlockFill = 4096;

struct SizeBound {
  std::uint64_t data = 0;
  std::uint64_t blocks = 0;
  std::uint64_t nodes = 0;

  void AddNode(std::uint64_t valueBytes, std::uint64_t values,
               std::uint64_t overhead = kNodeOverhead) {
    const std::uint64_t bytes = valueBytes + values * kValueOverhead + overhead;
    data += bytes;
    blocks += bytes / kMinBlockFill + kBlocksPerNode;
  }
};

void AddProps(const std::vector<Property>& props, std::uint64_t& bytes, std::uint64_t& values) {
  for (const auto& p : props) {
    bytes += p.value.size();
    ++values;
  }
}

// A message's nodes: its property context, recipient and attachment tables, each attachment's
// property context and attached messages.
void AddMessageBound(const Message& m, SizeBound& bound) {
  std::uint64_t bytes = 0, values = 0;
  AddProps(m.props.props, bytes, values);
  bound.AddNode(bytes, values + 8);
  bytes = values = 0;
  for (const auto& r : m.recipients) AddProps(r.props, bytes, values);
  bound.AddNode(bytes + m.recipients.size() * TableRowSize(RecipientColumns()), values);
  bytes = values = 0;
  const auto& columns = AttachmentColumns();
  for (const auto& a : m.attachments) {
    std::uint64_t aBytes = 0, aValues = 0;
    AddProps(a.props.props, aBytes, aValues);
    bound.AddNode(aBytes, aValues + 4);
    // Its row in the attachment table holds the table's columns alone, not the attachment's
    // data: counting every value twice made a large attachment look twice its size.
    for (const auto& p : a.props.props) {
      if (!p.name && std::find(columns.begin(), columns.end(), p.tag) != columns.end()) {
        bytes += p.value.size();
        ++values;
      }
    }
    if (a.embedded) AddMessageBound(*a.embedded, bound);
  }
  bound.AddNode(bytes + m.attachments.size() * TableRowSize(AttachmentColumns()), values);
}

// What a table context holds beside its rows and values: its information (22 bytes and 8 a
// column), the heap's header and page map, the row index's BTH header and root.
std::uint64_t TableOverhead(const std::vector<std::uint32_t>& columns) {
  return 22 + 8 * (columns.size() + 2) + 256;
}

}  // namespace

std::uint64_t PstWriter::finalSizeBound() const {
  return FinalSizeBoundPlus(0, 0, 0);
}

std::uint64_t PstWriter::FinalSizeBoundPlus(std::uint64_t data, std::uint64_t blocks,
                                            std::uint64_t nodes) const {
  SizeBound bound{data, blocks, nodes};
  for (const auto& [nid, f] : folders_) {
    std::uint64_t names = 0;
    for (Nid child : f.children) {
      const Folder& c = folders_.at(child);
      names += 2 * (c.name.size() + c.containerClass.size()) + TableRowSize(HierarchyColumns()) +
               4 * kValueOverhead;
    }
    bound.AddNode(2 * (f.name.size() + f.containerClass.size()), 8, 256);  // property context
    bound.AddNode(names, 0, TableOverhead(HierarchyColumns()));
    bound.AddNode(0, 0, TableOverhead(AssocContentsColumns()));
    // The contents table: the row matrix, the row index and the variable-size cells.
    const std::uint64_t rowSize = TableRowSize(ContentsColumns());
    const std::uint64_t matrix = f.count * rowSize;
    bound.AddNode(
        matrix + matrix / (NodeDatabase::kMaxBlockData / rowSize) + f.variableBytes + f.count * 8,
        0, TableOverhead(ContentsColumns()));
    bound.nodes += 4;
  }
  // The store, the name-to-id map, the templates and the store's own tables and search nodes.
  bound.AddNode(nameBytes_ + 251 * 16, 260);
  for (int i = 0; i < 24; ++i) bound.AddNode(0, 0);
  bound.nodes += 40;
  return db_->FinalSizeBound(bound.data, bound.blocks, bound.nodes);
}

std::uint64_t PstWriter::finalSizeBoundWith(const Message& message) const {
  SizeBound bound;
  AddMessageBound(message, bound);
  // Its row in its folder's contents table: the values of the table's columns.
  std::uint64_t bytes = 0, values = 0;
  for (const auto& p : message.props.props) {
    const auto& columns = ContentsColumns();
    if (!p.name && std::find(columns.begin(), columns.end(), p.tag) != columns.end()) {
      bytes += p.value.size();
      ++values;
    }
  }
  bound.data += TableRowSize(ContentsColumns()) + bytes + values * kValueOverhead;
  bound.blocks += 1;
  bound.nodes += 1;
  // The message is written after what is written so far, as the tables are: the same bound
  // holds with it among what is still to come.
  return FinalSizeBoundPlus(bound.data, bound.blocks, bound.nodes);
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
  props.push_back({PropTag(0x3001, kPtUnicode), UnicodeValue(f.name), {}});
  props.push_back(
      {PropTag(0x3602, kPtInteger32), Int32Value(static_cast<std::int32_t>(f.count)), {}});
  props.push_back({PropTag(0x3603, kPtInteger32), Int32Value(f.unread), {}});
  props.push_back(
      {PropTag(0x360A, kPtBoolean), std::string(1, f.children.empty() ? '\0' : '\1'), {}});
  if (!f.containerClass.empty()) {
    props.push_back({PropTag(0x3613, kPtUnicode), UnicodeValue(f.containerClass), {}});
  }
  if (!f.comment.empty()) {
    props.push_back({PropTag(0x3004, kPtUnicode), UnicodeValue(f.comment), {}});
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
    cp.push_back({PropTag(0x3001, kPtUnicode), UnicodeValue(c.name), {}});
    cp.push_back(
        {PropTag(0x3602, kPtInteger32), Int32Value(static_cast<std::int32_t>(c.count)), {}});
    cp.push_back({PropTag(0x3603, kPtInteger32), Int32Value(c.unread), {}});
    cp.push_back(
        {PropTag(0x360A, kPtBoolean), std::string(1, c.children.empty() ? '\0' : '\1'), {}});
    if (!c.containerClass.empty()) {
      cp.push_back({PropTag(0x3613, kPtUnicode), UnicodeValue(c.containerClass), {}});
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
  const std::pair<Nid, std::vector<std::uint32_t>> storeTables[] = {
      {kNidOutgoingQueueTemplate,
       {T(0x0039, kPtSysTime), T(0x0E10, kPtInteger32), T(0x0E14, kPtInteger32)}},
      {kNidChangeHistoryTemplate,
       {T(0x0E33, kPtInteger64), T(0x0E37, kPtBinary), T(0x0E38, kPtInteger32)}},
      {kNidTombstoneTemplate,
       {T(0x001A, kPtUnicode), T(0x0E30, kPtBinary), T(0x0E31, kPtBinary), T(0x0E33, kPtInteger64),
        T(0x0E34, kPtBinary), T(0x0E38, kPtInteger32), T(0x0E3E, kPtBinary)}},
      {kNidTombstoneDateTemplate, {T(0x0E33, kPtInteger64), T(0x3007, kPtSysTime)}},
  };
  for (const auto& [nid, cols] : storeTables) {
    SubnodeIds ids;
    WriteTopNode(nid, BuildTableContext(*db_, cols, {}, ids), 0);
  }
  // The receive folder table: mail of any class ("") is received into the root folder.
  const std::vector<std::uint32_t> receiveColumns = {T(0x001A, kPtUnicode),
                                                     T(0x6605, kPtInteger32)};
  const std::vector<TableRow> receiveRows = {
      RowFrom(1, NextChange(), receiveColumns,
              {{T(0x001A, kPtUnicode), "", {}},
               {T(0x6605, kPtInteger32), Int32Value(kNidRootFolder), {}}})};
  SubnodeIds receiveIds;
  WriteTopNode(kNidReceiveFolderTable,
               BuildTableContext(*db_, receiveColumns, receiveRows, receiveIds), 0);
}

void PstWriter::WriteNameMap() {
  // The GUID stream holds the property sets beyond the two with fixed numbers; each entry names
  // a property by number or by the offset of its name in the string stream.
  std::vector<std::array<std::uint8_t, 16>> guids;
  std::string guidStream, entryStream, stringStream;
  std::vector<std::string> buckets(251);
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const PropertyName& n = names_[i];
    std::uint16_t guidIndex;
    if (n.guid == kPsMapi) {
      guidIndex = 1;
    } else if (n.guid == kPsPublicStrings) {
      guidIndex = 2;
    } else {
      auto it = std::find(guids.begin(), guids.end(), n.guid);
      if (it == guids.end()) {
        guids.push_back(n.guid);
        guidStream.append(reinterpret_cast<const char*>(n.guid.data()), 16);
        it = guids.end() - 1;
      }
      guidIndex = static_cast<std::uint16_t>(3 + (it - guids.begin()));
    }
    const bool isString = !n.name.empty();
    std::uint32_t id = n.lid;
    std::uint32_t hashKey = n.lid;
    if (isString) {
      const std::string utf16 = mail::Utf8ToUtf16Le(n.name);
      id = static_cast<std::uint32_t>(stringStream.size());
      PutU32(stringStream, static_cast<std::uint32_t>(utf16.size()));
      stringStream += utf16;
      while (stringStream.size() % 4) stringStream.push_back('\0');
      hashKey = Crc32(utf16);
    }
    const auto guidField = static_cast<std::uint16_t>((guidIndex << 1) | (isString ? 1 : 0));
    std::string entry;
    PutU32(entry, id);
    PutU16(entry, guidField);
    PutU16(entry, static_cast<std::uint16_t>(i));
    entryStream += entry;
    std::string hashed;
    PutU32(hashed, hashKey);
    PutU16(hashed, guidField);
    PutU16(hashed, static_cast<std::uint16_t>(i));
    buckets[(hashKey ^ guidField) % 251] += hashed;
  }
  std::vector<Property> props;
  props.push_back({PropTag(0x0001, kPtInteger32), Int32Value(251), {}});
  props.push_back({PropTag(0x0002, kPtBinary), guidStream, {}});
  props.push_back({PropTag(0x0003, kPtBinary), entryStream, {}});
  props.push_back({PropTag(0x0004, kPtBinary), stringStream, {}});
  for (std::size_t b = 0; b < buckets.size(); ++b) {
    if (!buckets[b].empty()) {
      props.push_back({PropTag(static_cast<std::uint16_t>(0x1000 + b), kPtBinary), buckets[b], {}});
    }
  }
  SubnodeIds ids;
  WriteTopNode(kNidNameToIdMap, BuildPropertyContext(*db_, props, ids), 0);
}

void PstWriter::WriteStore() {
  std::vector<Property> props;
  props.push_back({PropTag(0x0FF9, kPtBinary),
                   std::string(reinterpret_cast<const char*>(storeUid_.data()), 16),
                   {}});
  props.push_back({PropTag(0x3001, kPtUnicode), UnicodeValue(displayName_), {}});
  // Valid folders: the IPM subtree, Deleted Items, the common views and the search root.
  props.push_back({PropTag(0x35DF, kPtInteger32), Int32Value(0xC9), {}});
  props.push_back({PropTag(0x35E0, kPtBinary), EntryId(kNidTopOfPersonalFolders), {}});
  props.push_back({PropTag(0x35E3, kPtBinary), EntryId(kNidDeletedItems), {}});
  props.push_back({PropTag(0x35E6, kPtBinary), EntryId(kNidCommonViews), {}});
  props.push_back({PropTag(0x35E7, kPtBinary), EntryId(kNidSearchRoot), {}});
  props.push_back({PropTag(0x6633, kPtBoolean), std::string(1, '\1'), {}});
  props.push_back({PropTag(0x67FF, kPtInteger32), Int32Value(0), {}});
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
