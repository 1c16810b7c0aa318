// File-system operations the handlers need, in one place so the rest stays portable.
#pragma once

#include <QString>
#include <cstdint>
#include <stdexcept>

namespace vantix::platform {

// A failed file-system operation, with the platform's error number where it has one.
class FileSystemError : public std::runtime_error {
 public:
  FileSystemError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
  // The error number the handlers test: 70 (permission denied), 76 (path not found), 53 (file not
  // found), or 0.
  int code() const { return code_; }

 private:
  int code_;
};

// Whether the path names an existing directory (links followed); any failure gives false.
bool FolderExists(const QString& path);

}  // namespace vantix::platform
