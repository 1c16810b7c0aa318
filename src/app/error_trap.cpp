#include "app/error_trap.h"

#include <exception>
#include <new>

#include "app/dialogs.h"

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
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return QStringLiteral("Out of memory");  // never the library's raw text
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unexpected failure");
  }
}

}  // namespace vantix::app
