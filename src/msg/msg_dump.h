// Reads a .msg back and prints its structure as stable text: storages, streams with their
// sizes, and each property table decoded. Used by tests and the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vantix::msg {

// The input is no compound file, or a structure in it is malformed.
class DumpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string DumpMsgStructure(const std::filesystem::path& file);
// The same for a file's bytes held in memory (fuzz input, WriteMsgBytes output).
std::string DumpMsgStructure(const std::uint8_t* data, std::size_t size);

}  // namespace vantix::msg
