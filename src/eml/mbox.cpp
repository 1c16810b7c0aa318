#include "eml/mbox.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "eml/field_reader.h"
#include "mail/ascii.h"

namespace vantix::eml {
namespace {

// Only a line's start can make it a separator or a header this reader looks at.
constexpr std::size_t kLineStart = 1000;
// The bytes read from the source at once.
constexpr std::size_t kBlock = std::size_t{64} << 10;
// The header fields of a message are looked at up to this size; past it they are content.
constexpr std::size_t kMaxHeaderBytes = std::size_t{1} << 20;

bool IsUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool IsSign(char c) {
  return c == '+' || c == '-';
}

// What is left of a separator line after its year: nothing, a carriage return, or a blank and
// then any text without a line end, closed by at most one carriage return.
bool IsTrailer(std::string_view rest) {
  if (rest.ends_with('\r')) rest.remove_suffix(1);
  if (rest.empty()) return true;
  return FieldReader::IsBlank(rest.front()) && rest.find_first_of("\r\n") == std::string_view::npos;
}

// The lines of a source from a given offset: each line without its '\n' (a '\r' before it
// kept), cut to its first kLineStart bytes; the position moves past the whole line.
class LineCursor {
 public:
  LineCursor(MboxSource& source, std::uint64_t at)
      : source_(source), size_(source.Size()), pos_(at) {}

  std::uint64_t Position() const { return pos_; }
  void Seek(std::uint64_t at) { pos_ = at; }

  // The next line and where it starts; false at the end of the source.
  bool Next(std::string_view& line, std::uint64_t& start) {
    if (pos_ >= size_) return false;
    start = pos_;
    // A line already whole in the buffer is found with one search; otherwise the buffer is
    // filled from the line's start first.
    std::string_view rest = Buffered(pos_);
    std::size_t newline = rest.find('\n');
    if (newline == std::string_view::npos) {
      Fill(pos_);
      rest = Buffered(pos_);
      newline = rest.find('\n');
    }
    if (newline != std::string_view::npos) {
      pos_ += newline + 1;
      line = rest.substr(0, newline);
      if (line.size() > kLineStart) line = line.substr(0, kLineStart);
      return true;
    }
    if (bufferStart_ + buffer_.size() >= size_) {  // the last line, without a line end
      pos_ = size_;
      line = rest.substr(0, std::min(rest.size(), kLineStart));
      return true;
    }
    // A line longer than a block: its start is kept, the rest passed over.
    long_.assign(rest.substr(0, std::min(rest.size(), kLineStart)));
    std::uint64_t at = bufferStart_ + buffer_.size();
    for (;;) {
      Fill(at);
      const std::string_view more = Buffered(at);
      if (more.empty()) {
        pos_ = size_;
        break;
      }
      const std::size_t nl = more.find('\n');
      if (nl != std::string_view::npos) {
        pos_ = at + nl + 1;
        break;
      }
      at += more.size();
    }
    line = long_;
    return true;
  }

  // Moves past the whole lines in the buffer that begin with none of 'F' (a separator line),
  // '-' when `dashes` (a boundary line), or a line end (an empty line): the lines a body scan
  // passes over without a look. Returns whether it moved.
  bool SkipPlainLines(bool dashes) {
    bool skipped = false;
    for (;;) {
      const std::string_view rest = Buffered(pos_);
      if (rest.empty()) return skipped;
      const char first = rest.front();
      if (first == 'F' || first == '\r' || first == '\n' || (dashes && first == '-'))
        return skipped;
      const std::size_t newline = rest.find('\n');
      if (newline == std::string_view::npos) return skipped;  // Next reads it on
      pos_ += newline + 1;
      skipped = true;
    }
  }

