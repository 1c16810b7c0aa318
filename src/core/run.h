// The one runner of a planned conversion run: the plan's items converted on several workers,
// each result handed to one report seam (the command line prints it as text or JSON), with the
// plan's notes before them.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>

#include "core/durable_outputs.h"  // ReplaceBatching
#include "core/plan.h"

namespace vantix::convert {

// What became of one work item.
struct ItemResult {
  std::size_t item = 0;  // its index in the plan's items
  QString source;        // the file the user sees: the .eml, the mbox, or the Maildir folder
  int number = 0;        // mailbox messages: the message number, else 0
  QString target;        // the .msg written (or that would have been)
  bool ok = false;
  QString reason;  // why it failed
  QString notice;  // said of one converted: written under a numbered name
  // Converted: what the reader had to repair in a malformed message (asked for by the report).
  QStringList repairs;
};

// What became of a store (.pst) a run writes into.
struct StoreEvent {
  enum class Kind {
    Written,  // complete, in its place
    Full,     // its size limit is reached: it is completed and `next` takes the next messages
    Failed,   // not written (`reason`); an older file of its name stays as it was
  };
  Kind kind = Kind::Written;
  QString path;
  std::size_t messages = 0;  // the messages it holds (Failed: the ones lost with it)
  QString next;              // Full: the store that follows
  QString reason;            // Failed: why
};

// Where a run says what happened. Calls come one at a time, never at once.
class RunReport {
 public:
  virtual ~RunReport() = default;
  // A note of the plan, before any item is converted.
  virtual void Note(const PlanNote& note) = 0;
  // One item done; `done` of `total` (items and failure notes together) are reported.
  virtual void Item(const ItemResult& result, std::size_t done, std::size_t total) = 0;
  // A store of a run into stores (RunPlanIntoStore) written, full or failed.
  virtual void Store(const StoreEvent& event) { (void)event; }
  // Whether the items' results carry what the reader repaired (ItemResult::repairs); asking
  // costs each parse a little time, so a report that shows none says no.
  virtual bool WantsRepairs() const { return false; }
  // True once the report can no longer be given (where it goes is gone): the run then takes no
  // further item, finishing only those begun. Asked from the workers' threads between items.
  virtual bool Lost() const { return false; }
};

struct RunSummary {
  std::size_t total = 0;  // items and sources that failed as a whole
  std::size_t failed = 0;
  QStringList written;  // the files written, to be made durable together
};

// Converts the plan's items with `jobs` workers (at least 1). Temporary files left in the
// output folders by writers that no longer run are removed first; temporary files of saves in
// progress are removed when the process is ended by SIGINT, SIGTERM or SIGHUP. No output
// replaces a file the run reads. An item that replaces an older output is reported once its batch
// is renamed in place (a failed flush fails each of its items, whose older outputs stay); the
// items after it are held back with it, so reports keep the order they were done in.
RunSummary RunPlan(const Plan& plan, int jobs, RunReport& report,
                   const ReplaceBatching& batching = {});

// The largest store Outlook opens by default (Unicode stores: 50 GB).
inline constexpr std::uint64_t kDefaultStoreLimit = std::uint64_t{50} << 30;

struct StoreTarget {
  QString path;  // the .pst
  // No store grows past this: the message that would pass it goes into a new store beside the
  // first, "<name> (2).pst", then "(3)"..., with the folders its messages need.
  std::uint64_t maxSize = kDefaultStoreLimit;
};

// Converts the plan's items (planned with PlanOptions::store) into one store: `jobs` workers
// read and convert the messages while one writer adds them to the store in the plan's order;
// only a few messages wait between them, so memory does not grow with the mailbox. A message
// that cannot be read is reported and left out. The store is written under a temporary name
// beside its path and takes that path only when complete, replacing an older file of the name
// whole; a failure (a full disk) or SIGINT, SIGTERM or SIGHUP leaves neither a partial store
// nor its temporary file, and ends the run, the messages not yet in a complete store counted
// as failed. A store that would replace a file the run reads, or that is no regular file, is
// refused. `written` of the summary names the stores completed.
RunSummary RunPlanIntoStore(const Plan& plan, const StoreTarget& store, int jobs,
                            RunReport& report);

}  // namespace vantix::convert
