// The program's own answers to the modal seam: Qt's message boxes and dialogs, the desktop's
// file manager and browser, and Qt's event loop.
#pragma once

#include <QElapsedTimer>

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
  // Processes pending events when kPumpInterval has passed since they were last processed: long
  // walks and runs call this for every folder and file, and the window answers within that
  // interval either way while each call costs next to nothing.
  void pumpEvents() override;
  // How many times events were really processed.
  long eventPasses() const { return eventPasses_; }

  static constexpr int kPumpIntervalMs = 10;

 private:
  QElapsedTimer sincePass_;
  long eventPasses_ = 0;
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