 private:
  // Makes the buffer hold the bytes from `at` on, as far as a block reaches.
  void Fill(std::uint64_t at) {
    const std::uint64_t bufferEnd = bufferStart_ + buffer_.size();
    if (at >= bufferStart_ && at <= bufferEnd &&
        (bufferEnd >= size_ || Buffered(at).find('\n') != std::string_view::npos))
      return;
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size_ - at)));
    const std::size_t got = source_.Read(at, std::span<char>(buffer_.data(), buffer_.size()));
    buffer_.resize(got);
    bufferStart_ = at;
  }
  std::string_view Buffered(std::uint64_t at) const {
    if (at < bufferStart_ || at > bufferStart_ + buffer_.size()) return {};
    return std::string_view(buffer_).substr(static_cast<std::size_t>(at - bufferStart_));
  }

  MboxSource& source_;
  std::uint64_t size_;
  std::uint64_t pos_;
  std::string buffer_;
  std::uint64_t bufferStart_ = 0;
  std::string long_;
};

bool IsEmptyLine(std::string_view line) {
  return line.empty() || line == "\r";
}

bool IsSeparatorLine(std::string_view line) {
  return line.starts_with("From ") && IsMboxSeparator(line);
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// What a message's header says about where it ends.
struct Head {
  std::optional<std::uint64_t> contentLength;
  std::string boundary;  // of a multipart message, else empty
};

// The boundary parameter of a multipart Content-Type value, or "".
std::string BoundaryOf(std::string_view value) {
  value = Trimmed(value);
  if (!mail::StartsWithNoCase(value, "multipart/")) return {};
  const std::string lower = mail::LowerAscii(value);
  for (std::size_t at = lower.find("boundary"); at != std::string::npos;
       at = lower.find("boundary", at + 1)) {
    // The parameter's name stands after ';' or blanks.
    std::size_t before = at;
    while (before > 0 && (lower[before - 1] == ' ' || lower[before - 1] == '\t')) --before;
    if (before == 0 || lower[before - 1] != ';') continue;
    std::size_t i = at + 8;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    if (i >= value.size() || value[i] != '=') continue;
    ++i;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    if (i < value.size() && value[i] == '"') {
      const std::size_t close = value.find('"', i + 1);
      if (close == std::string_view::npos) return {};
      return std::string(value.substr(i + 1, close - i - 1));
    }
    const std::size_t stop = value.find_first_of("; \t", i);
    return std::string(value.substr(i, stop == std::string_view::npos ? stop : stop - i));
  }
  return {};
}

void TakeField(const std::string& field, Head& head) {
  const std::size_t colon = field.find(':');
  if (colon == std::string::npos) return;
  const std::string_view name = Trimmed(std::string_view(field).substr(0, colon));
  const std::string_view value = std::string_view(field).substr(colon + 1);
  if (mail::EqualsNoCase(name, "Content-Length")) {
    const std::string_view digits = Trimmed(value);
    if (digits.empty() || digits.size() > 15) return;
    std::uint64_t n = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    head.contentLength = n;
  } else if (mail::EqualsNoCase(name, "Content-Type")) {
    head.boundary = BoundaryOf(value);
  }
}

// Reads one mailbox's messages.
class Reader {
 public:
  explicit Reader(MboxSource& source) : source_(source), size_(source.Size()), lines_(source, 0) {}

  std::vector<MboxMessage> Run() {
    std::vector<MboxMessage> messages;
    std::string_view line;
    std::uint64_t at = 0;
    if (!lines_.Next(line, at) || !IsSeparatorLine(line)) return messages;
    std::uint64_t begin = lines_.Position();
    for (;;) {
      MboxMessage message;
      message.begin = begin;
      const std::optional<std::uint64_t> next = ReadOne(message);
      messages.push_back(message);
      if (!next) break;
      begin = *next;
    }
    return messages;
  }

 private:
  // Finds where the message that begins at message.begin ends; returns where the next one's
  // header begins (after its separator line), or nothing at the end of the mailbox.
  std::optional<std::uint64_t> ReadOne(MboxMessage& message) {
    lines_.Seek(message.begin);
    Head head;
    std::string field;
    std::size_t headerBytes = 0;
    std::string_view line;
    std::uint64_t at = 0;
    // The header: up to the first empty line. A separator line there ends the message.
    for (;;) {
      if (!lines_.Next(line, at)) {
        message.end = size_;
        return std::nullopt;
      }
      if (IsSeparatorLine(line)) {
        message.end = at;
        return lines_.Position();
      }
      if (IsEmptyLine(line)) break;
      headerBytes += line.size();
      if (headerBytes > kMaxHeaderBytes) continue;
      if ((line.front() == ' ' || line.front() == '\t') && !field.empty()) {
        field.append(line);
      } else {
        TakeField(field, head);
        field.assign(line);
      }
    }
    TakeField(field, head);
    const std::uint64_t body = lines_.Position();

    if (head.contentLength) {
      if (const std::optional<std::uint64_t> next = EndByLength(message, body, *head.contentLength))
        return *next == size_ ? std::nullopt : next;
    }

    // The body, line by line, up to the next separator line that is no content.
    const std::string open = head.boundary.empty() ? std::string() : "--" + head.boundary;
    bool closed = open.empty();
    std::optional<std::uint64_t> closeAt;  // a closing boundary line found further on
    bool noCloseFurther = false;
    std::uint64_t lastEmptyAt = 0;
    bool lastWasEmpty = false;
    lines_.Seek(body);
    for (;;) {
      // A line passed over is neither a separator, nor a boundary, nor empty.
      if (lines_.SkipPlainLines(!closed)) lastWasEmpty = false;
      if (!lines_.Next(line, at)) break;
      if (!closed && line.starts_with(open) && Trimmed(line.substr(open.size())) == "--")
        closed = true;
      if (IsSeparatorLine(line)) {
        const bool content =
            !closed && !noCloseFurther &&
            ((closeAt && *closeAt > at) || CloseFollows(at, open, closeAt, noCloseFurther));
        if (!content) {
          message.end = lastWasEmpty ? lastEmptyAt : at;
          return lines_.Position();
        }
      }
      lastWasEmpty = IsEmptyLine(line);
      if (lastWasEmpty) lastEmptyAt = at;
    }
    // The blank line a writer puts after every message, the last one too.
    message.end = lastWasEmpty ? lastEmptyAt : size_;
    return std::nullopt;
  }

  // Whether a closing boundary line `open`-- follows `from`; remembers where, or that none does.
  bool CloseFollows(std::uint64_t from, const std::string& open,
                    std::optional<std::uint64_t>& closeAt, bool& noCloseFurther) {
    LineCursor ahead(source_, from);
    std::string_view line;
    std::uint64_t at = 0;
    for (;;) {
      ahead.SkipPlainLines(true);
      if (!ahead.Next(line, at)) break;
      if (line.starts_with(open) && Trimmed(line.substr(open.size())) == "--") {
        closeAt = at;
        return true;
      }
    }
    noCloseFurther = true;
    return false;
  }

  // The message's end by its Content-Length, where that points at the end of the mailbox or at
  // a separator line (a blank line before it allowed); returns where the next message's header
  // begins (the mailbox's size at its end), or nothing when the length points elsewhere.
  std::optional<std::uint64_t> EndByLength(MboxMessage& message, std::uint64_t body,
                                           std::uint64_t length) {
    if (length > size_ - body) return std::nullopt;
    const std::uint64_t end = body + length;
    std::optional<std::uint64_t> next;
    if (end == size_) {
      next = size_;
    } else {
      LineCursor after(source_, end);
      std::string_view line;
      std::uint64_t at = 0;
      if (after.Next(line, at) && IsSeparatorLine(line)) {
        next = after.Position();
      } else if (IsEmptyLine(line)) {
        if (after.Position() == size_) {
          next = size_;
        } else if (after.Next(line, at) && IsSeparatorLine(line)) {
          next = after.Position();
        }
      }
    }
    if (!next) return std::nullopt;
    message.end = end;
    // A writer that delimits by length and leaves "From " lines as they are quotes nothing:
    // its ">From " lines are the text itself.
    LineCursor body_lines(source_, body);
    std::string_view line;
    std::uint64_t at = 0;
    while (body_lines.Next(line, at) && at < end) {
      if (line.starts_with("From ")) {
        message.unquote = false;
        break;
      }
    }
    return next;
  }

  MboxSource& source_;
  std::uint64_t size_;
  LineCursor lines_;
};

}  // namespace

