#include "core/mailbox.h"

#include <fcntl.h>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/batch.h"
#include "core/paths.h"
#include "core/pipeline.h"
#include "eml/eml_reader.h"
#include "eml/gmime_handles.h"
#include "eml/gmime_init.h"
#include "msg/msg_writer.h"
#include "platform/file_system.h"
#include "platform/folder_identity.h"
#include "platform/native_path.h"
#include "platform/read_file.h"

namespace vantix::convert {
namespace {

// How much of a file is read to look at its first line.
constexpr qint64 kFirstLineBytes = 4096;
// The longest subject part of a mailbox message's file name, in characters.
constexpr qsizetype kMaxSubjectChars = 80;

bool IsRegularFile(const QString& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(platform::FileSystemPath(path), error);
}

// Creates `folder` with the folders above it, named by its native bytes.
void MakeFolder(const QString& folder) {
  std::error_code error;
  std::filesystem::create_directories(platform::FileSystemPath(folder), error);
  if (error)
    throw std::runtime_error("Cannot create the folder " +
                             platform::EncodePath(folder).toStdString() + ": " + error.message());
}

QString CleanPath(const QString& path) {
  return QDir::toNativeSeparators(QDir::cleanPath(path));
}

QString AbsoluteClean(const QString& path) {
  // By the text alone: Qt's file information would spell a name that is not UTF-8 otherwise.
  return CleanPath(QDir::isAbsolutePath(path) ? path : JoinPath(platform::CurrentFolder(), path));
}

bool HasEmlExtension(const QString& path) {
  return FileNameOfPath(path).endsWith(QLatin1String(".eml"), Qt::CaseInsensitive);
}

// Undoes the quoting an mbox writer applies to body lines that begin with "From ": one '>' is
// taken off every line that is '>'s followed by "From ".
void UnquoteFromLines(std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  bool lineStart = true;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (lineStart && bytes[i] == '>') {
      std::size_t j = i;
      while (j < bytes.size() && bytes[j] == '>') ++j;
      static constexpr std::string_view kFrom = "From ";
      if (bytes.size() - j >= kFrom.size() &&
          std::equal(kFrom.begin(), kFrom.end(), bytes.begin() + static_cast<std::ptrdiff_t>(j)))
        ++i;  // drop this '>'
    }
    out.push_back(bytes[i]);
    lineStart = bytes[i] == '\n';
  }
  bytes.swap(out);
}

// The offset of the first line at or after `from` (itself a line start) that begins with
// "From ", or the file's size when there is none.
qint64 NextFromLine(QFile& file, qint64 from) {
  if (!file.seek(from)) return file.size();
  bool lineStart = true;
  qint64 at = from;
  while (!file.atEnd()) {
    const QByteArray piece = file.readLine(kFirstLineBytes);
    if (piece.isEmpty()) break;
    if (lineStart && at > from && piece.startsWith("From ")) return at;
    at += piece.size();
    lineStart = piece.endsWith('\n');
  }
  return file.size();
}

// The byte ranges of the messages in an mbox file, found with GMime's mbox parser. Each range
// starts at the message's headers (the separator line left out) and ends where the next
// separator begins. GMime gives up on a message it cannot parse and cannot go past it; that
// message is then taken up to the next "From " line, where a fresh parser goes on, so one bad
// message never hides the ones after it.
std::vector<std::pair<std::int64_t, std::int64_t>> SplitMbox(const QString& path) {
  eml::EnsureGMimeInitialized();
  QFile file;
  if (std::string why; !platform::OpenForReading(file, path, &why))
    throw std::runtime_error("Cannot read the mailbox: " + why);
  const qint64 size = file.size();
  GError* error = nullptr;
  eml::GObjectPtr<GMimeStream> stream(
      g_mime_stream_fs_open(platform::EncodePath(path).constData(), O_RDONLY, 0, &error));
  if (!stream) {
    const std::string reason = error ? error->message : "cannot open the file";
    if (error) g_error_free(error);
    throw std::runtime_error("Cannot read the mailbox: " + reason);
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  for (qint64 start = 0; start < size;) {
    if (g_mime_stream_seek(stream.get(), start, GMIME_STREAM_SEEK_SET) != start)
      throw std::runtime_error("Cannot read the mailbox: it cannot be searched");
    eml::GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MBOX);
    g_mime_parser_set_respect_content_length(parser.get(), FALSE);
    qint64 resume = -1;
    while (!g_mime_parser_eos(parser.get())) {
      eml::GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
      if (message) {
        const std::int64_t begin = g_mime_parser_get_headers_begin(parser.get());
        const std::int64_t end = g_mime_parser_tell(parser.get());
        if (begin < start || end < begin) break;
        ranges.emplace_back(begin, end);
        continue;
      }
      const std::int64_t marker = g_mime_parser_get_mbox_marker_offset(parser.get());
      if (marker < start) break;  // no separator line from here on
      // The message runs from the line after its separator to the next "From " line.
      if (!file.seek(marker)) break;
      const qint64 begin = std::min(size, marker + file.readLine(kFirstLineBytes).size());
      resume = NextFromLine(file, begin);
      ranges.emplace_back(begin, resume);
      break;
    }
    if (resume <= start) break;
    start = resume;
  }
  return ranges;
}

// The bytes of one mbox message, unquoted, without the blank line that precedes the next
// separator.
std::vector<std::uint8_t> ReadMboxMessage(const QString& path, std::int64_t begin,
                                          std::int64_t end) {
  if (static_cast<std::uint64_t>(end - begin) > platform::kMaxMessageFileBytes) {
    throw std::runtime_error("the message is larger than " +
                             std::to_string(platform::kMaxMessageFileBytes) + " bytes");
  }
  QFile file;
  if (std::string why; !platform::OpenForReading(file, path, &why))
    throw std::runtime_error("Cannot read the mailbox: " + why);
  if (!file.seek(begin))
    throw std::runtime_error("Cannot read the mailbox: " + file.errorString().toStdString());
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end - begin));
  const qint64 got = file.read(reinterpret_cast<char*>(bytes.data()), end - begin);
  if (got != end - begin) throw std::runtime_error("Cannot read the mailbox: it was cut short");
  if (bytes.size() >= 2 && bytes[bytes.size() - 1] == '\n' && bytes[bytes.size() - 2] == '\n')
    bytes.pop_back();
  UnquoteFromLines(bytes);
  return bytes;
}

