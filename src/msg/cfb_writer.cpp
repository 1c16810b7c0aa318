/*
 * Builds a version 3 compound file (512-byte sectors, 64-byte mini sectors) from a tree of
 * storages and streams. Add and its wrappers append nodes to nodes_, each with a name and a
 * case-folded ordering key. A stream's bytes are copied into payload_, referenced by pointer, or
 * made by a producer called at write time. Emit backs Serialize, SerializeTo and Write. It links
 * each storage's children into a red-black tree and takes sector counts from Plan. It lays out
 * header, FAT, DIFAT, directory, mini FAT and mini stream in one buffer, then emits the large
 * streams in node order.
 */
#include "msg/cfb_writer.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace vantix::msg {
namespace {

constexpr std::uint32_t kSectorSize = 512;
constexpr std::uint32_t kMiniSectorSize = 64;
// Streams shorter than this go into the mini stream in 64-byte mini sectors; longer ones take
// whole 512-byte sectors.
constexpr std::uint32_t kMiniCutoff = 4096;
constexpr std::uint32_t kEntriesPerSector = kSectorSize / 4;  // FAT, mini FAT, DIFAT
// The header holds the first 109 FAT sector numbers; any more go in DIFAT sectors of 127 numbers
// and a link each.
constexpr std::uint32_t kHeaderDifat = 109;
constexpr std::uint32_t kDirEntrySize = 128;

// FAT markers for DIFAT and FAT sectors, for the end of a chain and for a free sector. The limits
// in Add and Plan keep real entry and sector numbers below these values.
constexpr std::uint32_t kDifSect = 0xFFFFFFFCu;
constexpr std::uint32_t kFatSect = 0xFFFFFFFDu;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr std::uint32_t kFreeSect = 0xFFFFFFFFu;
constexpr std::uint32_t kNoStream = 0xFFFFFFFFu;

constexpr std::uint8_t kTypeStorage = 1;
constexpr std::uint8_t kTypeStream = 2;
constexpr std::uint8_t kTypeRoot = 5;

// Little-endian stores: one move each on a little-endian machine.
template <typename T>
void PutLe(std::uint8_t* p, T v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    for (std::size_t i = 0; i < sizeof v; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}
void Put16(std::uint8_t* p, std::uint16_t v) {
  PutLe(p, v);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  PutLe(p, v);
}
void Put64(std::uint8_t* p, std::uint64_t v) {
  PutLe(p, v);
}

// Rounds up: CeilDiv(100, 64) is 2 mini sectors.
std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) {
  return (a + b - 1) / b;
}

// The directory orders names by their upper-case form, one UTF-16 code unit at a time, using
// the simple (one-to-one) Unicode case mapping. Surrogates and code units whose upper case
// lies outside the BMP stay as they are.
char16_t Upper(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  const gunichar u = g_unichar_toupper(c);
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

// Upper case of each ASCII character as the directory orders names; kForbiddenUnit for the
// characters an entry name must not hold.
constexpr char16_t kForbiddenUnit = 0xFFFF;
constexpr std::array<char16_t, 128> kAsciiUpper = [] {
  std::array<char16_t, 128> t{};
  for (std::size_t c = 0; c < t.size(); ++c)
    t[c] = static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
  for (const char c : {'/', '\\', ':', '!'}) t[static_cast<std::size_t>(c)] = kForbiddenUnit;
  return t;
}();

// UTF-8 to UTF-16; false on malformed input or more than `max` code units.
bool ToUtf16(std::string_view in, char16_t* out, std::size_t max, std::size_t& length) {
  length = 0;
  auto emit = [&](char16_t c) {
    if (length >= max) return false;
    out[length++] = c;
    return true;
  };
  // Fails on any malformed sequence instead of replacing it.
  for (std::size_t i = 0; i < in.size();) {
    const auto b = static_cast<unsigned char>(in[i]);
    std::uint32_t cp;
    std::size_t n;
    if (b < 0x80) {
      cp = b;
      n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      n = 3;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      n = 4;
    } else {
      return false;
    }
    if (i + n > in.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(in[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // The smallest code point for each length, indexed by n, so overlong forms fail: C0 80 decodes
    // to 0, which is below 0x80.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
    if (cp < 0x10000) {
      if (!emit(static_cast<char16_t>(cp))) return false;
    } else {
      // A code point from U+10000 takes two units, and both count against max.
      cp -= 0x10000;
      if (!emit(static_cast<char16_t>(0xD800 + (cp >> 10))) ||
          !emit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF))))
        return false;
    }
  }
  return true;
}

// The sibling links and colour of directory entry i, indexed like nodes_; child is the root of a
// storage's tree of children.
struct DirLinks {
  std::uint32_t left = kNoStream;
  std::uint32_t right = kNoStream;
  std::uint32_t child = kNoStream;
  bool red = false;
};

// Links the sorted entries ids[lo, hi) as a balanced binary tree and returns its root. Splitting
// at the middle fills every level but the last; painting the nodes of the deepest level red
// (when it is not the root) gives every path the same number of black nodes and no red node a
// red child, so the tree is a valid red-black tree.
std::uint32_t Link(const std::uint32_t* ids, std::size_t lo, std::size_t hi, unsigned depth,
                   unsigned deepest, std::vector<DirLinks>& links) {
  if (lo >= hi) return kNoStream;
  const std::size_t mid = lo + (hi - lo) / 2;
  DirLinks& node = links[ids[mid]];
  node.left = Link(ids, lo, mid, depth + 1, deepest, links);
  node.right = Link(ids, mid + 1, hi, depth + 1, deepest, links);
  node.red = depth == deepest && depth > 0;
  return ids[mid];
}

}  // namespace

CfbTree::CfbTree() {
  // Room for a message of a few attachments, so its entries are not copied over and over as
  // they are added (a larger tree still grows as it must).
  nodes_.reserve(128);
  payload_.reserve(16384);
  // Made while nodes_ is empty, so the root is always node 0; every other node hangs below it or
  // below another storage.
  Node& root = nodes_.emplace_back();
  SetName(root, "Root Entry");
  root.type = kTypeRoot;
  root.firstChild = root.lastChild = root.nextSibling = kNone;
}

void CfbTree::Reserve(std::size_t nodes, std::size_t payloadBytes) {
  nodes_.reserve(nodes);
  payload_.reserve(payloadBytes);
}

const char* CfbTree::SetName(Node& n, std::string_view name) {
  static constexpr const char* kNotUtf16 = "entry name is not UTF-8 of at most 31 UTF-16 units: ";
  static constexpr const char* kForbidden = "entry name holds a character the directory forbids: ";
  // A name of 31 units takes at most 93 bytes of UTF-8, so anything over 124 bytes is refused
  // before decoding.
  if (name.size() > 31 * 4) return kNotUtf16;
  // The upper-case form of each unit, for the ordering key.
  char16_t upper[32] = {};
  std::size_t length = 0;
  // Names are nearly always ASCII: one unit a byte, upper-cased through a table that also marks
  // the forbidden characters.
  bool ascii = name.size() <= 31;
  bool forbidden = false;
  for (std::size_t i = 0; ascii && i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      ascii = false;
      break;
    }
    const char16_t u = kAsciiUpper[c];
    forbidden |= u == kForbiddenUnit;
    n.name[i] = c;
    upper[i] = u;
  }
  if (ascii) {
    if (forbidden) return kForbidden;
    length = name.size();
  } else {
    // The ASCII loop may already have written units before it met a non-ASCII byte, so the name is
    // cleared before the full decode.
    std::fill(std::begin(n.name), std::end(n.name), u'\0');
    if (!ToUtf16(name, n.name, 31, length)) return kNotUtf16;
    for (std::size_t i = 0; i < length; ++i) {
      const char16_t c = n.name[i];
      // The forbidden characters are all ASCII, so only units below 0x80 are looked up.
      if (c < kAsciiUpper.size() && kAsciiUpper[c] == kForbiddenUnit) return kForbidden;
      upper[i] = Upper(c);
    }
  }
  if (length == 0) return "entry name is empty";
  // Packs four upper-case units into each 64-bit key, first unit highest, so comparing keys word
  // by word compares units in order; units past the length are zero. Example: "Ab" gives key[0] =
  // 0x0041004200000000.
  for (std::size_t k = 0; 4 * k < length; ++k) {
    n.key[k] = std::uint64_t{upper[4 * k]} << 48 | std::uint64_t{upper[4 * k + 1]} << 32 |
               std::uint64_t{upper[4 * k + 2]} << 16 | upper[4 * k + 3];
  }
  n.length = static_cast<std::uint8_t>(length);
  return nullptr;
}

