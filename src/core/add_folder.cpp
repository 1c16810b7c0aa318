#include "core/add_folder.h"

#include <QFile>
#include <QHash>
#include <algorithm>
#include <functional>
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
std::vector<SubFolder> ListRealFolder(const QString& folder, std::vector<ListedEntry>* others) {
  platform::FolderReader reader(nativePath(folder));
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
    result.push_back(std::move(sub));
  }
  return result;
}

}  // namespace

std::vector<SubFolder> FolderSource::SubFolders(const QString& folder) const {
  return ListRealFolder(folder, nullptr);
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

  // Templates, not std::function: a deep tree takes these checks once per folder and level
  // above it, millions of times, where wrapping each call would cost more than the check.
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

 private:
  void report(WalkStep what, const QString& path) const {
    const QString reason = core::DescribeCurrentException();
    if (context_.report) context_.report(WalkIssue{what, path, reason});
  }

  const WalkContext& context_;
};

// What the walk has learnt of one entry of a folder list, kept beside the entry. A folder found
// at depth d is looked at again at every level above it as it is copied up (d times in all), and
// each look by its path costs the path's length, which grows with d too: answers kept here make
// the looks after the first cost nothing, so a deep tree costs no more than its copies.
struct Known {
  std::optional<bool> tooLong;
  std::optional<bool> root;       // of the real file system only (a replaced source is asked)
  std::optional<int> attributes;  // read without failure (a failure is asked again)
};

// `known` holds one entry per entry of `folders`, and is kept so.
void walkLevel(QStringList& folders, std::vector<Known>& known, bool recurse,
               const WalkContext& context, WalkState& state) {
  const Checkpoints trap(context);
  const FolderSource& fs = context.Source();
  const bool realFileSystem = &fs == &RealFileSystem();
  const QString sep = convert::kSeparatorText;
  const auto attributesOf = [&](const QString& folder, Known& k) {
    if (k.attributes) return *k.attributes;
    if (const auto it = state.attributes.constFind(folder); it != state.attributes.cend()) {
      k.attributes = *it;
      return *it;
    }
    const int value = fs.Attributes(folder);  // a failure is not remembered: it is asked again
    state.attributes.insert(folder, value);
    k.attributes = value;
    return value;
  };
  // A folder whose attributes read as a folder's exists; anything else is asked of the system.
  const auto exists = [&](const QString& folder, Known& k) {
    try {
      if ((attributesOf(folder, k) & platform::kDirectory) != 0) return true;
    } catch (...) {
    }
    return convert::FolderExists(folder);
  };
  const auto tooLong = [&](const QString& folder, Known& k) {
    if (!k.tooLong) k.tooLong = PathTooLong(folder);
    return *k.tooLong;
  };
  const auto walkable = [&](const QString& folder, Known& k) {
    bool root = false;
    if (k.root) {
      root = *k.root;
    } else {
      root = fs.IsRootFolder(folder);
      if (realFileSystem) k.root = root;
    }
    return root || !isHiddenSystem(attributesOf(folder, k));
  };

  QStringList level;
  std::vector<Known> levelKnown;
  for (qsizetype i = 0; i < folders.size();) {
    const QString folder = folders[i];
    Known& k = known[static_cast<std::size_t>(i)];
    qsizetype next = i + 1;

    if (!trap.test(WalkStep::CheckExists, folder, [&] { return exists(folder, k); })) {
      i = next;
      continue;
    }
    if (!trap.test(WalkStep::CheckPathLength, folder, [&] { return !tooLong(folder, k); })) {
      i = next;
      continue;
    }
    trap.step(WalkStep::ReadAttributes, folder, [&] { attributesOf(folder, k); });
    trap.step(WalkStep::PumpEvents, folder, [&] { trap.pump(); });
    if (!trap.test(WalkStep::CheckWalkable, folder, [&] { return walkable(folder, k); })) {
      i = next;
      continue;
    }

    // The listing of one folder has a handler of its own: any failure ends it without a report.
    try {
      // The real file system's listing also keeps the folder's other entries for the caller,
      // which then need not list the folder again for its files.
      std::vector<ListedEntry> others;
      const bool keepOthers = context.listings && realFileSystem;
      const std::vector<SubFolder> subFolders =
          keepOthers ? ListRealFolder(folder, &others) : fs.SubFolders(folder);
      if (keepOthers) context.listings->insert(folder, std::move(others));
      for (const SubFolder& sub : subFolders) {
        trap.pump();
        const QString& name = sub.name;
        if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
        const QString path = folder + name + sep;
        if (!sub.representable || HasUnusableCharacters(name)) {
          state.skipped.push_back({path, SkipReason::UnrepresentableName});
          continue;
        }
        if (PathTooLong(path)) {
          state.skipped.push_back({path, SkipReason::PathTooLong});
          continue;
        }
        // A folder already listed by another path (a link back up the tree, or across it) is
        // not listed again: its files come once, and the walk cannot go round in circles.
        if (sub.id && !state.listed.insert(*sub.id).second) continue;
        level.append(path);
        levelKnown.push_back(Known{false, std::nullopt, std::nullopt});
      }
    } catch (const platform::FileSystemError& error) {
      if (error.code() == kAccessDenied || error.code() == kPathNotFound) {
        // Remove the first equal entry; the entry that followed this folder moves up to i.
        const qsizetype at = folders.indexOf(folder);
        if (at >= 0) {
          folders.removeAt(at);
          known.erase(known.begin() + at);
          next = i;
        }
      }
    } catch (...) {
      // Any other failure leaves the folder in the list.
    }
    i = next;
  }

  if (recurse && !level.isEmpty()) {
    trap.step(WalkStep::Descend, QString(),
              [&] { walkLevel(level, levelKnown, true, context, state); });
  }
  levelKnown.resize(static_cast<std::size_t>(level.size()));  // kept beside, whatever happened

  folders.reserve(folders.size() + level.size());
  known.reserve(known.size() + levelKnown.size());
  for (qsizetype e = 0; e < level.size(); ++e) {
    const QString& entry = level[e];
    Known& k = levelKnown[static_cast<std::size_t>(e)];
    if (!trap.test(WalkStep::CheckKept, entry,
                   [&] { return !tooLong(entry, k) && exists(entry, k); }))
      continue;
    trap.step(WalkStep::PumpBeforeKeep, entry, [&] { trap.pump(); });
    if (!trap.test(WalkStep::CheckKeptWalkable, entry, [&] { return walkable(entry, k); }))
      continue;
    trap.step(WalkStep::Keep, entry, [&] {
      folders.append(entry);
      known.push_back(k);
    });
  }
}

}  // namespace

std::vector<SkippedFolder> WalkFolders(QStringList& folders, bool recurse,
                                       const WalkContext& context) {
  WalkState state;
  // The seeds count as listed, so a link below them that leads back to one adds nothing.
  for (const QString& seed : std::as_const(folders))
    if (const auto id = context.Source().Identity(seed)) state.listed.insert(*id);
  std::vector<Known> known(static_cast<std::size_t>(folders.size()));
  walkLevel(folders, known, recurse, context, state);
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
