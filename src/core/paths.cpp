#include "core/paths.h"

#include "platform/file_system.h"

namespace vantix::convert {

QString FileNameOfPath(const QString& path) {
  const qsizetype at = path.lastIndexOf(kSeparator);
  return at < 0 ? path : path.mid(at + 1);
}

QString FolderOfPath(const QString& path) {
  const qsizetype at = path.lastIndexOf(kSeparator);
  return at < 0 ? QString() : path.left(at + 1);
}

QString StripExtension(const QString& name) {
  if (name.isEmpty()) return name;
  const qsizetype at = name.lastIndexOf(QLatin1Char('.'));
  return at >= 1 ? name.left(at) : name;
}

bool FolderExists(const QString& path) {
  // A NUL cannot be part of a file name; such a text names nothing.
  if (path.contains(QChar(0))) return false;
  return platform::FolderExists(path);
}

namespace {
// One left-to-right pass replacing each non-overlapping separator pair by one separator.
QString collapsePairs(QStringView text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    out.append(text[i]);
    if (text[i] == kSeparator && i + 1 < text.size() && text[i + 1] == kSeparator) ++i;
  }
  return out;
}
}  // namespace

QString CollapseBackslashes(const QString& path) {
  if (path.isEmpty()) return path;
  if (path.front() != kSeparator) return collapsePairs(path);
  qsizetype first = 1;
  while (first < path.size() && path[first] == kSeparator) ++first;
#ifndef Q_OS_WIN
  // An absolute path begins with one separator here; only a longer run is a network prefix.
  if (first == 1) return kSeparatorText + collapsePairs(QStringView(path).mid(first));
#endif
  return QString(2, kSeparator) + collapsePairs(QStringView(path).mid(first));
}

QString JoinPath(const QString& folder, const QString& name) {
  return folder.endsWith(kSeparator) ? folder + name : folder + kSeparator + name;
}

void DeleteExistingFile(const QString& path, const std::function<void()>& pumpEvents) {
  if (pumpEvents) pumpEvents();
  // The older file is not removed ahead of the save: if the new conversion then failed, nothing
  // would be left. The save writes a temporary file and renames it over the older one only once
  // it is complete, which replaces a read-only older file as well; until then the older file
  // stays whole. So nothing is deleted here, and nothing can fail.
  (void)path;
}

}  // namespace vantix::convert
