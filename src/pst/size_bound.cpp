// The upper bound of a store's finished size: what is written, and what its folders' tables,
// the B-trees, the maps and the store's own nodes will add when it is committed.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "pst/ltp.h"
#include "pst/ndb.h"
#include "pst/store.h"
#include "pst/table_templates.h"

namespace vantix::pst {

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

}  // namespace vantix::pst
