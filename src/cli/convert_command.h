// The command vantix-convert runs, as a function of its arguments and streams: main() hands it the
// process's own, a test its files, so the command runs in the test's process as well as a child.
#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QStringList>

#include <cstdio>

namespace vantix::cli {

// Every option of the command line, declared once: parsing, the usage line and the option lines
// of --help come from these. The short name (if any) comes first in each option's names.
const QList<QCommandLineOption>& ConvertOptions();

// The streams a run reads and reports on. A stream closed by whoever started the program is
// marked closed: nothing is read from or written to it, and what should have been is an error.
struct CommandStreams {
  std::FILE* in = stdin;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool inputClosed = false;
  bool outputClosed = false;
};

// Runs vantix-convert with `args` (the arguments after the program's name, byte-exact as
// platform::ArgumentsOf gives them) and returns its exit status: 0 all converted, 1 a failure,
// 2 a wrong command line or an unreadable --files-from list.
int RunConvertCommand(const QStringList& args, const CommandStreams& streams);

}  // namespace vantix::cli
