// A lean compound-file (MS-CFB version 3) writer: the whole tree is built in memory and written
// to one contiguous buffer in a single pass. 512-byte sectors, 64-byte mini sectors, streams
// under 4096 bytes in the mini stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

  void SetClsid(NodeId storage, const Clsid& clsid);
  // Modification time of a storage (FILETIME: 100 ns units since 1601); 0 leaves it unset.
  void SetModifiedTime(NodeId storage, std::uint64_t fileTime);

  // Sizes the internal buffers for about `nodes` entries and `payloadBytes` stream bytes.
  void Reserve(std::size_t nodes, std::size_t payloadBytes);

  std::size_t size() const { return nodes_.size(); }

  // The compound file.
  std::vector<std::uint8_t> Serialize() const;
  void SerializeTo(std::vector<std::uint8_t>& out) const;

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  struct Node {
    char16_t name[32];    // UTF-16, zero-terminated
    char16_t upper[32];   // upper-cased for ordering
    std::uint8_t length;  // code units, without the terminator
    std::uint8_t type;    // 1 storage, 2 stream, 5 root
    Clsid clsid;
    std::uint64_t modified;
    std::uint64_t offset;  // of the stream's bytes in payload_
    std::uint64_t bytes;
    NodeId firstChild;  // children in order of creation, linked through nextSibling
    NodeId lastChild;
    NodeId nextSibling;
  };
  NodeId Add(NodeId parent, std::string_view name, std::uint8_t type);
  static bool Less(const Node& a, const Node& b);

  std::vector<Node> nodes_;
  std::string payload_;
};

}  // namespace vantix::msg