CfbTree::NodeId CfbTree::Add(NodeId parent, std::string_view name, std::uint8_t type) {
  // Only the root and storages take children; a stream or an id not yet made is refused.
  if (parent >= nodes_.size() || nodes_[parent].type == kTypeStream)
    throw CfbError("the parent of an entry must be a storage");
  // Keeps each node id, which becomes a directory entry number, below the marker values.
  if (nodes_.size() >= 0xFFFFFFFAu) throw CfbError("too many directory entries");
  // Made in place, zeroed; taken back when its name is refused.
  Node& n = nodes_.emplace_back();
  if (const char* wrong = SetName(n, name)) {
    // Dropping the node leaves nodes_ as it was, so a refused name changes nothing.
    nodes_.pop_back();
    throw CfbError(std::string(wrong) + std::string(name));
  }
  n.type = type;
  n.firstChild = n.lastChild = n.nextSibling = kNone;
  const auto id = static_cast<NodeId>(nodes_.size() - 1);
  // The parent is looked up after emplace_back, which may have moved the nodes.
  Node& p = nodes_[parent];
  // Children form a singly linked list in insertion order, and lastChild makes each append
  // constant time; their directory order is chosen only in Emit.
  if (p.lastChild == kNone)
    p.firstChild = id;
  else
    nodes_[p.lastChild].nextSibling = id;
  p.lastChild = id;
  return id;
}

