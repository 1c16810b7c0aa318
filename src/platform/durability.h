// Making what a run wrote durable in one step per file system, instead of one flush per file.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace vantix::platform {

// Flushes the file system that holds `folder`: every file written there so far, and the names it
// was given, reach the disk. A folder that cannot be opened (removed during the run, or not
// readable) is flushed with every other file system instead. Returns an empty text, or the
// reason it failed.
QString FlushFileSystemOf(const QString& folder);

// How one file system is flushed, given a folder on it; the same contract as FlushFileSystemOf.
using FileSystemFlush = std::function<QString(const QString& folder)>;

struct FlushFailure {
  QString folder;
  QString reason;
};

// Flushes, once each, the file systems that hold `folders` (folders on one file system share one
// flush; an empty folder name is the working folder). Every file system is tried; the first
// failure is returned.
std::optional<FlushFailure> FlushFileSystems(const QStringList& folders,
                                             const FileSystemFlush& flush = FlushFileSystemOf);

// Flushes as FlushFileSystems does, and tells each folder given the outcome of its file system's
// flush: the reason for every folder whose file system failed (folders that succeeded are not
// listed).
QHash<QString, QString> FlushFileSystemsEach(const QStringList& folders,
                                             const FileSystemFlush& flush = FlushFileSystemOf);

}  // namespace vantix::platform
