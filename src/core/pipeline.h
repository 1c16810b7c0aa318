// The steps every conversion takes, whichever front end drives it: where a source's .msg goes,
// whether that would be the source itself, reading the source, parsing it and saving the result.
// The window's run (through the mail item and message objects) and the command line (batch and
// mailbox conversion) both call these, so a file converts the same way in either.
//
// Paths are in the text form of platform/native_path.h: every file-system call turns them into
// the native bytes with platform::EncodePath, so names that are not UTF-8 are used byte for byte.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "mail/message.h"
#include "msg/msg_writer.h"
#include "platform/file_stamp.h"
#include "platform/read_file.h"

namespace vantix::convert {

// The .msg path for a source: into outputFolder when it is not empty, else beside the source
// (a bare file name has no folder part: its output goes beside it, in the working folder).
QString OutputPathFor(const QString& source, const QString& outputFolder);

// True when both paths name the same existing file (links and relative paths resolved): writing
// one would replace the other.
bool IsSameFile(const QString& a, const QString& b);

// The bytes of a source file. Regular files only, at most platform::kMaxMessageFileBytes; the
// first megabyte decides whether the file can be a message before the rest is read. Throws
// platform::ReadFileError (cannot be read, too large, not a regular file) or eml::ReadError (the
// first bytes are no message).
platform::FileBytes ReadSourceFile(const QString& source);

// Parses the bytes read from `source` into a message; a mail without any date (neither a Date
// header nor a Received line) is shown with the source file's modification time. Throws
// eml::ReadError. With `repairs`, what the reader had to work around in malformed input is
// added to it, one line each (RepairText); asking costs the parse a little time.
mail::Message ParseSource(std::span<const std::uint8_t> bytes, const QString& source,
                          QStringList* repairs = nullptr);

// What a reader's warning says to the user: its words, where in the input it was met and the
// text it was met in ("invalid address list at byte 12: <ann@>").
QString RepairText(std::string_view description, std::int64_t offset, std::string_view item);

// The most repairs a message reports one by one; the rest are counted in one last line.
inline constexpr int kMaxRepairsShown = 20;

// Writes `message` as a .msg at `target`, atomically (see msg::WriteMsgFile). `now` fixes the
// creation time stored in the item; unset, the current time. A new file gets `newFileMode`
// (the creation mask applied); a replaced one no more than it had. With `deferReplacement`, a save
// that replaces a file hands its finished temporary file over instead of flushing and renaming it
// (msg::WriteOptions). `targetSeen`, when given, is what a look at the target just found (nothing
// there, or its stamp): the save decides between replacing and creating, and which permissions
// to keep, from it instead of looking again. `mayReplace` says what found at the target must not be
// replaced (msg::WriteOptions). Throws msg::WriteError.
void SaveMessage(const mail::Message& message, const QString& target,
                 std::optional<std::int64_t> now = std::nullopt, unsigned newFileMode = 0666,
                 const msg::ReplacementHandOff& deferReplacement = {},
                 const std::optional<platform::FileStamp>* targetSeen = nullptr,
                 const mail::ReplaceRule& mayReplace = {});

}  // namespace vantix::convert
