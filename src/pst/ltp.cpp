/*
 * Builds the structures stored inside one PST node: a heap of variable-size items packed into
 * block-sized pages, BTHs stored as heap items, and property and table contexts whose records
 * point at heap items or at subnodes for values too large for a heap item. BuildPropertyContext
 * and BuildTableContext each make a HeapBuilder, allocate their fixed-size header items first,
 * fill them in with Replace once everything else is placed, set the root and end the heap. The
 * property context returns its pages as blocks. The table context writes full pages and its row
 * matrix to the node database as it goes and returns a data tree.
 */
#include "pst/ltp.h"

#include <algorithm>

#include "pst/bytes.h"

namespace vantix::pst {

namespace {

constexpr std::uint32_t kTagRowId = 0x67F20003;
constexpr std::uint32_t kTagRowVersion = 0x67F30003;
// An item's index is stored as index + 1 in 11 bits, so index 2046 (stored as 2047) is the last
// one a page can hold.
constexpr std::size_t kMaxItemsPerPage = 2047;  // the 11 bits of a heap id's index

// Inverse of the decoding in Replace: the page goes in the high 16 bits and item + 1 in bits 5 to
// 15, leaving the low 5 bits zero. Page 0, item 0 gives 0x20; page 2, item 3 gives 0x20080.
std::uint32_t HidOf(std::size_t page, std::size_t item) {
  return static_cast<std::uint32_t>(((item + 1) << 5) | (page << 16));
}

// How full a heap page is, in the 16 steps the fill-level nibbles count.
std::uint8_t FillLevel(std::size_t freeBytes) {
  static constexpr std::size_t kBounds[] = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768,
                                            512,  256,  128,  64,   32,   16,   8};
  for (std::uint8_t i = 0; i < 15; ++i) {
    if (freeBytes >= kBounds[i]) return i;
  }
  return 15;
}

// Writes the low `size` bytes of `key` little-endian, so keys and hnids compare and pack in the
// same byte order as PutU32.
std::string KeyBytes(std::uint64_t key, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<char>((key >> (8 * i)) & 0xFF));
  return out;
}

// Only these types keep their value in the record's 4-byte hnid itself; 8-byte types such as
// kPtSysTime have a FixedSize but still go to the heap.
bool IsInlineInPc(std::uint16_t type) {
  return type == kPtInteger16 || type == kPtInteger32 || type == kPtFloat || type == kPtError ||
         type == kPtBoolean;
}

// Stores a variable-size value in the heap, or as a subnode when it is too large for the heap.
std::uint32_t StoreValue(NodeDatabase& db, HeapBuilder& heap, std::string_view value,
                         SubnodeIds& ids, std::vector<SubnodeEntry>& subnodes) {
  // The result is a heap id for small values, else the subnode's NID; callers write either into
  // the same 4-byte field. An empty value still takes a zero-length heap item.
  if (value.size() <= kMaxHeapItem) return heap.Allocate(value);
  const Nid nid = ids.Next(kNidTypeLtp);
  subnodes.push_back({nid, db.WriteData(value), 0});
  return nid;
}

// Binary search, so the row's cells must be sorted by column index; a missing cell gives nullptr
// and leaves the cell absent.
const std::string* CellOf(const TableRow& row, std::size_t column) {
  auto it = std::lower_bound(row.cells.begin(), row.cells.end(), column,
                             [](const std::pair<std::uint16_t, std::string>& cell, std::size_t c) {
                               return cell.first < c;
                             });
  return it != row.cells.end() && it->first == column ? &it->second : nullptr;
}

}  // namespace

std::size_t FixedSize(std::uint16_t type) {
  switch (type) {
    case kPtInteger16:
      return 2;
    case kPtInteger32:
    case kPtFloat:
    case kPtError:
      return 4;
    case kPtBoolean:
      return 1;
    case kPtDouble:
    case kPtCurrency:
    case kPtAppTime:
    case kPtInteger64:
    case kPtSysTime:
      return 8;
    default:
      return 0;
  }
}