// Whether a text's first line is a mbox separator and, when asked for, whether another line
// further on is one too; the text is fed in pieces that may end anywhere, and of each line only
// its start is kept, so a large file is never held whole. It stops at the first line when that
// is no separator (the usual case), and at the second separator.
class SeparatorScan {
 public:
  explicit SeparatorScan(bool lookFurther) : lookFurther_(lookFurther) {}

  // Takes the next piece of the text; false once the answer is known.
  bool Feed(std::string_view data) {
    static constexpr std::string_view kFrom = "From ";
    while (!data.empty()) {
      const std::size_t newline = data.find('\n');
      if (candidate_) {
        const std::string_view part = data.substr(0, newline);
        if (line_.size() < static_cast<std::size_t>(kFirstLineBytes))
          line_.append(part.substr(0, static_cast<std::size_t>(kFirstLineBytes) - line_.size()));
        // Most lines show at once that they are no separator and are not kept.
        if (line_.size() >= kFrom.size() || newline != std::string_view::npos)
          candidate_ = line_.starts_with(kFrom);
      }
      if (newline == std::string_view::npos) return true;  // the line goes on
      EndLine();
      if (stopped_) return false;
      data.remove_prefix(newline + 1);
    }
    return true;
  }
  // The end of the text: its last line, when it does not end with a line end.
  void Finish() {
    if (!stopped_ && (firstLine_ || !line_.empty())) EndLine();
  }
  bool FirstIsSeparator() const { return firstIsSeparator_; }
  bool Several() const { return firstIsSeparator_ && another_; }

