#include "core/plan.h"

#include <QDir>
#include <QSet>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/output_names.h"
#include "core/paths.h"
#include "core/pipeline.h"
#include "core/plan_internal.h"
#include "core/same_source.h"
#include "platform/deep_stack.h"
#include "platform/file_system.h"
#include "platform/native_path.h"
#include "platform/termination.h"

namespace vantix::convert {

QString NumberedNameNotice(const QString& target, const QString& wanted) {
  return QStringLiteral(
             "written as \"%1\": an earlier source of this run has the output name \"%2\"")
      .arg(FileNameOfPath(target), FileNameOfPath(wanted));
}

namespace plan_detail {

QString CleanPath(const QString& path) {
  return QDir::toNativeSeparators(QDir::cleanPath(path));
}

QString AbsoluteClean(const QString& path) {
  // By the text alone: Qt's file information would spell a name that is not UTF-8 otherwise.
  return CleanPath(QDir::isAbsolutePath(path) ? path : JoinPath(platform::CurrentFolder(), path));
}

QString LowerFirst(QString text) {
  if (!text.isEmpty()) text[0] = text[0].toLower();
  return text;
}

bool HasEmlExtension(const QString& path) {
  return FileNameOfPath(path).endsWith(QLatin1String(".eml"), Qt::CaseInsensitive);
}

namespace {

bool OnlyPoints(const QString& name) {
  return std::all_of(name.begin(), name.end(), [](QChar c) { return c == QLatin1Char('.'); });
}

}  // namespace

bool Inside(const QString& path, const QString& root) {
  const QString p = AbsoluteClean(path);
  QString r = AbsoluteClean(root);
  if (!r.endsWith(kSeparator)) r += kSeparator;
  return p.startsWith(r) && p.size() > r.size();
}

QString FolderHolding(const QString& path) {
  const QString folder = FolderOfPath(AbsoluteClean(path));
  return folder.isEmpty() ? platform::CurrentFolder() : folder;
}

QString MailboxFolderName(const QString& mailbox) {
  const QString name = FileNameOfPath(AbsoluteClean(mailbox));
  const QString stem = StripExtension(name);
  return stem.isEmpty() || OnlyPoints(stem) ? SafeFolderName(name) : stem;
}

Planner::Planner(const PlanOptions& options)
    : options_(options), threads_(options.jobs), names_(OutputNames::FolderLooks::Once) {
  if (!options_.store.isEmpty()) {
    // Into a store: the plan lays the store's folders out as folders under the store's own
    // path, which names a file (or nothing), so no folder below it exists and none is made.
    options_.outputFolder = AbsoluteClean(options_.store);
    storeRoot_ = options_.outputFolder;
  }
}

void Planner::Add(const QString& given) {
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

Plan Planner::Take() {
  Settle();
  if (IntoStore()) PlaceInStore();
  return std::move(plan_);
}

// Whether the file of `stamp`, here named `path`, is a source the run has already taken under
// another name (the same name again, a link, another hard link): then it is left out with a
// note naming where it was taken.
bool Planner::Repeated(const platform::FileStamp& stamp, const QString& path) {
  const std::optional<QString> earlier = sameSource_.Repeat(stamp, path);
  if (!earlier) return false;
  plan_.notes.push_back({path, SameSourceNote(*earlier), false});
  return true;
}

void Planner::Remember(const std::optional<platform::FileStamp>& stamp) {
  if (stamp) plan_.sourceFiles.emplace_back(stamp->device, stamp->inode);
}

void Planner::AddFile(const QString& path, const QString& target, const QString& root,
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

// Settles every output name of the run, in the order of the sources.
void Planner::Settle() {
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

}  // namespace plan_detail

Plan MakePlan(const QStringList& sources, const PlanOptions& options) {
  // The plan makes small files of its own (the probe of whether a folder ignores letter case):
  // a signal that ends the process meanwhile removes them, as it does a save's.
  platform::RemoveTempFilesOnSignals();
  Plan plan;
  // The walk goes down a folder tree one call per level: on a stack of its own, a tree as deep
  // as the walk takes (kDeepestWalk) fits whatever the build.
  platform::RunWithDeepStack([&] {
    plan_detail::Planner planner(options);
    for (const QString& source : sources) planner.Add(source);
    plan = planner.Take();
  });
  plan.outputFolder = options.outputFolder;
  return plan;
}

}  // namespace vantix::convert
