// The making of a plan (plan.h), inside the core: the Planner that expands the sources of a run
// into work items and settles their names, and the pieces it works with: the threads that look
// at a folder's files, a folder's listing, what a look at a file learns, a mailbox's group.
// Defined across plan.cpp (adding sources, settling names), plan_threads.cpp, plan_walk.cpp,
// plan_mailboxes.cpp and plan_store_layout.cpp.
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/mailbox.h"
#include "core/output_names.h"
#include "core/paths.h"
#include "core/plan.h"
#include "core/same_source.h"
#include "platform/file_stamp.h"
#include "platform/folder_identity.h"
#include "platform/folder_reader.h"

namespace vantix::convert::plan_detail {

// Path helpers of the plan (plan.cpp).
QString CleanPath(const QString& path);
QString AbsoluteClean(const QString& path);
// A reason as the middle of a sentence: "Permission denied" as "permission denied".
QString LowerFirst(QString text);
bool HasEmlExtension(const QString& path);
// Whether `path` lies inside the folder `root` (both made absolute and clean).
bool Inside(const QString& path, const QString& root);
// The folder of a named source: without an output folder nothing is written outside it.
QString FolderHolding(const QString& path);
// The name of a mailbox's folder: the file's name without its extension, or the whole name
// where that would leave nothing usable ("...mbox" would make "..").
QString MailboxFolderName(const QString& mailbox);

// A mailbox while the plan is made: its messages and the folder it asks for.
struct Group {
  QString shown;     // the mbox file or the Maildir folder
  QString wanted;    // the folder asked for; inside the parent's folder when there is one
  long parent = -1;  // a Maildir++ folder: the group whose folder holds it
  QString root;      // the folder nothing of it may leave
  std::vector<std::size_t> items;
  QString settled;
};

// The group of a mailbox `shown`: inside its parent's folder when it is a folder of another
// Maildir (`under`), else in `wanted` (plan_mailboxes.cpp).
Group NewGroup(const QString& shown, const QString& root,
               const std::optional<std::pair<long, QString>>& under, const QString& wanted);

// Runs batches of independent tasks on a fixed set of threads, the calling one among them: each
// task of a batch is taken by whichever thread is free, and Run returns once all are done. The
// other threads start with the first batch worth sharing; with one thread everything runs on
// the caller, in order (plan_threads.cpp).
class LookThreads {
 public:
  explicit LookThreads(int threads);
  ~LookThreads();
  LookThreads(const LookThreads&) = delete;
  LookThreads& operator=(const LookThreads&) = delete;

  // Calls task(0) ... task(count - 1), each once. What a task throws comes out of Run once
  // every thread is done with the batch (the first thrown, when several throw).
  void Run(std::size_t count, const std::function<void(std::size_t)>& task);

 private:
  void Work();
  void Serve();

  const int wanted_;
  bool started_ = false;  // the other threads were made (as many as the system would make)
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_ = 0;
  std::size_t joined_ = 0;  // threads at work on the batch
  bool closed_ = true;      // the batch is over: a thread waking for it stays out
  std::uint64_t batch_ = 0;
  std::exception_ptr failure_;
  bool stop_ = false;
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

// An entry of a folder the walk lists: the listing's type says what it is, and only a link or an
// entry of unknown type is looked at to tell.
struct Entry {
  enum class Kind { Folder, File, Other };  // Other: no regular file, or nothing there
  QByteArray raw;                           // the name's bytes
  QString name;
  Kind kind = Kind::Other;
};

// The entries of the open folder ("." and ".." left out), ordered by name; links followed
// (plan_walk.cpp).
std::vector<Entry> ListEntries(platform::FolderReader& reader);

// An mbox file as read: its messages, or why it could not be read.
struct MailboxRead {
  MailboxContents contents;
  bool failed = false;
  QString why;
};

template <typename Read>
MailboxRead ReadMailboxWith(const Read& read) {
  MailboxRead result;
  try {
    result.contents = read();
  } catch (const std::exception& e) {
    result.failed = true;
    result.why = QString::fromUtf8(e.what());
  }
  return result;
}

// What the walk learns of a file of a folder: through one open, its stamp and whether it may be
// a mailbox, and then, on the same open, the mailbox it is.
struct FileLook {
  std::optional<platform::FileStamp> stamp;  // none: nothing there
  // Its first line is a separator line, and, for an .eml, another of its lines begins with
  // "From ": an .eml without such a line holds one message at most and is read as one.
  bool mailboxMaybe = false;
  MailboxRead mailbox;     // read when `mailboxMaybe`
  std::string unreadable;  // why it could not be opened; empty when it was
  // No .eml, and its first line begins as a separator line does with a date no mbox reading
  // takes: a mailbox that cannot be parted.
  bool unreadSeparator = false;
};

// Looks at the regular file `entry` of the open folder, `path` its whole path. A file that
// cannot be opened is only stamped: still planned when it is named .eml, so its conversion
// reports why. Safe on several threads at once; throws nothing (plan_mailboxes.cpp).
FileLook LookAt(const platform::FolderReader& reader, const Entry& entry, const QString& path);

// Expands the sources of a run into a plan: Add each source in order, then Take the plan.
// The deepest a folder walk goes: far below what the walk's stack holds (platform/deep_stack.h),
// far beyond any real mail tree.
inline constexpr int kDeepestWalk = 10000;

class Planner {
 public:
  explicit Planner(const PlanOptions& options);
  void Add(const QString& given);
  Plan Take();