 private:
  void EndLine() {
    const bool separator = candidate_ && IsMboxSeparator(line_);
    if (firstLine_) {
      firstIsSeparator_ = separator;
      stopped_ = !separator || !lookFurther_;
    } else if (separator) {
      another_ = true;
      stopped_ = true;
    }
    firstLine_ = false;
    line_.clear();
    candidate_ = true;
  }

  bool lookFurther_;
  std::string line_;       // the start of the current line, while it may still be a separator
  bool candidate_ = true;  // the current line has not yet shown that it is no separator
  bool firstLine_ = true;
  bool stopped_ = false;
  bool firstIsSeparator_ = false;
  bool another_ = false;
};

// What the start of a file shows: whether it could be read as a regular file, and what the
// separator scan found.
struct MailboxLook {
  platform::BlockRead read = platform::BlockRead::NotRegularFile;
  bool firstIsSeparator = false;
  bool several = false;
};

MailboxLook LookAtMailbox(const QString& path, bool lookFurther) {
  SeparatorScan scan(lookFurther);
  MailboxLook look;
  look.read = platform::ReadBlocks(path, static_cast<std::size_t>(kFirstLineBytes),
                                   [&](std::string_view data) { return scan.Feed(data); });
  if (look.read != platform::BlockRead::Read) return look;
  scan.Finish();
  look.firstIsSeparator = scan.FirstIsSeparator();
  look.several = scan.Several();
  return look;
}

// The same question of text in memory: a mailbox of several messages.
bool TextHoldsSeveralMessages(std::string_view text) {
  SeparatorScan scan(true);
  scan.Feed(text);
  scan.Finish();
  return scan.Several();
}

// Builds a plan: the walk's visited folders and the mailbox folders already handed out.
class Planner {
 public:
  Planner(const QString& outputFolder, bool forceMbox)
      : output_(outputFolder), forceMbox_(forceMbox) {}
  // Goes on from a plan already taken: its mailbox folders stay claimed.
  explicit Planner(std::set<QString> claimed) : forceMbox_(false), claimed_(std::move(claimed)) {}

  // Plans the messages of an .eml of a walked folder that was found to hold several, into a
  // folder named after it in `base`, beside the folders this plan's mailboxes already have.
  // Returns the note made (the warning, or why it could not be split) and the messages planned.
  std::pair<PlanNote, std::size_t> AddEmlMailbox(const QString& path, const QString& base) {
    const std::size_t before = plan_.items.size();
    const QString folder = MailboxFolder(path, base);
    if (AddMbox(path, folder)) Warn(path, folder);
    return {plan_.notes.back(), plan_.items.size() - before};
  }

  void Add(const QString& given) {
    if (FolderExists(given)) {
      const QString dir = CleanPath(given);
      std::optional<QString> mirror;
      if (!output_.isEmpty())
        mirror = IsMaildir(dir) ? JoinPath(output_, FileNameOfPath(AbsoluteClean(dir))) : output_;
      const std::size_t before = plan_.items.size() + plan_.notes.size();
      Walk(dir, mirror);
      // A named folder that yields nothing is reported, so a mistyped name does not pass as a
      // run that converted everything.
      if (plan_.items.size() + plan_.notes.size() == before)
        plan_.notes.push_back({given,
                               QStringLiteral("the folder holds no .eml file, mbox file or "
                                              "Maildir message"),
                               true});
    } else if (forceMbox_ ? IsRegularFile(given)
                          : !HasEmlExtension(given) && StartsWithMboxSeparator(given)) {
      AddMbox(given, MailboxFolder(given, output_.isEmpty() ? FolderOfPath(given) : output_));
    } else if (HasEmlExtension(given) && HoldsSeveralMessages(given)) {
      const QString folder =
          MailboxFolder(given, output_.isEmpty() ? FolderOfPath(given) : output_);
      if (AddMbox(given, folder)) Warn(given, folder);
    } else {
      plan_.looseFiles << given;
    }
  }

