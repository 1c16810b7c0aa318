#include "core/mailbox.h"

#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/paths.h"
#include "eml/maildir.h"
#include "eml/read_state.h"
#include "platform/native_path.h"
#include "platform/read_file.h"

namespace vantix::convert {
namespace {

// How much of a file is read to look at its first line.
constexpr std::size_t kFirstLineBytes = 4096;
// The longest subject part of a mailbox message's file name, in characters.
constexpr qsizetype kMaxSubjectChars = 80;

// An mbox file read through an open, stamped file.
class FileSource : public eml::MboxSource {
 public:
  explicit FileSource(const platform::StampedFile& file) : file_(file) {}
  std::uint64_t Size() const override { return file_.Stamp().size; }
  std::size_t Read(std::uint64_t offset, std::span<char> out) override {
    return file_.Read(offset, out);
  }

 private:
  const platform::StampedFile& file_;
};

// The open file's first line, as far as kFirstLineBytes reaches; empty when it cannot be read.
std::string FirstLine(const platform::StampedFile& file) {
  // One read of the most a first line is looked at, no more than the file holds (a read asked
  // for more would take a second call to find the end).
  std::string head(
      static_cast<std::size_t>(std::min<std::uint64_t>(kFirstLineBytes, file.Stamp().size)), '\0');
  try {
    head.resize(file.Read(0, std::span<char>(head.data(), head.size())));
  } catch (const std::exception&) {
    return {};  // unreadable: not a mailbox, its conversion says why
  }
  const std::size_t newline = head.find('\n');
  if (newline != std::string::npos) head.resize(newline);
  return head;
}

}  // namespace

bool StartsWithMboxSeparator(const QString& path) {
  platform::StampedFile file;
  return file.Open(path, nullptr) && StartsWithMboxSeparator(file);
}

bool StartsWithMboxSeparator(const platform::StampedFile& file) {
  return eml::IsMboxSeparator(FirstLine(file));
}

bool StartsWithUnreadMboxSeparator(const platform::StampedFile& file) {
  return eml::IsUnreadMboxSeparator(FirstLine(file));
}

bool StartsWithUnreadMboxSeparator(const QString& path) {
  platform::StampedFile file;
  return file.Open(path, nullptr) && StartsWithUnreadMboxSeparator(file);
}

bool MayHoldSeveralMessages(const platform::StampedFile& file) {
  static constexpr std::string_view kFrom = "From ";
  // Blocks overlap by the length of "\nFrom " less one, so a line start across two is found.
  constexpr std::size_t kOverlap = kFrom.size();
  constexpr std::uint64_t kBlock = std::uint64_t{256} << 10;
  const std::uint64_t size = file.Stamp().size;
  const auto blockSize = static_cast<std::size_t>(std::min(kBlock, size));
  const std::unique_ptr<char[]> block(new char[blockSize]);  // read into, never zero-filled
  try {
    for (std::uint64_t at = 0; at < size;) {
      const std::string_view text(block.get(),
                                  file.Read(at, std::span<char>(block.get(), blockSize)));
      // Line ends are searched for, not "From ": base64 text is full of its first letter.
      for (std::size_t k = text.find('\n'); k != std::string_view::npos;
           k = text.find('\n', k + 1)) {
        if (text.substr(k + 1, kFrom.size()) == kFrom) return true;
      }
      if (text.size() < blockSize || at + text.size() >= size) return false;  // the file's end
      at += text.size() - kOverlap;
    }
  } catch (const std::exception&) {
    return true;  // the whole read says why
  }
  return false;
}

bool HoldsSeveralMessages(const QString& path) {
  platform::StampedFile file;
  if (!file.Open(path, nullptr) || !StartsWithMboxSeparator(file) || !MayHoldSeveralMessages(file))
    return false;
  try {
    return ReadMailbox(file).messages.size() > 1;
  } catch (const std::exception&) {
    return false;
  }
}

bool IsMaildir(const QString& folder) {
  return eml::IsMaildir([&](std::string_view name) {
    return FolderExists(JoinPath(folder, QString::fromUtf8(name.data(), name.size())));
  });
}

MailboxContents ReadMailbox(const QString& path) {
  platform::StampedFile file;
  if (std::string why; !file.Open(path, &why))
    throw std::runtime_error("Cannot read the mailbox: " + why);
  return ReadMailbox(file);
}

MailboxContents ReadMailbox(const platform::StampedFile& file) {
  FileSource source(file);
  MailboxContents contents;
  contents.messages = eml::ReadMboxMessages(source);
  contents.stamp = file.Stamp();
  if (!file.Unchanged())
    throw std::runtime_error("Cannot read the mailbox: it changed while it was read");
  return contents;
}

std::vector<std::uint8_t> ReadMailboxMessage(platform::StampedFile& file,
                                             const platform::FileStamp& stamp,
                                             const eml::MboxMessage& message) {
  static const std::string kChanged =
      "the mailbox changed during the run (it was replaced or written to), so its messages "
      "cannot be found where they were; not converted";
  if (!(file.Stamp() == stamp) || !file.Unchanged()) throw std::runtime_error(kChanged);
  const std::uint64_t size = message.end - message.begin;
  if (size > platform::kMaxMessageFileBytes) {
    throw std::runtime_error("the message is larger than " +
                             std::string(platform::kMaxMessageFileText));
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  const std::size_t got = file.Read(
      message.begin, std::span<char>(reinterpret_cast<char*>(bytes.data()), bytes.size()));
  // Checked again after the read: a mailbox written to meanwhile gave bytes of no message.
  if (got != bytes.size() || !file.Unchanged()) throw std::runtime_error(kChanged);
  eml::UnquoteMboxMessage(message, bytes);
  return bytes;
}

QString MailboxMessageFileName(int number, int count, const QString& subject) {
  const int width = static_cast<int>(QString::number(std::max(count, number)).size());
  QString name = QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0'));
  QString text;
  // Looked at a character (code point) at a time: a character outside the basic plane is two
  // UTF-16 units, each of which alone is only a surrogate, so its own category is read off the
  // pair. A unit without its other half stands for no character and is replaced too.
  for (qsizetype i = 0; i < subject.size(); ++i) {
    const QChar c = subject.at(i);
    char32_t code = c.unicode();
    qsizetype units = 1;
    if (c.isHighSurrogate() && i + 1 < subject.size() && subject.at(i + 1).isLowSurrogate()) {
      code = QChar::surrogateToUcs4(c, subject.at(i + 1));
      units = 2;
    }
    // Control characters (C0 and C1) and format characters (bidirectional marks and overrides,
    // joiners, soft hyphens, tag characters) would break, hide or reorder the name as shown.
    const QChar::Category category = QChar::category(code);
    const bool unfit = category == QChar::Other_Control || category == QChar::Other_Format ||
                       category == QChar::Other_Surrogate || category == QChar::Separator_Line ||
                       category == QChar::Separator_Paragraph ||
                       (units == 1 && QStringLiteral("<>:\"/\\|?*").contains(c));
    if (unfit)
      text += QLatin1Char('_');
    else
      text += subject.mid(i, units);
    i += units - 1;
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

QString SafeFolderName(const QString& name) {
  if (name.isEmpty()) return QStringLiteral("mailbox");
  bool onlyPoints = true;
  for (const QChar c : name) onlyPoints = onlyPoints && c == QLatin1Char('.');
  // "." and "..", and every other run of points, which some systems read as the folder itself.
  if (onlyPoints) return QString(name.size(), QLatin1Char('_'));
  return name;
}

QString MaildirSubfolder(const QString& name) {
  // The name as its folder spells it, so a part that is kept as it is comes back unchanged.
  QStringList parts;
  for (const std::string& part : eml::MaildirFolderPath(platform::EncodePath(name).toStdString()))
    parts << SafeFolderName(platform::DecodePath(QByteArray::fromStdString(part)));
  if (parts.isEmpty()) return SafeFolderName(name);
  return parts.join(kSeparator);
}

std::optional<bool> ReadStateOf(const WorkItem& item, std::span<const std::uint8_t> bytes) {
  eml::MessageOrigin origin;
  origin.bytes = bytes;
  switch (item.kind) {
    case WorkItem::Kind::File:
      origin.kind = eml::MessageOrigin::Kind::File;
      break;
    case WorkItem::Kind::MboxMessage:
      origin.kind = eml::MessageOrigin::Kind::MboxMessage;
      break;
    case WorkItem::Kind::MaildirMessage: {
      origin.kind = eml::MessageOrigin::Kind::MaildirMessage;
      origin.fileName = platform::EncodePath(FileNameOfPath(item.source)).toStdString();
      QString folder = FolderOfPath(item.source);
      if (folder.endsWith(kSeparator)) folder.chop(1);
      origin.inNew =
          platform::EncodePath(FileNameOfPath(folder)).toStdString() == eml::kMaildirNewFolder;
      break;
    }
  }
  return eml::ReadState(origin);
}

}  // namespace vantix::convert
