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

// Every entry below `root` that is not a folder, as paths relative to it, sorted. A link is
// listed as itself, whatever it names (a folder, a file or nothing), and never followed: a run's
// output tree shows a link it left, and a link loop ends nowhere.
std::vector<std::string> FileTree(const std::filesystem::path& root);

}  // namespace vantix::test