  Plan Take() {
    plan_.mailboxFolders = std::move(claimed_);
    return std::move(plan_);
  }

 private:
  // `mirror` is the output folder that stands for `dir`; none when results go beside sources.
  void Walk(const QString& dir, const std::optional<QString>& mirror) {
    const std::optional<platform::FolderIdentity> id = platform::IdentityOfFolder(dir);
    if (!id) {
      plan_.notes.push_back({dir, QStringLiteral("Cannot open the folder."), true});
      return;
    }
    if (!visited_.insert(*id).second) return;  // reached again through a link
    bool denied = false;
    const std::optional<std::vector<platform::FolderEntry>> listed =
        platform::ListFolder(dir, &denied);
    if (!listed) {
      if (denied)
        plan_.notes.push_back(
            {dir, QStringLiteral("Cannot open the folder: permission denied."), true});
      return;
    }
    const std::vector<platform::FolderEntry>& entries = *listed;
    if (IsMaildir(dir)) {
      const QString out = mirror ? *mirror : Unique(AbsoluteClean(dir) + QStringLiteral("-msg"));
      AddMaildir(dir, out);
      // Maildir++ keeps subfolders as ".Name" or ".Parent.Child" beside cur and new.
      for (const platform::FolderEntry& entry : entries) {
        const QString& name = entry.name;
        if (!entry.isFolder || name == QLatin1String("cur") || name == QLatin1String("new") ||
            name == QLatin1String("tmp"))
          continue;
        QString sub = name.startsWith(QLatin1Char('.')) ? name.mid(1) : name;
        sub.replace(QLatin1Char('.'), kSeparator);
        Walk(CleanPath(JoinPath(dir, name)), JoinPath(out, sub));
      }
      return;
    }
    for (const platform::FolderEntry& entry : entries) {
      const QString path = CleanPath(JoinPath(dir, entry.name));
      const QString& name = entry.name;
      if (entry.isFolder) {
        Walk(path, mirror ? std::optional<QString>(JoinPath(*mirror, name)) : std::nullopt);
        continue;
      }
      const QString base = mirror ? *mirror : dir;
      if (HasEmlExtension(path)) {
        // The look at its first line also tells a FIFO or device named .eml, which is left
        // alone; a file that cannot be opened is still planned, so its conversion reports why.
        // One that begins with a separator line may hold several messages: the conversion, which
        // reads it whole anyway, decides (see ConvertPlannedItems), so the plan reads no more
        // than the first line of any file.
        const MailboxLook look = LookAtMailbox(path, false);
        if (look.read == platform::BlockRead::NotRegularFile) continue;
        WorkItem item;
        item.source = path;
        item.target = OutputPathFor(path, base);
        item.mayHoldSeveral = look.firstIsSeparator;
        plan_.items.push_back(item);
      } else if (StartsWithMboxSeparator(path)) {
        AddMbox(path, MailboxFolder(path, base));
      }
    }
  }

  // The folder for a mailbox's messages: its name without extension, in `base`; "-msg" is
  // added where that would be the mailbox itself.
  QString MailboxFolder(const QString& mailbox, const QString& base) {
    const QString name = FileNameOfPath(AbsoluteClean(mailbox));
    QString folder = base.isEmpty() ? StripExtension(name) : JoinPath(base, StripExtension(name));
    if (AbsoluteClean(folder) == AbsoluteClean(mailbox)) folder += QStringLiteral("-msg");
    return Unique(folder);
  }

  // Two mailboxes never share a folder in one run: their numbered names would collide.
  QString Unique(const QString& folder) {
    QString candidate = folder;
    for (int n = 2; !claimed_.insert(AbsoluteClean(candidate)).second; ++n)
      candidate = folder + QStringLiteral(" (%1)").arg(n);
    return candidate;
  }

