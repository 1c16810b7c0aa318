// Helpers shared by the tests: temporary folders, fixture paths, small file utilities.
#pragma once

#include <filesystem>
#include <string>

#include "eml/eml_reader.h"
#include "mail/message.h"

namespace vantix::test {

// A folder under the system's temporary folder, removed with everything in it when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes a file below the folder (creating parent folders) and returns its full path.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// The project's source folder, the corpus folder and the build's bin folder (from the test
// environment).
std::filesystem::path sourceDir();
std::filesystem::path corpusDir();
std::filesystem::path binDir();
// A fixture below tests/data.
std::filesystem::path fixture(const std::string& relative);

std::string readFile(const std::filesystem::path& path);

// Reads a message file as the program does (the platform's file reader), then parses it.
mail::Message readEmlFile(const std::filesystem::path& path, const eml::ReadOptions& options = {});

}  // namespace vantix::test
