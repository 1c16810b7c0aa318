// The lists, tables and properties layer: heap-on-node, BTH, property contexts and table contexts
// with their row matrices, built in memory for one node and handed to the node database as blocks
// and subnodes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pst/ndb.h"
#include "pst/properties.h"

namespace vantix::pst {

// The largest value a heap allocation holds; larger values live in subnodes.
constexpr std::size_t kMaxHeapItem = 3580;

// What a node holds once built: its data blocks and the subnodes it refers to. A large table's
// heap is written as it is built: its data tree is then `data` (of `dataSize` bytes) and
// `blocks` is empty.
struct NodeContent {
  std::vector<std::string> blocks;
  std::vector<SubnodeEntry> subnodes;
  Bid data = 0;
  std::uint64_t dataSize = 0;
};

// Hands out node ids for the subnodes of one node (values too large for its heap).
class SubnodeIds {
 public:
  explicit SubnodeIds(std::uint32_t firstIndex = 0x100) : next_(firstIndex) {}
  Nid Next(NidType type) { return MakeNid(type, next_++); }

 private:
  std::uint32_t next_;
};

// A heap-on-node under construction: allocations are packed into pages of at most one block.
class HeapBuilder {
 public:
  // bClientSig: 0xBC property context, 0x7C table context, 0xB5 a bare BTH.
  // With `sink`, each full page is written to it as the next one begins (all but the first page
  // and the pages whose headers map the fill of the 128 after them, which wait for Finish), so
  // a heap of any size holds little memory; FinishWritten() then ends it.
  explicit HeapBuilder(std::uint8_t clientSig, NodeDatabase* sink = nullptr)
      : clientSig_(clientSig), sink_(sink) {}
  // Places `bytes` (at most kMaxHeapItem) and returns its heap id.
  std::uint32_t Allocate(std::string_view bytes);
  // Overwrites an allocation made earlier with as many bytes (a header whose content is known
  // last).
  void Replace(std::uint32_t hid, std::string_view bytes);
  void SetRoot(std::uint32_t hid) { root_ = hid; }
  // The pages as blocks, each with its header and page map; the pages are emptied as they are
  // made into blocks.
  // Pages written to the sink already come back empty.
  std::vector<std::string> Finish();
  // Writes the pages still held to the sink and returns the heap's data tree; `size` is set to
  // its bytes.
  Bid FinishWritten(std::uint64_t* size);

 private:
  // A page keeps its items back to back; ends[i] is where item i ends. A page written to the
  // sink keeps only its block's BID, size and fill level.
  struct Page {
    std::string bytes;
    std::vector<std::uint16_t> ends;
    Bid written = 0;
    std::uint16_t writtenSize = 0;
    std::uint8_t level = 0;
  };
  static std::size_t HeaderSize(std::size_t page);
  // Page i as its block (its map made, its fill level noted), the page emptied.
  std::string MakeBlock(std::size_t i);

  std::uint8_t clientSig_;
  NodeDatabase* sink_;
  std::uint32_t root_ = 0;
  std::vector<Page> pages_;
};

// Writes a BTH of fixed-size records into `heap` (records sorted by key, keys little-endian) and
// returns the heap id of its header: `headerHid` when given (allocated earlier, 8 bytes), else a
// new allocation.
std::uint32_t WriteBth(HeapBuilder& heap, std::uint32_t headerHid, std::uint8_t cbKey,
                       std::uint8_t cbEnt,
                       const std::vector<std::pair<std::string, std::string>>& records);
// The same over records packed back to back (cbKey + cbEnt bytes each), sorted by key.
std::uint32_t WriteBth(HeapBuilder& heap, std::uint32_t headerHid, std::uint8_t cbKey,
                       std::uint8_t cbEnt, std::string_view packedRecords);

// Builds a property context over `props` (named properties already mapped to their ids).
// Values larger than a heap item are written as subnodes through `db`.
NodeContent BuildPropertyContext(NodeDatabase& db, const std::vector<Property>& props,
                                 SubnodeIds& ids, std::vector<SubnodeEntry> extraSubnodes = {});

// One row of a table context: its row id, its version and the cells it has, each as the index of
// its column (in the order the columns are given) and its value. Rows are kept until their table
// is written, so only present cells take room.
struct TableRow {
  std::uint32_t rowId = 0;
  // The store's change count when the row was last written (PidTagLtpRowVer): a row's version
  // rises with each change, so whoever holds a copy of a table tells a changed row from an
  // unchanged one. Outlook numbers rows from 1 up; 0 is no version at all.
  std::uint32_t version = 0;
  std::vector<std::pair<std::uint16_t, std::string>> cells;  // ascending column index
};

// Builds a table context with the given column tags (row id and row version are added) and rows.
NodeContent BuildTableContext(NodeDatabase& db, const std::vector<std::uint32_t>& columns,
                              const std::vector<TableRow>& rows, SubnodeIds& ids);
// The same with `rowCount` rows handed over one at a time: `rowAt(i, row)` fills row i, so a
// large table's rows need not all be held as TableRows at once.
NodeContent BuildTableContext(NodeDatabase& db, const std::vector<std::uint32_t>& columns,
                              std::size_t rowCount,
                              const std::function<void(std::size_t, TableRow&)>& rowAt,
                              SubnodeIds& ids);
// The bytes of one row of a table context with these columns (row id and version included).
std::size_t TableRowSize(const std::vector<std::uint32_t>& columns);

// The size of a fixed-size property type's value, 0 for variable-size types.
std::size_t FixedSize(std::uint16_t type);

}  // namespace vantix::pst