std::size_t HeapBuilder::HeaderSize(std::size_t page) {
  // Page 0 carries the heap header, and pages 8, 136, 264 and so on carry a fill map for the 128
  // pages from themselves on; every other page has only the 2-byte map offset.
  if (page == 0) return 12;        // HNHDR
  if (page % 128 == 8) return 66;  // HNBITMAPHDR
  return 2;                        // HNPAGEHDR
}

std::uint32_t HeapBuilder::Allocate(std::string_view bytes) {
  if (bytes.size() > kMaxHeapItem) throw PstError("a heap item holds at most 3580 bytes");
  // The size test counts the header, items so far, the new item, 1 byte for padding to an even
  // size, the 4-byte count and free words of the page map, and n + 1 map offsets.
  auto fits = [&](const Page& p, std::size_t index) {
    const std::size_t n = p.ends.size() + 1;
    const std::size_t size =
        HeaderSize(index) + p.bytes.size() + bytes.size() + 1 + 4 + 2 * (n + 1);
    return n <= kMaxItemsPerPage && size <= NodeDatabase::kMaxBlockData;
  };
  if (pages_.empty() || !fits(pages_.back(), pages_.size() - 1)) {
    if (pages_.size() >= 0xFFFF) throw PstError("a heap-on-node holds at most 65535 pages");
    const std::size_t full = pages_.size() - 1;
    // Page 0 and the fill-map pages stay in memory because Finish writes fill levels and the root
    // into them; every other full page is written and dropped here.
    if (sink_ && !pages_.empty() && full != 0 && full % 128 != 8) {
      const std::string block = MakeBlock(full);
      pages_[full].written = sink_->WriteBlock(block);
      pages_[full].writtenSize = static_cast<std::uint16_t>(block.size());
    }
    pages_.emplace_back();
  }
  Page& page = pages_.back();
  page.bytes.append(bytes);
  page.ends.push_back(static_cast<std::uint16_t>(page.bytes.size()));
  return HidOf(pages_.size() - 1, page.ends.size() - 1);
}

void HeapBuilder::Replace(std::uint32_t hid, std::string_view bytes) {
  Page& page = pages_.at(hid >> 16);
  if (page.written) throw PstError("a heap item is replaced after its page was written");
  // Decodes the hid the way HidOf built it; items must keep their size because later items'
  // offsets in the page map depend on it.
  const std::size_t item = ((hid >> 5) & 0x7FF) - 1;
  const std::size_t begin = item == 0 ? 0 : page.ends.at(item - 1);
  if (page.ends.at(item) - begin != bytes.size()) {
    throw PstError("a heap item is replaced by one of another size");
  }
  page.bytes.replace(begin, bytes.size(), bytes);
}

std::string HeapBuilder::MakeBlock(std::size_t i) {
  Page& p = pages_[i];
  const std::size_t header = HeaderSize(i);
  std::string b(header, '\0');
  b.reserve(header + p.bytes.size() + 1 + 4 + 2 * (p.ends.size() + 1));
  b += p.bytes;
  // The page map must start at an even offset.
  if (b.size() % 2) b.push_back('\0');
  // The first two bytes of the block point at the page map, which lists n + 1 offsets: where item
  // 0 starts, then each item's end.
  SetU16(b, 0, static_cast<std::uint16_t>(b.size()));
  PutU16(b, static_cast<std::uint16_t>(p.ends.size()));
  PutU16(b, 0);
  PutU16(b, static_cast<std::uint16_t>(header));
  for (auto end : p.ends) PutU16(b, static_cast<std::uint16_t>(header + end));
  p = Page{};
  // Only the fill level outlives the page, for Finish to record it in the owning header.
  p.level = FillLevel(NodeDatabase::kMaxBlockData - b.size());
  return b;
}