// "From " sender [weekday[,]] month day hh:mm[:ss] [zone] year [anything], each field parted by
// blanks, an optional carriage return at the end.
bool IsMboxSeparator(std::string_view line) {
  FieldReader f(line.substr(0, std::min<std::size_t>(line.size(), kLineStart)));
  if (!f.Literal("From ") || !f.Word() || !f.Blanks()) return false;
  if (f.Name(kWeekdayNames)) {
    f.Literal(",");
    if (!f.Blanks()) return false;
  }
  if (!f.Name(kMonthNames)) return false;
  if (!f.Blanks() || !f.Digits(1, 2) || !f.Blanks()) return false;
  if (!f.Digits(1, 2) || !f.Literal(":") || !f.Digits(2, 2)) return false;
  if (f.Literal(":") && !f.Digits(2, 2)) return false;
  if (!f.Blanks()) return false;
  if (f.Peek(IsUpper)) {
    if (!f.Run(IsUpper, 1, 5) || !f.Blanks()) return false;
  } else if (f.Peek(IsSign)) {
    if (!f.Literal("+") && !f.Literal("-")) return false;
    if (!f.Digits(4, 4) || !f.Blanks()) return false;
  }
  return f.Digits(4, 4) && IsTrailer(f.Rest());
}

std::size_t MemoryMboxSource::Read(std::uint64_t offset, std::span<char> out) {
  if (offset >= bytes_.size()) return 0;
  const std::size_t n = std::min<std::size_t>(out.size(), bytes_.size() - offset);
  std::memcpy(out.data(), bytes_.data() + offset, n);
  return n;
}

