// The engine check of the module IsInstalled, run once at start-up: can the mail engine be
// created? If not, the user is told what to check and the program must end.
#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace vantix::convert {
class OutlookApplication;
}

namespace vantix::app {

class Dialogs;

// The text shown when the engine cannot be created: five paragraphs separated by empty lines.
QString OutlookMissingMessage(const QString& supportEmail);

// Creates the engine once through factory and releases it at once. Returns false when that
// worked; otherwise shows OutlookMissingMessage (OK only, no icon, titled title) and returns
// true: the program must end. Every failure here, the message box's included, is swallowed.
bool CheckOutlookInstalled(
    const std::function<std::unique_ptr<convert::OutlookApplication>()>& factory, Dialogs& dialogs,
    const QString& title, const QString& supportEmail);

}  // namespace vantix::app
