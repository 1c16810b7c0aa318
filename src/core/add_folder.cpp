#include "core/add_folder.h"

#include <QFile>
#include <QHash>
#include <algorithm>
#include <deque>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "core/failure.h"
#include "core/paths.h"
#include "platform/file_attributes.h"
#include "platform/file_system.h"
#include "platform/folder_reader.h"
#include "platform/native_path.h"

namespace vantix::scan {

namespace {

constexpr int kAccessDenied = 70;
constexpr int kPathNotFound = 76;

// The same native bytes every other file-system call of the program uses.
QByteArray nativePath(const QString& path) {
  return platform::EncodePath(path);
}

bool isHiddenSystem(int attributes) {
  return attributes == kHiddenSystemFolder || attributes == kHiddenSystemLink;
}

// Case-insensitive comparison of two characters of a file name.
bool sameLetter(QChar a, QChar b) {
  return a == b || a.toCaseFolded() == b.toCaseFolded();
}

// "*" any run, "?" one character; iterative with one backtracking point.
bool globMatch(QStringView name, QStringView pattern) {
  qsizetype n = 0, p = 0;
  qsizetype starP = -1, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == QLatin1Char('?') || sameLetter(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (starP >= 0) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == QLatin1Char('*')) ++p;
  return p == pattern.size();
}

[[noreturn]] void throwListingError(const platform::FolderReader& reader) {
  switch (reader.Failure()) {
    case platform::ListingFailure::AccessDenied:
      throw platform::FileSystemError("Permission denied", kAccessDenied);
    case platform::ListingFailure::NotFound:
    case platform::ListingFailure::Unreachable:
      throw platform::FileSystemError("Path not found", kPathNotFound);
    default:
      throw platform::FileSystemError(reader.FailureText().toStdString(), 0);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The real file system.

int FolderSource::Attributes(const QString& folder) const {
  int value = 0;
  try {
    value = platform::FileAttributes(folder);
  } catch (const platform::FileSystemError&) {
    value = 0;
  }
  if ((value & platform::kDirectory) == 0)
    throw platform::FileSystemError("Path not found", kPathNotFound);
  return value;
}

int FolderSource::FileAttributes(const QString& file) const {
  return platform::FileAttributes(file);
}

bool FolderSource::IsRootFolder(const QString& folder) const {
  return platform::IsRootFolder(folder);
}

namespace {

// A folder's sub-folders from one listing of the real file system; the other entries go to
// `others` when it is given.
// With `folder` (the reader's path), each sub-folder's attribute value is read on the way.
std::vector<SubFolder> ListRealFolder(platform::FolderReader& reader,
                                      std::vector<ListedEntry>* others,
                                      const QString* folder = nullptr) {
  if (!reader.IsOpen()) throwListingError(reader);
  std::vector<SubFolder> result;
  QByteArray raw;
  platform::EntryType type{};
  while (reader.Next(raw, type)) {
    using platform::EntryType;
    if (type != EntryType::Folder && type != EntryType::Link && type != EntryType::Unknown) {
      if (others) others->push_back({raw, type});
      continue;
    }
    // Links are followed: a link counts as a folder when its target is one, and its identity is
    // the target's. "." and ".." are handed on by name only (the walk passes over them).
    const bool dots = type == EntryType::Folder && (raw == "." || raw == "..");
    const std::optional<platform::EntryTarget> target = dots ? std::nullopt : reader.Follow(raw);
    if (type != EntryType::Folder && (!target || !target->isFolder)) {
      if (others) others->push_back({raw, type});
      continue;
    }
    SubFolder sub{QFile::decodeName(raw), std::nullopt, true};
    sub.representable = QFile::encodeName(sub.name) == raw;
    if (target) sub.id = target->id;
    if (folder && sub.representable && !dots) {
      try {
        const int value = reader.AttributesAt(raw, *folder + sub.name + convert::kSeparatorText);
        if ((value & platform::kDirectory) != 0) sub.attributes = value;
      } catch (const platform::FileSystemError&) {
        // Asked again by its path when the walk comes to it.
      }
    }
    result.push_back(std::move(sub));
  }
  return result;
}

}  // namespace

std::vector<SubFolder> FolderSource::SubFolders(const QString& folder) const {
  platform::FolderReader reader(nativePath(folder));
  return ListRealFolder(reader, nullptr);
}

std::optional<FolderId> FolderSource::Identity(const QString& folder) const {
  return platform::IdentityOfFolder(folder);
}

const FolderSource& RealFileSystem() {
  static const FolderSource fileSystem;  // stateless
  return fileSystem;
}

const FolderSource& WalkContext::Source() const {
  return source ? *source : RealFileSystem();
}

// ---------------------------------------------------------------------------------------------
// The walk.

namespace {

// What one walk carries through its levels.
struct WalkState {
  std::set<FolderId> listed;  // every real folder put into a folder list so far
  std::vector<SkippedFolder> skipped;
  // Attribute values read during this walk, by path. A folder is examined several times on its
  // way through the walk (kept at one level, walked at the next); reading it once keeps the walk
  // of a whole disk within a small factor of a plain directory traversal.
  QHash<QString, int> attributes;
};

// The walk's checks and steps: a step that throws is reported and the walk goes on; a check that
// throws is reported and counts as passed, so the branch it guards runs.
class Checkpoints {
 public:
  explicit Checkpoints(const WalkContext& context) : context_(context) {}

  // Templates, not std::function: a large tree takes these checks a few times per folder,
  // millions of times, where wrapping each call would cost more than the check.
  template <typename Action>
  bool step(WalkStep what, const QString& path, const Action& action) const {
    try {
      action();
      return true;
    } catch (...) {
      report(what, path);
      return false;
    }
  }
  template <typename Predicate>
  bool test(WalkStep what, const QString& path, const Predicate& predicate) const {
    try {
      return predicate();
    } catch (...) {
      report(what, path);
      return true;
    }
  }
  void pump() const {
    if (context_.pumpEvents) context_.pumpEvents();
  }
  // How many failures were reported so far.
  int reports() const { return reports_; }

 private:
  void report(WalkStep what, const QString& path) const {
    ++reports_;
    const QString reason = core::DescribeCurrentException();
    if (context_.report) context_.report(WalkIssue{what, path, reason});
  }

  const WalkContext& context_;
  mutable int reports_ = 0;
};

// What the walk has learnt of one folder of its lists, kept beside it: each later look at the
// folder takes the answer from here instead of asking the file system by its path again.
struct Known {
  std::optional<bool> tooLong;
  std::optional<bool> root;
  std::optional<int> attributes;  // read without failure (a failure is asked again)
};

// One folder of a level: its path, what is known of it, and whether the levels above keep it.
struct Entry {
  QString path;
  Known known;
  bool kept = true;
};

// How a found folder fared when a level looked at it before keeping it.
enum class KeepLook {
  Dropped,  // a check failed: no level above holds it
  Settled,  // kept on answers already known: every level above keeps it on the same answers
  Unsure,   // kept, but a step failed or an answer was asked of the system: look again above
};

// The walk one level at a time. Each level's folders are listed once, each level's list below
// the first one; then, from the deepest level up, each level keeps the folders found below it.
// A folder found d levels down is kept by each of the d levels above it; the first look settles
// it unless that look met a failure or needed the system, so the levels above look only at the
// folders that are not settled, and the walk costs in proportion to the number of folders.
class Walker {
 public:
  Walker(const WalkContext& context, WalkState& state)
      : context_(context),
        trap_(context),
        fs_(context.Source()),
        realFileSystem_(&fs_ == &RealFileSystem()),
        state_(state) {}

  void walk(QStringList& folders, bool recurse) {
    // levels[0] is the caller's list; levels[d] holds the folders found d levels below it.
    std::vector<std::vector<Entry>> levels(1);
    levels[0].reserve(static_cast<std::size_t>(folders.size()));
    for (const QString& folder : std::as_const(folders)) levels[0].push_back({folder, {}, true});
    levels.emplace_back();
    listLevel(levels[0], levels[1]);
    while (recurse && !levels.back().empty()) {
      std::vector<Entry> below;
      // A failure that escapes the walk of a level is reported as the descent's; the levels found
      // so far are kept as usual.
      if (!trap_.step(WalkStep::Descend, QString(), [&] { listLevel(levels.back(), below); }))
        break;
      levels.push_back(std::move(below));
    }

    // From the deepest level up: the level above each level's list keeps what it accepts of that
    // list and of everything already kept below it, in that order.
    std::list<Entry*> unsure;  // kept so far but to be looked at again, in list order
    for (std::size_t above = levels.size() - 1; above-- > 0;) {
      std::list<Entry*> fresh;
      for (Entry& entry : levels[above + 1]) {
        const KeepLook look = lookBeforeKeeping(entry);
        if (look == KeepLook::Dropped) entry.kept = false;
        if (look == KeepLook::Unsure) fresh.push_back(&entry);
      }
      for (auto it = unsure.begin(); it != unsure.end();) {
        const KeepLook look = lookBeforeKeeping(**it);
        if (look == KeepLook::Dropped) (*it)->kept = false;
        it = look == KeepLook::Unsure ? std::next(it) : unsure.erase(it);
      }
      unsure.splice(unsure.begin(), fresh);
    }

    QStringList result;
    std::size_t total = 0;
    for (const auto& level : levels) total += level.size();
    result.reserve(static_cast<qsizetype>(total));
    for (const auto& level : levels)
      for (const Entry& entry : level)
        if (entry.kept) result.append(entry.path);
    folders = std::move(result);
  }

 private:
  int attributesOf(const QString& folder, Known& k) const {
    if (k.attributes) return *k.attributes;
    if (const auto it = state_.attributes.constFind(folder); it != state_.attributes.cend()) {
      k.attributes = *it;
      return *it;
    }
    const int value = fs_.Attributes(folder);  // a failure is not remembered: it is asked again
    state_.attributes.insert(folder, value);
    k.attributes = value;
    return value;
  }
  static bool knownFolder(const Known& k) {
    return k.attributes && (*k.attributes & platform::kDirectory) != 0;
  }
  // A folder whose attributes read as a folder's exists; anything else is asked of the system.
  bool exists(const QString& folder, Known& k) const {
    try {
      if ((attributesOf(folder, k) & platform::kDirectory) != 0) return true;
    } catch (...) {
    }
    return convert::FolderExists(folder);
  }
  static bool tooLong(const QString& folder, Known& k) {
    if (!k.tooLong) k.tooLong = PathTooLong(folder);
    return *k.tooLong;
  }
  bool walkable(const QString& folder, Known& k) const {
    // Whether a folder is a root does not change while the walk runs.
    if (!k.root) k.root = fs_.IsRootFolder(folder);
    return *k.root || !isHiddenSystem(attributesOf(folder, k));
  }

  // Opens a folder of the real file system for listing: through its parent when the parent is
  // one of the folders listed last, so that the system looks up one name instead of every name
  // of the path (a cost that grows with the depth), else by its path.
  std::unique_ptr<platform::FolderReader> openFolder(const QString& folder) const {
    const qsizetype cut =
        folder.size() >= 3 ? folder.lastIndexOf(convert::kSeparator, folder.size() - 2) : -1;
    if (cut >= 0 && cut + 2 < folder.size()) {
      const QStringView parent = QStringView(folder).left(cut + 1);
      for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
        if (it->first != parent) continue;
        const QString name = folder.mid(cut + 1, folder.size() - cut - 2);
        return std::make_unique<platform::FolderReader>(*it->second, QFile::encodeName(name));
      }
    }
    return std::make_unique<platform::FolderReader>(nativePath(folder));
  }
  // Keeps the folder open as one of the last few listed; the oldest is closed.
  void rememberOpen(const QString& folder, std::unique_ptr<platform::FolderReader> reader) {
    if (!reader->IsOpen()) return;
    if (open_.size() >= kOpenFolders) open_.pop_front();
    open_.emplace_back(folder, std::move(reader));
  }

  // Steps 108 to 148 for each folder of one level: its usable sub-folders go to `below`.
  void listLevel(std::vector<Entry>& folders, std::vector<Entry>& below) {
    const QString sep = convert::kSeparatorText;
    for (std::size_t i = 0; i < folders.size();) {
      const QString folder = folders[i].path;
      Known& k = folders[i].known;
      std::size_t next = i + 1;

      if (!trap_.test(WalkStep::CheckExists, folder, [&] { return exists(folder, k); })) {
        i = next;
        continue;
      }
      if (!trap_.test(WalkStep::CheckPathLength, folder, [&] { return !tooLong(folder, k); })) {
        i = next;
        continue;
      }
      trap_.step(WalkStep::ReadAttributes, folder, [&] { attributesOf(folder, k); });
      trap_.step(WalkStep::PumpEvents, folder, [&] { trap_.pump(); });
      if (!trap_.test(WalkStep::CheckWalkable, folder, [&] { return walkable(folder, k); })) {
        i = next;
        continue;
      }

      // The listing of one folder has a handler of its own: any failure ends it without a report.
      try {
        // The real file system's listing also keeps the folder's other entries for the caller,
        // which then need not list the folder again for its files.
        std::vector<ListedEntry> others;
        const bool keepOthers = context_.listings && realFileSystem_;
        std::vector<SubFolder> subFolders;
        if (realFileSystem_) {
          std::unique_ptr<platform::FolderReader> reader = openFolder(folder);
          subFolders = ListRealFolder(*reader, keepOthers ? &others : nullptr, &folder);
          rememberOpen(folder, std::move(reader));
        } else {
          subFolders = fs_.SubFolders(folder);
        }
        if (keepOthers) context_.listings->insert(folder, std::move(others));
        for (const SubFolder& sub : subFolders) {
          trap_.pump();
          const QString& name = sub.name;
          if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
          const QString path = folder + name + sep;
          if (!sub.representable || HasUnusableCharacters(name)) {
            state_.skipped.push_back({path, SkipReason::UnrepresentableName});
            continue;
          }
          if (PathTooLong(path)) {
            state_.skipped.push_back({path, SkipReason::PathTooLong});
            continue;
          }
          // A folder already listed by another path (a link back up the tree, or across it) is
          // not listed again: its files come once, and the walk cannot go round in circles.
          if (sub.id && !state_.listed.insert(*sub.id).second) continue;
          // Attributes the listing read (of the real file system only) spare a look by the path.
          below.push_back({path, Known{false, std::nullopt, sub.attributes}, true});
        }
      } catch (const platform::FileSystemError& error) {
        if (error.code() == kAccessDenied || error.code() == kPathNotFound) {
          // Remove the first equal entry; the entry that followed this folder moves up to i.
          const auto at = std::find_if(folders.begin(), folders.end(),
                                       [&](const Entry& e) { return e.path == folder; });
          if (at != folders.end()) {
            folders.erase(at);
            next = i;
          }
        }
      } catch (...) {
        // Any other failure leaves the folder in the list.
      }
      i = next;
    }
  }

  // Steps 154 to 160 for one folder found below, as one level above it keeps it.
  KeepLook lookBeforeKeeping(Entry& entry) {
    const int reportsBefore = trap_.reports();
    const QString& path = entry.path;
    Known& k = entry.known;
    if (!trap_.test(WalkStep::CheckKept, path,
                    [&] { return !tooLong(path, k) && exists(path, k); }))
      return KeepLook::Dropped;
    trap_.step(WalkStep::PumpBeforeKeep, path, [&] { trap_.pump(); });
    if (!trap_.test(WalkStep::CheckKeptWalkable, path, [&] { return walkable(path, k); }))
      return KeepLook::Dropped;
    bool kept = false;
    trap_.step(WalkStep::Keep, path, [&] { kept = true; });
    if (!kept) return KeepLook::Dropped;
    // Kept on a known length, known folder attributes and a known root flag, with no failure on
    // the way: a level above asks the same questions and gets the same answers.
    const bool settled = trap_.reports() == reportsBefore && k.tooLong && knownFolder(k) && k.root;
    return settled ? KeepLook::Settled : KeepLook::Unsure;
  }

  // Enough for a folder's sub-folders to find it open when the folders of a level have few
  // sub-folders each (a deep, narrow tree); a wide level lists its folders by their paths.
  static constexpr std::size_t kOpenFolders = 32;

  const WalkContext& context_;
  std::deque<std::pair<QString, std::unique_ptr<platform::FolderReader>>> open_;
  Checkpoints trap_;
  const FolderSource& fs_;
  const bool realFileSystem_;
  WalkState& state_;
};

}  // namespace

std::vector<SkippedFolder> WalkFolders(QStringList& folders, bool recurse,
                                       const WalkContext& context) {
  WalkState state;
  // The seeds count as listed, so a link below them that leads back to one adds nothing.
  for (const QString& seed : std::as_const(folders))
    if (const auto id = context.Source().Identity(seed)) state.listed.insert(*id);
  Walker(context, state).walk(folders, recurse);
  return std::move(state.skipped);
}

bool PathTooLong(const QString& path) {
  // The limit counts the terminating NUL.
  return QFile::encodeName(path).size() >= platform::PathLimitBytes();
}

// ---------------------------------------------------------------------------------------------
// Files of one folder.

namespace {

// True when every byte is ASCII: such a name decodes to the same name in every encoding.
bool IsAscii(const QByteArray& raw) {
  return std::all_of(raw.begin(), raw.end(), [](char c) { return (c & 0x80) == 0; });
}

// Adds one entry of a folder's listing (a folder's own entries are never given) when it is a file
// that matches.
void AddListedFile(const QString& base, const QByteArray& raw, platform::EntryType type,
                   const QString& pattern, std::vector<SkippedFolder>* unnamed,
                   std::vector<ListedFile>& files) {
  const QString name = IsAscii(raw) ? QString::fromLatin1(raw) : QFile::decodeName(raw);
  if (!MatchesWildcard(name, pattern)) return;
  if (!IsAscii(raw) && QFile::encodeName(name) != raw) {
    // No text names this file: say so rather than drop it unsaid.
    if (unnamed) unnamed->push_back({base + name, SkipReason::UnrepresentableFile});
    return;
  }
  // The listing's own type spares a look at each regular file; links, special files and file
  // systems that give no type are examined.
  const bool regular = type == platform::EntryType::RegularFile;
  if (!regular && !FileIsAccessible(base + name)) return;
  const bool hiddenName = name.startsWith(QLatin1Char('.'));
  files.push_back({name, regular && !hiddenName});
}

}  // namespace

std::vector<ListedFile> ListFolderFiles(const QString& folder, const QString& pattern,
                                        std::vector<SkippedFolder>* unnamed,
                                        const FolderListings* listings) {
  QString base = folder;
  if (!base.endsWith(convert::kSeparator)) base += convert::kSeparator;

  std::vector<ListedFile> files;
  if (listings) {
    if (const auto known = listings->constFind(base); known != listings->cend()) {
      for (const ListedEntry& entry : *known)
        AddListedFile(base, entry.name, entry.type, pattern, unnamed, files);
      return files;
    }
  }
  platform::FolderReader reader(nativePath(base));
  if (!reader.IsOpen()) {
    // A folder that is gone or cannot be read has no files to offer.
    if (reader.Failure() == platform::ListingFailure::NotFound ||
        reader.Failure() == platform::ListingFailure::AccessDenied)
      return {};
    throw platform::FileSystemError(reader.FailureText().toStdString(), 0);
  }
  QByteArray raw;
  platform::EntryType type{};
  while (reader.Next(raw, type)) {
    if (type == platform::EntryType::Folder) continue;  // the search never yields folders
    AddListedFile(base, raw, type, pattern, unnamed, files);
  }
  return files;
}

QStringList ListFilesInFolder(const QString& folder, const QString& pattern,
                              std::vector<SkippedFolder>* unnamed) {
  const std::vector<ListedFile> files = ListFolderFiles(folder, pattern, unnamed);
  QStringList names;
  names.reserve(static_cast<qsizetype>(files.size()));
  for (const ListedFile& file : files) names.append(file.name);
  return names;
}

bool FileIsAccessible(const QString& path) {
  if (path.isEmpty()) return false;
  return platform::IsRegularFile(nativePath(path));
}

// ---------------------------------------------------------------------------------------------
// Names.

bool HasUnusableCharacters(const QString& name) {
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar c = name[i];
    if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
      ++i;  // a character outside the basic plane (an emoji, a rare ideograph)
      continue;
    }
    if (c.isSurrogate() || c.isNull() || c == QLatin1Char('/') || c == convert::kSeparator)
      return true;
  }
  return false;
}

bool MatchesWildcard(const QString& name, const QString& pattern) {
  if (globMatch(name, pattern)) return true;
  // A pattern ending in ".*" also matches names without that point: "*.*" takes every name.
  if (pattern.endsWith(QLatin1String(".*")) && !name.contains(QLatin1Char('.')))
    return globMatch(name, QStringView(pattern).chopped(2));
  return false;
}

QString FolderListSeed(const QString& folder) {
  QString seed = folder;
  while (seed.size() > 1 && seed.endsWith(convert::kSeparator)) seed.chop(1);
  if (!seed.endsWith(convert::kSeparator)) seed += convert::kSeparator;
  return seed;
}

bool AcceptScannedFile(const QString& path, const FolderSource& source) {
  return FileIsAccessible(path) && source.FileAttributes(path) != kHiddenArchiveFile;
}

bool AcceptListedFile(const QString& path, const ListedFile& file, const FolderSource& source) {
  // A regular file without a hidden name is accessible and reads as an archive file, never as
  // exactly hidden plus archive; only the real file system's listing can vouch for that.
  if (file.plain && &source == &RealFileSystem()) return true;
  return AcceptScannedFile(path, source);
}

}  // namespace vantix::scan
