#include "core/run.h"

#include <sys/stat.h>

#include <QHash>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/batch.h"
#include "core/mailbox.h"
#include "core/output_names.h"
#include "core/paths.h"
#include "core/pipeline.h"
#include "msg/msg_writer.h"
#include "msg/temp_files.h"
#include "platform/file_stamp.h"
#include "platform/native_path.h"
#include "platform/termination.h"
#include "pst/from_mail.h"
#include "pst/store.h"

namespace vantix::convert {
namespace {

// One worker's state: the folder it made last and the mailbox it has open, so the items of one
// folder or mailbox, which come one after another, cost one look each.
struct Worker {
  QStringList* repairs =
      nullptr;  // where the current item's repairs go, when the report wants them
  QString madeFolder;
  std::size_t openMailbox = static_cast<std::size_t>(-1);
  platform::StampedFile mailbox;
};

void MakeFolderOnce(const Plan& plan, Worker& w, const QString& folder,
                    std::optional<unsigned> mode) {
  if (folder.isEmpty() || folder == w.madeFolder) return;
  if (!plan.outputFolder.isEmpty()) platform::RefuseOutside(plan.outputFolder, folder);
  platform::MakeFolders(folder, mode);
  w.madeFolder = folder;
}

// The bytes of an mbox message, through the worker's open mailbox.
std::vector<std::uint8_t> ReadMboxItem(const Plan& plan, Worker& w, const WorkItem& item) {
  const PlannedMailbox& mailbox = plan.mailboxes[item.mailbox];
  if (w.openMailbox != item.mailbox) {
    w.openMailbox = static_cast<std::size_t>(-1);
    if (std::string why; !w.mailbox.Open(mailbox.path, &why))
      throw std::runtime_error("Cannot read the mailbox: " + why);
    w.openMailbox = item.mailbox;
  }
  return ReadMailboxMessage(w.mailbox, mailbox.stamp, item.range);
}

// Reports the plan's notes; returns how many of them count as done items (the failures).
std::size_t ReportNotes(const Plan& plan, RunReport& report, RunSummary& summary) {
  summary.total = plan.items.size();
  std::size_t done = 0;
  for (const PlanNote& note : plan.notes) {
    if (note.failure) {
      ++summary.failed;
      ++summary.total;
      ++done;
    }
  }
  for (const PlanNote& note : plan.notes) report.Note(note);
  return done;
}

// Whether the file of `stamp` is one of the files the run reads.
bool IsSourceFile(const Plan& plan, const platform::FileStamp& stamp) {
  return std::binary_search(plan.sourceFiles.begin(), plan.sourceFiles.end(),
                            std::make_pair(stamp.device, stamp.inode));
}

// What an output of the run may replace: never one of the files the run reads, nor a file the
// run wrote or is replacing already, so two outputs of one run never meet whatever the file
// system makes of their names. The one rule of the run's .msg outputs: checked against the look
// at the target before the save, and again by the save should another file have the name by the
// time it is renamed.
class RunOutputs {
 public:
  explicit RunOutputs(const Plan& plan) : plan_(plan) {}
  const Plan& plan() const { return plan_; }

  // Throws when the file `stamp` (what the one look at `target` found) must not be replaced; a
  // regular file there is the run's from now on.
  void Claim(const QString& target, const std::optional<platform::FileStamp>& stamp) {
    if (!stamp) return;
    const Refusal refusal = Check(stamp->device, stamp->inode, stamp->regular);
    if (refusal == Refusal::None) return;
    throw std::runtime_error((refusal == Refusal::Source
                                  ? "The output file would replace its source: "
                                  : "The output file would replace another output of this run: ") +
                             platform::EncodePath(target).toStdString());
  }
  // The file now at a target (or waiting to replace it) is an output of this run.
  void Wrote(unsigned long long device, unsigned long long inode) {
    std::lock_guard lock(mutex_);
    claimed_.insert({device, inode});
  }
  // The same rule for the save itself (msg::WriteOptions::mayReplace): the file the save's own
  // look found (`seen`, claimed for it) may be replaced, any other only as Claim would allow.
  mail::ReplaceRule Rule(const std::optional<platform::FileStamp>& seen) {
    const std::optional<std::pair<unsigned long long, unsigned long long>> own =
        seen ? std::optional(std::make_pair(seen->device, seen->inode)) : std::nullopt;
    return [this, own](const std::filesystem::path&,
                       const mail::FoundFile& found) -> std::optional<std::string> {
      if (own && *own == std::make_pair(found.device, found.inode)) return std::nullopt;
      switch (Check(found.device, found.inode, false)) {
        case Refusal::Source:
          return std::string("it would replace its source");
        case Refusal::Output:
          return std::string("another output of this run has that name");
        case Refusal::None:
          break;
      }
      return std::nullopt;
    };
  }