 private:
  bool IntoStore() const { return !storeRoot_.isEmpty(); }

  // Store layout (plan_store_layout.cpp).
  QString TopFolder(const QString& wanted, const QString& given);
  void PlaceInStore();
  QString StorePathOf(const QString& folder) const;

  // The walk (plan_walk.cpp).
  void Walk(const QString& dir, const std::optional<QString>& mirror, const QString& root,
            const std::optional<std::pair<long, QString>>& under);
  bool Unreadable(const QString& path, const FileLook& look);
  bool UnreadSeparator(const QString& path, const FileLook& look);
  void NoteUnreadSeparator(const QString& path);
  void AddFileUnder(const QString& path, const QString& base, const QString& name,
                    const QString& root, const std::optional<platform::FileStamp>& stamp,
                    const std::optional<std::pair<long, QString>>& under);

  // Mailboxes (plan_mailboxes.cpp).
  QString MailboxFolder(const QString& mailbox, const QString& base);
  bool AddMbox(const QString& path, const QString& folder, const QString& root, bool emlMaybe,
               const MailboxRead& read,
               const std::optional<std::pair<long, QString>>& under = std::nullopt);
  long AddMaildir(const QString& dir, Group group);

  // Sources and names (plan.cpp).
  bool Repeated(const platform::FileStamp& stamp, const QString& path);
  void Remember(const std::optional<platform::FileStamp>& stamp);
  void AddFile(const QString& path, const QString& target, const QString& root,
               const std::optional<platform::FileStamp>& stamp);
  void Settle();

  struct FileUnder {
    std::size_t item;
    long group;
    QString sub;
  };

  // A folder the walk holds open while it walks below it: the folders below are opened
  // through it.
  struct Anchor {
    std::unique_ptr<platform::FolderReader> reader;
    QString prefix;  // its path with a separator after it
  };
  // One anchor every so many levels: a deep tree holds few folders open, and each folder is
  // reached through at most this many names.
  static constexpr int kAnchorLevels = 32;
  // The anchor a walk of one folder sets, if it sets one, given up when that walk ends.
  class AnchorHold {
   public:
    explicit AnchorHold(std::vector<Anchor>& anchors) : anchors_(anchors) {}
    ~AnchorHold() {
      if (kept_) anchors_.pop_back();
    }
    AnchorHold(const AnchorHold&) = delete;
    AnchorHold& operator=(const AnchorHold&) = delete;
    void Keep(std::unique_ptr<platform::FolderReader> reader, const QString& dir) {
      anchors_.push_back({std::move(reader), dir.endsWith(kSeparator) ? dir : dir + kSeparator});
      kept_ = true;
    }

   private:
    std::vector<Anchor>& anchors_;
    bool kept_ = false;
  };

  PlanOptions options_;
  LookThreads threads_;       // where the files of a folder are looked at
  QString storeRoot_;         // into a store: the path its folders are laid out under
  QSet<QString> topFolders_;  // into a store: the folder names its sources took, case folded
  QString looseFolder_;       // into a store: the folder of the loose files, once one is planned
  Plan plan_;
  std::vector<QString> roots_;  // per item: the folder nothing of it may leave
  std::vector<Group> groups_;
  std::vector<FileUnder> fileUnder_;
  std::vector<std::pair<std::size_t, QString>> warnings_;  // group, .eml read as a mailbox
  std::set<platform::FolderIdentity> visited_;
  std::vector<Anchor> anchors_;  // the walk's open folders, outermost first
  int depth_ = 0;                // the levels of the walk now under way
  SameSource sameSource_;        // every source file taken, by device and inode
  OutputNames names_;
  QString lastSourceFolder_;                // the folder of the last file added, and
  std::optional<unsigned> lastFolderMode_;  // the mode a folder made for its outputs gets
};

}  // namespace vantix::convert::plan_detail
