// The error trap shared by every numbered handler: a failed step shows the error report and the
// handler goes on with the next step (or, for a failed test, with the branch that test guards).
#pragma once

#include <QString>
#include <functional>
#include <stdexcept>

namespace vantix::app {

class Dialogs;

// A failure raised by our own code with the description the error report shows.
class StepFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ErrorTrap {
 public:
  // location: the procedure's location text, e.g. "in Orvandel2021/08/31.Form1.PushButton2_Click ".
  ErrorTrap(Dialogs& dialogs, QString location, QString supportEmail);

  // Runs one numbered step. Returns true when it completed, false when it failed and was reported.
  bool step(int line, const std::function<void()>& action);
  // Runs a numbered test. A failed test is reported and counts as passed, so the guarded branch
  // runs.
  bool test(int line, const std::function<bool()>& predicate);
  // Shows the report for a failure at the given line.
  void report(int line, const QString& description);

  // The exact text of the error report.
  static QString reportText(const QString& description, const QString& location, int line,
                            const QString& supportEmail);
  // The description of the exception currently being handled (call inside a catch block).
  static QString currentDescription();

 private:
  Dialogs& dialogs_;
  QString location_;
  QString supportEmail_;
};

}  // namespace vantix::app
