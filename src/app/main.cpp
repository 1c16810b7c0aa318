// Starts the program: the main window's start-up runs while it is hidden, then it is shown centred.
#include <QApplication>
#include <QDir>
#include <QScreen>

#include "app/form1.h"
#include "app/qt_dialogs.h"
#include "core/outlook.h"
#include "platform/memory.h"
#include "platform/settings.h"

int main(int argc, char* argv[]) {
  vantix::platform::KeepFreedMemoryForReuse();
  QApplication application(argc, argv);
  vantix::app::QtDialogs dialogs;
  vantix::platform::SettingsStore settings;
  vantix::app::Environment environment;
  environment.dialogs = &dialogs;
  environment.settings = &settings;
  environment.createOutlook = vantix::convert::DefaultOutlookFactory();
  // The program folder is kept in the platform's native separators.
  environment.programFolder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());

  vantix::app::Form1 window(environment);
  // The start-up runs before the window is shown, so a failed check can end the program without it
  // ever appearing.
  window.Form_Load();
  // When the start-up asks to end, the program leaves with status 0 before the event loop starts.
  if (window.EndRequested()) return 0;
  // The frame is centred on the primary screen's free area; with no screen, Qt's default place
  // stands.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
  }
  window.show();
  return application.exec();
}
