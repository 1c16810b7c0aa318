// What makes a folder the same folder whichever path reaches it: used by walks that follow links,
// so each real folder is visited once and a link pointing back up the tree ends the descent.
#pragma once

#include <QString>
#include <optional>
#include <string>

namespace vantix::platform {

// Device and file number on Unix; the resolved path elsewhere. Links are followed.
struct FolderIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  std::string resolved;  // used where there are no file numbers
  auto operator<=>(const FolderIdentity&) const = default;
};

// The identity of the folder at `path`, or nothing when it is no folder or cannot be examined.
std::optional<FolderIdentity> IdentityOfFolder(const QString& path);

}  // namespace vantix::platform