CfbTree::NodeId CfbTree::AddStorage(NodeId parent, std::string_view name) {
  return Add(parent, name, kTypeStorage);
}

CfbTree::NodeId CfbTree::AddStreamNode(NodeId parent, std::string_view name, std::size_t size) {
  // A version 3 file records stream sizes up to 2 GB.
  if (size > 0x80000000u) throw CfbError("a stream is larger than 2 GB: " + std::string(name));
  const NodeId id = Add(parent, name, kTypeStream);
  nodes_[id].bytes = size;
  return id;
}

CfbTree::NodeId CfbTree::AddStream(NodeId parent, std::string_view name, std::string_view data) {
  const NodeId id = AddStreamNode(parent, name, data.size());
  nodes_[id].offset = payload_.size();
  // Copies the bytes and records where they start in payload_.
  payload_.append(data);
  return id;
}

CfbTree::NodeId CfbTree::AddStreamView(NodeId parent, std::string_view name,
                                       std::string_view data) {
  const NodeId id = AddStreamNode(parent, name, data.size());
  // Keeps only the pointer to the caller's bytes, so they must stay valid until the tree is
  // written.
  nodes_[id].external = data.data();
  return id;
}

CfbTree::NodeId CfbTree::AddStreamProducer(NodeId parent, std::string_view name, std::uint64_t size,
                                           Producer produce) {
  // Only a stream of whole sectors is written straight to the sink, after everything else.
  if (size < kMiniCutoff) throw CfbError("a produced stream is shorter than 4096 bytes");
  if (size > 0x80000000u) throw CfbError("a stream is larger than 2 GB: " + std::string(name));
  const NodeId id = AddStreamNode(parent, name, static_cast<std::size_t>(size));
  nodes_[id].produced = true;
  // For a produced stream, offset holds the index of its producer in producers_, not a payload
  // position.
  nodes_[id].offset = producers_.size();
  producers_.push_back(std::move(produce));
  return id;
}

