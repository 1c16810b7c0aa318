// The folder picker of the module AddFolder: the user picks a folder in the modal browse
// dialog, which opens with a given folder already selected.
#pragma once

#include <QString>

class QWidget;

namespace vantix::app {
class Dialogs;
}

namespace vantix::app {

// Shows the folder picker owned by owner, titled title, starting at initialFolder (may be empty
// or missing: the dialog then keeps its own default). Returns the chosen folder's full native
// path without a trailing separator, except for the filesystem root, which keeps its own
// separator ("/"); returns "" when the user cancelled. Failures of the dialog propagate.
QString ChooseFolder(app::Dialogs& dialogs, QWidget* owner, const QString& title,
                     const QString& initialFolder);

}  // namespace vantix::app
