/*
 * Remembers each file's device and inode with the first name it came under, so any later name of
 * the same file gets that first name back.
 */
#include "core/same_source.h"

namespace vantix::convert {

std::optional<QString> SameSource::Repeat(const QString& path) {
  const std::optional<platform::FileStamp> stamp = platform::StampOf(path);
  if (!stamp) return std::nullopt;
  return Repeat(*stamp, path);
}

std::optional<QString> SameSource::Repeat(const platform::FileStamp& stamp, const QString& path) {
  // try_emplace leaves the first name stored when the key repeats.
  const auto [at, first] = seen_.try_emplace({stamp.device, stamp.inode}, path);
  if (first) return std::nullopt;
  return at->second;
}

QString SameSourceNote(const QString& earlier) {
  return QStringLiteral("the same file as %1 is converted once").arg(earlier);
}

}  // namespace vantix::convert
