#include "core/durable_outputs.h"

#include <sys/resource.h>

#include <QHash>
#include <algorithm>
#include <exception>

#include "core/batch.h"
#include "core/paths.h"
#include "platform/native_path.h"

namespace vantix::convert {
namespace {

// The folder of a waiting file's target, in the text form the flush takes (empty: the working
// folder).
QString FolderOfTarget(const msg::PendingReplacement& pending) {
  return platform::DecodePath(QByteArray::fromStdString(pending.target.parent_path().native()));
}

}  // namespace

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

ReplacementBatch::ReplacementBatch(ReplaceBatching limits) : limits_(std::move(limits)) {
  // Each waiting file keeps its descriptor (and with it the lock that shows it is not abandoned),
  // and two batches wait at once: the process may open as many files as the system lets it, and
  // a batch holds no more than half of that, less what the run needs besides.
  struct rlimit files {};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < files.rlim_max) {
      rlimit raised = files;
      raised.rlim_cur = files.rlim_max;
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
    }
    if (files.rlim_cur != RLIM_INFINITY) {
      const std::size_t budget =
          files.rlim_cur > 512 ? static_cast<std::size_t>((files.rlim_cur - 256) / 2) : 128;
      limits_.maxFiles = std::min(limits_.maxFiles, budget);
    }
  }
}

ReplacementBatch::~ReplacementBatch() {
  for (const msg::PendingReplacement& pending : waiting_) msg::AbandonReplacement(pending);
}

bool ReplacementBatch::full() const {
  return waiting_.size() >= limits_.maxFiles || bytes_ >= limits_.maxBytes;
}

void ReplacementBatch::Add(const msg::PendingReplacement& pending) {
  waiting_.push_back(pending);
  bytes_ += pending.size;
}

std::vector<QString> ReplacementBatch::Finish() {
  return FinishTaken(Take());
}

std::vector<msg::PendingReplacement> ReplacementBatch::Take() {
  std::vector<msg::PendingReplacement> waiting;
  waiting.swap(waiting_);
  bytes_ = 0;
  return waiting;
}

std::vector<QString> ReplacementBatch::FinishTaken(std::vector<msg::PendingReplacement> waiting) {
  std::vector<QString> outcome;
  try {
    outcome.resize(waiting.size());
  } catch (...) {
    for (const msg::PendingReplacement& pending : waiting) msg::AbandonReplacement(pending);
    throw;
  }
  if (waiting.empty()) return outcome;
  // From here on every waiting file is either renamed in place or removed, whatever fails.
  QHash<QString, QString> failed;
  QString allFailed;
  try {
    QStringList folders;
    for (const msg::PendingReplacement& pending : waiting) {
      const QString folder = FolderOfTarget(pending);
      if (folders.isEmpty() || folders.back() != folder) folders << folder;
    }
    folders.removeDuplicates();
    failed = platform::FlushFileSystemsEach(
        folders, limits_.flush ? limits_.flush : platform::FlushFileSystemOf);
  } catch (const std::exception& e) {
    allFailed = DescribeFailure(e);
  }
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    const msg::PendingReplacement& pending = waiting[i];
    try {
      if (!allFailed.isEmpty()) {
        msg::AbandonReplacement(pending);
        outcome[i] = allFailed;
        continue;
      }
      const auto why = failed.constFind(FolderOfTarget(pending));
      if (why != failed.cend()) {
        msg::AbandonReplacement(pending);
        throw msg::ReplacementFailure(pending, why->toStdString());
      }
      // The older output is held across the rename, so its blocks are freed in the background.
      const int older = releaser_.Hold(pending.target);
      try {
        msg::FinishReplacement(pending);  // removes the new file itself when the rename fails
      } catch (...) {
        releaser_.Release(older);
        throw;
      }
      releaser_.Release(older);
    } catch (const std::exception& e) {
      outcome[i] = DescribeFailure(e);
    }
  }
  return outcome;
}

}  // namespace vantix::convert