  bool AddMbox(const QString& path, const QString& folder) {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    try {
      ranges = SplitMbox(path);
    } catch (const std::exception& e) {
      plan_.notes.push_back({path, QString::fromUtf8(e.what()), true});
      return false;
    }
    if (ranges.empty()) {
      plan_.notes.push_back(
          {path, QStringLiteral("not a mailbox: no message begins with a \"From \" line"), true});
      return false;
    }
    const int count = static_cast<int>(ranges.size());
    for (int i = 0; i < count; ++i) {
      WorkItem item;
      item.kind = WorkItem::Kind::MboxMessage;
      item.source = path;
      item.mailbox = path;
      item.target = folder;
      item.number = i + 1;
      item.count = count;
      item.begin = ranges[static_cast<std::size_t>(i)].first;
      item.end = ranges[static_cast<std::size_t>(i)].second;
      plan_.items.push_back(item);
    }
    return true;
  }

  void AddMaildir(const QString& dir, const QString& out) {
    // Message files of cur and new together, ordered by name: Maildir names begin with the time
    // of delivery, so this is the order the mail came in.
    std::vector<std::pair<QString, QString>> files;  // name, path
    for (const char* sub : {"cur", "new"}) {
      const QString folder = JoinPath(dir, QString::fromLatin1(sub));
      for (const platform::FolderEntry& entry :
           platform::ListFolder(folder).value_or(std::vector<platform::FolderEntry>())) {
        // Hidden files are no messages (a mail program's own notes).
        if (entry.isFolder || entry.name.startsWith(QLatin1Char('.'))) continue;
        const QString path = CleanPath(JoinPath(folder, entry.name));
        if (IsRegularFile(path)) files.emplace_back(entry.name, path);
      }
    }
    std::sort(files.begin(), files.end());
    const int count = static_cast<int>(files.size());
    for (int i = 0; i < count; ++i) {
      WorkItem item;
      item.kind = WorkItem::Kind::MaildirMessage;
      item.source = files[static_cast<std::size_t>(i)].second;
      item.mailbox = dir;
      item.target = out;
      item.number = i + 1;
      item.count = count;
      plan_.items.push_back(item);
    }
  }

  void Warn(const QString& path, const QString& folder) {
    plan_.notes.push_back(
        {path,
         QStringLiteral(
             "the file holds several messages in mailbox form; each becomes a .msg in ") +
             folder,
         false});
  }

  QString output_;
  bool forceMbox_;
  Plan plan_;
  std::set<platform::FolderIdentity> visited_;
  std::set<QString> claimed_;
};

}  // namespace

namespace {

// A reader of the separator line's fields, one after another; each step either takes its
// field and moves on or leaves the position unusable. The fields never begin with a blank and
// no two that may follow each other begin alike, so no step needs to be taken back.
class SeparatorFields {
 public:
  explicit SeparatorFields(std::string_view line) : s_(line) {}

  bool Literal(std::string_view text) {
    if (s_.substr(i_, text.size()) != text) return false;
    i_ += text.size();
    return true;
  }
  // One or more characters of which none is a blank.
  bool Word() {
    const std::size_t from = i_;
    while (i_ < s_.size() && !IsBlank(s_[i_])) ++i_;
    return i_ > from;
  }
  bool Blanks() {
    const std::size_t from = i_;
    while (i_ < s_.size() && IsBlank(s_[i_])) ++i_;
    return i_ > from;
  }
  // Between `least` and `most` characters of the class, no more.
  template <typename Class>
  bool Run(Class in, std::size_t least, std::size_t most) {
    std::size_t n = 0;
    while (i_ + n < s_.size() && in(s_[i_ + n])) ++n;
    if (n < least || n > most) return false;
    i_ += n;
    return true;
  }
  bool Digits(std::size_t least, std::size_t most) { return Run(IsDigit, least, most); }
  // One of the three-letter names in `names`.
  bool Name(std::initializer_list<std::string_view> names) {
    for (const std::string_view name : names) {
      if (Literal(name)) return true;
    }
    return false;
  }
  bool Peek(bool (*in)(char)) const { return i_ < s_.size() && in(s_[i_]); }
  // What is left: nothing, a carriage return, or a blank and then any text without a line end,
  // closed by at most one carriage return.
  bool RestIsATrailer() const {
    std::string_view rest = s_.substr(i_);
    if (rest.ends_with('\r')) rest.remove_suffix(1);
    if (rest.empty()) return true;
    return IsBlank(rest.front()) && rest.find_first_of("\r\n") == std::string_view::npos;
  }

