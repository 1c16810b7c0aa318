// The Maildir format: a folder holding the folders "cur" and "new" (and "tmp", where messages are
// written before they are delivered), each message a file of its own whose name says what its
// mail program knows of it. Maildir++ keeps subfolders beside them as folders named ".Sent" or
// ".Work.Reports". What a Maildir's names say is decided here, on names as the file system spells
// them (bytes); finding the folders and files is the caller's.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantix::eml {

// The folder of a Maildir's messages delivered and not yet seen by a mail program.
inline constexpr std::string_view kMaildirNewFolder = "new";
// The folders whose files are a Maildir's messages, in the order they are listed: "cur" (seen by
// a mail program) and "new".
inline constexpr std::array<std::string_view, 2> kMaildirMessageFolders = {"cur",
                                                                           kMaildirNewFolder};

// Whether a folder is a Maildir: `holdsFolder(name)` says whether it holds a folder of that name
// (links followed). A Maildir holds both of kMaildirMessageFolders.
bool IsMaildir(const std::function<bool(std::string_view)>& holdsFolder);

// Whether a folder inside a Maildir is one of the Maildir's own ("cur", "new", "tmp"), not a
// folder of mail of its own.
bool IsMaildirOwnFolder(std::string_view name);

// Whether a regular file in "cur" or "new" is a message: hidden files (a name beginning with '.')
// are a mail program's own notes.
bool IsMaildirMessageName(std::string_view name);

// A message file of a Maildir: its name as its folder spells it, and whether it is in "new".
struct MaildirFile {
  std::string_view name;
  bool inNew = false;
};

// The order of a Maildir's messages, cur and new together: by name, as the names read as text
// (UTF-16 code units; a byte that begins no UTF-8 sequence reads as U+DC00 plus the byte, as the
// program's text form of a file name has it), since Maildir names begin with the time of
// delivery and so this is the order the mail came in. Of two files of one name, the one in "cur"
// comes first.
bool MaildirMessageBefore(const MaildirFile& a, const MaildirFile& b);

// The flags a message's file name holds: the letters after ":2," (";2," or "!2," where a file
// system forbids colons), the last such mark counting. Nothing when the name holds no flags.
std::optional<std::string_view> MaildirFlags(std::string_view fileName);

// Whether a Maildir message has been read, from its file's name: read when its flags hold S
// (upper-case letters are flags; lower-case ones are a mail program's own keywords). A message
// still in "new" without flags has not been seen. Nothing when the name does not say.
std::optional<bool> MaildirReadState(std::string_view fileName, bool inNew);

// One part of a Maildir++ folder name as the user named it, in UTF-8: IMAP servers keep names
// that are not ASCII in modified UTF-7 (RFC 3501 section 5.1.3), "&BBIERQQ,BDQETwRJBDgENQ-" for
// "Входящие" and "&-" for "&". A part that is not valid modified UTF-7 ("R&D", or one holding
// bytes other than printable ASCII) is kept as it is.
std::string MaildirFolderPart(std::string_view part);

// The folders a Maildir++ folder name stands for, outermost first, each part decoded as
// MaildirFolderPart does: ".Sent" is {"Sent"}, ".Work.Reports" is {"Work", "Reports"}. Empty
// parts are left out, so a name of only points gives none.
std::vector<std::string> MaildirFolderPath(std::string_view name);

}  // namespace vantix::eml
