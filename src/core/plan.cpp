#include "core/plan.h"

#include <QDir>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "core/mailbox.h"
#include "core/output_names.h"
#include "core/paths.h"
#include "core/pipeline.h"
#include "core/same_source.h"
#include "eml/maildir.h"
#include "platform/file_system.h"
#include "platform/folder_identity.h"
#include "platform/folder_reader.h"
#include "platform/native_path.h"

namespace vantix::convert {

QString NumberedNameNotice(const QString& target, const QString& wanted) {
  return QStringLiteral(
             "written as \"%1\": an earlier source of this run has the output name \"%2\"")
      .arg(FileNameOfPath(target), FileNameOfPath(wanted));
}
namespace {

QString CleanPath(const QString& path) {
  return QDir::toNativeSeparators(QDir::cleanPath(path));
}

QString AbsoluteClean(const QString& path) {
  // By the text alone: Qt's file information would spell a name that is not UTF-8 otherwise.
  return CleanPath(QDir::isAbsolutePath(path) ? path : JoinPath(platform::CurrentFolder(), path));
}

// A reason as the middle of a sentence: "Permission denied" as "permission denied".
QString LowerFirst(QString text) {
  if (!text.isEmpty()) text[0] = text[0].toLower();
  return text;
}

bool HasEmlExtension(const QString& path) {
  return FileNameOfPath(path).endsWith(QLatin1String(".eml"), Qt::CaseInsensitive);
}

bool OnlyPoints(const QString& name) {
  return std::all_of(name.begin(), name.end(), [](QChar c) { return c == QLatin1Char('.'); });
}

// Whether `path` lies inside the folder `root` (both made absolute and clean).
bool Inside(const QString& path, const QString& root) {
  const QString p = AbsoluteClean(path);
  QString r = AbsoluteClean(root);
  if (!r.endsWith(kSeparator)) r += kSeparator;
  return p.startsWith(r) && p.size() > r.size();
}

// The folder of a named source: without an output folder nothing is written outside it.
QString FolderHolding(const QString& path) {
  const QString folder = FolderOfPath(AbsoluteClean(path));
  return folder.isEmpty() ? platform::CurrentFolder() : folder;
}

// The name of a mailbox's folder: the file's name without its extension, or the whole name
// where that would leave nothing usable ("...mbox" would make "..").
QString MailboxFolderName(const QString& mailbox) {
  const QString name = FileNameOfPath(AbsoluteClean(mailbox));
  const QString stem = StripExtension(name);
  return stem.isEmpty() || OnlyPoints(stem) ? SafeFolderName(name) : stem;
}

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
// Maildir (`under`), else in `wanted`.
Group NewGroup(const QString& shown, const QString& root,
               const std::optional<std::pair<long, QString>>& under, const QString& wanted) {
  Group group;
  group.shown = shown;
  group.root = root;
  if (under) {
    group.parent = under->first;
    group.wanted = under->second;
  } else {
    group.wanted = wanted;
  }
  return group;
}

// Runs batches of independent tasks on a fixed set of threads, the calling one among them: each
// task of a batch is taken by whichever thread is free, and Run returns once all are done. The
// other threads start with the first batch worth sharing; with one thread everything runs on
// the caller, in order.
class LookThreads {
 public:
  explicit LookThreads(int threads) : wanted_(std::max(threads, 1)) {}
  ~LookThreads() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
  }
  LookThreads(const LookThreads&) = delete;
  LookThreads& operator=(const LookThreads&) = delete;

  // Calls task(0) ... task(count - 1), each once. What a task throws comes out of Run once
  // every thread is done with the batch (the first thrown, when several throw).
  void Run(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (!started_ && wanted_ > 1 && count >= 2) {
      started_ = true;
      for (int t = 1; t < wanted_; ++t) {
        try {
          threads_.emplace_back([this] { Serve(); });
        } catch (const std::system_error&) {
          break;  // the system makes no more: the batches run on those there are
        }
      }
    }
    if (threads_.empty() || count < 2) {
      for (std::size_t i = 0; i < count; ++i) task(i);
      return;
    }
    {
      const std::lock_guard lock(mutex_);
      task_ = &task;
      count_ = count;
      next_ = 0;
      failure_ = nullptr;
      closed_ = false;
      ++batch_;
    }
    wake_.notify_all();
    Work();
    // Waits only for threads that joined the batch: one not yet woken when the tasks ran out
    // finds it closed and does nothing.
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return joined_ == 0; });
    closed_ = true;
    task_ = nullptr;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  void Work() {
    try {
      for (std::size_t i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) (*task_)(i);
    } catch (...) {
      next_ = count_;  // the rest of the batch is not started
      const std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
  }

  void Serve() {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || batch_ != seen; });
      if (stop_) return;
      seen = batch_;
      if (closed_) continue;
      ++joined_;
      lock.unlock();
      Work();
      lock.lock();
      if (--joined_ == 0) done_.notify_one();
    }
  }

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