 private:
  enum class Refusal { None, Source, Output };

  Refusal Check(unsigned long long device, unsigned long long inode, bool claim) {
    if (std::binary_search(plan_.sourceFiles.begin(), plan_.sourceFiles.end(),
                           std::make_pair(device, inode)))
      return Refusal::Source;
    std::lock_guard lock(mutex_);
    if (claim) return claimed_.insert({device, inode}).second ? Refusal::None : Refusal::Output;
    return claimed_.contains({device, inode}) ? Refusal::Output : Refusal::None;
  }

  const Plan& plan_;
  std::mutex mutex_;
  std::set<std::pair<unsigned long long, unsigned long long>> claimed_;
};

// Records the output just saved at `target` (or waiting to replace it) as the run's.
void RecordOutput(RunOutputs& outputs, const QString& target,
                  const std::optional<msg::PendingReplacement>& pending) {
  struct stat st {};
  const bool known = pending && pending->fd >= 0
                         ? ::fstat(pending->fd, &st) == 0
                         : ::stat(platform::EncodePath(target).constData(), &st) == 0;
  if (known) outputs.Wrote(st.st_dev, st.st_ino);
}

// Converts a mailbox message's bytes into its folder; returns the path written.
QString SaveMailboxMessage(RunOutputs& outputs, Worker& w, const WorkItem& item,
                           std::span<const std::uint8_t> bytes,
                           const msg::ReplacementHandOff& handOff) {
  const mail::Message message = ParseSource(bytes, item.source, w.repairs);
  const QString target = JoinPath(
      item.target,
      MailboxMessageFileName(item.number, item.count, QString::fromStdString(message.subject)));
  MakeFolderOnce(outputs.plan(), w, item.target, item.folderMode);
  // The target is looked at once; the refusal and the save both go by that look.
  const std::optional<platform::FileStamp> seen = platform::StampOf(target);
  outputs.Claim(target, seen);
  SaveMessage(message, target, std::nullopt, item.newFileMode, handOff, &seen, outputs.Rule(seen));
  return target;
}

void Convert(const Plan& plan, RunOutputs& outputs, Worker& w, const WorkItem& item,
             ItemResult& result, const msg::ReplacementHandOff& handOff) {
  switch (item.kind) {
    case WorkItem::Kind::File: {
      MakeFolderOnce(plan, w, FolderOfPath(item.target), item.folderMode);
      // The target is looked at once; the refusals and the save all go by that look.
      const std::optional<platform::FileStamp> seen = platform::StampOf(item.target);
      outputs.Claim(item.target, seen);
      ConvertFile(item.source, item.target, item.newFileMode, handOff, &seen, outputs.Rule(seen),
                  w.repairs);
      break;
    }
    case WorkItem::Kind::MboxMessage: {
      std::vector<std::uint8_t> bytes = ReadMboxItem(plan, w, item);
      result.target = SaveMailboxMessage(outputs, w, item, bytes, handOff);
      break;
    }
    case WorkItem::Kind::MaildirMessage:
      result.target = SaveMailboxMessage(outputs, w, item, ReadSourceFile(item.source), handOff);
      break;
  }
}

// The results held back while replacements wait for their flush, in the order they were done.
// Each one that replaces an older output has its finished temporary file in the batch; the batch
// is flushed, renamed and reported as one. A full batch is flushed and renamed on a thread of its
// own while the next one fills, so the run goes on converting while the disk catches up; at most
// two batches wait at once. Results are reported only by the callers (under the run's report
// lock), never by that thread. Whatever is still held when the run unwinds is removed.
class HeldResults {
 public:
  explicit HeldResults(const ReplaceBatching& batching) : batch_(batching) {}
  ~HeldResults() {
    // Unwinding: the batch on its way finishes (its files renamed or removed), unreported.
    if (finishing_.valid()) finishing_.wait();
  }
  HeldResults(const HeldResults&) = delete;
  HeldResults& operator=(const HeldResults&) = delete;

