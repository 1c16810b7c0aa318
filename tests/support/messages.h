// Small e-mail sources and file-tree helpers shared by the run tests of both front ends.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace vantix::test {

// A one-part text/plain message from a@example.com to b@example.com.
std::string PlainMessage(const std::string& subject, const std::string& body = "hello");

// A message whose second part is `size` bytes of noise, base64 encoded in lines of 76 characters.
std::string MessageWithAttachment(const std::string& subject, std::size_t size);

// Every file below `root`, as paths relative to it, sorted.
std::vector<std::string> FileTree(const std::filesystem::path& root);

}  // namespace vantix::test
