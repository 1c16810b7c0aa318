// A folder source for walk tests: the real file system with chosen folders given attribute values
// Linux never produces (system folders), or listings that fail (root is never refused one).
#pragma once

#include <QSet>
#include <QString>
#include <map>
#include <vector>

#include "core/add_folder.h"
#include "platform/file_system.h"

namespace vantix::test {

class FakeSource : public scan::FolderSource {
 public:
  std::map<QString, int> attributes;       // folder path (with trailing separator) -> value
  std::map<QString, int> fileAttributes;   // file path -> value
  std::map<QString, int> listingFailures;  // folder path -> error number its listing raises
  std::map<QString, std::vector<scan::SubFolder>> extraSubFolders;  // appended to the real listing
  QSet<QString> roots;

  int Attributes(const QString& folder) const override {
    if (auto it = attributes.find(folder); it != attributes.end()) {
      if (it->second < 0) throw platform::FileSystemError("Device unavailable", 68);
      return it->second;
    }
    return FolderSource::Attributes(folder);
  }
  int FileAttributes(const QString& file) const override {
    if (auto it = fileAttributes.find(file); it != fileAttributes.end()) return it->second;
    return FolderSource::FileAttributes(file);
  }
  bool IsRootFolder(const QString& folder) const override {
    return roots.contains(folder) || FolderSource::IsRootFolder(folder);
  }
  std::vector<scan::SubFolder> SubFolders(const QString& folder) const override {
    if (auto it = listingFailures.find(folder); it != listingFailures.end())
      throw platform::FileSystemError("listing failed", it->second);
    auto result = FolderSource::SubFolders(folder);
    if (auto it = extraSubFolders.find(folder); it != extraSubFolders.end())
      result.insert(result.end(), it->second.begin(), it->second.end());
    return result;
  }
};

}  // namespace vantix::test
