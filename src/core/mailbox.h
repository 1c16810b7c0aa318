// Whole mailboxes and folder trees without the window: recognising mbox files and Maildir
// folders, walking folders, and converting each message found into its own .msg. Used by
// vantix-convert; loose .eml files named one by one still go through ConvertBatch.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string_view>
#include <vector>

namespace vantix::convert {

// An mbox separator line: "From ", a sender (an address, MAILER-DAEMON or a placeholder such
// as "-"), then a date in the asctime form ("Mon Jan  1 09:30:00 2024", a zone allowed).
bool IsMboxSeparator(std::string_view line);
// The separator lines in `text` that open a line: more than one means several messages.
std::size_t CountMboxSeparators(std::string_view text);
// True when the regular file at `path` begins with a separator line (only its start is read).
bool StartsWithMboxSeparator(const QString& path);
// True when the regular file at `path` begins with a separator line and holds another one
// further on: an mbox, whatever its name.
bool HoldsSeveralMessages(const QString& path);
// True when `folder` is a Maildir folder: it holds the folders "cur" and "new".
bool IsMaildir(const QString& folder);

// "<number> - <subject>.msg": the number zero-padded to the width of `count`, the subject with
// the characters a file name cannot hold replaced and cut so the name stays short. A message
// without a subject is "<number>.msg". The number keeps the names of one mailbox apart.
QString MailboxMessageFileName(int number, int count, const QString& subject);

// One piece of work: a loose .eml file, or one message of a mailbox.
struct WorkItem {
  enum class Kind { File, MboxMessage, MaildirMessage };
  Kind kind = Kind::File;
  QString source;          // the .eml, the mbox file or the Maildir message file
  QString target;          // File: the .msg path. Mailbox messages: the folder their .msg goes into
  QString mailbox;         // mailbox messages: the mbox file or the Maildir folder the user sees
  int number = 0;          // mailbox messages: position in the mailbox, from 1
  int count = 0;           // mailbox messages: messages in the mailbox
  std::int64_t begin = 0;  // mbox messages: the byte range of the message in the file
  std::int64_t end = 0;
  // File items of a walked folder: the file begins with a separator line, so it may be a
  // mailbox saved as .eml; ConvertPlannedItems decides once it has read the file.
  bool mayHoldSeveral = false;
};

// Something found while planning: a source that cannot be read at all, or a warning.
struct PlanNote {
  QString source;
  QString text;
  bool failure = true;  // false: a warning, the source is still converted
};

struct Plan {
  std::vector<WorkItem> items;
  QStringList looseFiles;  // files to convert one by one (ConvertBatch), in the order given
  std::vector<PlanNote> notes;
  std::set<QString> mailboxFolders;  // the folders given to mailboxes, which no other one gets
};

// Sorts what the user named: folders are walked (each real folder once, links followed; .eml
// files, mbox files and Maildir folders inside are taken, the tree kept under outputFolder);
// mbox files and Maildir folders become one folder of .msg files each; any other file is a
// loose file. An .eml that holds several messages in mbox form is read as a mailbox, with a
// warning. `forceMbox` reads every named file as an mbox.
Plan PlanSources(const QStringList& sources, const QString& outputFolder, bool forceMbox = false);

// What became of one work item.
struct ItemResult {
  QString source;  // the file the user sees: the .eml, the mbox, or the Maildir folder
  int number = 0;  // mailbox messages: the message number, else 0
  QString target;  // the .msg written (or that would have been)
  bool ok = false;
  QString reason;
  bool mailboxFound = false;  // an item that may hold several messages does: not converted
};

// Converts the items on `jobs` workers; onItem runs for each finished item, serialised. An item
// that may hold several messages (WorkItem::mayHoldSeveral) and does is not converted: its
// result says so (mailboxFound) and onItem is not called for it.
std::vector<ItemResult> ConvertItems(const std::vector<WorkItem>& items, int jobs,
                                     const std::function<void(const ItemResult&)>& onItem);

// Converts a plan's items as ConvertItems does; then each .eml found to hold several messages
// in mailbox form is planned as a mailbox, in the order of the items, into a folder named after
// it: onMailbox gets the warning (or why it could not be split: a failure) and the number of
// messages, and its messages are converted in turn.
void ConvertPlannedItems(
    const Plan& plan, int jobs,
    const std::function<void(const PlanNote& note, std::size_t messages)>& onMailbox,
    const std::function<void(const ItemResult&)>& onItem);

// Converts one message given as bytes (an mbox or Maildir message) into
// folder/MailboxMessageFileName(...); returns the path written. Throws std::exception.
QString ConvertMessageBytes(const std::vector<std::uint8_t>& bytes, const QString& folder,
                            int number, int count);

}  // namespace vantix::convert