void CfbTree::SetClsid(NodeId storage, const Clsid& clsid) {
  if (storage >= nodes_.size() || nodes_[storage].type == kTypeStream)
    throw CfbError("only a storage has a class id");
  nodes_[storage].clsid = clsid;
}

void CfbTree::SetModifiedTime(NodeId storage, std::uint64_t fileTime) {
  if (storage >= nodes_.size() || nodes_[storage].type == kTypeStream)
    throw CfbError("only a storage has a modification time");
  nodes_[storage].modified = fileTime;
}

bool CfbTree::Less(const Node& a, const Node& b) {
  // Orders by name length first, then by the packed upper-case keys, and equal means the same name
  // when case is ignored. Example: "Z" comes before "AB", and "ab" equals "AB".
  if (a.length != b.length) return a.length < b.length;
  for (std::size_t i = 0; i < (a.length + 3u) / 4; ++i)
    if (a.key[i] != b.key[i]) return a.key[i] < b.key[i];
  return false;
}

// Sector counts of the file: small streams in the mini stream, the rest in sectors of their own.
struct CfbTree::Layout {
  std::uint64_t miniSectors = 0;
  std::uint64_t bigSectors = 0;
  std::uint64_t miniStreamSectors = 0;
  std::uint64_t miniFatSectors = 0;
  std::uint64_t dirSectors = 0;
  std::uint64_t fatSectors = 0;
  std::uint64_t difatSectors = 0;
  std::uint64_t totalSectors = 0;
};

CfbTree::Layout CfbTree::Plan() const {
  Layout l;
  for (const Node& n : nodes_) {
    // Empty streams take no sectors; their entry holds kEndOfChain.
    if (n.type != kTypeStream || n.bytes == 0) continue;
    if (n.bytes < kMiniCutoff)
      l.miniSectors += CeilDiv(n.bytes, kMiniSectorSize);
    else
      l.bigSectors += CeilDiv(n.bytes, kSectorSize);
  }
  // Example: three 100-byte streams take 2 mini sectors each, 6 in all: 384 bytes of mini stream
  // fill one sector, and their mini FAT entries fit one sector of 128.
  l.miniStreamSectors = CeilDiv(l.miniSectors * kMiniSectorSize, kSectorSize);
  l.miniFatSectors = CeilDiv(l.miniSectors, kEntriesPerSector);
  // Four 128-byte entries fit in a sector, and the root counts as one.
  l.dirSectors = CeilDiv(nodes_.size(), kSectorSize / kDirEntrySize);
  const std::uint64_t dataSectors =
      l.dirSectors + l.miniFatSectors + l.miniStreamSectors + l.bigSectors;
  // The FAT covers every sector, its own and the DIFAT's included.
  for (;;) {
    // Adding FAT or DIFAT sectors can call for more of both, so the counts rise until they cover
    // themselves. Example: 200 data sectors need 2 FAT sectors, and 202 sectors still need 2, so
    // the loop stops.
    const std::uint64_t total = dataSectors + l.fatSectors + l.difatSectors;
    const std::uint64_t needFat = CeilDiv(total, kEntriesPerSector);
    const std::uint64_t needDifat =
        needFat > kHeaderDifat ? CeilDiv(needFat - kHeaderDifat, kEntriesPerSector - 1) : 0;
    if (needFat == l.fatSectors && needDifat == l.difatSectors) break;
    l.fatSectors = needFat;
    l.difatSectors = needDifat;
  }
  l.totalSectors = dataSectors + l.fatSectors + l.difatSectors;
  // Every sector number must stay below the marker values.
  if (l.totalSectors >= 0xFFFFFFFAull) throw CfbError("the compound file is too large");
  return l;
}

std::uint64_t CfbTree::FileSize() const {
  // The extra sector is the 512-byte header.
  return (Plan().totalSectors + 1) * kSectorSize;
}

std::vector<std::uint8_t> CfbTree::Serialize() const {
  std::vector<std::uint8_t> out;
  SerializeTo(out);
  return out;
}

