// The one flush at the end of a run. A save flushes only a file it replaces (so the older file
// survives a crash); the files a run creates reach the disk here, one flush per file system that
// received any, before the run reports success.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "platform/durability.h"

namespace vantix::convert {

// Makes the files in `written` (paths as the run saved them) durable: each file system holding
// one of their folders is flushed once. Returns the failure, if any.
std::optional<platform::FlushFailure> MakeWrittenFilesDurable(
    const QStringList& written,
    const platform::FileSystemFlush& flush = platform::FlushFileSystemOf);

// The text a failed flush is reported with.
QString DescribeFlushFailure(const platform::FlushFailure& failure);

}  // namespace vantix::convert
