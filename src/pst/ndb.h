// The node database of a Unicode PST file: data blocks with their trailers, XBLOCK/XXBLOCK trees
// for large data, SLBLOCK/SIBLOCK subnode trees, the node and block B-trees, the allocation maps,
// the density list and the header.
//
// Written in one pass: each block is placed at the end of what is written so far as soon as it
// is made (the cursor steps over the map pages at their fixed places); the B-trees, the maps and
// the header follow in Finish(). Only the B-tree entries (24 and 32 bytes per block and node) and
// one 496-byte allocation bitmap per 248 KB of file stay in memory.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantix::pst {

using Bid = std::uint64_t;
using Nid = std::uint32_t;

// A write that failed, or data the format cannot hold; what() says which.
class PstError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A write to the file that failed (a full disk, an input/output error): the store cannot be
// completed, whatever comes next. Other PstErrors concern one piece of data alone.
class PstWriteError : public PstError {
 public:
  using PstError::PstError;
};

// Node types (the low five bits of a node id).
enum NidType : std::uint32_t {
  kNidTypeHid = 0x00,
  kNidTypeInternal = 0x01,
  kNidTypeNormalFolder = 0x02,
  kNidTypeSearchFolder = 0x03,
  kNidTypeNormalMessage = 0x04,
  kNidTypeAttachment = 0x05,
  kNidTypeSearchUpdateQueue = 0x06,
  kNidTypeSearchCriteriaObject = 0x07,
  kNidTypeAssocMessage = 0x08,
  kNidTypeHierarchyTable = 0x0D,
  kNidTypeContentsTable = 0x0E,
  kNidTypeAssocContentsTable = 0x0F,
  kNidTypeSearchContentsTable = 0x10,
  kNidTypeAttachmentTable = 0x11,
  kNidTypeRecipientTable = 0x12,
  kNidTypeLtp = 0x1F,
};

constexpr Nid MakeNid(NidType type, std::uint32_t index) {
  return (index << 5) | type;
}
constexpr NidType TypeOfNid(Nid nid) {
  return static_cast<NidType>(nid & 0x1F);
}

// One entry of a node's subnode tree.
struct SubnodeEntry {
  Nid nid = 0;
  Bid data = 0;
  Bid sub = 0;
};

class NodeDatabase {
 public:
  // The most data one block holds (8 KB less its trailer).
  static constexpr std::size_t kMaxBlockData = 8176;

  // Writes into `fd` (open for writing, empty; the caller owns and closes it).
  explicit NodeDatabase(int fd);
  NodeDatabase(const NodeDatabase&) = delete;
  NodeDatabase& operator=(const NodeDatabase&) = delete;

  // Writes one block of at most kMaxBlockData bytes; internal blocks are the XBLOCK, XXBLOCK,
  // SLBLOCK and SIBLOCK kinds. Returns its BID.
  Bid WriteBlock(std::string_view data, bool internal = false);
  // Writes data of any size as a data tree: one block, or blocks under an XBLOCK or XXBLOCK.
  // Returns 0 for empty data (a node without data).
  Bid WriteData(std::string_view data);
  // Writes the given blocks (each at most kMaxBlockData bytes) as one data tree, in order; a
  // heap-on-node keeps its pages in separate blocks this way.
  Bid WriteBlocks(const std::vector<std::string>& blocks);
  // Makes data blocks written one by one (in order, with their sizes) one data tree: the block
  // itself when it is one, else an XBLOCK or XXBLOCK over them.
  Bid WriteTree(const std::vector<Bid>& blocks, const std::vector<std::uint64_t>& sizes);
  // Writes a subnode tree (SLBLOCK, or SIBLOCK over SLBLOCKs) over `entries`, sorted here.
  // Returns 0 for no entries.
  Bid WriteSubnodes(std::vector<SubnodeEntry> entries);
  // Enters a top-level node in the node B-tree.
  void AddNode(Nid nid, Bid data, Bid sub, Nid parent);

  // Writes the B-trees, the maps, the density list and the header, and flushes. `rgnid` holds
  // the next index to use for each node type.
  void Finish(const std::array<std::uint32_t, 32>& rgnid, std::uint32_t unique);

  std::uint64_t bytesWritten() const { return cursor_; }
  // An upper bound of the file's size after Finish() when at most `moreData` bytes of block
  // data in at most `moreBlocks` blocks and `moreNodes` nodes are still to come.
  std::uint64_t FinalSizeBound(std::uint64_t moreData, std::uint64_t moreBlocks,
                               std::uint64_t moreNodes) const;

  // Where the file's map pages are: the start of AMap range k (the file offset of its AMap) and
  // how many map pages (AMap, PMap, FMap, FPMap) open it.
  static std::uint64_t RangeStart(std::uint64_t k);
  static std::uint64_t MapPagesAt(std::uint64_t k);
  // The bytes one AMap range spans.
  static constexpr std::uint64_t kRangeBytes = 496 * 8 * 64;

 private:
  struct BlockEntry {
    Bid bid;
    std::uint64_t ib;
    std::uint16_t cb;
  };
  struct NodeEntry {
    Nid nid;
    Bid data;
    Bid sub;
    Nid parent;
  };
  struct PageRef {
    std::uint64_t key;
    Bid bid;
    std::uint64_t ib;
  };

  std::uint64_t Allocate(std::uint64_t size, std::uint64_t align);
  void Emit(std::uint64_t at, std::string_view bytes);
  void Flush();
  void WriteAt(std::uint64_t at, std::string_view bytes);
  Bid WriteDataTree(const std::vector<std::string_view>& blocks, std::uint64_t total);
  Bid WriteInternalTree(const std::vector<Bid>& bids, const std::vector<std::uint64_t>& sizes);
  std::uint64_t WritePage(std::string page, std::uint8_t ptype, Bid bid);
  // Appends leaf entry i to a page and returns its key.
  using EntryWriter = std::function<std::uint64_t(std::size_t, std::string&)>;
  PageRef WriteBTree(std::size_t count, const EntryWriter& leafEntry, std::uint8_t ptype,
                     std::size_t leafEntrySize);

  int fd_;
  std::uint64_t cursor_;       // end of what is allocated so far
  std::uint64_t bufferStart_;  // file offset of buffer_[0]
  std::string buffer_;         // bytes from bufferStart_ up to cursor_, not yet written
  Bid nextBid_ = 4;            // next block BID (steps of 4: bit 1 marks internal blocks)
  Bid nextPageBid_ = 1;        // next page BID
  std::vector<std::array<std::uint8_t, 496>> amaps_;  // allocation bits, one per AMap range
  // Deques: a mailbox's entries grow without the copies and spare capacity of a vector.
  std::deque<BlockEntry> blocks_;
  std::deque<NodeEntry> nodes_;
  bool finished_ = false;
};

}  // namespace vantix::pst
