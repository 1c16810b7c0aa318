// The program's own answers to the modal seam: Qt's message boxes and dialogs, the desktop's
// file manager and browser, and Qt's event loop.
#pragma once

#include "app/dialogs.h"

class QFileDialog;

namespace vantix::app {

class QtDialogs : public Dialogs {
 public:
  MessageAnswer messageBox(const QString& text, MessageButtons buttons, MessageIcon icon,
                           const QString& title) override;
  QString showOpen(QWidget* owner, const FileOpenRequest& request) override;
  QString inputBox(QWidget* owner, const QString& prompt, const QString& title,
                   const QString& defaultText) override;
  QString chooseFolder(QWidget* owner, const QString& title, const QString& initialFolder) override;
  bool openFolder(const QString& path) override;
  bool openUrl(const QString& url) override;
  void pumpEvents() override;
};

// Lays out a selection the way the dialog's FileName holds it: one full path, or the folder
// followed by NUL and each name. Throws FileNameBufferTooSmall when it exceeds bufferSize.
QString FileNameFromSelection(const QStringList& nativePaths, int bufferSize);
// Sets up the open dialog for the request's flag bits: without "file must exist" (0x1000) a typed
// name of a missing file is taken, and with "allow multi-select" (0x200) several files can be
// chosen either way.
void ConfigureOpenDialog(QFileDialog& dialog, qint32 flags);
// Turns the "description|pattern|" filter pairs into Qt's name filters.
QStringList NameFiltersFromFilter(const QString& filter);

}  // namespace vantix::app
