/*
 * Converts loose .eml files to .msg, one at a time or as a batch on several threads. ConvertFile
 * refuses a target that is its own source, then reads, parses and saves. ConvertBatch claims each
 * output name in source order, builds a plan, and hands it to RunPlan with a report that stores
 * each result in its source's slot. RunOnWorkers uses StartWorkers for the extra threads; the
 * calling thread works too.
 */
#include "core/batch.h"

#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/output_names.h"
#include "core/paths.h"
#include "core/plan.h"
#include "core/run.h"
#include "eml/eml_reader.h"
#include "msg/msg_writer.h"
#include "platform/file_stamp.h"
#include "platform/memory.h"
#include "platform/native_path.h"
#include "platform/read_file.h"
#include "platform/termination.h"

namespace vantix::convert {

void ConvertFile(const QString& source, const QString& target, unsigned newFileMode,
                 const msg::ReplacementHandOff& deferReplacement,
                 const std::optional<platform::FileStamp>* targetSeen,
                 const mail::ReplaceRule& mayReplace, QStringList* repairs) {
  // Without a stamp the paths are compared; a stamp that is empty means nothing is at the target,
  // so the source is not examined; otherwise the source's stamp is compared with it.
  const bool same = [&] {
    if (!targetSeen) return IsSameFile(source, target);
    if (!*targetSeen) return false;  // nothing at the target
    const std::optional<platform::FileStamp> sourceStamp = platform::StampOf(source);
    return sourceStamp && sourceStamp->SameFileAs(**targetSeen);
  }();
  if (same) {
    throw std::runtime_error("The output file would replace its source: " +
                             platform::EncodePath(source).toStdString());
  }
  platform::FileBytes bytes = ReadSourceFile(source);
  mail::Message message = ParseSource(bytes, source, repairs);
  // Emptying the bytes here means the raw source and the written message are not both held during
  // SaveMessage.
  bytes = platform::FileBytes();  // the parsed message holds what it needs
  SaveMessage(message, target, std::nullopt, newFileMode, deferReplacement, targetSeen, mayReplace);
}

// Only these two library exceptions get their own text; any other gives its what() read as UTF-8.
QString DescribeFailure(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e))
    return QStringLiteral("there is not enough memory to convert this file");
  if (dynamic_cast<const std::length_error*>(&e))
    return QStringLiteral("the file is too large to convert");
  return QString::fromUtf8(e.what());
}

std::vector<FileResult> ConvertBatch(
    const QStringList& sources, const QString& outputFolder, int jobs,
    const std::function<void(const FileResult&, std::size_t done)>& onFile) {
  // A plan of loose files only: each source read as one message, whatever it holds.
  Plan plan;
  OutputNames names;
  for (const QString& source : sources) {
    WorkItem item;
    item.source = source;
    item.shown = source;
    const QString wanted = OutputPathFor(source, outputFolder);
    // Claim gives back the wanted path unless an earlier source took it, so only a changed path
    // gets a notice.
    item.target = names.Claim(wanted);
    if (item.target != wanted) {
      item.notice = NumberedNameNotice(item.target, wanted);
    }
    // A source with no readable stamp keeps the default mode and is left out of the source files.
    if (const auto stamp = platform::StampOf(source)) {
      // Keeps just the read and write bits, so a source of mode 0755 gives a target of 0644.
      item.newFileMode = stamp->mode & 0666;
      plan.sourceFiles.emplace_back(stamp->device, stamp->inode);
    }
    plan.items.push_back(std::move(item));
  }
  std::sort(plan.sourceFiles.begin(), plan.sourceFiles.end());

  // Results in the order of the sources.
  class Collect : public RunReport {
   public:
    Collect(std::vector<FileResult>& results,
            const std::function<void(const FileResult&, std::size_t)>& onFile)
        : results_(results), onFile_(onFile) {}
    void Note(const PlanNote&) override {}
    void Item(const ItemResult& r, std::size_t done, std::size_t) override {
      // Results were sized to the item count beforehand, so r.item indexes the slot of its source.
      FileResult& f = results_[r.item];
      f = FileResult{r.source, r.target, r.ok, r.reason, r.notice};
      if (onFile_) onFile_(f, done);
    }

   private:
    std::vector<FileResult>& results_;
    const std::function<void(const FileResult&, std::size_t)>& onFile_;
  };
  std::vector<FileResult> results(plan.items.size());
  Collect collect(results, onFile);
  RunPlan(plan, jobs, collect);
  return results;
}

void RunOnWorkers(int workers, const std::function<void()>& worker) {
  // The pool is destroyed, and so joined, only after this thread's own worker returns; with
  // workers of 1 or less no thread is started.
  const std::vector<std::jthread> pool = StartWorkers(workers - 1, worker);
  worker();
}

std::vector<std::jthread> StartWorkers(int count, const std::function<void()>& worker) {
  std::vector<std::jthread> pool;
  // A negative count would otherwise turn into a huge reservation.
  pool.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int w = 0; w < count; ++w) {
    try {
      pool.emplace_back([worker] {  // a copy: the caller's may be a temporary
        platform::PrepareWorkerHeap();
        worker();
      });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the work goes on on those there are
    }
  }
  return pool;
}

}  // namespace vantix::convert
