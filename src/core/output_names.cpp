#include "core/output_names.h"

#include <QDir>
#include <QFileInfo>

#include "core/paths.h"
#include "platform/file_system.h"
#include "platform/native_path.h"

namespace vantix::convert {

QString NumberedPath(const QString& path, int number) {
  const QString folder = FolderOfPath(path);
  const QString name = FileNameOfPath(path);
  const QString stem = StripExtension(name);
  const QString extension = name.mid(stem.size());
  return folder + stem + QStringLiteral(" (%1)").arg(number) + extension;
}

QString OutputNames::Key(const QString& path) const {
  // The same file however it is spelled: relative or absolute, through a linked folder.
  const QString folder = FolderOfPath(path);
  QString key = QDir::cleanPath(
      QDir(folder.isEmpty() ? QStringLiteral(".") : folder).absoluteFilePath(FileNameOfPath(path)));
  const QFileInfo parent(QFileInfo(key).path());
  const QString canonical = platform::FolderExists(parent.filePath()) && parent.exists()
                                ? parent.canonicalFilePath()
                                : QString();
  if (!canonical.isEmpty()) key = canonical + QLatin1Char('/') + QFileInfo(key).fileName();
#ifdef Q_OS_WIN
  key = key.toCaseFolded();  // one file for every spelling of its name
#endif
  return key;
}

QString OutputNames::Claim(const QString& wanted) {
  QString path = wanted;
  for (int number = 2; taken_.contains(Key(path)); ++number) path = NumberedPath(wanted, number);
  taken_.insert(Key(path));
  return path;
}

}  // namespace vantix::convert