// Needs the sink from the constructor. Pages written early keep their BIDs and sizes, the rest are
// written now, and the tree lists all of them in page order.
Bid HeapBuilder::FinishWritten(std::uint64_t* size) {
  std::vector<std::string> blocks = Finish();
  std::vector<Bid> bids;
  std::vector<std::uint64_t> sizes;
  *size = 0;
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    if (pages_[i].written) {
      bids.push_back(pages_[i].written);
      sizes.push_back(pages_[i].writtenSize);
    } else {
      bids.push_back(sink_->WriteBlock(blocks[i]));
      sizes.push_back(blocks[i].size());
    }
    *size += sizes.back();
  }
  return sink_->WriteTree(bids, sizes);
}

std::vector<std::string> HeapBuilder::Finish() {
  // An empty heap still becomes one block, since the heap header lives in page 0.
  if (pages_.empty()) pages_.emplace_back();
  std::vector<std::string> blocks(pages_.size());
  std::vector<std::uint8_t> levels;
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    if (!pages_[i].written) blocks[i] = MakeBlock(i);
    levels.push_back(pages_[i].level);
  }
  // Levels are ORed into header bytes made as zeros by MakeBlock; an odd k goes in the high
  // nibble.
  auto setLevel = [&](std::string& b, std::size_t at, std::size_t k, std::uint8_t level) {
    auto byte = static_cast<unsigned char>(b[at + k / 2]);
    byte |= (k % 2) ? static_cast<unsigned char>(level << 4) : level;
    b[at + k / 2] = static_cast<char>(byte);
  };
  blocks[0][2] = static_cast<char>(0xEC);
  blocks[0][3] = static_cast<char>(clientSig_);
  SetU32(blocks[0], 4, root_);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // Pages 0 to 7 are mapped by page 0's header at offset 8. Page 140 is mapped by page 136 at
    // nibble 4, the low nibble of byte 4.
    if (i < 8) {
      setLevel(blocks[0], 8, i, levels[i]);
    } else {
      const std::size_t owner = 8 + (i - 8) / 128 * 128;
      setLevel(blocks[owner], 2, i - owner, levels[i]);
    }
  }
  return blocks;
}

std::uint32_t WriteBth(HeapBuilder& heap, std::uint32_t headerHid, std::uint8_t cbKey,
                       std::uint8_t cbEnt,
                       const std::vector<std::pair<std::string, std::string>>& records) {
  std::string packed;
  packed.reserve(records.size() * (cbKey + cbEnt));
  for (const auto& [key, entry] : records) packed += key + entry;
  return WriteBth(heap, headerHid, cbKey, cbEnt, packed);
}

std::uint32_t WriteBth(HeapBuilder& heap, std::uint32_t headerHid, std::uint8_t cbKey,
                       std::uint8_t cbEnt, std::string_view packed) {
  // Allocating the header first gives it a low, known id; it is filled once the root and depth are
  // known.
  if (headerHid == 0) headerHid = heap.Allocate(std::string(8, '\0'));
  std::uint8_t levels = 0;
  std::uint32_t root = 0;
  const std::size_t recordSize = cbKey + cbEnt;
  // Records must come sorted by key: nothing here sorts them.
  const std::size_t count = packed.size() / recordSize;
  if (count > 0) {
    // Leaves, then index levels of (first key, heap id) until one node is left.
    std::vector<std::pair<std::string, std::uint32_t>> nodes;
    // Example: 2-byte keys with 6-byte entries give 447 records a leaf, so 1000 records make
    // leaves of 447, 447 and 106, and one index item of three (key, hid) pairs above them, giving
    // levels 1.
    const std::size_t perLeaf = kMaxHeapItem / recordSize;
    for (std::size_t from = 0; from < count; from += perLeaf) {
      const std::size_t to = std::min(count, from + perLeaf);
      nodes.emplace_back(std::string(packed.substr(from * recordSize, cbKey)),
                         heap.Allocate(packed.substr(from * recordSize, (to - from) * recordSize)));
    }
    const std::size_t perIndex = kMaxHeapItem / (cbKey + 4u);
    while (nodes.size() > 1) {
      std::vector<std::pair<std::string, std::uint32_t>> up;
      for (std::size_t from = 0; from < nodes.size(); from += perIndex) {
        std::string index;
        const std::size_t to = std::min(nodes.size(), from + perIndex);
        for (std::size_t i = from; i < to; ++i) {
          index += nodes[i].first;
          PutU32(index, nodes[i].second);
        }
        up.emplace_back(nodes[from].first, heap.Allocate(index));
      }
      nodes = std::move(up);
      ++levels;
    }
    // With no records, root stays 0 and levels 0, an empty BTH.
    root = nodes.front().second;
  }
  std::string header;
  PutU8(header, 0xB5);
  PutU8(header, cbKey);
  PutU8(header, cbEnt);
  PutU8(header, levels);
  PutU32(header, root);
  // The header is 8 bytes, matching the 8-byte allocation, so Replace's size check holds.
  heap.Replace(headerHid, header);
  return headerHid;
}

