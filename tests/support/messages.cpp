#include "support/messages.h"

#include <algorithm>
#include <random>

namespace vantix::test {

namespace {

std::string base64Lines(const std::string& data) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(data.size() / 3 * 4 + data.size() / 57 * 2 + 8);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const auto byte = [&](std::size_t k) {
      return k < data.size() ? static_cast<unsigned char>(data[k]) : 0u;
    };
    const unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += i + 1 < data.size() ? kDigits[v >> 6 & 63] : '=';
    out += i + 2 < data.size() ? kDigits[v & 63] : '=';
    if ((i / 3 + 1) % 19 == 0) out += "\r\n";
  }
  return out;
}

}  // namespace

std::string PlainMessage(const std::string& subject, const std::string& body) {
  return "From: a@example.com\r\nTo: b@example.com\r\nSubject: " + subject +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n" + body + "\r\n";
}

std::string MessageWithAttachment(const std::string& subject, std::size_t size) {
  std::string data(size, '\0');
  std::mt19937 gen(3);
  for (char& c : data) c = static_cast<char>(gen());
  return "From: a@example.com\r\nTo: b@example.com\r\nSubject: " + subject +
         "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
         "--b\r\nContent-Type: application/octet-stream; name=big.bin\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         base64Lines(data) + "\r\n--b--\r\n";
}

std::vector<std::string> FileTree(const std::filesystem::path& root) {
  std::vector<std::string> files;
  // The iterator does not enter linked folders; a link is judged by itself, not by its target.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (!std::filesystem::is_directory(entry.symlink_status()))
      files.push_back(std::filesystem::relative(entry.path(), root).string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace vantix::test
