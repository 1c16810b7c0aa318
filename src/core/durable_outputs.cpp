#include "core/durable_outputs.h"

#include "core/paths.h"

namespace vantix::convert {

std::optional<platform::FlushFailure> MakeWrittenFilesDurable(
    const QStringList& written, const platform::FileSystemFlush& flush) {
  if (written.isEmpty()) return std::nullopt;
  QStringList folders;
  for (const QString& file : written) {
    // A bare file name was written in the working folder.
    const QString folder = FolderOfPath(file);
    if (folders.isEmpty() || folders.back() != folder) folders << folder;
  }
  return platform::FlushFileSystems(folders, flush ? flush : platform::FlushFileSystemOf);
}

QString DescribeFlushFailure(const platform::FlushFailure& failure) {
  return QStringLiteral(
             "The converted files in \"%1\" could not be written to the disk for good: %2. They "
             "can be lost if the computer stops now; convert them again.")
      .arg(failure.folder, failure.reason);
}

}  // namespace vantix::convert
