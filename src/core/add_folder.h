// The module AddFolder's folder walk: turning seed folders into every usable folder beneath them
// (breadth first), listing one folder's matching files, and the tests a file or folder name must
// pass on the way.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/folder_identity.h"
#include "platform/folder_reader.h"

namespace vantix::scan {

// The attribute values of the hidden system folders and the hidden system links, which the walk
// neither descends into nor keeps (unless they are a root).
inline constexpr int kHiddenSystemFolder = 22;
inline constexpr int kHiddenSystemLink = 1046;
// Archive plus hidden and nothing else: a file with exactly this value is left out of scans.
inline constexpr int kHiddenArchiveFile = 34;
// A real folder, whichever path reaches it: its device and inode.
using FolderId = platform::FolderIdentity;

// One immediate sub-folder as the folder listing gives it.
struct SubFolder {
  QString name;
  // The folder it names (a link's target); none when it could not be examined.
  std::optional<FolderId> id;
  // False when the name's bytes are not valid in the file system's encoding: no text names it.
  bool representable = true;
  // Its attribute value when the listing read it as a folder's; none when it did not.
  std::optional<int> attributes = std::nullopt;
};

// Why the walk left out a folder that may hold mail.
enum class SkipReason {
  UnrepresentableName,  // its name cannot be written as a path of this system
  PathTooLong,          // its path reaches the system's path limit
  UnrepresentableFile,  // a file whose name cannot be written as a path of this system
};

struct SkippedFolder {
  QString path;  // with a trailing separator; undecodable bytes shown as replacement characters
  SkipReason reason;
};

// Where the walk reads folder attributes, root flags and sub-folders. The real file system is
// the default; tests substitute values the platform cannot produce (system folders, denied
// listings while running as root).
class FolderSource {
 public:
  virtual ~FolderSource() = default;
  // The folder's attribute value; throws FileSystemError (76) when it is not an existing folder.
  virtual int Attributes(const QString& folder) const;
  // A file's attribute value; throws FileSystemError.
  virtual int FileAttributes(const QString& file) const;
  virtual bool IsRootFolder(const QString& folder) const;
  // The immediate sub-folders in the order the directory listing gives them ("." and ".."
  // included). Throws FileSystemError: 70 access denied, 76 path not found, 0 anything else.
  virtual std::vector<SubFolder> SubFolders(const QString& folder) const;
  // The folder's device and inode (links followed); none when it cannot be examined.
  virtual std::optional<FolderId> Identity(const QString& folder) const;
};

// The checks and steps of one level of the walk, in the order it takes them. A failed step is
// reported and the walk goes on; a failed check is reported and counts as passed.
enum class WalkStep {
  CheckExists,        // the folder in the list still exists
  CheckPathLength,    // its path is within the system's limit
  ReadAttributes,     // its attributes are read
  PumpEvents,         // window events are processed
  CheckWalkable,      // it is not a hidden system folder (roots always are walkable)
  Descend,            // the next level is walked
  CheckKept,          // a found folder is within the limit and still exists
  PumpBeforeKeep,     // window events are processed
  CheckKeptWalkable,  // a found folder is not a hidden system folder
  Keep,               // a found folder is added to the list
};

// A failure met on the way: which step, the folder it concerned ("" for Descend), and the
// failure's description.
struct WalkIssue {
  WalkStep step;
  QString path;
  QString reason;
};

// The real file system, the source a walk uses when it is given none.
const FolderSource& RealFileSystem();

// One entry of a folder's listing that is not a folder, as the listing gives it.
struct ListedEntry {
  QByteArray name;
  platform::EntryType type;
};

// What the walk listed of each folder besides its sub-folders, by the folder's path (with its
// trailing separator): the files of a folder are then taken from the walk's own listing instead
// of listing the folder a second time.
using FolderListings = QHash<QString, std::vector<ListedEntry>>;

// What one walk needs from its caller, all optional: a way to keep the window responsive, where
// failures go, a replacement for the file system, and where to keep the folders' other entries
// (kept for folders of the real file system only).
struct WalkContext {
  std::function<void()> pumpEvents;
  std::function<void(const WalkIssue&)> report;
  const FolderSource* source = nullptr;  // null: the real file system
  FolderListings* listings = nullptr;

  const FolderSource& Source() const;
};

// Extends folders (each entry ending with a separator) in place with every usable folder below
// its entries, breadth first. Entries whose listing is denied or whose path is gone are removed.
// Other failures are reported through the context and the walk goes on. Each real folder (device
// and inode) enters the list at most once, by the first path that reaches it, so links back up
// the tree or across it neither repeat files nor keep the walk going. Returns the folders left
// out although they might hold mail (names no path can carry, paths past the system's limit),
// each once.
std::vector<SkippedFolder> WalkFolders(QStringList& folders, bool recurse,
                                       const WalkContext& context);

// True when the path (a folder with its trailing separator) reaches the system's path limit.
bool PathTooLong(const QString& path);

// The names of the accessible files directly in folder (with or without a trailing separator)
// that match the wildcard pattern, in directory order; hidden files included, folders never.
// Files whose names are not valid in the file system's encoding cannot be named by any path the
// program handles; when `unnamed` is given they are added to it instead of being left out unsaid.
QStringList ListFilesInFolder(const QString& folder, const QString& pattern,
                              std::vector<SkippedFolder>* unnamed = nullptr);

// One file of a folder's listing. `plain`: the listing itself shows a regular file (not a link)
// whose name does not start with a point, so the scan's accept test needs no further look at it.
struct ListedFile {
  QString name;
  bool plain = false;
};

// ListFilesInFolder with what the listing tells of each file. With `listings`, a folder the walk
// already listed is not listed again: its entries are taken from there.
std::vector<ListedFile> ListFolderFiles(const QString& folder, const QString& pattern,
                                        std::vector<SkippedFolder>* unnamed = nullptr,
                                        const FolderListings* listings = nullptr);

// True when the path opens as an existing regular file (links followed). Never blocks: special
// files (FIFOs, sockets, devices) and folders give false without being opened for reading.
bool FileIsAccessible(const QString& path);

// True when a character of name cannot be part of a name of this file system: one that the file
// system's encoding cannot represent (a lone surrogate), NUL, or the separator. Every other
// character, whatever its script, is usable: names reach the file system as Unicode.
bool HasUnusableCharacters(const QString& name);

// Windows wildcard matching of a file name: case-insensitive, "*" any run, "?" one character;
// "*.*" matches every name, including names without a point.
bool MatchesWildcard(const QString& name, const QString& pattern);

// The first entry of a folder list for a chosen or dropped folder: the folder with exactly one
// trailing separator (the root stays "/").
QString FolderListSeed(const QString& folder);

// Whether a file found by a scan is added: accessible, and not exactly hidden plus archive.
// Throws when its attributes cannot be read.
bool AcceptScannedFile(const QString& path, const FolderSource& source);
// The same for a file of ListFolderFiles at path: a plain file of the real file system is taken
// as the listing shows it, without looking at it again.
bool AcceptListedFile(const QString& path, const ListedFile& file, const FolderSource& source);

}  // namespace vantix::scan
