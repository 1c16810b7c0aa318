// Converting files without the window: one file, or many on several cores, with the same
// output-path rules as the conversion run. Used by vantix-convert and the benchmarks.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <vector>

namespace vantix::convert {

// The .msg path for a source: into outputFolder when it is not empty, else beside the source.
QString OutputPathFor(const QString& source, const QString& outputFolder);
// True when both paths name the same existing file (links and relative paths resolved).
bool IsSameFile(const QString& a, const QString& b);

// Reads the .eml at source and writes its .msg at target atomically. Throws std::exception
// with a clear reason; refuses a target that is the source itself.
void ConvertFile(const QString& source, const QString& target);

struct FileResult {
  QString source;
  QString target;
  bool ok = false;
  QString reason;  // why it failed
};

// Converts every source with `jobs` workers (at least 1). onFile runs for each finished file,
// serialised, with the count done so far; results come back in the order of the sources.
std::vector<FileResult> ConvertBatch(
    const QStringList& sources, const QString& outputFolder, int jobs,
    const std::function<void(const FileResult&, std::size_t done)>& onFile);

}  // namespace vantix::convert