void CfbTree::SerializeTo(std::vector<std::uint8_t>& out) const {
  Emit(out, nullptr, nullptr);
}

void CfbTree::Write(Sink sink, void* context) const {
  std::vector<std::uint8_t> front;
  // Only the front sectors are built in memory; the sink gets them and then each large stream in
  // turn, so the large streams never sit in one buffer.
  Emit(front, sink, context);
}

// With a sink, out ends up holding only the front part; without one, it holds the whole file.
void CfbTree::Emit(std::vector<std::uint8_t>& out, Sink sink, void* context) const {
  const std::size_t count = nodes_.size();

  // Sibling trees: directory entry i is node i.
  std::vector<DirLinks> links(count);
  std::vector<std::uint32_t> ids;
  ids.reserve(count);
  for (std::size_t s = 0; s < count; ++s) {
    // Streams and storages without children keep kNoStream as their child.
    if (nodes_[s].type == kTypeStream || nodes_[s].firstChild == kNone) continue;
    ids.clear();
    for (NodeId c = nodes_[s].firstChild; c != kNone; c = nodes_[c].nextSibling) ids.push_back(c);
    std::sort(ids.begin(), ids.end(),
              [this](std::uint32_t a, std::uint32_t b) { return Less(nodes_[a], nodes_[b]); });
    // After the sort, a pair that is not strictly ordered has equal names, such as "a" and "A".
    for (std::size_t i = 1; i < ids.size(); ++i)
      if (!Less(nodes_[ids[i - 1]], nodes_[ids[i]]))
        throw CfbError("two entries of one storage have the same name");
    unsigned deepest = 0;
    while ((std::size_t{2} << deepest) - 1 < ids.size()) ++deepest;
    links[s].child = Link(ids.data(), 0, ids.size(), 0, deepest, links);
  }

  const Layout l = Plan();
  const std::uint64_t miniStreamBytes = l.miniSectors * kMiniSectorSize;
  const std::uint64_t miniStreamSectors = l.miniStreamSectors;
  const std::uint64_t miniFatSectors = l.miniFatSectors;
  const std::uint64_t dirSectors = l.dirSectors;
  const std::uint64_t fatSectors = l.fatSectors;
  const std::uint64_t difatSectors = l.difatSectors;

  // Layout: FAT, DIFAT, directory, mini FAT, mini stream, large streams.
  const auto fatStart = std::uint32_t{0};
  const auto difatStart = static_cast<std::uint32_t>(fatStart + fatSectors);
  const auto dirStart = static_cast<std::uint32_t>(difatStart + difatSectors);
  const auto miniFatStart = static_cast<std::uint32_t>(dirStart + dirSectors);
  const auto miniStreamStart = static_cast<std::uint32_t>(miniFatStart + miniFatSectors);
  // Large-stream sectors are handed out in node order after the mini stream, the same order in
  // which their data is written at the end.
  const auto bigStart = static_cast<std::uint32_t>(miniStreamStart + miniStreamSectors);

  out.clear();
  out.reserve(sink ? (bigStart + 1) * std::size_t{kSectorSize}
                   : (l.totalSectors + 1) * std::size_t{kSectorSize});
  // The zero fill leaves every header and entry field that is not set below at zero.
  out.resize((bigStart + 1) * std::size_t{kSectorSize});
  std::uint8_t* const file = out.data();
  // Sector numbers count from after the header, which takes the first 512 bytes.
  auto sector = [file](std::uint64_t s) { return file + (s + 1) * kSectorSize; };

  // FAT: everything free, then the chains.
  std::uint8_t* const fat = sector(fatStart);
  // 0xFF bytes make every entry kFreeSect; the chains of the large streams are filled in later, in
  // the directory loop.
  std::memset(fat, 0xFF, fatSectors * kSectorSize);
  auto setFat = [fat](std::uint64_t s, std::uint32_t v) { Put32(fat + 4 * s, v); };
  // Marks n consecutive sectors as one chain, each pointing to the next and the last holding
  // kEndOfChain.
  auto chain = [&setFat](std::uint64_t first, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i)
      setFat(first + i, i + 1 < n ? static_cast<std::uint32_t>(first + i + 1) : kEndOfChain);
  };
  for (std::uint64_t i = 0; i < fatSectors; ++i) setFat(fatStart + i, kFatSect);
  for (std::uint64_t i = 0; i < difatSectors; ++i) setFat(difatStart + i, kDifSect);
  chain(dirStart, dirSectors);
  chain(miniFatStart, miniFatSectors);
  chain(miniStreamStart, miniStreamSectors);

  // Mini FAT: free beyond the last mini sector.
  std::uint8_t* const miniFat = miniFatSectors ? sector(miniFatStart) : nullptr;
  if (miniFat) std::memset(miniFat, 0xFF, miniFatSectors * kSectorSize);

  // Header.
  static constexpr std::uint8_t kSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(file, kSignature, sizeof kSignature);
  // Minor version 0x3E, major version 3, the byte-order mark, sector shift 9 (512 bytes) and mini
  // sector shift 6 (64 bytes).
  Put16(file + 0x18, 0x003E);
  Put16(file + 0x1A, 0x0003);
  Put16(file + 0x1C, 0xFFFE);
  Put16(file + 0x1E, 9);
  Put16(file + 0x20, 6);
  Put32(file + 0x2C, static_cast<std::uint32_t>(fatSectors));
  Put32(file + 0x30, dirStart);
  Put32(file + 0x38, kMiniCutoff);
  Put32(file + 0x3C, miniFatSectors ? miniFatStart : kEndOfChain);
  Put32(file + 0x40, static_cast<std::uint32_t>(miniFatSectors));
  Put32(file + 0x44, difatSectors ? difatStart : kEndOfChain);
  Put32(file + 0x48, static_cast<std::uint32_t>(difatSectors));
  std::memset(file + 0x4C, 0xFF, kHeaderDifat * 4);
  for (std::uint64_t i = 0; i < fatSectors; ++i) {
    const auto fatSector = static_cast<std::uint32_t>(fatStart + i);
    if (i < kHeaderDifat) {
      Put32(file + 0x4C + 4 * i, fatSector);
      continue;
    }
    // FAT sectors past the first 109 go in DIFAT sectors, 127 to each. Example: FAT sector 300
    // gives k = 191, which is slot 64 of DIFAT sector 1.
    const std::uint64_t k = i - kHeaderDifat;
    std::uint8_t* d = sector(difatStart + k / (kEntriesPerSector - 1));
    Put32(d + 4 * (k % (kEntriesPerSector - 1)), fatSector);
  }
  for (std::uint64_t k = 0; k < difatSectors; ++k) {
    std::uint8_t* d = sector(difatStart + k);
    if (k == difatSectors - 1) {
      // Unused slots of the last DIFAT sector are free; its link ends the chain.
      const std::uint64_t used = fatSectors - kHeaderDifat - k * (kEntriesPerSector - 1);
      std::memset(d + 4 * used, 0xFF, kSectorSize - 4 * used);
      Put32(d + kSectorSize - 4, kEndOfChain);
    } else {
      Put32(d + kSectorSize - 4, static_cast<std::uint32_t>(difatStart + k + 1));
    }
  }

  // Stream data, and the directory.
  std::uint8_t* const dir = sector(dirStart);
  std::uint8_t* const miniStream = miniStreamSectors ? sector(miniStreamStart) : nullptr;
  std::uint64_t nextMini = 0;
  std::uint64_t nextBig = bigStart;
  for (std::size_t i = 0; i < count; ++i) {
    const Node& n = nodes_[i];
    // Directory entry i is node i, so the ids in links are entry numbers.
    std::uint8_t* e = dir + i * kDirEntrySize;
    if constexpr (std::endian::native == std::endian::little)
      std::memcpy(e, n.name, 2 * std::size_t{n.length});
    else
      for (std::size_t k = 0; k < n.length; ++k) Put16(e + 2 * k, n.name[k]);
    // The name length is counted in bytes and includes the terminating zero unit, which the
    // zero-filled buffer supplies.
    Put16(e + 0x40, static_cast<std::uint16_t>((n.length + 1) * 2));
    e[0x42] = n.type;
    // The colour byte is 0 for red and 1 for black.
    e[0x43] = links[i].red ? 0 : 1;
    Put32(e + 0x44, links[i].left);
    Put32(e + 0x48, links[i].right);
    Put32(e + 0x4C, links[i].child);
    std::uint32_t start = 0;
    std::uint64_t size = 0;
    if (n.type == kTypeStream) {
      size = n.bytes;
      if (size == 0) {
        start = kEndOfChain;
      } else if (size < kMiniCutoff) {
        // Small streams are packed into the mini stream one after another, each chained in the
        // mini FAT; the start is a mini sector number.
        start = static_cast<std::uint32_t>(nextMini);
        std::memcpy(miniStream + nextMini * kMiniSectorSize, Bytes(n), size);
        const std::uint64_t k = CeilDiv(size, kMiniSectorSize);
        for (std::uint64_t j = 0; j < k; ++j)
          Put32(miniFat + 4 * (nextMini + j),
                j + 1 < k ? static_cast<std::uint32_t>(nextMini + j + 1) : kEndOfChain);
        nextMini += k;
      } else {
        // Only the chain is recorded here; the data goes out after the front part, in this same
        // node order.
        start = static_cast<std::uint32_t>(nextBig);
        const std::uint64_t k = CeilDiv(size, kSectorSize);
        chain(nextBig, k);
        nextBig += k;
      }
    } else {
      std::memcpy(e + 0x50, n.clsid.data(), n.clsid.size());
      if (n.type == kTypeRoot) {
        // The root's start and size describe the mini stream, which the root holds.
        start = miniStreamSectors ? miniStreamStart : kEndOfChain;
        size = miniStreamBytes;
      } else {
        Put64(e + 0x64, n.modified);  // creation time: the same
      }
      Put64(e + 0x6C, n.modified);
    }
    Put32(e + 0x74, start);
    Put64(e + 0x78, size);
  }
  // Directory slots past the last entry are unused: no siblings, no child.
  for (std::size_t i = count; i < dirSectors * (kSectorSize / kDirEntrySize); ++i) {
    std::uint8_t* e = dir + i * kDirEntrySize;
    // Left, right and child of an empty slot; its zero type marks it unused.
    std::memset(e + 0x44, 0xFF, 12);
  }

  // The large streams, in the order their sectors were given out, each padded to a sector.
  static constexpr std::uint8_t kZeros[kSectorSize] = {};
  auto put = [&out, sink, context](const std::uint8_t* data, std::size_t size) {
    if (sink)
      sink(context, data, size);
    else
      out.insert(out.end(), data, data + size);
  };
  // The front part goes to the sink whole, before any large stream, because its FAT and directory
  // refer to sectors written after it.
  if (sink) sink(context, out.data(), out.size());
  for (const Node& n : nodes_) {
    if (n.type != kTypeStream || n.bytes < kMiniCutoff) continue;
    if (n.produced) {
      std::uint64_t made = 0;
      // The producer hands over pieces through this callback. Counting them makes a stream that
      // overruns its size throw before the extra bytes are written.
      producers_[n.offset]([&](std::string_view piece) {
        made += piece.size();
        if (made > n.bytes) throw CfbError("a produced stream is longer than announced");
        put(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
      });
      if (made != n.bytes) throw CfbError("a produced stream is shorter than announced");
    } else {
      put(reinterpret_cast<const std::uint8_t*>(Bytes(n)), n.bytes);
    }
    // Pads to a whole sector: a 5000-byte stream takes 10 sectors and gets 120 zero bytes.
    if (n.bytes % kSectorSize) put(kZeros, kSectorSize - n.bytes % kSectorSize);
  }
}

}  // namespace vantix::msg