  static bool IsBlank(char c) { return c == ' ' || c == '\t'; }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
  static bool IsSign(char c) { return c == '+' || c == '-'; }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

// "From " sender [weekday[,]] month day hh:mm[:ss] [zone] year [anything], each field parted by
// blanks, an optional carriage return at the end.
bool IsMboxSeparator(std::string_view line) {
  SeparatorFields f(line.substr(0, std::min<std::size_t>(line.size(), 1000)));
  if (!f.Literal("From ") || !f.Word() || !f.Blanks()) return false;
  if (f.Name({"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"})) {
    f.Literal(",");
    if (!f.Blanks()) return false;
  }
  if (!f.Name({"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"}))
    return false;
  if (!f.Blanks() || !f.Digits(1, 2) || !f.Blanks()) return false;
  if (!f.Digits(1, 2) || !f.Literal(":") || !f.Digits(2, 2)) return false;
  if (f.Literal(":") && !f.Digits(2, 2)) return false;
  if (!f.Blanks()) return false;
  if (f.Peek(SeparatorFields::IsUpper)) {
    if (!f.Run(SeparatorFields::IsUpper, 1, 5) || !f.Blanks()) return false;
  } else if (f.Peek(SeparatorFields::IsSign)) {
    if (!f.Literal("+") && !f.Literal("-")) return false;
    if (!f.Digits(4, 4) || !f.Blanks()) return false;
  }
  return f.Digits(4, 4) && f.RestIsATrailer();
}

std::size_t CountMboxSeparators(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t newline = text.find('\n', pos);
    if (newline == std::string_view::npos) newline = text.size();
    if (IsMboxSeparator(text.substr(pos, newline - pos))) ++count;
    pos = newline + 1;
  }
  return count;
}

bool StartsWithMboxSeparator(const QString& path) {
  return LookAtMailbox(path, false).firstIsSeparator;
}

bool HoldsSeveralMessages(const QString& path) {
  return LookAtMailbox(path, true).several;
}

bool IsMaildir(const QString& folder) {
  return FolderExists(JoinPath(folder, QStringLiteral("cur"))) &&
         FolderExists(JoinPath(folder, QStringLiteral("new")));
}

QString MailboxMessageFileName(int number, int count, const QString& subject) {
  const int width = static_cast<int>(QString::number(std::max(count, number)).size());
  QString name = QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0'));
  QString text;
  for (const QChar c : subject) {
    const bool unfit =
        c.unicode() < 0x20 || c.unicode() == 0x7f || QStringLiteral("<>:\"/\\|?*").contains(c);
    text += unfit ? QLatin1Char('_') : c;
  }
  text = text.simplified();
  if (text.size() > kMaxSubjectChars) {
    qsizetype cut = kMaxSubjectChars;
    if (text.at(cut - 1).isHighSurrogate()) --cut;  // never split a character in two
    text.truncate(cut);
  }
  // Windows drops trailing points and blanks from a name; a subject of only points would make
  // a name that reads as a folder reference.
  while (!text.isEmpty() && (text.endsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char(' '))))
    text.chop(1);
  if (!text.isEmpty()) name += QStringLiteral(" - ") + text;
  return name + QStringLiteral(".msg");
}