  // Nothing held and nothing on its way: a result can be reported at once.
  bool empty() const { return held_.empty() && !finishing_.valid(); }

  // Copies, so that a failure to hold them leaves the caller owning the pending file.
  void Add(const ItemResult& result, const std::optional<msg::PendingReplacement>& pending) {
    held_.push_back({result, pending.has_value()});
    if (!pending) return;
    try {
      batch_.Add(*pending);
    } catch (...) {
      held_.pop_back();
      throw;
    }
  }

  // Reports the batch on its way once it is done, without waiting for it; then the results held
  // behind it, when none of them waits for a flush.
  template <typename Report>
  void ReportFinished(Report&& report) {
    if (!finishing_.valid()) return;
    if (finishing_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    ReportOnItsWay(report);
    if (!batch_.empty()) return;
    onItsWay_.swap(held_);
    ReportWith(report, {});
  }

  // Once the batch is full: waits for the one on its way and reports it, then sends this one on
  // its way (flushed, then renamed over the older outputs, on a thread of its own).
  template <typename Report>
  void Send(Report&& report) {
    if (!batch_.full()) return;
    if (finishing_.valid()) ReportOnItsWay(report);
    onItsWay_.swap(held_);
    // Shared with the thread, so the files are still at hand should the thread not start.
    const auto taken = std::make_shared<std::vector<msg::PendingReplacement>>();
    *taken = batch_.Take();
    try {
      finishing_ = std::async(std::launch::async,
                              [this, taken] { return batch_.FinishTaken(std::move(*taken)); });
    } catch (...) {
      // No thread to finish on: finished here instead.
      ReportWith(report, batch_.FinishTaken(std::move(*taken)));
    }
  }

  // The end of the run: the batch on its way, then what is held, flushed and renamed here.
  template <typename Report>
  void Finish(Report&& report) {
    if (finishing_.valid()) ReportOnItsWay(report);
    onItsWay_.swap(held_);
    ReportWith(report, batch_.Finish());
  }

 private:
  struct Held {
    ItemResult result;
    bool replacing = false;
  };

  template <typename Report>
  void ReportOnItsWay(Report& report) {
    std::future<std::vector<QString>> finishing = std::move(finishing_);
    ReportWith(report, finishing.get());
  }

  // Hands every result on its way to `report` in order, failing each replacement `outcome`
  // (one entry per replacement, in order) gives a reason for.
  template <typename Report>
  void ReportWith(Report& report, const std::vector<QString>& outcome) {
    std::vector<Held> held;
    held.swap(onItsWay_);
    std::size_t next = 0;
    for (Held& h : held) {
      if (h.replacing && !outcome[next++].isEmpty()) {
        h.result.ok = false;
        h.result.notice.clear();
        h.result.reason = outcome[next - 1];
      }
      report(h.result);
    }
  }

  ReplacementBatch batch_;
  std::vector<Held> held_;      // the batch being filled
  std::vector<Held> onItsWay_;  // the batch being flushed and renamed
  std::future<std::vector<QString>> finishing_;
};

}  // namespace

RunSummary RunPlan(const Plan& plan, int jobs, RunReport& report, const ReplaceBatching& batching) {
  platform::RemoveTempFilesOnSignals();
  RunSummary summary;
  std::size_t done = ReportNotes(plan, report, summary);
  // A run killed outright leaves its temporary files; this run removes those of writers that
  // no longer run from the folders it writes into.
  for (const QString& folder : plan.existingOutputFolders)
    msg::RemoveStaleTempFiles(platform::FileSystemPath(folder));

  std::atomic<std::size_t> next{0};
  std::mutex reportMutex;
  RunOutputs outputs(plan);
  HeldResults held(batching);
  auto reportItem = [&](const ItemResult& result) {
    ++done;
    if (result.ok)
      summary.written << result.target;
    else
      ++summary.failed;
    report.Item(result, done, summary.total);
  };
  auto work = [&] {
    Worker w;
    std::optional<msg::PendingReplacement> pending;
    const msg::ReplacementHandOff handOff = [&pending](const msg::PendingReplacement& p) {
      pending = p;
    };
    for (std::size_t i = next++; i < plan.items.size() && !report.Lost(); i = next++) {
      const WorkItem& item = plan.items[i];
      ItemResult result;
      result.item = i;
      result.source = item.shown;
      result.number = item.kind == WorkItem::Kind::File ? 0 : item.number;
      result.target = item.target;
      pending.reset();
      w.repairs = report.WantsRepairs() ? &result.repairs : nullptr;
      try {
        Convert(plan, outputs, w, item, result, handOff);
        RecordOutput(outputs, result.target, pending);
        result.ok = true;
        result.notice = item.notice;
      } catch (const std::exception& e) {
        result.reason = DescribeFailure(e);
        if (pending) msg::AbandonReplacement(*pending);
        pending.reset();
        result.repairs.clear();
      }
      std::lock_guard lock(reportMutex);
      held.ReportFinished(reportItem);
      if (!pending && held.empty()) {
        reportItem(result);
        continue;
      }
      try {
        held.Add(result, pending);
      } catch (...) {
        if (pending) msg::AbandonReplacement(*pending);
        throw;
      }
      pending.reset();
      held.Send(reportItem);
    }
  };
  RunOnWorkers(std::min<int>(std::max(jobs, 1), static_cast<int>(plan.items.size())), work);
  held.Finish(reportItem);
  return summary;
}

namespace {

// A size as the user gave it: "2 GB", "500 MB", "300 KB", else in bytes.
QString SizeText(std::uint64_t bytes) {
  if (bytes != 0 && bytes % (std::uint64_t{1} << 30) == 0)
    return QStringLiteral("%1 GB").arg(bytes >> 30);
  if (bytes != 0 && bytes % (std::uint64_t{1} << 20) == 0)
    return QStringLiteral("%1 MB").arg(bytes >> 20);
  if (bytes != 0 && bytes % 1024 == 0) return QStringLiteral("%1 KB").arg(bytes >> 10);
  return QStringLiteral("%1 bytes").arg(bytes);
}

// A store that cannot be written: the run ends.
class StoreFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The stores of one run: the first at the path given, then "<name> (2).pst", "(3)"... beside it,
// each begun when the one before is full.
class StoreSeries {
 public:
  StoreSeries(const Plan& plan, const StoreTarget& target, RunReport& report, RunSummary& summary)
      : plan_(plan), target_(target), report_(report), summary_(summary) {
    // A store is no more readable than the least readable of its sources.
    for (const WorkItem& item : plan.items) fileMode_ &= item.newFileMode;
  }
  // A store still open is dropped with its temporary file.
  ~StoreSeries() = default;