std::vector<MboxMessage> ReadMboxMessages(MboxSource& source) {
  return Reader(source).Run();
}

void UnquoteMboxMessage(const MboxMessage& message, std::vector<std::uint8_t>& bytes) {
  if (!message.unquote) return;
  static constexpr std::string_view kFrom = "From ";
  // Most messages hold no quoted line at all: one search says so.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.find(">From ") == std::string_view::npos) return;
  std::size_t out = 0;
  bool lineStart = true;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (lineStart && bytes[i] == '>') {
      std::size_t j = i;
      while (j < bytes.size() && bytes[j] == '>') ++j;
      if (bytes.size() - j >= kFrom.size() &&
          std::equal(kFrom.begin(), kFrom.end(), bytes.begin() + static_cast<std::ptrdiff_t>(j))) {
        ++i;  // this '>' goes
      }
    }
    bytes[out++] = bytes[i];
    lineStart = bytes[i] == '\n';
  }
  bytes.resize(out);
}

std::optional<bool> MboxReadState(std::span<const std::uint8_t> message) {
  const std::string_view text(reinterpret_cast<const char*>(message.data()), message.size());
  std::optional<bool> status;
  std::optional<bool> mozilla;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the end of the header block
    pos = end + 1;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || line[0] == ' ' || line[0] == '\t') continue;
    const std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (mail::EqualsNoCase(name, "X-Mozilla-Status")) {
      unsigned flags = 0;
      bool hex = !value.empty() && value.size() <= 8;
      for (const char c : value) {
        const char lower = mail::AsciiLower(c);
        if (c >= '0' && c <= '9')
          flags = flags * 16 + static_cast<unsigned>(c - '0');
        else if (lower >= 'a' && lower <= 'f')
          flags = flags * 16 + static_cast<unsigned>(lower - 'a' + 10);
        else
          hex = false;
      }
      if (hex && !mozilla) mozilla = (flags & 0x0001) != 0;
    } else if (mail::EqualsNoCase(name, "Status") && !status) {
      status = value.find('R') != std::string_view::npos;
    }
  }
  return mozilla ? mozilla : status;
}

}  // namespace vantix::eml
