// A lean compound-file (MS-CFB version 3) writer: the whole tree is built in memory and written
// to one contiguous buffer in a single pass. 512-byte sectors, 64-byte mini sectors, streams
// under 4096 bytes in the mini stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantix::msg {

class CfbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Clsid = std::array<std::uint8_t, 16>;  // as stored on disk (little-endian fields)

class CfbTree {
 public:
  using NodeId = std::uint32_t;
  static constexpr NodeId kRoot = 0;

  CfbTree();

  // Adds a storage or a stream under `parent` (a storage). Names are UTF-8, at most 31 UTF-16
  // code units, without '/', '\\', ':' or '!', and unique within the storage (case-blind, as
  // the directory compares them). Throws CfbError otherwise.
  NodeId AddStorage(NodeId parent, std::string_view name);
  // The stream's bytes (at most 2 GB) are copied into the tree's single payload buffer.
  NodeId AddStream(NodeId parent, std::string_view name, std::string_view data);
  // The same without a copy: `data` must stay alive and unchanged until the tree is written.
  // For large contents (attachments), so a message's bytes are not held twice.
  NodeId AddStreamView(NodeId parent, std::string_view name, std::string_view data);

  // A stream whose bytes `append` adds to the end of the string it is passed (the tree's own
  // payload buffer), so bytes converted for the file are made in place rather than copied in.
  // At most 2 GB; if `append` throws, the tree is left unusable.
  template <typename Append>
  NodeId AddStreamAppended(NodeId parent, std::string_view name, Append&& append) {
    const NodeId id = AddStreamNode(parent, name, 0);
    const std::size_t at = payload_.size();
    append(payload_);
    const std::size_t size = payload_.size() - at;
    if (size > 0x80000000u) throw CfbError("a stream is larger than 2 GB: " + std::string(name));
    nodes_[id].offset = at;
    nodes_[id].bytes = size;
    return id;
  }
  // Size of a stream's bytes.
  std::uint64_t StreamSize(NodeId stream) const { return nodes_[stream].bytes; }

  // A stream whose bytes are made while the tree is written: `produce` passes them to `put` piece
  // by piece, exactly `size` (at least 4096) in all, else the write fails with CfbError. For a
  // long text whose converted form is never whole in memory; what `produce` reads must stay alive
  // until the tree is written.
  using Put = std::function<void(std::string_view piece)>;
  using Producer = std::function<void(const Put& put)>;
  NodeId AddStreamProducer(NodeId parent, std::string_view name, std::uint64_t size,
                           Producer produce);

  void SetClsid(NodeId storage, const Clsid& clsid);
  // Modification time of a storage (FILETIME: 100 ns units since 1601); 0 leaves it unset.
  void SetModifiedTime(NodeId storage, std::uint64_t fileTime);

  // Sizes the internal buffers for about `nodes` entries and `payloadBytes` stream bytes.
  void Reserve(std::size_t nodes, std::size_t payloadBytes);

  std::size_t size() const { return nodes_.size(); }

  // The compound file, in one buffer.
  std::vector<std::uint8_t> Serialize() const;
  void SerializeTo(std::vector<std::uint8_t>& out) const;
  // The compound file, in order, to `sink`: the header, tables, directory and mini stream as
  // one block, then each stream of 4096 bytes or more straight from its bytes (padded to a
  // whole sector), so borrowed contents are never copied into a second buffer. Exceptions from
  // `sink` pass through.
  using Sink = void (*)(void* context, const std::uint8_t* data, std::size_t size);
  void Write(Sink sink, void* context) const;
  // Size of the file Write() produces.
  std::uint64_t FileSize() const;

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  struct Node {
    char16_t name[32];  // UTF-16, zero-terminated
    // The name upper-cased for ordering, four code units a word, the first in the top bits and
    // zeros past the end, so comparing words in order compares the units in order.
    std::uint64_t key[8];
    std::uint8_t length;  // code units, without the terminator
    std::uint8_t type;    // 1 storage, 2 stream, 5 root
    Clsid clsid;
    std::uint64_t modified;
    const char* external;  // borrowed bytes, or null: the bytes are in payload_
    std::uint64_t offset;  // of the stream's bytes in payload_, or its index in producers_
    bool produced;         // made by producers_[offset] as the tree is written
    std::uint64_t bytes;
    NodeId firstChild;  // children in order of creation, linked through nextSibling
    NodeId lastChild;
    NodeId nextSibling;
  };
  NodeId Add(NodeId parent, std::string_view name, std::uint8_t type);
  // Fills in n.name, n.length and n.key from `name`, a zeroed node's; what is wrong with the
  // name when it is no valid entry name, else null.
  static const char* SetName(Node& n, std::string_view name);
  NodeId AddStreamNode(NodeId parent, std::string_view name, std::size_t size);
  const char* Bytes(const Node& n) const {
    return n.external ? n.external : payload_.data() + n.offset;
  }
  struct Layout;
  Layout Plan() const;
  // Builds everything before the first large stream in `front`; then appends the large streams
  // to `front` (no sink) or passes `front` and the large streams to `sink`.
  void Emit(std::vector<std::uint8_t>& front, Sink sink, void* context) const;
  static bool Less(const Node& a, const Node& b);

  std::vector<Node> nodes_;
  std::string payload_;
  std::vector<Producer> producers_;
};

}  // namespace vantix::msg