  // Throws StoreFailure when the store at `path` would replace a file the run reads, or anything
  // but an Outlook data file: the one rule of what a store may replace, checked before any work
  // and again as the store takes its name.
  void Check(const QString& path) const {
    const std::optional<platform::FileStamp> stamp = platform::StampOf(path);
    if (!stamp) return;
    if (IsSourceFile(plan_, *stamp))
      throw StoreFailure("The store would replace one of the files this run reads.");
    if (!stamp->regular) throw StoreFailure("It exists and is not a file.");
    if (!pst::IsStoreFile(platform::FileSystemPath(path)))
      throw StoreFailure("It exists and is not an Outlook data file (.pst); it is left as it is.");
  }

  QString PathOf(int number) const {
    return number == 1 ? target_.path : NumberedPath(target_.path, number);
  }
  const QString& path() const { return path_; }
  std::size_t messages() const { return messages_; }

  // Adds `message` into the folder `folder` of the open store (begun here when none is), or,
  // when it would pass the size limit, of the next one. Returns the store's path. Throws
  // StoreFailure when the store cannot be written, std::exception for a message that cannot go
  // into any store.
  QString Add(const QStringList& folder, const pst::Message& message) {
    if (!writer_) Begin();
    // The writer's own upper bounds of the committed file, now and with this message; a folder
    // the store has yet to make adds at most kFolderSizeBound.
    const auto fits = [&] {
      return writer_->finalSizeBoundWith(message) +
                 Missing(folder) * pst::PstWriter::kFolderSizeBound <=
             target_.maxSize;
    };
    const auto tooLarge = [&] {
      return std::runtime_error(
          QStringLiteral("The message is too large for a store of at most %1.")
              .arg(SizeText(target_.maxSize))
              .toStdString());
    };
    if (!fits()) {
      // A store without messages cannot take it, nor can the next.
      if (messages_ == 0) throw tooLarge();
      // The next store is begun before this one is completed, so a message no store can take
      // fails without splitting the store for nothing.
      const int nextNumber = NextFreeNumber(number_ + 1);
      std::unique_ptr<pst::PstWriter> next = NewWriter(PathOf(nextNumber));
      if (next->finalSizeBoundWith(message) +
              static_cast<std::uint64_t>(folder.size()) * pst::PstWriter::kFolderSizeBound >
          target_.maxSize)
        throw tooLarge();
      const QString full = path_;
      const std::size_t held = messages_;
      Complete();
      report_.Store({StoreEvent::Kind::Full, full, held, PathOf(nextNumber), QString()});
      number_ = nextNumber;
      path_ = PathOf(number_);
      writer_ = std::move(next);
      folders_.clear();
      messages_ = 0;
    }
    try {
      const pst::Nid nid = FolderNid(folder);
      writer_->AddMessage(nid, message);
    } catch (const pst::PstWriteError& e) {
      throw StoreFailure(Reason(e));
    }
    ++messages_;
    return path_;
  }

