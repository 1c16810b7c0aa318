// The mbox format: a file of messages, each opened by a separator line ("From ", a sender, a
// date). One reader finds the messages' byte ranges, with the separator rule, the Content-Length
// header of mboxcl/mboxcl2 and the unquoting of ">From " lines in one place. It reads through a
// source that hands out any range of bytes, so a mailbox of any size is never held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantix::eml {

// An mbox separator line: "From ", a sender (an address, its local part quoted where it holds
// blanks, MAILER-DAEMON or a placeholder such as "-"), then a date in the asctime form ("Mon Jan
// 1 09:30:00 2024", a zone allowed) or in the form of a Date header field ("Mon, 1 Jan 2024
// 09:30:00 +0000"). A sender that is an address (it holds '@') may end the line, with no date.
bool IsMboxSeparator(std::string_view line);
// A line that begins as a separator line does ("From ", then a sender that is an address) and is
// none: its date is in a form IsMboxSeparator does not read. A file that begins with one is
// likely a mailbox this reader cannot part.
bool IsUnreadMboxSeparator(std::string_view line);

// The bytes of a mailbox, read at any offset.
class MboxSource {
 public:
  virtual ~MboxSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Copies up to out.size() bytes from `offset`; returns how many (fewer only at the end).
  // Throws std::exception when the bytes cannot be read.
  virtual std::size_t Read(std::uint64_t offset, std::span<char> out) = 0;
};

// The same over bytes in memory.
class MemoryMboxSource : public MboxSource {
 public:
  explicit MemoryMboxSource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::size_t Read(std::uint64_t offset, std::span<char> out) override;

 private:
  std::string_view bytes_;
};

// One message of a mailbox: its bytes from its header to the line end before the next separator
// line (a blank line before that separator left out), its separator line not included.
struct MboxMessage {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  // ">From " lines are to be unquoted: true unless the message was delimited by its
  // Content-Length and holds unquoted "From " lines (an mboxcl2 writer quotes nothing).
  bool unquote = true;
};

// The messages of a mailbox, in order. Empty when the first line is no separator line.
//
// A message ends at the next separator line, except where its Content-Length header points
// exactly at a separator line (or a blank line and one, or the end of the mailbox): then that
// is its end, whatever lines it holds. Inside a multipart whose closing boundary line has not
// come yet, a separator line is content, not the start of another message, only where the lines
// around it show it: it opens the body of a part that says it holds a patch (a patch or diff
// type, or a name ending ".patch" or ".diff"), or it is the fixed line a patch export begins
// with ("From ", forty hexadecimal digits, "Mon Sep 17 00:00:00 2001") opening a part's body, or
// the line after it can begin no message (no header field, empty line, ">From " line or
// separator). Nothing further on is looked at, so a multipart cut short never takes the messages
// after it in, and reading stays linear.
std::vector<MboxMessage> ReadMboxMessages(MboxSource& source);

// The bytes of one message as ReadMboxMessages found it: ">From " lines unquoted when the
// message says so (one '>' taken off every line that is '>'s followed by "From ").
void UnquoteMboxMessage(const MboxMessage& message, std::vector<std::uint8_t>& bytes);

// Whether a mailbox message has been read, as its mail program noted it in the header: the
// "X-Mozilla-Status" flags (hexadecimal, 0x0001 read) where the message has them, else the
// "Status" field (read when it holds R). Nothing when neither says. Only the message's own
// header block is looked at, never the header of an attached message or the body.
std::optional<bool> MboxReadState(std::span<const std::uint8_t> message);

}  // namespace vantix::eml
