// One source file converts once per run: two names of the same file (the same file named twice,
// a folder walked beside a file inside it, a link to it) are the same source, told apart by the
// file's device and inode rather than by its name.
#pragma once

#include <QString>
#include <map>
#include <optional>
#include <utility>

#include "platform/file_stamp.h"

namespace vantix::convert {

class SameSource {
 public:
  // Nothing the first time the file at `path` is seen in this run; for every later name of it,
  // the name it was first seen under. A file whose identity cannot be read (missing, or not to
  // be looked at) is never a repeat: its own conversion reports what is wrong with it.
  std::optional<QString> Repeat(const QString& path);
  // The same for a file already looked at.
  std::optional<QString> Repeat(const platform::FileStamp& stamp, const QString& path);

 private:
  std::map<std::pair<unsigned long long, unsigned long long>, QString> seen_;
};

// The note said of a source left out because `earlier`, already a source of the run, is the
// same file.
QString SameSourceNote(const QString& earlier);

}  // namespace vantix::convert