  // Completes the open store, if any; one that holds no message is dropped.
  void Finish() {
    if (!writer_) return;
    if (messages_ == 0) {
      writer_.reset();
      return;
    }
    const QString done = path_;
    const std::size_t held = messages_;
    Complete();
    report_.Store({StoreEvent::Kind::Written, done, held, QString(), QString()});
  }

 private:
  // The writer's reason without the store's path, which the report names already.
  std::string Reason(const std::exception& e) const {
    std::string what = e.what();
    const std::string prefix = platform::FileSystemPath(path_).string() + ": ";
    if (what.starts_with(prefix)) what.erase(0, prefix.size());
    return what;
  }

  // The first number from `from` on whose store path nothing has: a store of the series never
  // replaces a file it was not given.
  int NextFreeNumber(int from) const {
    int number = from;
    while (platform::StampOf(PathOf(number))) ++number;
    return number;
  }

  std::unique_ptr<pst::PstWriter> NewWriter(const QString& path) {
    try {
      return std::make_unique<pst::PstWriter>(platform::FileSystemPath(path).string(),
                                              StripExtension(FileNameOfPath(path)).toStdString());
    } catch (const std::exception& e) {
      throw StoreFailure(Reason(e));
    }
  }

  void Begin() {
    path_ = PathOf(number_);
    Check(path_);
    const QString folder = FolderOfPath(path_);
    const auto where = platform::FileSystemPath(folder.isEmpty() ? QStringLiteral(".") : folder);
    // A run killed outright leaves its temporary file; those no writer holds any more go.
    if (number_ == 1) msg::RemoveStaleTempFiles(where);
    writer_ = NewWriter(path_);
    folders_.clear();
    messages_ = 0;
  }