NodeContent BuildPropertyContext(NodeDatabase& db, const std::vector<Property>& props,
                                 SubnodeIds& ids, std::vector<SubnodeEntry> extraSubnodes) {
  std::vector<const Property*> sorted;
  for (const auto& p : props) sorted.push_back(&p);
  // Stable sort by id puts two values with one id next to each other, so the check below finds any
  // duplicate id whatever their types.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Property* a, const Property* b) {
    return PropIdOf(a->tag) < PropIdOf(b->tag);
  });
  HeapBuilder heap(0xBC);
  const std::uint32_t header = heap.Allocate(std::string(8, '\0'));
  NodeContent content;
  content.subnodes = std::move(extraSubnodes);
  std::vector<std::pair<std::string, std::string>> records;
  for (const Property* p : sorted) {
    const std::uint16_t id = PropIdOf(p->tag);
    const std::uint16_t type = PropTypeOf(p->tag);
    if (!records.empty() && records.back().first == KeyBytes(id, 2)) {
      throw PstError("a property context holds one value per property id");
    }
    std::uint32_t hnid = 0;
    if (IsInlineInPc(type)) {
      // Short values are zero-padded and longer ones cut to 4 bytes, read little-endian as the
      // hnid.
      std::string v = p->value.substr(0, 4);
      v.resize(4, '\0');
      hnid = GetU32(v, 0);
    } else {
      hnid = StoreValue(db, heap, p->value, ids, content.subnodes);
    }
    std::string rec;
    PutU16(rec, type);
    PutU32(rec, hnid);
    records.emplace_back(KeyBytes(id, 2), std::move(rec));
  }
  // Each record is a 2-byte id key with a 6-byte entry of type then hnid; the PC's root is the BTH
  // header.
  heap.SetRoot(WriteBth(heap, header, 2, 6, records));
  content.blocks = heap.Finish();
  return content;
}

NodeContent BuildTableContext(NodeDatabase& db, const std::vector<std::uint32_t>& columns,
                              const std::vector<TableRow>& rows, SubnodeIds& ids) {
  return BuildTableContext(
      db, columns, rows.size(), [&](std::size_t i, TableRow& row) { row = rows[i]; }, ids);
}

// Must give the same row size BuildTableContext computes. Int32, Unicode and Boolean columns give
// 8 + 4 + 4 + 1 = 17 bytes and 5 columns, so 1 bitmap byte and 18 in all.
std::size_t TableRowSize(const std::vector<std::uint32_t>& columns) {
  std::size_t size = 8;  // row id and version
  std::size_t count = 2;
  for (std::uint32_t tag : columns) {
    if (tag == kTagRowId || tag == kTagRowVersion) continue;
    const std::size_t fixed = FixedSize(PropTypeOf(tag));
    size += fixed ? fixed : 4;
    ++count;
  }
  return size + (count + 7) / 8;
}

