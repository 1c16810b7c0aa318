// Mailboxes as files and folders: recognising mbox files and Maildir folders, reading an mbox
// file's messages and naming the .msg of a mailbox's message. The formats themselves are
// eml/mbox.h and eml/maildir.h; here is only the file-system work around them.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/plan.h"
#include "eml/mbox.h"
#include "platform/file_stamp.h"

namespace vantix::convert {

// True when the regular file at `path` begins with a separator line (only its start is read).
bool StartsWithMboxSeparator(const QString& path);
// The same for a file already open: its first line is read from its start.
bool StartsWithMboxSeparator(const platform::StampedFile& file);
// True when the open file's first line begins like a separator line, "From " and an address,
// with a date in no form the mbox reader reads (eml::IsUnreadMboxSeparator).
bool StartsWithUnreadMboxSeparator(const platform::StampedFile& file);
// The same for the regular file at `path`.
bool StartsWithUnreadMboxSeparator(const QString& path);
// False when no line of the open file but its first begins with "From ": then it holds one
// message at most, whatever else it holds. True otherwise, and when it cannot be read. One pass
// of a byte search, far cheaper than reading it as a mailbox.
bool MayHoldSeveralMessages(const platform::StampedFile& file);
// True when the regular file at `path` begins with a separator line and holds more than one
// message: an mbox, whatever its name.
bool HoldsSeveralMessages(const QString& path);
// True when `folder` is a Maildir folder (eml::IsMaildir): it holds the folders "cur" and "new".
bool IsMaildir(const QString& folder);

// An mbox file's messages, as the file was when it was read.
struct MailboxContents {
  platform::FileStamp stamp;
  std::vector<eml::MboxMessage> messages;  // empty: the first line is no separator line
};
// Reads the mbox file at `path`. Throws std::runtime_error when it cannot be read.
MailboxContents ReadMailbox(const QString& path);
// Reads the mbox file open in `file` (stamped when it was opened). Throws std::runtime_error
// when it cannot be read, or when it changed or its path names another file by the end.
MailboxContents ReadMailbox(const platform::StampedFile& file);

// The bytes of one message of the mbox file opened in `file`, unquoted; throws when the file
// is no longer the one `stamp` describes (replaced or written to since it was read).
std::vector<std::uint8_t> ReadMailboxMessage(platform::StampedFile& file,
                                             const platform::FileStamp& stamp,
                                             const eml::MboxMessage& message);

// "<number> - <subject>.msg": the number zero-padded to the width of `count`, the subject with
// the characters a file name cannot hold (and control and format characters, which would hide
// or reorder what the name shows) replaced and cut so the name stays short. A message without a
// subject is "<number>.msg". The number keeps the names of one mailbox apart.
QString MailboxMessageFileName(int number, int count, const QString& subject);

// Whether the item's message has been read, as eml::ReadState decides it for the item's kind:
// `bytes` are the message, an mbox message's header says it, a Maildir message's file name and
// folder do. Nothing when its source does not say.
std::optional<bool> ReadStateOf(const WorkItem& item, std::span<const std::uint8_t> bytes);

// The folder a Maildir++ folder name stands for (eml::MaildirFolderPath): ".Sent" is "Sent",
// ".Lists.Work" is "Lists/Work"; each part a safe folder name, so no part is ever "." or "..".
QString MaildirSubfolder(const QString& name);

// A folder name made from a file or folder name: never empty, "." or "..", so a folder named
// after a source is always a folder of its own inside the folder meant.
QString SafeFolderName(const QString& name);

}  // namespace vantix::convert
