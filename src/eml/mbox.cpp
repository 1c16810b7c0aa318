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

// A line without the carriage return of its line end: a folded field is put together without
// the returns inside it.
std::string_view WithoutCr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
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

// A line that can open a header: a field name (printable characters but ':'), blanks allowed
// before its colon as old writers put them.
bool IsHeaderFieldLine(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] > ' ' && line[i] < 127 && line[i] != ':') ++i;
  if (i == 0) return false;
  while (i < line.size() && FieldReader::IsBlank(line[i])) ++i;
  return i < line.size() && line[i] == ':';
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The separator line a patch export writes at the head of each patch: "From ", the commit's
// forty hexadecimal digits and a fixed date.
bool IsPatchExportLine(std::string_view line) {
  static constexpr std::string_view kDate = " Mon Sep 17 00:00:00 2001";
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() != 5 + 40 + kDate.size() || !line.starts_with("From ")) return false;
  const std::string_view hash = line.substr(5, 40);
  return std::all_of(hash.begin(), hash.end(), IsHex) && line.substr(45) == kDate;
}

// Whether a part's Content-Type or Content-Disposition value says it holds a patch: a diff or
// patch type, or a file name ending ".patch" or ".diff".
bool NamesAPatch(std::string_view value) {
  const std::string lower = mail::LowerAscii(value);
  const std::string_view type = Trimmed(lower);
  for (const std::string_view t : {"text/x-patch", "text/x-diff", "text/patch", "text/diff",
                                   "application/x-patch", "application/x-diff"}) {
    if (type.starts_with(t) &&
        (type.size() == t.size() || type[t.size()] == ';' || FieldReader::IsBlank(type[t.size()])))
      return true;
  }
  for (const std::string_view ext : {".patch", ".diff"}) {
    for (std::size_t at = lower.find(ext); at != std::string::npos; at = lower.find(ext, at + 1)) {
      const std::size_t end = at + ext.size();
      if (end == lower.size() ||
          std::string_view("\"; \t\r").find(lower[end]) != std::string_view::npos)
        return true;
    }
  }
  return false;
}

// Where a line of a multipart message's body stands: in the text of a part, in the header of a
// part (after a boundary line), or at the first line of a part's body. Parts of parts are
// followed by their own boundaries. A message that is no multipart is never open.
class Parts {
 public:
  explicit Parts(const std::string& boundary) {
    if (!boundary.empty()) delimiters_.push_back("--" + boundary);
  }

  // The message's multipart has not seen its closing boundary line yet.
  bool Open() const { return !delimiters_.empty() && !closed_; }
  bool InBody() const { return state_ == State::Body; }
  bool InPartHeader() const { return Open() && state_ == State::Header; }
  bool AtPartStart() const { return Open() && state_ == State::Start; }
  // The part whose body begins here said it holds a patch.
  bool PartIsPatch() const { return patch_; }

  // A line of the message that is no separator line.
  void Take(std::string_view line) {
    if (!Open()) return;
    for (std::size_t k = 0; k < delimiters_.size(); ++k) {
      const std::string& d = delimiters_[k];
      if (!line.starts_with(d)) continue;
      const std::string_view rest = Trimmed(line.substr(d.size()));
      if (rest == "--") {
        if (k == 0) closed_ = true;
        state_ = State::Body;
        return;
      }
      if (rest.empty()) {
        state_ = State::Header;
        field_.clear();
        headerBytes_ = 0;
        patch_ = false;
        return;
      }
    }
    if (state_ == State::Start) state_ = State::Body;
    if (state_ != State::Header) return;
    if (IsEmptyLine(line)) {
      TakePartField();
      state_ = State::Start;
      return;
    }
    headerBytes_ += line.size();
    if (headerBytes_ > kMaxPartHeaderBytes) return;
    if (FieldReader::IsBlank(line.front()) && !field_.empty()) {
      field_.append(WithoutCr(line));
    } else {
      TakePartField();
      field_.assign(WithoutCr(line));
    }
  }

