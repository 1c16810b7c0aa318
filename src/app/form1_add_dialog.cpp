// "Add EML File(s)": filling the list through the file-open dialog.
#include "app/dialogs.h"
#include "app/error_trap.h"
#include "app/form1.h"
#include "core/file_list.h"
#include "core/paths.h"

namespace vantix::app {

namespace {

const QString kAddLocation = QStringLiteral("in Orvandel2021/08/31.Form1.PushButton1_Click ");

// Multi-select, explorer style, long names, read-only box ticked; nothing requires existence.
constexpr qint32 kOpenFlags = 2621953;  // 0x280201

}  // namespace

void Form1::PushButton1_Click() {
  ErrorTrap trap(Ui(), kAddLocation, ContactsInfo().supportEmail);
  QString fileName;
  FileOpenRequest request;
  bool bufferTooSmall = false;

  trap.step(104, [&] { fileName.clear(); });
  trap.step(106, [&] { request.flags = kOpenFlags; });
  trap.step(108, [&] {
    request.title = QStringLiteral("Add File(s) - Hold Ctrl to select multiple files");
  });
  trap.step(110, [&] { request.filter = QStringLiteral("EML Files (*.eml)|*.eml|"); });
  trap.step(112, [&] {
    try {
      fileName = Ui().showOpen(this, request);
    } catch (const FileNameBufferTooSmall&) {
      bufferTooSmall = true;
    }
  });
  if (bufferTooSmall) {
    // The selection did not fit: nothing is added, the user is pointed to "Add All".
    trap.step(112, [&] {
      Ui().messageBox(QStringLiteral("You've selected too many files to add.") +
                          QStringLiteral("\r\r") +
                          QStringLiteral("Please try adding via the \"Add All\" button."),
                      MessageButtons::Ok, MessageIcon::None, ApplicationTitle());
    });
    return;
  }
  if (trap.test(114, [&] { return fileName.isEmpty(); })) return;

  QStringList parts;
  trap.step(116, [&] { parts = fileName.split(QChar(0)); });
  const auto highest = [&] { return parts.size() - 1; };
  if (trap.test(118, [&] { return highest() == 0; })) {
    QString path;
    trap.step(120, [&] { path = parts.value(0); });
    trap.step(122, [&] { List().Append(path); });
    return;
  }
  if (!trap.test(124, [&] { return highest() > 0; })) return;
  qsizetype first = 0;
  qsizetype last = -1;
  trap.step(126, [&] { first = 1; });
  trap.step(128, [&] { last = highest(); });
  for (qsizetype i = first; i <= last; ++i) {
    QString path;
    // The folder of a selection in the root already ends in the separator: joining another
    // would make a leading pair, which the collapse keeps as a network-path prefix.
    trap.step(136, [&] { path = convert::JoinPath(parts.at(0), parts.at(i)); });
    trap.step(138, [&] { path = convert::CollapseBackslashes(path); });
    trap.step(140, [&] { List().Append(path); });
  }
}

}  // namespace vantix::app
