#include "core/output_names.h"

#include <QDir>
#include <optional>

#include "core/paths.h"
#include "platform/file_stamp.h"
#include "platform/folder_identity.h"

namespace vantix::convert {

QString NumberedPath(const QString& path, int number) {
  const QString folder = FolderOfPath(path);
  const QString name = FileNameOfPath(path);
  const QString stem = StripExtension(name);
  const QString extension = name.mid(stem.size());
  return folder + stem + QStringLiteral(" (%1)").arg(number) + extension;
}

// What identifies the existing folder `where` among spellings of it: its identity (the one the
// folder walks use, found through the path's native bytes). Empty where there is no folder.
QString OutputNames::FolderKey(const QString& where) const {
  if (looks_ == FolderLooks::Once) {
    if (const auto known = folderKeys_.constFind(where); known != folderKeys_.constEnd())
      return *known;
  }
  QString key;
  if (const std::optional<platform::FolderIdentity> id = platform::IdentityOfFolder(where)) {
    key = QStringLiteral("%1:%2:%3%4")
              .arg(id->device)
              .arg(id->inode)
              .arg(QString::fromStdString(id->resolved), kSeparatorText);
  }
  if (looks_ == FolderLooks::Once) folderKeys_.insert(where, key);
  return key;
}

QString OutputNames::Key(const QString& path) const {
  // The same file however it is spelled: relative or absolute, through a linked folder. An
  // existing folder is known by its identity; one that does not exist yet by its cleaned
  // absolute path.
  const QString folder = FolderOfPath(path);
  const QString where = folder.isEmpty() ? QStringLiteral(".") : folder;
  const QString folderKey = FolderKey(where);
  QString key = !folderKey.isEmpty()
                    ? folderKey + FileNameOfPath(path)
                    : QDir::cleanPath(QDir(where).absoluteFilePath(FileNameOfPath(path)));
  // One file for every spelling of its name where the file system folds letter case.
  // Each folder is asked once: through its nearest existing part where the run is still to
  // make it, so the folders made under one existing folder share its answer.
  auto folds = foldsCase_.constFind(where);
  if (folds == foldsCase_.constEnd()) {
    const QString asked = platform::NearestExistingFolder(where);
    auto answer = foldsCase_.constFind(asked);
    if (answer == foldsCase_.constEnd())
      answer = foldsCase_.insert(asked, platform::FolderIgnoresCase(asked));
    folds = foldsCase_.insert(where, *answer);
  }
  if (*folds) key = key.toCaseFolded();
  return key;
}

QString OutputNames::Claim(const QString& wanted) {
  QString path = wanted;
  for (int number = 2; taken_.contains(Key(path)); ++number) path = NumberedPath(wanted, number);
  taken_.insert(Key(path));
  return path;
}

QString OutputNames::Peek(const QString& wanted) const {
  QString path = wanted;
  for (int number = 2; taken_.contains(Key(path)); ++number) path = NumberedPath(wanted, number);
  return path;
}

void OutputNames::Take(const QString& path) {
  taken_.insert(Key(path));
}

}  // namespace vantix::convert