  // A separator line found to be content: text of the part.
  void TakeContentSeparator() {
    if (state_ == State::Start) state_ = State::Body;
  }

 private:
  enum class State { Body, Header, Start };
  // A part's header fields are looked at up to this size; a part of parts deeper than
  // kMaxDepth is followed as text of its parent.
  static constexpr std::size_t kMaxPartHeaderBytes = std::size_t{64} << 10;
  static constexpr std::size_t kMaxDepth = 16;

  void TakePartField() {
    const std::size_t colon = field_.find(':');
    if (colon == std::string::npos) return;
    const std::string_view name = Trimmed(std::string_view(field_).substr(0, colon));
    const std::string_view value = std::string_view(field_).substr(colon + 1);
    if (mail::EqualsNoCase(name, "Content-Type")) {
      if (const std::string inner = BoundaryOf(value);
          !inner.empty() && delimiters_.size() < kMaxDepth)
        delimiters_.push_back("--" + inner);
      patch_ = patch_ || NamesAPatch(value);
    } else if (mail::EqualsNoCase(name, "Content-Disposition")) {
      patch_ = patch_ || NamesAPatch(value);
    }
    field_.clear();
  }

  std::vector<std::string> delimiters_;  // "--" and the boundary; the message's own first
  bool closed_ = false;
  State state_ = State::Body;
  std::string field_;
  std::size_t headerBytes_ = 0;
  bool patch_ = false;
};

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
        field.append(WithoutCr(line));
      } else {
        TakeField(field, head);
        field.assign(WithoutCr(line));
      }
    }
    TakeField(field, head);
    const std::uint64_t body = lines_.Position();

    if (head.contentLength) {
      if (const std::optional<std::uint64_t> next = EndByLength(message, body, *head.contentLength))
        return *next == size_ ? std::nullopt : next;
    }

    // The body, line by line, up to the next separator line that is no content.
    Parts parts(head.boundary);
    std::uint64_t lastEmptyAt = 0;
    bool lastWasEmpty = false;
    lines_.Seek(body);
    for (;;) {
      // A line passed over is neither a separator, nor a boundary, nor empty; inside a part's
      // header, or at the start of its body, every line is looked at.
      if (parts.InBody() && lines_.SkipPlainLines(parts.Open())) lastWasEmpty = false;
      if (!lines_.Next(line, at)) break;
      if (IsSeparatorLine(line)) {
        if (!SeparatorIsContent(parts, line)) {
          message.end = lastWasEmpty ? lastEmptyAt : at;
          return lines_.Position();
        }
        parts.TakeContentSeparator();
        lastWasEmpty = false;
        continue;
      }
      parts.Take(line);
      lastWasEmpty = IsEmptyLine(line);
      if (lastWasEmpty) lastEmptyAt = at;
    }
    // The blank line a writer puts after every message, the last one too.
    message.end = lastWasEmpty ? lastEmptyAt : size_;
    return std::nullopt;
  }

  // Whether the separator line `line`, just read, is content of the message being read rather
  // than the start of the next one. Only the line itself, where it stands among the message's
  // parts and the line after it count, never a search further on: a multipart cut short must not
  // take the messages after it in, and each separator costs the same whatever follows.
  bool SeparatorIsContent(const Parts& parts, std::string_view line) {
    if (!parts.Open() || parts.InPartHeader()) return false;
    if (parts.AtPartStart() && (parts.PartIsPatch() || IsPatchExportLine(line))) return true;
    // The line after it: a message begins with a header field, the empty line that ends an
    // empty header, or a quoted ">From " line of an old relay; any other line (a boundary line,
    // text) shows this one is text of the part.
    const std::uint64_t after = lines_.Position();
    std::string_view next;
    std::uint64_t nextAt = 0;
    bool content = false;
    if (lines_.Next(next, nextAt))
      content = !IsEmptyLine(next) && !IsHeaderFieldLine(next) && !IsSeparatorLine(next) &&
                !next.starts_with(">From ");
    lines_.Seek(after);
    return content;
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

namespace {

// A time of day: h[h]:mm, seconds allowed.
bool TimeOfDay(FieldReader& f) {
  if (!f.Digits(1, 2) || !f.Literal(":") || !f.Digits(2, 2)) return false;
  return !f.Literal(":") || f.Digits(2, 2);
}

// A zone: "+hhmm", "-hhmm" or up to five capitals.
bool Zone(FieldReader& f) {
  if (f.Peek(IsUpper)) return f.Run(IsUpper, 1, 5);
  if (!f.Literal("+") && !f.Literal("-")) return false;
  return f.Digits(4, 4);
}

// The asctime form, from its month on: month day hh:mm[:ss] [zone] year [anything].
bool AsctimeDate(FieldReader& f) {
  if (!f.Name(kMonthNames)) return false;
  if (!f.Blanks() || !f.Digits(1, 2) || !f.Blanks() || !TimeOfDay(f) || !f.Blanks()) return false;
  if (f.Peek(IsUpper) || f.Peek(IsSign)) {
    if (!Zone(f) || !f.Blanks()) return false;
  }
  return f.Digits(4, 4) && IsTrailer(f.Rest());
}

// The form of a Date header field, from its day on: day month year hh:mm[:ss] [zone] [anything].
bool HeaderFormDate(FieldReader& f) {
  if (!f.Digits(1, 2) || !f.Blanks() || !f.Name(kMonthNames) || !f.Blanks() || !f.Digits(4, 4) ||
      !f.Blanks() || !TimeOfDay(f))
    return false;
  FieldReader zoned = f;
  if (zoned.Blanks() && Zone(zoned) && IsTrailer(zoned.Rest())) return true;
  return IsTrailer(f.Rest());
}

// The sender: a word without blanks, or one whose local part is quoted and holds blanks
// ("john doe"@example.com). Says whether it holds an '@'.
bool Sender(FieldReader& f, bool& address) {
  const std::string_view rest = f.Rest();
  bool quoted = false;
  if (rest.starts_with('"')) {
    for (std::size_t i = 1; i < rest.size() && !quoted; ++i) {
      if (rest[i] == '\\') {
        ++i;
      } else if (rest[i] == '"') {
        f.Literal(rest.substr(0, i + 1));
        quoted = true;
      }
    }
  }
  // The domain after a quoted local part, or the whole word.
  if (!f.Word() && !quoted) return false;
  address = rest.substr(0, rest.size() - f.Rest().size()).find('@') != std::string_view::npos;
  return true;
}

}  // namespace

// "From " sender, blanks, then a date: the asctime form ([weekday[,]] month day hh:mm[:ss]
// [zone] year) or the form of a Date header field ([weekday[,]] day month year hh:mm[:ss]
// [zone]), then anything after a blank; each field parted by blanks, an optional carriage return
// at the end. A sender that is an address may stand alone, with no date at all.
bool IsMboxSeparator(std::string_view line) {
  FieldReader f(line.substr(0, std::min<std::size_t>(line.size(), kLineStart)));
  bool address = false;
  if (!f.Literal("From ") || !Sender(f, address)) return false;
  if (!f.Blanks()) return address && (f.Rest().empty() || f.Rest() == "\r");
  if (address && (f.Rest().empty() || f.Rest() == "\r")) return true;
  if (f.Name(kWeekdayNames)) {
    f.Literal(",");
    if (!f.Blanks()) return false;
  }
  if (f.Peek(FieldReader::IsDigit)) return HeaderFormDate(f);
  return AsctimeDate(f);
}

bool IsUnreadMboxSeparator(std::string_view line) {
  FieldReader f(line.substr(0, std::min<std::size_t>(line.size(), kLineStart)));
  bool address = false;
  return f.Literal("From ") && Sender(f, address) && address && !IsMboxSeparator(line);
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
