// vantix-convert: converts .eml files, folder trees, mbox files and Maildir folders into .msg
// files, or into one Outlook data file (.pst), without the window. The command itself is
// RunConvertCommand (convert_command.h); this sets up the process and its standard streams.
#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <cerrno>
#include <csignal>

#include "cli/convert_command.h"
#include "platform/memory.h"
#include "platform/native_path.h"

namespace {

// The standard streams as the program found them: one closed by whoever started it is opened on
// /dev/null, so that no file the run opens takes its number (a report line would land in a
// .msg), and is remembered as closed: a report or list there is none.
vantix::cli::CommandStreams KeepStandardStreamNumbers() {
  vantix::cli::CommandStreams streams;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: the streams are looked at in order, so it is this one.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd && opened >= 0) ::close(opened);
    if (fd == STDIN_FILENO) streams.inputClosed = true;
    if (fd == STDOUT_FILENO) streams.outputClosed = true;
  }
  return streams;
}

}  // namespace

int main(int argc, char* argv[]) {
  // First of all, before anything opens a file (the application's event source does) and takes
  // the number of a closed standard stream.
  const vantix::cli::CommandStreams streams = KeepStandardStreamNumbers();
  // A reader of the report that goes away is an error the report sees (EPIPE), not a signal
  // that ends the run where it stands.
  std::signal(SIGPIPE, SIG_IGN);
  vantix::platform::KeepFreedMemoryForReuse();
  QCoreApplication application(argc, argv);
  // The arguments as given, byte for byte: a file name that is not UTF-8 stays its own name.
  return vantix::cli::RunConvertCommand(vantix::platform::ArgumentsOf(argc, argv), streams);
}
