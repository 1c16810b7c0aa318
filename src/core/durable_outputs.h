// Making a run's outputs durable with a handful of flushes. A save flushes nothing on its own:
// the files a run creates reach the disk at its end, one flush per file system that received
// any, before the run reports success; a save that replaces an older file waits under its
// temporary name in a batch, and the batch reaches the disk in one flush per file system before
// its files are renamed over the older ones.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "msg/msg_writer.h"
#include "platform/durability.h"
#include "platform/file_release.h"

namespace vantix::convert {

// Makes the files in `written` (paths as the run saved them) durable: each file system holding
// one of their folders is flushed once. Returns the failure, if any.
std::optional<platform::FlushFailure> MakeWrittenFilesDurable(
    const QStringList& written,
    const platform::FileSystemFlush& flush = platform::FlushFileSystemOf);

// The text a failed flush is reported with.
QString DescribeFlushFailure(const platform::FlushFailure& failure);

// How a run replaces earlier outputs. A replacing save is not flushed on its own: the new file
// waits under its temporary name until a batch is full (or the run ends), the batch reaches the
// disk in one flush per file system, and only then are its files renamed over the older ones. A
// crash therefore leaves each older output whole or its complete replacement, at a handful of
// flushes per run, and the temporary space a batch takes stays bounded.
struct ReplaceBatching {
  std::size_t maxFiles = 2000;
  std::uint64_t maxBytes = std::uint64_t{256} << 20;
  // How a file system is flushed; unset, platform::FlushFileSystemOf. Tests watch or fail it.
  platform::FileSystemFlush flush;
};

// The finished files of replacing saves that wait for their batch's flush. Whatever is still
// waiting when the batch is destroyed is removed, leaving the older outputs as they were.
class ReplacementBatch {
 public:
  explicit ReplacementBatch(ReplaceBatching limits = {});
  ~ReplacementBatch();
  ReplacementBatch(const ReplacementBatch&) = delete;
  ReplacementBatch& operator=(const ReplacementBatch&) = delete;

  bool empty() const { return waiting_.empty(); }
  std::size_t size() const { return waiting_.size(); }
  // True once the batch holds as many files or bytes as its limits allow.
  bool full() const;

  // Takes over `pending`. Should this throw, the caller still owns it.
  void Add(const msg::PendingReplacement& pending);

  // Flushes the file systems the waiting files are on, once each, then renames each file over
  // its older output in the order added. Returns, in that order, why each one failed (a failed
  // flush of its file system, or a failed rename; its older output stays), empty for one now in
  // place. The batch is empty afterwards.
  std::vector<QString> Finish();

  // The same in two steps, so the flush and renames of one batch can run on another thread
  // while the next batch is filled: Take empties the batch and returns its waiting files;
  // FinishTaken then does what Finish does with them. FinishTaken touches nothing Add or Take
  // do, so one thread may finish taken files while another adds to the batch. Taken files that
  // are never finished must be given to FinishTaken or abandoned by the caller.
  std::vector<msg::PendingReplacement> Take();
  std::vector<QString> FinishTaken(std::vector<msg::PendingReplacement> waiting);

  // An older output loses its blocks in the background once replaced (platform/file_release.h);
  // this returns once all of them are gone. The batch waits for them when destroyed as well.
  void WaitForOlderFiles() noexcept { releaser_.Wait(); }

 private:
  ReplaceBatching limits_;
  platform::FileReleaser releaser_;
  std::vector<msg::PendingReplacement> waiting_;
  std::uint64_t bytes_ = 0;
};

}  // namespace vantix::convert
