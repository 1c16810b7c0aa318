#include "app/error_trap.h"

#include "app/dialogs.h"
#include "core/failure.h"

namespace vantix::app {

ErrorTrap::ErrorTrap(Dialogs& dialogs, QString location, QString supportEmail)
    : dialogs_(dialogs), location_(std::move(location)), supportEmail_(std::move(supportEmail)) {}

bool ErrorTrap::step(int line, const std::function<void()>& action) {
  try {
    action();
    return true;
  } catch (...) {
    report(line, currentDescription());
    return false;
  }
}

bool ErrorTrap::test(int line, const std::function<bool()>& predicate) {
  try {
    return predicate();
  } catch (...) {
    report(line, currentDescription());
    return true;
  }
}

void ErrorTrap::report(int line, const QString& description) {
  dialogs_.messageBox(reportText(description, location_, line, supportEmail_), MessageButtons::Ok,
                      MessageIcon::Exclamation, QStringLiteral("Application Error"));
}

QString ErrorTrap::reportText(const QString& description, const QString& location, int line,
                              const QString& supportEmail) {
  return description + QStringLiteral("\r\n") + location + QStringLiteral("at line ") +
         QString::number(line) + QStringLiteral("\r\r") +
         QStringLiteral("Please email screenshot of this message to ") + supportEmail;
}

QString ErrorTrap::currentDescription() {
  return core::DescribeCurrentException();
}

}  // namespace vantix::app
