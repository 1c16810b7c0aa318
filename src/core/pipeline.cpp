#include "core/pipeline.h"

#include <algorithm>

#include "core/paths.h"
#include "eml/eml_reader.h"
#include "msg/msg_writer.h"
#include "platform/native_path.h"
#include "platform/read_file.h"

namespace vantix::convert {

QString OutputPathFor(const QString& source, const QString& outputFolder) {
  const QString name = StripExtension(FileNameOfPath(source)) + QStringLiteral(".msg");
  const QString folder = outputFolder.isEmpty() ? FolderOfPath(source) : outputFolder;
  // A bare file name has no folder part: its output goes beside it, in the working folder.
  if (folder.isEmpty()) return name;
  return CollapseBackslashes(JoinPath(folder, name));
}

bool IsSameFile(const QString& a, const QString& b) {
  return platform::SameFile(a, b);
}

platform::FileBytes ReadSourceFile(const QString& source) {
  // The first megabyte decides whether the file can be a message before the rest is read.
  return platform::ReadRegularFile(
      source, platform::kMaxMessageFileBytes,
      [](std::span<const std::uint8_t> head, bool whole) { eml::CheckMessageStart(head, whole); });
}

QString RepairText(std::string_view description, std::int64_t offset, std::string_view item) {
  QString text = QString::fromUtf8(description.data(), qsizetype(description.size()));
  if (offset >= 0) text += QStringLiteral(" at byte %1").arg(offset);
  if (!item.empty()) {
    // The offending text as met, kept short: it may be a whole header line of a hostile input.
    constexpr std::size_t kShown = 80;
    QString shown = QString::fromUtf8(item.data(), qsizetype(std::min(item.size(), kShown)));
    if (item.size() > kShown) shown += QStringLiteral("...");
    text += QStringLiteral(": ") + shown;
  }
  return text;
}

mail::Message ParseSource(std::span<const std::uint8_t> bytes, const QString& source,
                          QStringList* repairs) {
  eml::ReadOptions options;
  int unshown = 0;
  if (repairs) {
    options.onDiagnostic = [repairs, &unshown](const eml::Diagnostic& d) {
      if (repairs->size() < kMaxRepairsShown)
        *repairs << RepairText(d.description, d.offset, d.item);
      else
        ++unshown;
    };
  }
  mail::Message message = eml::ReadEml(bytes, options);
  if (unshown > 0) *repairs << QStringLiteral("and %1 more").arg(unshown);
  // The time a mail without any date is shown with; a mail with one never needs it.
  if (!message.date && !message.receivedDate) message.fileTime = platform::ModificationTime(source);
  return message;
}

void SaveMessage(const mail::Message& message, const QString& target,
                 std::optional<std::int64_t> now, unsigned newFileMode,
                 const msg::ReplacementHandOff& deferReplacement,
                 const std::optional<platform::FileStamp>* targetSeen,
                 const mail::ReplaceRule& mayReplace) {
  msg::WriteOptions options;
  options.deferReplacement = deferReplacement;
  options.mayReplace = mayReplace;
  if (now) options.now = *now;
  options.newFileMode = newFileMode;
  if (targetSeen) {
    // Only a regular file is an older output to replace (flushed first, its permissions kept);
    // over anything else the save makes a new file, and a folder there fails its rename.
    const std::optional<platform::FileStamp>& seen = *targetSeen;
    options.targetSeen = msg::SeenTarget{seen && seen->regular, seen ? seen->mode : 0u,
                                         seen ? seen->device : 0u, seen ? seen->inode : 0u};
  }
  msg::WriteMsgFile(message, platform::FileSystemPath(target), options);
}

}  // namespace vantix::convert