  void Complete() {
    // The first store may replace an Outlook data file (Check); a later one takes a free name
    // only. None is more readable than the sources that go into it.
    mail::OutputFile::CommitRules rules;
    rules.newFileMode = fileMode_;
    if (number_ == 1) {
      rules.mayReplace = [this](const std::filesystem::path&,
                                const mail::FoundFile&) -> std::optional<std::string> {
        try {
          Check(path_);
        } catch (const StoreFailure& e) {
          return std::string(e.what());
        }
        return std::nullopt;
      };
    } else {
      rules.newOnly = true;
    }
    try {
      writer_->Commit(rules);
    } catch (const std::exception& e) {
      throw StoreFailure(Reason(e));
    }
    writer_.reset();
    summary_.written << path_;
    messages_ = 0;
  }

  static QString Key(const QStringList& folder, qsizetype depth) {
    return folder.mid(0, depth).join(QChar(u'\0'));
  }
  // How many folders of the path the open store has yet to make.
  std::uint64_t Missing(const QStringList& folder) const {
    std::uint64_t missing = 0;
    for (qsizetype d = 1; d <= folder.size(); ++d)
      if (!folders_.contains(Key(folder, d))) ++missing;
    return missing;
  }
  // The folder's node, made with the folders above it where the store has none yet.
  pst::Nid FolderNid(const QStringList& folder) {
    pst::Nid nid = writer_->topFolder();
    for (qsizetype d = 1; d <= folder.size(); ++d) {
      const QString key = Key(folder, d);
      const auto found = folders_.constFind(key);
      if (found != folders_.cend()) {
        nid = *found;
        continue;
      }
      nid = writer_->AddFolder(nid, folder[d - 1].toStdString());
      folders_.insert(key, nid);
    }
    return nid;
  }

  const Plan& plan_;
  const StoreTarget& target_;
  RunReport& report_;
  RunSummary& summary_;
  unsigned fileMode_ = 0666;
  int number_ = 1;
  QString path_;
  std::unique_ptr<pst::PstWriter> writer_;
  QHash<QString, pst::Nid> folders_;  // by their path, names joined by NUL
  std::size_t messages_ = 0;
};

// One message as a worker made it, waiting for the writer.
struct Converted {
  bool ready = false;
  std::optional<pst::Message> message;  // none: it could not be read
  QString reason;
  QStringList repairs;  // what the reader repaired, when the report asks
};

// Reads and converts the item: its bytes, its read state where its mailbox notes one, its mail
// and the store's message.
Converted ConvertForStore(const Plan& plan, Worker& w, const WorkItem& item, bool wantRepairs) {
  Converted c;
  try {
    // A mailbox's message comes out of the mailbox, any other item is a file of its own.
    mail::Bytes mboxBytes;
    platform::FileBytes fileBytes;
    std::span<const std::uint8_t> bytes;
    if (item.kind == WorkItem::Kind::MboxMessage) {
      mboxBytes = ReadMboxItem(plan, w, item);
      bytes = mboxBytes;
    } else {
      fileBytes = ReadSourceFile(item.source);
      bytes = fileBytes;
    }
    const std::optional<bool> read = ReadStateOf(item, bytes);
    const mail::Message parsed =
        ParseSource(bytes, item.source, wantRepairs ? &c.repairs : nullptr);
    mail::Bytes().swap(mboxBytes);
    fileBytes = platform::FileBytes();
    pst::FromMailOptions options;
    options.now = static_cast<std::int64_t>(std::time(nullptr));
    c.message = pst::FromMail(parsed, options);
    c.message->read = read.value_or(true);
  } catch (const std::exception& e) {
    c.message.reset();
    c.reason = DescribeFailure(e);
    c.repairs.clear();
  }
  return c;
}

}  // namespace

RunSummary RunPlanIntoStore(const Plan& plan, const StoreTarget& store, int jobs,
                            RunReport& report) {
  platform::RemoveTempFilesOnSignals();
  RunSummary summary;
  std::size_t done = ReportNotes(plan, report, summary);
  const std::size_t n = plan.items.size();
  if (n == 0) return summary;
  StoreSeries stores(plan, store, report, summary);
  try {
    stores.Check(store.path);
  } catch (const StoreFailure& e) {
    report.Store({StoreEvent::Kind::Failed, store.path, 0, QString(), QString::fromUtf8(e.what())});
    summary.failed += n;
    return summary;
  }

  // Workers take items in order and leave each converted message in its slot; the writer, on
  // this thread, takes them out in the same order. A worker waits while its item's slot is still
  // taken, so no more than `window` messages are held at once. An item no worker has taken when
  // the writer comes to it the writer converts itself: where the system makes fewer threads
  // than asked, or none, the run still goes on.
  const int workers = std::min<int>(std::max(jobs, 1), static_cast<int>(n));
  const std::size_t window = static_cast<std::size_t>(std::max(4, 2 * workers));
  std::vector<Converted> slots(window);
  std::mutex mutex;
  std::condition_variable toWorkers;
  std::condition_variable toWriter;
  std::size_t next = 0;
  std::size_t taken = 0;
  bool stop = false;

  const bool wantRepairs = report.WantsRepairs();
  auto work = [&] {
    Worker w;
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock lock(mutex);
        toWorkers.wait(lock, [&] { return stop || next >= n || next < taken + window; });
        if (stop || next >= n) return;
        i = next++;
      }
      Converted c = ConvertForStore(plan, w, plan.items[i], wantRepairs);
      c.ready = true;
      {
        std::lock_guard lock(mutex);
        slots[i % window] = std::move(c);
      }
      toWriter.notify_one();
    }
  };

