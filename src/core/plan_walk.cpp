// The walk of a folder named as a source: each folder listed once, its files looked at on the
// run's threads, mailboxes and Maildirs inside it handed to their planning, its folders walked in
// turn.
#include "core/plan_internal.h"

#include <QByteArray>

#include <algorithm>
#include <string_view>

#include "core/pipeline.h"
#include "eml/maildir.h"
#include "platform/native_path.h"

namespace vantix::convert::plan_detail {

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

// `mirror` is the output folder that stands for `dir`; none when results go beside sources.
// `under`: a folder inside a Maildir, whose output is the named folder inside that Maildir's.
void Planner::Walk(const QString& dir, const std::optional<QString>& mirror, const QString& root,
                   const std::optional<std::pair<long, QString>>& under) {
  // The walk takes one call per level; a tree deeper than any mail program makes is walked no
  // further, and said, so its depth can never exhaust the stack.
  if (depth_ >= kDeepestWalk) {
    plan_.notes.push_back(
        {dir,
         QStringLiteral("not walked: its folders are nested more than %1 levels deep")
             .arg(kDeepestWalk),
         true});
    return;
  }
  ++depth_;
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{depth_};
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
    const long index = AddMaildir(
        dir,
        NewGroup(dir, root, under, mirror ? *mirror : AbsoluteClean(dir) + QStringLiteral("-msg")));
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
                   !UnreadSeparator(path, looks[i]) && looks[i].mailboxMaybe && looks[i].stamp &&
                   !Repeated(*looks[i].stamp, path)) {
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
bool Planner::Unreadable(const QString& path, const FileLook& look) {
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
bool Planner::UnreadSeparator(const QString& path, const FileLook& look) {
  if (!look.unreadSeparator) return false;
  NoteUnreadSeparator(path);
  return true;
}

void Planner::NoteUnreadSeparator(const QString& path) {
  plan_.notes.push_back({path,
                         QStringLiteral("not converted: its first line begins like an mbox "
                                        "separator line (\"From \" and an address), but its "
                                        "date is in no form read"),
                         true});
}

void Planner::AddFileUnder(const QString& path, const QString& base, const QString& name,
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

}  // namespace vantix::convert::plan_detail