QString ConvertMessageBytes(const std::vector<std::uint8_t>& bytes, const QString& folder,
                            int number, int count, const QString& source) {
  // The time a mail without any date is shown with: its file's (a Maildir message's file is
  // written when it is delivered).
  const mail::Message message = ParseSource(bytes, source);
  const QString target = JoinPath(
      folder, MailboxMessageFileName(number, count, QString::fromStdString(message.subject)));
  MakeFolder(folder);
  SaveMessage(message, target);
  return target;
}

Plan PlanSources(const QStringList& sources, const QString& outputFolder, bool forceMbox) {
  Planner planner(outputFolder, forceMbox);
  for (const QString& source : sources) planner.Add(source);
  return planner.Take();
}

std::vector<ItemResult> ConvertItems(const std::vector<WorkItem>& items, int jobs,
                                     const std::function<void(const ItemResult&)>& onItem) {
  std::vector<ItemResult> results(items.size());
  std::atomic<std::size_t> next{0};
  std::mutex reportMutex;

  auto worker = [&] {
    // The folder this worker last made: the items of one folder come one after another, so each
    // worker asks for a folder once rather than for every file in it.
    QString madeFolder;
    for (std::size_t i = next++; i < items.size(); i = next++) {
      const WorkItem& item = items[i];
      ItemResult& result = results[i];
      const bool inMailbox = item.kind != WorkItem::Kind::File;
      result.source = inMailbox ? item.mailbox : item.source;
      result.number = inMailbox ? item.number : 0;
      result.target = item.target;
      try {
        switch (item.kind) {
          case WorkItem::Kind::File: {
            const QString folder = FolderOfPath(item.target);
            if (!folder.isEmpty() && folder != madeFolder) {
              MakeFolder(folder);
              madeFolder = folder;
            }
            if (!item.mayHoldSeveral) {
              ConvertFile(item.source, item.target);
              break;
            }
            // Its bytes tell whether it is one message or a mailbox; a mailbox is converted
            // after the other items (ConvertPlannedItems), its output folder unused so far.
            result.mailboxFound = !ConvertFileUnless(
                item.source, item.target, [](std::span<const std::uint8_t> bytes) {
                  return TextHoldsSeveralMessages(
                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
                });
            break;
          }
          case WorkItem::Kind::MboxMessage:
            result.target = ConvertMessageBytes(ReadMboxMessage(item.source, item.begin, item.end),
                                                item.target, item.number, item.count, item.source);
            break;
          case WorkItem::Kind::MaildirMessage:
            result.target = ConvertMessageBytes(ReadSourceFile(item.source), item.target,
                                                item.number, item.count, item.source);
            break;
        }
        result.ok = !result.mailboxFound;
      } catch (const std::exception& e) {
        // A mailbox too large to read whole as one message is still a mailbox: it is read a
        // message at a time.
        if (item.mayHoldSeveral && HoldsSeveralMessages(item.source))
          result.mailboxFound = true;
        else
          result.reason = DescribeFailure(e);
      }
      if (result.mailboxFound) continue;
      std::lock_guard lock(reportMutex);
      if (onItem) onItem(result);
    }
  };

  RunOnWorkers(std::min<int>(jobs, static_cast<int>(items.size())), worker);
  return results;
}

void ConvertPlannedItems(
    const Plan& plan, int jobs,
    const std::function<void(const PlanNote& note, std::size_t messages)>& onMailbox,
    const std::function<void(const ItemResult&)>& onItem) {
  const std::vector<ItemResult> results = ConvertItems(plan.items, jobs, onItem);
  // The mailboxes found, planned in the order of their items, so their folder names do not
  // depend on which worker read them first.
  Planner planner(plan.mailboxFolders);
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i].mailboxFound) continue;
    const WorkItem& item = plan.items[i];
    const auto [note, messages] = planner.AddEmlMailbox(item.source, FolderOfPath(item.target));
    if (onMailbox) onMailbox(note, messages);
  }
  const Plan found = planner.Take();
  if (!found.items.empty()) ConvertItems(found.items, jobs, onItem);
}

}  // namespace vantix::convert
