// The messaging layer: a PST store with the nodes every store has, the folders a fresh store
// has, folders with their hierarchy, contents and associated-contents tables, messages with
// recipients and attachments (embedded messages included), and the name-to-id map.
//
// Messages are written as they are added; folders, tables, the store and the maps when the store
// is committed. The file is written under a temporary name beside its target and renamed over it
// only by Commit(): a store that fails or is dropped leaves no file behind, and an existing file
// of the target's name stays whole until the complete new one replaces it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail/output_file.h"
#include "pst/ltp.h"
#include "pst/ndb.h"
#include "pst/properties.h"

namespace vantix::pst {

class RowSpool;

// Whether the file at `path` is an Outlook data file: it begins with the store's signature
// "!BDN". A store replaces no other file.
bool IsStoreFile(const std::filesystem::path& path);

class PstWriter {
 public:
  // The name of a temporary file made from a random suffix of eight letters and digits.
  using TempNamer = std::function<std::string(std::string_view suffix)>;

  // Creates the temporary file beside `path`; `displayName` names the store in Outlook.
  // `tempName` names the temporary file (unset: mail::TempFileName, a name the cleanup of
  // abandoned temporary files knows). Throws PstError with the reason when the file cannot be
  // created.
  PstWriter(std::string path, std::string_view displayName, const TempNamer& tempName = {});
  ~PstWriter();
  PstWriter(const PstWriter&) = delete;
  PstWriter& operator=(const PstWriter&) = delete;

  // "Top of Personal Folders", where a user's folders go.
  Nid topFolder() const;
  // Adds a folder under `parent` (a folder of this store) and returns its id.
  Nid AddFolder(Nid parent, std::string_view name, std::string_view containerClass = "IPF.Note");
  // Writes a message into `folder`.
  void AddMessage(Nid folder, const Message& message);
  // Writes the folders, tables, store and maps, flushes the file to the disk and renames it to
  // its target: a new store gets 0666 less the creation mask, a replaced file's bits no more
  // than it had, and any regular file is replaced. Throws PstError on
  // failure (the temporary file is then removed).
  void Commit();
  // The same, the mode and what may be replaced as `rules` say (mail/output_file.h).
  void Commit(const mail::OutputFile::CommitRules& rules);

  // Bytes written so far (the file grows by about this much).
  std::uint64_t bytesWritten() const { return db_->bytesWritten(); }
  // An upper bound of the file's size if it were committed now: what is written, the folders'
  // tables, the B-trees, the maps and the store's own nodes still to come.
  std::uint64_t finalSizeBound() const;
  // An upper bound of the file's size if `message` were added to a folder and the store then
  // committed: a caller that must keep a store under a size starts a new store when this
  // passes it.
  std::uint64_t finalSizeBoundWith(const Message& message) const;
  // An upper bound of what a folder added now adds to the committed file: its property context,
  // its three tables empty and its row in its parent's table (its messages' rows are counted
  // with them).
  static constexpr std::uint64_t kFolderSizeBound = 24 * 1024;

 private:
  struct Folder {
    Nid nid = 0;
    Nid parent = 0;
    std::string name;
    std::string containerClass;
    std::string comment;
    std::vector<Nid> children;
    // The contents table's rows, packed one after another (see PackRow): those not yet moved to
    // the row spool, and where the spool holds the others.
    std::string rows;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> spooled;
    std::uint32_t count = 0;
    std::int32_t unread = 0;
    std::uint64_t variableBytes = 0;  // what the rows' variable-size cells take in the file
  };
  struct Built {
    Bid data = 0;
    Bid sub = 0;
    std::uint64_t size = 0;
  };

  Folder& NewFolder(Nid nid, Nid parent, std::string_view name, std::string_view containerClass);
  // The next number of the store's count of changes: each table row written takes one as its
  // version, each recipient row one more as its id.
  std::uint32_t NextChange() {
    if (++changes_ == 0) ++changes_;
    return changes_;
  }
  std::vector<Property> MapNames(const std::vector<Property>& props);
  Built WriteMessageNode(const Message& m, std::uint32_t* flagsOut, std::uint64_t* sizeOut,
                         std::vector<Property>* mappedOut);
  Built WriteNode(const NodeContent& content);
  void WriteTopNode(Nid nid, const NodeContent& content, Nid parent);
  void WriteFolder(const Folder& f);
  void WriteTemplates();
  void WriteNameMap();
  void WriteStore();
  std::string EntryId(Nid nid) const;
  std::string SpoolDir() const;
  std::uint64_t FinalSizeBoundPlus(std::uint64_t data, std::uint64_t blocks,
                                   std::uint64_t nodes) const;
  void Discard() noexcept;

  std::string path_;
  std::unique_ptr<mail::OutputFile> out_;
  int fd_ = -1;  // out_'s, while it is written
  bool committed_ = false;
  std::string displayName_;
  std::array<std::uint8_t, 16> storeUid_{};
  std::unique_ptr<NodeDatabase> db_;
  std::unique_ptr<RowSpool> spool_;  // folders' rows wait here, out of memory, until Commit
  std::uint64_t rowsInMemory_ = 0;
  std::map<Nid, Folder> folders_;
  std::uint32_t nextFolderIndex_;
  std::uint32_t nextMessageIndex_;
  std::uint32_t changes_ = 0;
  std::vector<PropertyName> names_;  // named property i has id 0x8000 + i
  std::uint64_t nameBytes_ = 0;      // what the name-to-id map's streams will hold
};

}  // namespace vantix::pst
