// Helpers of the folder-walk tests, and a folder source for them: the real file system with chosen
// folders given attribute values Linux never produces (system folders), or listings that fail (root
// is never refused one).
#pragma once

#include <QSet>
#include <QString>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "core/add_folder.h"
#include "platform/file_system.h"
#include "support/qt_files.h"

QT_BEGIN_NAMESPACE
// Names in GoogleTest's failure messages as text.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace vantix::test {

// The folder with the trailing separator a folder list holds.
inline QString dirOf(const std::filesystem::path& p) {
  return q(p) + QLatin1Char('/');
}

// The names in one folder in the order the directory listing returns them.
inline std::vector<std::string> listingOrder(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  return names;
}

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