  std::optional<QString> failure;
  auto write = [&] {
    Worker own;  // for the items converted here
    try {
      for (std::size_t k = 0; k < n; ++k) {
        Converted c;
        bool here = false;
        {
          std::unique_lock lock(mutex);
          if (next == k) {
            ++next;  // taken by no worker: converted here, below
            here = true;
          } else {
            toWriter.wait(lock, [&] { return slots[k % window].ready; });
            c = std::move(slots[k % window]);
            slots[k % window] = Converted();
          }
          ++taken;
        }
        toWorkers.notify_all();
        if (here) c = ConvertForStore(plan, own, plan.items[k], wantRepairs);
        const WorkItem& item = plan.items[k];
        ItemResult result;
        result.item = k;
        result.source = item.shown;
        result.number = item.kind == WorkItem::Kind::File ? 0 : item.number;
        result.target = stores.path().isEmpty() ? store.path : stores.path();
        if (c.message) {
          try {
            result.target = stores.Add(item.storeFolder, *c.message);
            result.ok = true;
            result.repairs = std::move(c.repairs);
          } catch (const StoreFailure&) {
            throw;
          } catch (const std::exception& e) {
            result.reason = DescribeFailure(e);
          }
        } else {
          result.reason = c.reason;
        }
        ++done;
        if (!result.ok) ++summary.failed;
        report.Item(result, done, summary.total);
        // Nothing after this could be reported: the store is not completed, its messages are
        // not kept, and no file is left behind.
        if (report.Lost()) throw StoreFailure("the run's report cannot be written");
      }
      stores.Finish();
    } catch (const std::exception& e) {
      failure = QString::fromUtf8(e.what());
    }
    if (failure) {
      std::lock_guard lock(mutex);
      stop = true;
    }
    toWorkers.notify_all();
  };

  {
    const std::vector<std::jthread> pool = StartWorkers(workers, work);
    write();
  }
  if (failure) {
    // The messages of the store that could not be completed are lost with it, and the items
    // not reached are not converted.
    const std::size_t lost = stores.messages();
    report.Store({StoreEvent::Kind::Failed, stores.path().isEmpty() ? store.path : stores.path(),
                  lost, QString(), *failure});
    summary.failed += lost + (n - std::min(n, done - (summary.total - n)));
  }
  return summary;
}

}  // namespace vantix::convert