// The entries of the open folder ("." and ".." left out), ordered by name; links followed.
std::vector<Entry> ListEntries(platform::FolderReader& reader) {
  std::vector<Entry> entries;
  QByteArray raw;
  platform::EntryType type{};
  while (reader.Next(raw, type)) {
    if (raw == "." || raw == "..") continue;
    Entry entry;
    entry.name = platform::DecodePath(raw);
    switch (type) {
      case platform::EntryType::Folder:
        entry.kind = Entry::Kind::Folder;
        break;
      case platform::EntryType::RegularFile:
        entry.kind = Entry::Kind::File;
        break;
      case platform::EntryType::Other:
        entry.kind = Entry::Kind::Other;
        break;
      case platform::EntryType::Link:
      case platform::EntryType::Unknown:
        if (const auto target = reader.Follow(raw)) {
          entry.kind = target->isFolder        ? Entry::Kind::Folder
                       : target->isRegularFile ? Entry::Kind::File
                                               : Entry::Kind::Other;
        }
        break;
    }
    entry.raw = std::move(raw);
    raw = QByteArray();
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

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
// reports why. Safe on several threads at once; throws nothing.
FileLook LookAt(const platform::FolderReader& reader, const Entry& entry, const QString& path) {
  FileLook look;
  platform::StampedFile file;
  if (!reader.OpenFile(entry.raw, path, file, &look.unreadable)) {
    if (look.unreadable.empty()) look.unreadable = "it cannot be opened";
    look.stamp = reader.StampAt(entry.raw);
    return look;
  }
  look.stamp = file.Stamp();
  look.mailboxMaybe =
      StartsWithMboxSeparator(file) && (!HasEmlExtension(path) || MayHoldSeveralMessages(file));
  if (look.mailboxMaybe) look.mailbox = ReadMailboxWith([&] { return ReadMailbox(file); });
  look.unreadSeparator =
      !look.mailboxMaybe && !HasEmlExtension(path) && StartsWithUnreadMboxSeparator(file);
  return look;
}

class Planner {
 public:
  explicit Planner(const PlanOptions& options)
      : options_(options), threads_(options.jobs), names_(OutputNames::FolderLooks::Once) {
    if (!options_.store.isEmpty()) {
      // Into a store: the plan lays the store's folders out as folders under the store's own
      // path, which names a file (or nothing), so no folder below it exists and none is made.
      options_.outputFolder = AbsoluteClean(options_.store);
      storeRoot_ = options_.outputFolder;
    }
  }

  void Add(const QString& given) {
    const std::optional<platform::FileStamp> stamp = platform::StampOf(given);
    const QString root =
        options_.outputFolder.isEmpty() ? FolderHolding(given) : options_.outputFolder;
    if (FolderExists(given)) {
      const QString dir = CleanPath(given);
      if (const auto id = platform::IdentityOfFolder(dir); id && visited_.contains(*id)) {
        // Named again, or inside a folder named before: converted once, said once.
        plan_.notes.push_back({given,
                               QStringLiteral("already converted as part of an earlier source of "
                                              "this run"),
                               false});
        return;
      }
      std::optional<QString> mirror;
      if (IntoStore()) {
        mirror = JoinPath(storeRoot_,
                          TopFolder(SafeFolderName(FileNameOfPath(AbsoluteClean(dir))), given));
      } else if (!options_.outputFolder.isEmpty()) {
        mirror = IsMaildir(dir) ? JoinPath(options_.outputFolder,
                                           SafeFolderName(FileNameOfPath(AbsoluteClean(dir))))
                                : options_.outputFolder;
      }
      const std::size_t before = plan_.items.size() + plan_.notes.size();
      Walk(dir, mirror, root, std::nullopt);
      // A named folder that yields nothing is reported, so a mistyped name does not pass as a
      // run that converted everything.
      if (plan_.items.size() + plan_.notes.size() == before)
        plan_.notes.push_back({given,
                               QStringLiteral("the folder holds no .eml file, mbox file or "
                                              "Maildir message"),
                               true});
      return;
    }
    const QString base =
        options_.outputFolder.isEmpty() ? FolderOfPath(given) : options_.outputFolder;
    const bool regular = stamp && stamp->regular;
    // Every regular file named is planned below (as a mailbox or as a message), so a file named
    // before, or taken by an earlier walk, is the same source again: converted once, said once.
    if (regular && Repeated(*stamp, given)) return;
    if (options_.forceMbox ? regular : regular && StartsWithMboxSeparator(given)) {
      // An .eml that begins with a separator line is a mailbox only when it holds several
      // messages; a named file read as an mbox is one whatever it holds.
      const bool eml = !options_.forceMbox && HasEmlExtension(given);
      const std::size_t notes = plan_.notes.size();
      const QString folder = IntoStore()
                                 ? JoinPath(storeRoot_, TopFolder(MailboxFolderName(given), given))
                                 : MailboxFolder(given, base);
      if (AddMbox(given, folder, root, eml, ReadMailboxWith([&] { return ReadMailbox(given); })))
        return;
      if (IntoStore()) {
        // Read as one message after all: the folder it took, and what was said of it, go.
        topFolders_.remove(FileNameOfPath(folder).toCaseFolded());
        plan_.notes.resize(notes);
      }
      if (!eml) return;
    } else if (regular && !options_.forceMbox && !HasEmlExtension(given) &&
               StartsWithUnreadMboxSeparator(given)) {
      NoteUnreadSeparator(given);
      return;
    }
    if (IntoStore()) {
      // Loose files share one folder, named after the store.
      if (looseFolder_.isEmpty()) {
        const QString stem = StripExtension(FileNameOfPath(storeRoot_));
        looseFolder_ = JoinPath(storeRoot_, TopFolder(SafeFolderName(stem), given));
      }
      AddFile(given, OutputPathFor(given, looseFolder_), root, stamp);
      return;
    }
    AddFile(given, OutputPathFor(given, options_.outputFolder), root, stamp);
  }

  Plan Take() {
    Settle();
    if (IntoStore()) PlaceInStore();
    return std::move(plan_);
  }

 private:
  bool IntoStore() const { return !storeRoot_.isEmpty(); }

  // A folder of its own at the top of the store for the source `given`: `wanted`, or the first
  // "wanted (n)" no earlier source has (letter case ignored, as the store's folders ignore it).
  QString TopFolder(const QString& wanted, const QString& given) {
    QString name = wanted;
    for (int n = 2; topFolders_.contains(name.toCaseFolded()); ++n)
      name = wanted + QStringLiteral(" (%1)").arg(n);
    topFolders_.insert(name.toCaseFolded());
    if (name != wanted)
      plan_.notes.push_back({given,
                             QStringLiteral("its messages go into the folder \"%1\": another "
                                            "source of this run has the folder \"%2\"")
                                 .arg(name, wanted),
                             false});
    return name;
  }

  // Each item's folder in the store: where the plan put it below the store's path. A numbered
  // file name says nothing inside a store, so its notice goes.
  void PlaceInStore() {
    QString root = storeRoot_;
    if (!root.endsWith(kSeparator)) root += kSeparator;
    for (WorkItem& item : plan_.items) {
      const QString folder =
          item.kind == WorkItem::Kind::File ? FolderOfPath(item.target) : item.target;
      const QString inside = folder.startsWith(root) ? folder.mid(root.size()) : folder;
      item.storeFolder = inside.split(kSeparator, Qt::SkipEmptyParts);
      item.target = options_.store;
      item.notice.clear();
    }
    plan_.existingOutputFolders.clear();
  }

  // A store folder's path as the user sees it ("Mail/Sent").
  QString StorePathOf(const QString& folder) const {
    QString root = storeRoot_;
    if (!root.endsWith(kSeparator)) root += kSeparator;
    return folder.startsWith(root) ? folder.mid(root.size()).replace(kSeparator, QLatin1Char('/'))
                                   : folder;
  }
  // `mirror` is the output folder that stands for `dir`; none when results go beside sources.
  // `under`: a folder inside a Maildir, whose output is the named folder inside that Maildir's.
  void Walk(const QString& dir, const std::optional<QString>& mirror, const QString& root,
            const std::optional<std::pair<long, QString>>& under) {
    // Looked at and opened through the nearest folder above it the walk holds open, by the
    // names below that one only: through the whole path, each level of a deep tree would cost
    // the system a walk down every level above it.
    const Anchor* anchor = nullptr;
    QByteArray below;  // the path from the anchor
    int levelsBelow = 0;
    if (!anchors_.empty() && dir.startsWith(anchors_.back().prefix)) {
      anchor = &anchors_.back();
      below = platform::EncodePath(dir.mid(anchor->prefix.size()));
      levelsBelow = static_cast<int>(below.count('/')) + 1;
    }
    const std::optional<platform::FolderIdentity> id =
        anchor ? anchor->reader->IdentityAt(below) : platform::IdentityOfFolder(dir);
    if (!id) {
      plan_.notes.push_back({dir, QStringLiteral("Cannot open the folder."), true});
      return;
    }
    if (!visited_.insert(*id).second) return;  // reached again through a link
    // The folder is open while its entries are listed and its files looked at through it, and
    // closed before its subfolders are walked, so a deep tree holds few folders open: only one
    // folder in kAnchorLevels stays open while the walk is below it, as the anchor of those
    // below.
    std::vector<Entry> entries;
    std::vector<QString> paths;
    std::vector<FileLook> looks;
    bool maildir = false;
    AnchorHold hold(anchors_);
    {
      auto opened = anchor ? std::make_unique<platform::FolderReader>(*anchor->reader, below)
                           : std::make_unique<platform::FolderReader>(platform::EncodePath(dir));
      platform::FolderReader& reader = *opened;
      if (!reader.IsOpen()) {
        if (reader.Failure() == platform::ListingFailure::AccessDenied)
          plan_.notes.push_back(
              {dir, QStringLiteral("Cannot open the folder: permission denied."), true});
        return;
      }
      entries = ListEntries(reader);
      maildir = eml::IsMaildir([&](std::string_view name) {
        const auto target = reader.Follow(QByteArray(name.data(), qsizetype(name.size())));
        return target && target->isFolder;
      });
      paths.reserve(entries.size());
      for (const Entry& entry : entries) paths.push_back(CleanPath(JoinPath(dir, entry.name)));
      // Each file looked at once, on the run's threads; the results are taken below in the
      // order of the names, so the plan is the same on any number of threads. Beside a
      // Maildir's cur and new an .eml is only named, never read.
      std::vector<std::size_t> files;
      for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].kind == Entry::Kind::File && !(maildir && HasEmlExtension(entries[i].name)))
          files.push_back(i);
      looks.resize(entries.size());
      threads_.Run(files.size(), [&](std::size_t k) {
        const std::size_t i = files[k];
        looks[i] = LookAt(reader, entries[i], paths[i]);
      });
      if (!anchor || levelsBelow >= kAnchorLevels) hold.Keep(std::move(opened), dir);
    }
    if (maildir) {
      const long index =
          AddMaildir(dir, NewGroup(dir, root, under,
                                   mirror ? *mirror : AbsoluteClean(dir) + QStringLiteral("-msg")));
      // Maildir++ keeps subfolders as ".Name" or ".Parent.Child" beside cur and new.
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const QString& name = entries[i].name;
        const QString& path = paths[i];
        if (entries[i].kind != Entry::Kind::Folder) {
          // A loose message in a Maildir's top folder is none of its messages: said, so it is
          // not left behind unnoticed.
          if (HasEmlExtension(name)) {
            plan_.notes.push_back({path,
                                   QStringLiteral("not converted: a file beside a Maildir's cur "
                                                  "and new folders is none of its messages; "
                                                  "name it on its own to convert it"),
                                   false});
          } else if (entries[i].kind == Entry::Kind::File && !Unreadable(path, looks[i]) &&
                     !UnreadSeparator(path, looks[i]) && looks[i].mailboxMaybe &&
                     looks[i].stamp && !Repeated(*looks[i].stamp, path)) {
            // An mbox beside them (some mail programs keep one there) is a folder of the
            // Maildir's, as one in a plain folder inside it.
            AddMbox(path, QString(), root, false, looks[i].mailbox,
                    std::make_pair(index, MailboxFolderName(path)));
          }
          continue;
        }
        if (eml::IsMaildirOwnFolder(entries[i].raw.toStdString())) continue;
        // A Maildir++ folder, or a plain folder inside a Maildir whose files go into the
        // Maildir's folder by name: either way inside the Maildir's output.
        Walk(path, std::nullopt, root, std::make_pair(index, MaildirSubfolder(name)));
      }
      return;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& entry = entries[i];
      const QString& path = paths[i];
      const QString& name = entry.name;
      if (entry.kind == Entry::Kind::Folder) {
        if (under) {
          Walk(path, std::nullopt, root,
               std::make_pair(under->first, JoinPath(under->second, SafeFolderName(name))));
        } else {
          Walk(path, mirror ? std::optional<QString>(JoinPath(*mirror, name)) : std::nullopt, root,
               std::nullopt);
        }
        continue;
      }
      // A FIFO or device is left alone (never opened); a file that cannot be read is still
      // planned (when it is named .eml), so its conversion reports why.
      if (entry.kind != Entry::Kind::File) continue;
      const FileLook& look = looks[i];
      if (!look.stamp || !look.stamp->regular) continue;
      const QString base = mirror ? *mirror : dir;
      const bool eml = HasEmlExtension(path);
      // An .eml that cannot be read is planned, so its conversion says why; any other file is
      // named here, as it may be a mailbox.
      if (!eml && (Unreadable(path, look) || UnreadSeparator(path, look))) continue;
      // What the walk takes: an .eml, and any file that may be a mailbox (converted or said to
      // be none); a file seen before in this run under another name is taken once.
      if ((eml || look.mailboxMaybe) && Repeated(*look.stamp, path)) continue;
      if (!look.mailboxMaybe) {
        if (eml) AddFileUnder(path, base, name, root, look.stamp, under);
        continue;
      }
      if (under) {
        // A mailbox inside a plain folder of a Maildir: beside that folder's files.
        if (AddMbox(path, QString(), root, eml, look.mailbox,
                    std::make_pair(under->first, JoinPath(under->second, MailboxFolderName(path)))))
          continue;
      } else if (AddMbox(path, MailboxFolder(path, base), root, eml, look.mailbox)) {
        continue;
      }
      if (eml) AddFileUnder(path, base, name, root, look.stamp, under);
    }
  }

  // Names a file of a walked folder that could not be opened: whether it holds mail is not
  // known, so it is a failure, never passed over in silence.
  bool Unreadable(const QString& path, const FileLook& look) {
    if (look.unreadable.empty() || !look.stamp || !look.stamp->regular) return false;
    plan_.notes.push_back(
        {path,
         QStringLiteral("Cannot read the file: %1; it may hold mail, so it is named here")
             .arg(LowerFirst(QString::fromStdString(look.unreadable))),
         true});
    return true;
  }

  // Names a file of a walked folder that begins like a mailbox with a separator line whose date
  // is in no form read: its messages could not be told apart, so it is a failure.
  bool UnreadSeparator(const QString& path, const FileLook& look) {
    if (!look.unreadSeparator) return false;
    NoteUnreadSeparator(path);
    return true;
  }
  void NoteUnreadSeparator(const QString& path) {
    plan_.notes.push_back({path,
                           QStringLiteral("not converted: its first line begins like an mbox "
                                          "separator line (\"From \" and an address), but its "
                                          "date is in no form read"),
                           true});
  }

  void AddFileUnder(const QString& path, const QString& base, const QString& name,
                    const QString& root, const std::optional<platform::FileStamp>& stamp,
                    const std::optional<std::pair<long, QString>>& under) {
    if (!under) {
      AddFile(path, OutputPathFor(path, base), root, stamp);
      return;
    }
    // Its folder is known once the Maildir's is settled.
    AddFile(path, OutputPathFor(name, QString()), root, stamp);
    fileUnder_.push_back({plan_.items.size() - 1, under->first, under->second});
  }

  // The folder for a mailbox's messages in `base`, named after it; "-msg" is added where that
  // would be the mailbox itself.
  QString MailboxFolder(const QString& mailbox, const QString& base) {
    const QString name = MailboxFolderName(mailbox);
    QString folder = base.isEmpty() ? name : JoinPath(base, name);
    if (AbsoluteClean(folder) == AbsoluteClean(mailbox)) folder += QStringLiteral("-msg");
    return folder;
  }

  // Whether the file of `stamp`, here named `path`, is a source the run has already taken under
  // another name (the same name again, a link, another hard link): then it is left out with a
  // note naming where it was taken.
  bool Repeated(const platform::FileStamp& stamp, const QString& path) {
    const std::optional<QString> earlier = sameSource_.Repeat(stamp, path);
    if (!earlier) return false;
    plan_.notes.push_back({path, SameSourceNote(*earlier), false});
    return true;
  }

  void Remember(const std::optional<platform::FileStamp>& stamp) {
    if (stamp) plan_.sourceFiles.emplace_back(stamp->device, stamp->inode);
  }

  void AddFile(const QString& path, const QString& target, const QString& root,
               const std::optional<platform::FileStamp>& stamp) {
    Remember(stamp);
    WorkItem item;
    item.source = path;
    item.shown = path;
    item.target = target;
    if (stamp) item.newFileMode = stamp->mode & 0666;
    // A folder made for the output mirrors the source's own: never more open than it.
    const QString sourceFolder = FolderOfPath(path);
    if (sourceFolder != lastSourceFolder_ || !lastFolderMode_) {
      const std::optional<platform::FileStamp> folderStamp =
          platform::StampOf(sourceFolder.isEmpty() ? QStringLiteral(".") : sourceFolder);
      lastSourceFolder_ = sourceFolder;
      lastFolderMode_ = platform::NewFolderMode(folderStamp ? folderStamp->mode : 0777);
    }
    item.folderMode = *lastFolderMode_;
    plan_.items.push_back(std::move(item));
    roots_.push_back(root);
  }

  // Plans an mbox file's messages into `folder`. `emlMaybe`: an .eml that begins with a
  // separator line, a mailbox only when it holds several messages (then with a warning); false
  // comes back when it holds one, nothing is planned and it is to be read as a message.
  bool AddMbox(const QString& path, const QString& folder, const QString& root, bool emlMaybe,
               const MailboxRead& read,
               const std::optional<std::pair<long, QString>>& under = std::nullopt) {
    if (read.failed) {
      if (emlMaybe) return false;  // read as a message, its conversion says why
      plan_.notes.push_back({path, read.why, true});
      return true;
    }
    const MailboxContents& contents = read.contents;
    if (emlMaybe && contents.messages.size() <= 1) return false;
    if (contents.messages.empty()) {
      plan_.notes.push_back(
          {path, QStringLiteral("not a mailbox: no message begins with a \"From \" line"), true});
      return true;
    }
    Remember(contents.stamp);
    Group group = NewGroup(path, root, under, folder);
    const std::size_t mailbox = plan_.mailboxes.size();
    plan_.mailboxes.push_back({path, contents.stamp});
    const int count = static_cast<int>(contents.messages.size());
    for (int i = 0; i < count; ++i) {
      WorkItem item;
      item.kind = WorkItem::Kind::MboxMessage;
      item.source = path;
      item.shown = path;
      item.number = i + 1;
      item.count = count;
      item.mailbox = mailbox;
      item.range = contents.messages[static_cast<std::size_t>(i)];
      item.newFileMode = contents.stamp.mode & 0666;
      item.folderMode = platform::NewFolderMode(contents.stamp.mode);
      group.items.push_back(plan_.items.size());
      plan_.items.push_back(std::move(item));
      roots_.push_back(root);
    }
    if (emlMaybe) warnings_.push_back({groups_.size(), path});
    groups_.push_back(std::move(group));
    return true;
  }

  long AddMaildir(const QString& dir, Group group) {
    // Message files of cur and new together, in the order of eml::MaildirMessageBefore.
    struct MessageFile {
      QString path;
      const platform::FolderReader* folder;  // cur or new, open
      QByteArray raw;
      bool inNew;
    };
    std::vector<std::unique_ptr<platform::FolderReader>> folders;
    std::vector<MessageFile> files;
    for (const std::string_view sub : eml::kMaildirMessageFolders) {
      const QString folder = JoinPath(dir, QString::fromUtf8(sub.data(), qsizetype(sub.size())));
      auto reader = std::make_unique<platform::FolderReader>(platform::EncodePath(folder));
      if (!reader->IsOpen()) {
        // Its messages are mail the user expects converted: never passed over in silence.
        plan_.notes.push_back({folder,
                               reader->Failure() == platform::ListingFailure::AccessDenied
                                   ? QStringLiteral("Cannot open the folder: permission denied.")
                                   : QStringLiteral("Cannot open the folder."),
                               true});
        continue;
      }
      for (Entry& entry : ListEntries(*reader)) {
        // What is no regular file is no message.
        if (entry.kind != Entry::Kind::File ||
            !eml::IsMaildirMessageName(std::string_view(entry.raw.constData(), entry.raw.size())))
          continue;
        const QString path = CleanPath(JoinPath(folder, entry.name));
        files.push_back({path, reader.get(), std::move(entry.raw), sub == eml::kMaildirNewFolder});
      }
      folders.push_back(std::move(reader));
    }
    const auto file = [](const MessageFile& f) {
      return eml::MaildirFile{std::string_view(f.raw.constData(), f.raw.size()), f.inNew};
    };
    std::sort(files.begin(), files.end(), [&](const MessageFile& a, const MessageFile& b) {
      return eml::MaildirMessageBefore(file(a), file(b));
    });
    const std::optional<platform::FileStamp> folderStamp = platform::StampOf(dir);
    const unsigned folderMode = platform::NewFolderMode(folderStamp ? folderStamp->mode : 0777);
    // Each message stamped through its open folder, on the run's threads.
    std::vector<std::optional<platform::FileStamp>> stamps(files.size());
    threads_.Run(files.size(),
                 [&](std::size_t i) { stamps[i] = files[i].folder->StampAt(files[i].raw); });
    std::vector<std::pair<QString, platform::FileStamp>> messages;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (stamps[i] && stamps[i]->regular && !Repeated(*stamps[i], files[i].path))
        messages.emplace_back(files[i].path, *stamps[i]);
    }
    const int count = static_cast<int>(messages.size());
    for (int i = 0; i < count; ++i) {
      const auto& [path, stamp] = messages[static_cast<std::size_t>(i)];
      Remember(stamp);
      WorkItem item;
      item.kind = WorkItem::Kind::MaildirMessage;
      item.source = path;
      item.shown = dir;
      item.number = i + 1;
      item.count = count;
      item.newFileMode = stamp.mode & 0666;
      item.folderMode = folderMode;
      group.items.push_back(plan_.items.size());
      plan_.items.push_back(std::move(item));
      roots_.push_back(group.root);
    }
    groups_.push_back(std::move(group));
    return static_cast<long>(groups_.size() - 1);
  }

  // Settles every output name of the run, in the order of the sources.
  void Settle() {
    std::vector<bool> dropped(plan_.items.size(), false);
    auto drop = [&](std::size_t i, const QString& why) {
      if (dropped[i]) return;
      dropped[i] = true;
      plan_.notes.push_back({plan_.items[i].shown, why, true});
    };
    const QString outside =
        QStringLiteral("its output would be written outside the output folder; not converted");

    // The folder of every mailbox (a Maildir++ folder inside its parent's).
    auto groupFolder = [&](long g) -> QString {
      const Group& group = groups_[static_cast<std::size_t>(g)];
      if (group.parent < 0) return group.wanted;
      return JoinPath(groups_[static_cast<std::size_t>(group.parent)].settled, group.wanted);
    };
    // Loose and walked files first, in order: the later of two with one name is numbered.
    // Files in a Maildir's plain folders wait for their Maildir's folder.
    std::set<std::size_t> waiting;
    for (const FileUnder& f : fileUnder_) waiting.insert(f.item);
    QSet<QString> fileFolders;  // folders that hold a file's output directly
    auto claimFile = [&](std::size_t i) {
      WorkItem& item = plan_.items[i];
      if (!Inside(item.target, roots_[i])) {
        drop(i, outside);
        return;
      }
      const QString wanted = item.target;
      item.target = names_.Claim(wanted);
      if (item.target != wanted) {
        item.notice = NumberedNameNotice(item.target, wanted);
      }
      fileFolders.insert(names_.KeyOf(CleanPath(FolderOfPath(AbsoluteClean(item.target)))));
    };
    for (std::size_t i = 0; i < plan_.items.size(); ++i) {
      if (plan_.items[i].kind == WorkItem::Kind::File && !waiting.contains(i)) claimFile(i);
    }

    // Then each mailbox gets a folder of its own: none that another mailbox has, none that
    // holds a file's output, none that is a file's output.
    QSet<QString> groupFolders;
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      Group& group = groups_[g];
      const QString wanted = groupFolder(static_cast<long>(g));
      QString folder = wanted;
      for (int n = 2;; ++n) {
        const QString key = names_.KeyOf(AbsoluteClean(folder));
        if (!names_.Taken(folder) && !fileFolders.contains(key) && !groupFolders.contains(key)) {
          groupFolders.insert(key);
          break;
        }
        folder = wanted + QStringLiteral(" (%1)").arg(n);
      }
      names_.Claim(folder);
      group.settled = folder;
      if (folder != wanted) {
        plan_.notes.push_back(
            {group.shown,
             QStringLiteral("its messages are written into \"%1\": another source of this run "
                            "has the folder \"%2\"")
                 .arg(FileNameOfPath(folder), FileNameOfPath(wanted)),
             false});
      }
      const bool inside = Inside(folder, group.root);
      for (const std::size_t i : group.items) {
        plan_.items[i].target = folder;
        if (!inside) drop(i, outside);
      }
    }
    for (const auto& [g, path] : warnings_) {
      plan_.notes.push_back(
          {path,
           IntoStore()
               ? QStringLiteral("the file holds several messages in mailbox form; each becomes "
                                "a message of the folder \"%1\"")
                     .arg(StorePathOf(groups_[g].settled))
               : QStringLiteral(
                     "the file holds several messages in mailbox form; each becomes a .msg in ") +
                     groups_[g].settled,
           false});
    }
    for (const FileUnder& f : fileUnder_) {
      WorkItem& item = plan_.items[f.item];
      item.target = JoinPath(JoinPath(groups_[static_cast<std::size_t>(f.group)].settled, f.sub),
                             FileNameOfPath(item.target));
      claimFile(f.item);
    }

    // The folders written into that exist already: where a killed run's files may be left.
    QSet<QString> folders;
    std::vector<WorkItem> kept;
    kept.reserve(plan_.items.size());
    for (std::size_t i = 0; i < plan_.items.size(); ++i) {
      if (dropped[i]) continue;
      const WorkItem& item = plan_.items[i];
      folders.insert(item.kind == WorkItem::Kind::File ? FolderOfPath(item.target) : item.target);
      kept.push_back(std::move(plan_.items[i]));
    }
    plan_.items = std::move(kept);
    for (const QString& folder : folders) {
      const QString f = folder.isEmpty() ? QStringLiteral(".") : folder;
      if (FolderExists(f)) plan_.existingOutputFolders << f;
    }
    std::sort(plan_.sourceFiles.begin(), plan_.sourceFiles.end());
    plan_.sourceFiles.erase(std::unique(plan_.sourceFiles.begin(), plan_.sourceFiles.end()),
                            plan_.sourceFiles.end());
  }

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
  SameSource sameSource_;        // every source file taken, by device and inode
  OutputNames names_;
  QString lastSourceFolder_;                // the folder of the last file added, and
  std::optional<unsigned> lastFolderMode_;  // the mode a folder made for its outputs gets
};

}  // namespace

Plan MakePlan(const QStringList& sources, const PlanOptions& options) {
  Planner planner(options);
  for (const QString& source : sources) planner.Add(source);
  Plan plan = planner.Take();
  plan.outputFolder = options.outputFolder;
  return plan;
}

}  // namespace vantix::convert
