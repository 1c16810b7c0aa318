// Mailboxes in the plan: a look at a file that may be an mbox, and the planning of an mbox
// file's or a Maildir's messages into a folder of their own.
#include "core/plan_internal.h"

#include <QByteArray>

#include <algorithm>
#include <string_view>

#include "eml/maildir.h"
#include "platform/file_system.h"
#include "platform/native_path.h"

namespace vantix::convert::plan_detail {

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

// The folder for a mailbox's messages in `base`, named after it; "-msg" is added where that
// would be the mailbox itself.
QString Planner::MailboxFolder(const QString& mailbox, const QString& base) {
  const QString name = MailboxFolderName(mailbox);
  QString folder = base.isEmpty() ? name : JoinPath(base, name);
  if (AbsoluteClean(folder) == AbsoluteClean(mailbox)) folder += QStringLiteral("-msg");
  return folder;
}

// Plans an mbox file's messages into `folder`. `emlMaybe`: an .eml that begins with a
// separator line, a mailbox only when it holds several messages (then with a warning); false
// comes back when it holds one, nothing is planned and it is to be read as a message.
bool Planner::AddMbox(const QString& path, const QString& folder, const QString& root,
                      bool emlMaybe, const MailboxRead& read,
                      const std::optional<std::pair<long, QString>>& under) {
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

long Planner::AddMaildir(const QString& dir, Group group) {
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

}  // namespace vantix::convert::plan_detail