NodeContent BuildTableContext(NodeDatabase& db, const std::vector<std::uint32_t>& columns,
                              std::size_t rowCount,
                              const std::function<void(std::size_t, TableRow&)>& rowAt,
                              SubnodeIds& ids) {
  struct Column {
    std::uint32_t tag;
    std::size_t source;  // index into the caller's columns, or npos for row id / version
    std::size_t size;
    std::uint16_t ib = 0;
    std::uint8_t bit = 0;
  };
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Row id and version always take the first two slots and bits 0 and 1; copies of them among the
  // caller's columns are skipped.
  std::vector<Column> cols = {{kTagRowId, kNone, 4}, {kTagRowVersion, kNone, 4}};
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == kTagRowId || columns[i] == kTagRowVersion) continue;
    const std::size_t fixed = FixedSize(PropTypeOf(columns[i]));
    cols.push_back({columns[i], i, fixed ? fixed : 4});
  }
  // Row layout: 8- and 4-byte cells (row id and version first), then 2-byte, then 1-byte cells,
  // then the cell existence bitmap.
  std::stable_sort(cols.begin() + 2, cols.end(),
                   [](const Column& a, const Column& b) { return a.size > b.size; });
  std::uint16_t at = 0;
  std::uint16_t ib4 = 0, ib2 = 0, ib1 = 0;
  // Each cell's bit is its column's place after sorting. Int32, Int16 and Boolean columns give
  // offsets 0, 4, 8, 12 and 14, with ib4 12, ib2 14 and ib1 15; 5 columns need 1 bitmap byte, so
  // rowSize is 16.
  for (std::size_t i = 0; i < cols.size(); ++i) {
    cols[i].ib = at;
    cols[i].bit = static_cast<std::uint8_t>(i);
    at = static_cast<std::uint16_t>(at + cols[i].size);
    if (cols[i].size >= 4) ib4 = at;
    if (cols[i].size >= 2) ib2 = at;
    ib1 = at;
  }
  if (ib2 < ib4) ib2 = ib4;
  const std::size_t cebSize = (cols.size() + 7) / 8;
  const auto rowSize = static_cast<std::uint16_t>(ib1 + cebSize);
  // The column count and each bit index are written as single bytes.
  if (cols.size() > 255) throw PstError("a table context holds at most 255 columns");

  HeapBuilder heap(0x7C, &db);
  // Both headers are allocated first at their final sizes: 22 bytes of fixed info plus 8 per
  // column, and 8 for the BTH header.
  const std::uint32_t infoHid = heap.Allocate(std::string(22 + 8 * cols.size(), '\0'));
  const std::uint32_t indexHid = heap.Allocate(std::string(8, '\0'));
  NodeContent content;

  // A small row matrix is one heap item; a larger one goes to a subnode, written block by block
  // as its rows are made. Rows never straddle blocks: each block holds as many whole rows as fit,
  // and every block but the last is filled up to the full block size with zeros after its rows,
  // since a reader finds row N at block N / rowsPerBlock of full-size blocks.
  const bool matrixInHeap = rowCount * rowSize <= kMaxHeapItem;
  // Whole rows per block: the block size rounded down to a multiple of rowSize.
  const std::size_t perBlock = NodeDatabase::kMaxBlockData / rowSize * rowSize;
  std::string matrix;
  std::vector<Bid> matrixBlocks;
  std::vector<std::uint64_t> matrixSizes;
  auto flushMatrix = [&](bool last) {
    if (!last) matrix.resize(NodeDatabase::kMaxBlockData, '\0');
    matrixBlocks.push_back(db.WriteBlock(matrix));
    matrixSizes.push_back(matrix.size());
    matrix.clear();
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> index;
  index.reserve(rowCount);
  TableRow row;
  std::string cells;
  // One TableRow is reused for every row, so rowAt must fill what it needs; cells are cleared
  // first.
  for (std::size_t r = 0; r < rowCount; ++r) {
    row.cells.clear();
    rowAt(r, row);
    index.emplace_back(row.rowId, static_cast<std::uint32_t>(r));
    cells.assign(rowSize, '\0');
    auto setBit = [&](std::uint8_t bit) {
      // The existence bitmap counts bits from the high bit of each byte: bit 0 is 0x80 of the
      // first bitmap byte.
      cells[ib1 + bit / 8] =
          static_cast<char>(static_cast<unsigned char>(cells[ib1 + bit / 8]) | (0x80 >> (bit % 8)));
    };
    for (const auto& c : cols) {
      std::string value;
      if (c.tag == kTagRowId) {
        value = KeyBytes(row.rowId, 4);
      } else if (c.tag == kTagRowVersion) {
        value = KeyBytes(row.version, 4);
      } else if (const std::string* found = CellOf(row, c.source)) {
        const std::string& v = *found;
        if (FixedSize(PropTypeOf(c.tag))) {
          value = v.substr(0, c.size);
          value.resize(c.size, '\0');
        } else {
          value = KeyBytes(StoreValue(db, heap, v, ids, content.subnodes), 4);
        }
      } else {
        // An absent cell stays zero with its bit clear.
        continue;
      }
      cells.replace(c.ib, c.size, value);
      setBit(c.bit);
    }
    // A block is ended before a row that would not fit, so no row spans two blocks.
    if (!matrixInHeap && matrix.size() + rowSize > perBlock) flushMatrix(false);
    matrix += cells;
  }
  if (!matrixInHeap && !matrix.empty()) flushMatrix(true);

  // The row index BTH maps each row id to its row's position in the matrix, in rowAt order;
  // sorting puts the keys in the order WriteBth needs and makes duplicates adjacent.
  std::sort(index.begin(), index.end());
  std::string records;
  records.reserve(index.size() * 8);
  for (std::size_t i = 0; i < index.size(); ++i) {
    if (i > 0 && index[i].first == index[i - 1].first) {
      throw PstError("two rows of a table share one row id");
    }
    PutU32(records, index[i].first);
    PutU32(records, index[i].second);
  }
  WriteBth(heap, indexHid, 4, 4, records);

  std::uint32_t hnidRows = 0;
  // With no rows the matrix hnid stays 0.
  if (matrixInHeap && !matrix.empty()) {
    hnidRows = heap.Allocate(matrix);
  } else if (!matrixBlocks.empty()) {
    const Nid nid = ids.Next(kNidTypeLtp);
    content.subnodes.push_back({nid, db.WriteTree(matrixBlocks, matrixSizes), 0});
    hnidRows = nid;
  }

  std::vector<const Column*> byTag;
  for (const auto& c : cols) byTag.push_back(&c);
  // The info lists column descriptors by tag, while their offsets and bits follow the layout order
  // chosen above.
  std::sort(byTag.begin(), byTag.end(),
            [](const Column* a, const Column* b) { return a->tag < b->tag; });
  std::string info;
  PutU8(info, 0x7C);
  PutU8(info, static_cast<std::uint8_t>(cols.size()));
  PutU16(info, ib4);
  PutU16(info, ib2);
  PutU16(info, ib1);
  PutU16(info, rowSize);
  PutU32(info, indexHid);
  PutU32(info, hnidRows);
  PutU32(info, 0);  // hidIndex: deprecated
  for (const Column* c : byTag) {
    PutU32(info, c->tag);
    PutU16(info, c->ib);
    PutU8(info, static_cast<std::uint8_t>(c->size));
    PutU8(info, c->bit);
  }
  heap.Replace(infoHid, info);
  heap.SetRoot(infoHid);
  // Pages still held are written now; blocks stays empty and data with dataSize describe the heap.
  content.data = heap.FinishWritten(&content.dataSize);
  return content;
}

}  // namespace vantix::pst
