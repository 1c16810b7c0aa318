// Converting files without the window: one file, or many on several cores, with the same
// output-path rules as the conversion run. Used by vantix-convert and the benchmarks.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "core/pipeline.h"  // OutputPathFor, IsSameFile: the rules both front ends share

namespace vantix::convert {

// Reads the .eml at source and writes its .msg at target atomically. Throws std::exception
// with a clear reason; refuses a target that is the source itself. Paths are in the text form of
// platform/native_path.h, so names that are not UTF-8 are used byte for byte. A new target gets
// `newFileMode` (the creation mask applied). `deferReplacement` and `targetSeen` as for
// SaveMessage; with `targetSeen`, the source is looked at for the self-replacement check only
// when something is at the target. `repairs` as for ParseSource.
void ConvertFile(const QString& source, const QString& target, unsigned newFileMode = 0666,
                 const msg::ReplacementHandOff& deferReplacement = {},
                 const std::optional<platform::FileStamp>* targetSeen = nullptr,
                 const mail::ReplaceRule& mayReplace = {}, QStringList* repairs = nullptr);

// The reason shown for a failure: the exception's own text, except where that is a raw library
// text that says nothing to the user (memory exhausted, a length overflow).
QString DescribeFailure(const std::exception& e);

struct FileResult {
  QString source;
  QString target;
  bool ok = false;
  QString reason;  // why it failed
  // Said about a file that converted but not as the user would expect, e.g. written under a
  // numbered name because an earlier source of the run has the same output name.
  QString notice;
};

// Converts every source as one .eml each with `jobs` workers (at least 1), through the runner of
// core/run.h. onFile runs for each finished file, serialised, with the count done so far; results
// come back in the order of the sources. Output paths are settled in the order of the sources
// before any is written: a source whose output name an earlier one already has is written as
// "name (2).msg", with a notice.
std::vector<FileResult> ConvertBatch(
    const QStringList& sources, const QString& outputFolder, int jobs,
    const std::function<void(const FileResult&, std::size_t done)>& onFile);

// Runs `worker` on `workers` threads at once (at least one: this thread is among them), each
// other thread with its heap readied for conversions; returns when every one is done. Where the
// system makes fewer threads (a limit on processes), it runs on those it makes.
void RunOnWorkers(int workers, const std::function<void()>& worker);

// Starts `worker` on up to `count` threads of their own, each with its heap readied for
// conversions: as many as the system makes, none where it makes none, so the caller must get
// the work done with fewer. Each runs a copy of `worker`; they are joined when the vector goes.
std::vector<std::jthread> StartWorkers(int count, const std::function<void()>& worker);

}  // namespace vantix::convert
