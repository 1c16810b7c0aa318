#include "app/is_installed.h"

#include "app/dialogs.h"
#include "core/outlook.h"

namespace vantix::app {

QString OutlookMissingMessage(const QString& supportEmail) {
  const QString paragraphBreak = QStringLiteral("\r\n\r\n");
  return QStringLiteral("Error 6631. A normal instance of Outlook could not be created.") +
         paragraphBreak +
         QStringLiteral("1. Please make sure Outlook is installed on this computer.") +
         paragraphBreak +
         QStringLiteral(
             "2. Please make sure that you have properly configured Outlook such that the 'Getting "
             "Started' wizard does not show.") +
         paragraphBreak +
         QStringLiteral(
             "3. Please open Outlook normally and make sure a clean inbox opens immediately "
             "without "
             "any interrupting window (popups, messages).") +
         paragraphBreak + QStringLiteral("Please email a screenshot of this message to ") +
         supportEmail +
         QStringLiteral(" if you have done all of above and are still having problems.");
}

bool CheckOutlookInstalled(
    const std::function<std::unique_ptr<convert::OutlookApplication>()>& factory, Dialogs& dialogs,
    const QString& title, const QString& supportEmail) {
  bool created = false;
  try {
    // Created and released at once: nothing is held after the check.
    created = factory && factory() != nullptr;
  } catch (...) {
    created = false;  // whatever the reason, the user sees the same message
  }
  if (created) return false;
  try {
    dialogs.messageBox(OutlookMissingMessage(supportEmail), MessageButtons::Ok, MessageIcon::None,
                       title);
  } catch (...) {
    // The program ends whether or not the message could be shown.
  }
  return true;
}

}  // namespace vantix::app
