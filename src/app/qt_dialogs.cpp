/*
 * QtDialogs answers the Dialogs calls with Qt message boxes, input and file dialogs, and the
 * desktop's URL opener. The free helpers translate showOpen's request: the "|" filter into name
 * filters, the flag bits into a file mode, and the selection into the NUL-joined FileName layout
 * checked against bufferSize. pumpEvents keeps a timer between calls, so frequent calls process
 * events at most once per kPumpIntervalMs.
 */
#include "app/qt_dialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QRegularExpression>
#include <QUrl>

namespace vantix::app {

MessageAnswer QtDialogs::messageBox(const QString& text, MessageButtons buttons, MessageIcon icon,
                                    const QString& title) {
  QMessageBox box(QApplication::activeWindow());
  box.setWindowTitle(title);
  // CRLF is replaced before lone CR, so "a\r\nb" becomes "a\nb" rather than two breaks.
  box.setText(QString(text)
                  .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                  .replace(QLatin1Char('\r'), QLatin1Char('\n')));
  switch (icon) {
    case MessageIcon::None:
      box.setIcon(QMessageBox::NoIcon);
      break;
    case MessageIcon::Exclamation:
      box.setIcon(QMessageBox::Warning);
      break;
    case MessageIcon::Question:
      box.setIcon(QMessageBox::Question);
      break;
    case MessageIcon::Information:
      box.setIcon(QMessageBox::Information);
      break;
  }
  // Only YesNo shows two buttons; every other value shows OK and answers Ok.
  if (buttons == MessageButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    return box.exec() == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
  return MessageAnswer::Ok;
}

QStringList NameFiltersFromFilter(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList filters;
  // Parts are taken in description/pattern pairs, and a last unpaired part is dropped. For
  // example, "Mail|*.eml;*.msg|" gives "Mail (*.eml *.msg)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) continue;
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    // A description that already holds a "(" is kept as written.
    filters << (parts[i].contains(QLatin1Char('(')) ? parts[i] : parts[i] + " (" + patterns + ")");
  }
  return filters;
}

QString FileNameFromSelection(const QStringList& nativePaths, int bufferSize) {
  QString fileName;
  if (nativePaths.size() == 1) {
    fileName = nativePaths.front();
  } else if (nativePaths.size() > 1) {
    QString folder = QFileInfo(nativePaths.front()).absolutePath();
    fileName = QDir::toNativeSeparators(folder);
    // For example, C:\m\a.eml and C:\m\b.eml give "C:\m", NUL, "a.eml", NUL, "b.eml": 16
    // characters, which need a bufferSize of at least 18.
    for (const QString& path : nativePaths) fileName += QChar(0) + QFileInfo(path).fileName();
  }
  // The buffer also holds the terminating NULs.
  if (fileName.size() + 2 > bufferSize) throw FileNameBufferTooSmall();
  return fileName;
}

void ConfigureOpenDialog(QFileDialog& dialog, qint32 flags) {
  constexpr qint32 kAllowMultiSelect = 0x200;
  constexpr qint32 kFileMustExist = 0x1000;
  // When files must exist, the dialog's default kind, the desktop's own included, stays in use.
  if (flags & kFileMustExist) {
    dialog.setFileMode((flags & kAllowMultiSelect) ? QFileDialog::ExistingFiles
                                                   : QFileDialog::ExistingFile);
    return;
  }
  // Qt's dialog refuses a typed name of a missing file in its several-files mode ("File not
  // found", the Open button disabled). Its any-file mode takes such a name; its views are then
  // opened up to extended selection, so several files can still be chosen with Ctrl and Shift.
  // Only Qt's own dialog allows this, so it is used instead of the desktop's.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setFileMode(QFileDialog::AnyFile);
  if (flags & kAllowMultiSelect)
    for (auto* view : dialog.findChildren<QAbstractItemView*>(
             QRegularExpression(QStringLiteral("^(listView|treeView)$"))))
      view->setSelectionMode(QAbstractItemView::ExtendedSelection);
}

QString QtDialogs::showOpen(QWidget* owner, const FileOpenRequest& request) {
  QFileDialog dialog(owner, request.title);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  ConfigureOpenDialog(dialog, request.flags);
  dialog.setNameFilters(NameFiltersFromFilter(request.filter));
  // A cancelled dialog answers an empty string.
  if (dialog.exec() != QDialog::Accepted) return QString();
  QStringList paths;
  for (const QString& path : dialog.selectedFiles()) paths << QDir::toNativeSeparators(path);
  return FileNameFromSelection(paths, request.bufferSize);
}

QString QtDialogs::inputBox(QWidget* owner, const QString& prompt, const QString& title,
                            const QString& defaultText) {
  bool ok = false;
  const QString shown = QString(prompt).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  const QString answer =
      QInputDialog::getText(owner, title, shown, QLineEdit::Normal, defaultText, &ok);
  // A cancel answers an empty string, the same as an empty answer.
  return ok ? answer : QString();
}

QString QtDialogs::chooseFolder(QWidget* owner, const QString& title,
                                const QString& initialFolder) {
  QFileDialog dialog(owner, title);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  const QFileInfo initial(initialFolder);
  if (!initialFolder.isEmpty() && initial.isDir()) {
    // Open in the parent with the initial folder selected, so it shows and is the default answer.
    QDir parent(initial.absoluteFilePath());
    // cdUp fails at a root, which is then opened itself.
    if (parent.cdUp()) {
      dialog.setDirectory(parent);
      dialog.selectFile(initial.absoluteFilePath());
    } else {
      dialog.setDirectory(initial.absoluteFilePath());
    }
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return QDir::toNativeSeparators(dialog.selectedFiles().front());
}

bool QtDialogs::openFolder(const QString& path) {
  // The native path is converted to forward slashes before it becomes a file URL.
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::fromNativeSeparators(path)));
}

bool QtDialogs::openUrl(const QString& url) {
  return QDesktopServices::openUrl(QUrl(url));
}

void QtDialogs::pumpEvents() {
  // An unstarted timer lets the first call through. For example, calls at 0, 4, 9 and 12 ms
  // process events at 0 and 12 only.
  if (sincePass_.isValid() && sincePass_.elapsed() < kPumpIntervalMs) return;
  QCoreApplication::processEvents();
  ++eventPasses_;
  sincePass_.start();
}

}  // namespace vantix::app
