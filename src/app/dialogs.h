// The seam for everything modal or outside the process: message boxes, the file-open dialog,
// the input box, the folder picker, opening a folder or a web page, and pumping window events.
// The program uses QtDialogs; tests use a scripted implementation that answers without a screen.
#pragma once

#include <QString>
#include <stdexcept>

class QWidget;

namespace vantix::app {

enum class MessageIcon { None, Exclamation, Question, Information };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

// What the "Add EML File(s)" handler asks of the file-open dialog.
struct FileOpenRequest {
  QString title;
  QString filter;          // "description|pattern|" pairs
  qint32 flags = 0;        // the dialog's flag bits (multi-select, explorer style, ...)
  int bufferSize = 30000;  // characters the FileName buffer holds
};

// The dialog's FileName buffer could not hold the selection (the dialog control's error 20476).
class FileNameBufferTooSmall : public std::runtime_error {
 public:
  FileNameBufferTooSmall()
      : std::runtime_error("The FileName buffer is too small to store the selected file name(s).") {
  }
  static constexpr int kErrorNumber = 20476;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // A message box; returns the button pressed.
  virtual MessageAnswer messageBox(const QString& text, MessageButtons buttons, MessageIcon icon,
                                   const QString& title) = 0;
  // The open dialog. Returns its FileName: "" on cancel, the full path for one file, or the
  // folder followed by NUL and each name (NUL-separated) for several. Throws
  // FileNameBufferTooSmall when that text does not fit into request.bufferSize characters.
  virtual QString showOpen(QWidget* owner, const FileOpenRequest& request) = 0;
  // A one-line input box with OK and Cancel; Cancel gives "".
  virtual QString inputBox(QWidget* owner, const QString& prompt, const QString& title,
                           const QString& defaultText) = 0;
  // The folder picker: the chosen folder as the dialog gives it, or "" on cancel.
  virtual QString chooseFolder(QWidget* owner, const QString& title,
                               const QString& initialFolder) = 0;
  // Opens a folder in the desktop's file manager; false when that could not be started.
  virtual bool openFolder(const QString& path) = 0;
  // Opens a web page in the desktop's browser; false when that could not be started.
  virtual bool openUrl(const QString& url) = 0;
  // Processes every pending window event, then returns.
  virtual void pumpEvents() = 0;
};

}  // namespace vantix::app
