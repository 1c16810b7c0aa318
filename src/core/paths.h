// Path and file helpers shared by the adding operations, the folder scan and the conversion run.
// Paths are native: the separator is '/' on Linux and '\' on Windows; the filesystem root plays
// the drive root. Every search is a plain, case-sensitive character comparison.
#pragma once

#include <QString>
#include <functional>

namespace vantix::convert {

#ifdef Q_OS_WIN
inline constexpr QChar kSeparator = QLatin1Char('\\');
#else
inline constexpr QChar kSeparator = QLatin1Char('/');
#endif
inline const QString kSeparatorText = QString(kSeparator);

// The file-name part: everything after the last separator (the whole path when there is none).
QString FileNameOfPath(const QString& path);
// The folder part with its trailing separator, or "" when the path has no separator.
QString FolderOfPath(const QString& path);
// A file name without its last extension; a name whose only point is its first character stays.
QString StripExtension(const QString& name);
// Whether the path names an existing directory; any failure gives false.
bool FolderExists(const QString& path);
// Replaces each non-overlapping pair of separators by one (a run of k becomes ceil(k/2)); a
// leading run of two or more, the network-path prefix, becomes exactly two. A single leading
// separator is the filesystem root on Linux and stays single; on Windows it becomes two as well.
QString CollapseBackslashes(const QString& path);
// folder + separator + name, without doubling the separator of a folder that already ends in
// one (a root such as "/" or "C:\"), so the result never gains a network-path prefix.
QString JoinPath(const QString& folder, const QString& name);
// Pumps window events. The file at `path` is left for the save to replace, which it does only
// with a complete new file (read-only files included); never reports a failure.
void DeleteExistingFile(const QString& path, const std::function<void()>& pumpEvents);

}  // namespace vantix::convert
