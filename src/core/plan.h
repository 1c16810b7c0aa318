// One conversion run, planned whole before anything is written: every source (a file, a folder
// walked, an mbox file, a Maildir folder, the names of a --files-from list) expanded into work
// items, each saying where its bytes come from and where its .msg goes. The plan settles every
// output name once for the whole run: a name two sources would share is numbered for the later
// one ("name (2).msg"), letter case ignored where the output folder's file system ignores it; a
// mailbox gets a folder no other source writes into, so its numbered message names cannot meet
// any other; nothing is placed outside the output folder (or the source's folder, without one).
// What the user must be told before or besides the conversions comes with it as notes.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "eml/mbox.h"
#include "platform/file_stamp.h"

namespace vantix::convert {

// One piece of work: a loose .eml file, or one message of a mailbox.
struct WorkItem {
  enum class Kind { File, MboxMessage, MaildirMessage };
  Kind kind = Kind::File;
  QString source;  // the file read: the .eml, the mbox file or the Maildir message file
  QString shown;   // the source the user sees: the .eml, the mbox file or the Maildir folder
  QString target;  // File: the .msg path. Mailbox messages: their mailbox's own folder
  int number = 0;  // mailbox messages: position in the mailbox, from 1
  int count = 0;   // mailbox messages: messages in the mailbox
  std::size_t mailbox = 0;      // mbox messages: the index in Plan::mailboxes
  eml::MboxMessage range;       // mbox messages: where the message is in the file
  unsigned newFileMode = 0666;  // the permission bits a new output gets (the source's)
  unsigned folderMode = 0777;   // mailbox messages: the bits their folder gets when made
  QString notice;               // said with a converted item: written under a numbered name
  // Into a store: the item's folder under the store's top folder, outermost first.
  QStringList storeFolder;
};

// An mbox file the plan read, as it was then: a file changed since is not read at old offsets.
struct PlannedMailbox {
  QString path;
  platform::FileStamp stamp;
};

// Something the user must be told: a source that cannot be converted at all (failure), or a
// warning or note about one that is.
struct PlanNote {
  QString source;
  QString text;
  bool failure = true;
};

struct Plan {
  std::vector<WorkItem> items;
  std::vector<PlannedMailbox> mailboxes;
  std::vector<PlanNote> notes;
  // Every file read by the run: an output that would be one of them is refused.
  std::vector<std::pair<unsigned long long, unsigned long long>> sourceFiles;  // sorted
  // The folders the run writes into that exist already (where stale temporary files are
  // looked for).
  QStringList existingOutputFolders;
  // The output folder the run was given (empty: each output beside its source): no folder the
  // run makes or enters lies outside it, links followed.
  QString outputFolder;
};

// The note of an item written under a numbered name because an earlier source of the run has
// the output name it wanted.
QString NumberedNameNotice(const QString& target, const QString& wanted);

struct PlanOptions {
  QString outputFolder;    // empty: each output beside its source
  bool forceMbox = false;  // every named file is read as an mbox
  // Set: every item goes into the one store (a .pst) at this path, not into a file of its own.
  // Each source then gets one folder of the store: a folder tree its folders and subfolders, an
  // mbox a folder named after it, a Maildir its Maildir++ folders as subfolders, and loose files
  // one folder named after the store's file. Two sources that would share a folder name keep
  // apart ("name (2)"), and the plan says so. outputFolder is not used.
  QString store = {};
  // The threads the files of each folder are looked at on (stamped, their first lines read,
  // mailboxes among them read); 1: all on the calling thread. The plan is the same for any.
  int jobs = 1;
};

// Sorts what the user named: folders are walked (each real folder once, links followed; .eml
// files, mbox files and Maildir folders inside are taken, the tree kept under the output
// folder); mbox files and Maildir folders become one folder of .msg files each; any other file
// is a loose file (with PlanOptions::store, into the store's folders as said there). An .eml
// that holds several messages in mbox form is read as a mailbox, with a
// warning. Reads every mbox file to find its messages; writes nothing.
Plan MakePlan(const QStringList& sources, const PlanOptions& options);

}  // namespace vantix::convert
