// Which program converts work items for this one (see core/helper_processes.h).
#pragma once

#include <QString>
#include <QStringList>

namespace vantix::convert {

// A program that, started with `arguments`, reads work items on its standard input and answers
// each on its standard output (ServeWorkItems). Empty: all conversions run in this process.
struct HelperProgram {
  QString program;
  QStringList arguments;
  bool empty() const { return program.isEmpty(); }
};

}  // namespace vantix::convert
