// vantix-convert: converts .eml files, folder trees, mbox files and Maildir folders into .msg
// files without the window. `vantix-convert --help` describes the command.
#include <unistd.h>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cstdio>
#include <optional>
#include <string_view>

#include "core/batch.h"
#include "core/durable_outputs.h"
#include "core/mailbox.h"
#include "core/paths.h"
#include "core/shown_names.h"
#include "platform/memory.h"
#include "platform/native_path.h"

#ifndef VANTIX_VERSION
#define VANTIX_VERSION "unknown"
#endif

namespace {

constexpr const char* kHelp =
    "usage: vantix-convert [OPTION]... SOURCE...\n"
    "Converts e-mail messages into Outlook .msg files.\n"
    "\n"
    "A SOURCE is:\n"
    "  an .eml file      converted to <name>.msg beside it, or in DIR with -o\n"
    "  a folder          walked (each real folder once, links followed); its .eml files,\n"
    "                    mbox files and Maildir folders are converted, the folder tree kept\n"
    "                    under DIR with -o\n"
    "  an mbox file      (its first line is \"From \", a sender and a date) becomes a folder\n"
    "                    named after it holding \"<number> - <subject>.msg\" per message, in\n"
    "                    mailbox order; \"-msg\" is added to the folder's name where it would\n"
    "                    be the mbox itself\n"
    "  a Maildir folder  (it holds cur/ and new/) converts the same way, its subfolders kept\n"
    "\n"
    "Options:\n"
    "  -o, --output=DIR      write the results into DIR (it must exist)\n"
    "  -j, --jobs=N          convert on N cores at once (default 1)\n"
    "      --files-from=FILE read more sources from FILE, one per line ('-' reads standard\n"
    "                        input)\n"
    "  -0, --null            names in the --files-from list end with NUL, not newline\n"
    "      --mbox            read every named file as an mbox, whatever its name\n"
    "      --json            print one JSON object per line on standard output for each\n"
    "                        source or mailbox message: source, message (its number in a\n"
    "                        mailbox), output, status (\"converted\", \"failed\" or\n"
    "                        \"warning\") and reason\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "Each failure is reported on standard error in one line with its reason, a message in a\n"
    "mailbox with its number; the others still convert. A summary line ends the run.\n"
    "\n"
    "Exit status:\n"
    "  0  every source converted (warnings allowed)\n"
    "  1  one or more sources or messages failed, the output folder does not exist, or the\n"
    "     files written could not be flushed to the disk\n"
    "  2  the command line is wrong, or the --files-from list cannot be read\n";

int Usage(const char* problem = nullptr) {
  std::fprintf(stderr,
               "usage: vantix-convert [-o DIR] [-j N] [--json] [--files-from FILE [-0]] "
               "SOURCE...\n");
  if (problem) std::fprintf(stderr, "vantix-convert: %s\n", problem);
  std::fprintf(stderr, "Try 'vantix-convert --help' for more information.\n");
  return 2;
}

// Names with control characters are quoted, and reasons escaped, as the window does.
using vantix::convert::Escaped;
using vantix::convert::ShownName;

// Text as the bytes it stands for: a name that is not UTF-8 is printed as the name it is.
QByteArray Printable(const QString& text) {
  return vantix::platform::EncodePath(text);
}

// The names of a --files-from list; nothing when it cannot be read.
std::optional<QStringList> ReadNameList(const QString& listPath, bool nulSeparated) {
  QFile file;
  bool open = false;
  if (listPath == QLatin1String("-")) {
    open = file.open(stdin, QIODevice::ReadOnly);
  } else {
    file.setFileName(listPath);
    open = file.open(QIODevice::ReadOnly);
  }
  if (!open) return std::nullopt;
  const QByteArray all = file.readAll();
  QStringList names;
  for (const QByteArray& name : all.split(nulSeparated ? '\0' : '\n')) {
    if (!name.isEmpty()) names << vantix::platform::DecodePath(name);
  }
  return names;
}

struct Options {
  QString outputFolder;
  int jobs = 1;
  bool json = false;
  bool forceMbox = false;
  bool nulSeparated = false;
  QString filesFrom;
  bool filesFromGiven = false;
  QStringList sources;
};

// Parses the command line; returns an exit code when the program should stop at once.
std::optional<int> ParseArguments(QStringList args, Options& o) {
  for (qsizetype i = 0; i < args.size(); ++i) {
    QString arg = args[i];
    // "--output=DIR" and "--jobs=N" as well as "--output DIR".
    if (arg.startsWith(QLatin1String("--")) && arg.contains(QLatin1Char('='))) {
      const qsizetype at = arg.indexOf(QLatin1Char('='));
      const QString name = arg.left(at);
      if (name != QLatin1String("--output") && name != QLatin1String("--jobs") &&
          name != QLatin1String("--files-from"))
        return Usage(qPrintable(QStringLiteral("unknown option: ") + Escaped(name)));
      args.insert(i + 1, arg.mid(at + 1));
      arg = name;
    }
    // "-j4" and "-o/out" as well as "-j 4" and "-o /out".
    if ((arg.startsWith(QLatin1String("-j")) || arg.startsWith(QLatin1String("-o"))) &&
        arg.size() > 2) {
      args.insert(i + 1, arg.mid(2));
      arg.truncate(2);
    }
    const bool takesValue = arg == QLatin1String("-o") || arg == QLatin1String("--output") ||
                            arg == QLatin1String("-j") || arg == QLatin1String("--jobs") ||
                            arg == QLatin1String("--files-from");
    if (takesValue) {
      if (i + 1 >= args.size())
        return Usage(qPrintable(QStringLiteral("option needs a value: ") + arg));
      const QString value = args[++i];
      if (arg == QLatin1String("-o") || arg == QLatin1String("--output")) {
        if (value.isEmpty()) return Usage("the output folder name is empty");
        o.outputFolder = value;
      } else if (arg == QLatin1String("--files-from")) {
        o.filesFrom = value;
        o.filesFromGiven = true;
      } else {
        bool ok = false;
        o.jobs = value.toInt(&ok);
        if (!ok || o.jobs < 1) return Usage("the number of jobs must be a whole number above 0");
      }
    } else if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (arg == QLatin1String("-V") || arg == QLatin1String("--version")) {
      std::printf("vantix-convert (Brindlemoor Vantix) %s\n", VANTIX_VERSION);
      return 0;
    } else if (arg == QLatin1String("--json")) {
      o.json = true;
    } else if (arg == QLatin1String("--mbox")) {
      o.forceMbox = true;
    } else if (arg == QLatin1String("-0") || arg == QLatin1String("--null")) {
      o.nulSeparated = true;
    } else if (arg == QLatin1String("--")) {
      o.sources << args.mid(i + 1);
      break;
    } else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
      return Usage(qPrintable(QStringLiteral("unknown option: ") + Escaped(arg)));
    } else {
      o.sources << arg;
    }
  }
  if (o.nulSeparated && !o.filesFromGiven) return Usage("-0 needs --files-from");
  if (o.sources.isEmpty() && !o.filesFromGiven) return Usage();
  return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[]) {
  vantix::platform::KeepFreedMemoryForReuse();
  QCoreApplication application(argc, argv);
  // The arguments as given, byte for byte: a file name that is not UTF-8 stays its own name.
  QStringList args = vantix::platform::ArgumentsOf(argc, argv);

  Options o;
  if (const std::optional<int> stop = ParseArguments(args, o)) return *stop;
  if (o.filesFromGiven) {
    const std::optional<QStringList> listed = ReadNameList(o.filesFrom, o.nulSeparated);
    if (!listed) {
      std::fprintf(stderr, "vantix-convert: %s: Cannot read the list of files.\n",
                   Printable(ShownName(o.filesFrom)).constData());
      return 2;
    }
    o.sources << *listed;  // an empty list converts nothing, like a search that found nothing
  }
  if (!o.outputFolder.isEmpty() && !vantix::convert::FolderExists(o.outputFolder)) {
    std::fprintf(stderr, "vantix-convert: %s: Folder does not exist.\n",
                 Printable(ShownName(o.outputFolder)).constData());
    return 1;
  }

  const vantix::convert::Plan plan =
      vantix::convert::PlanSources(o.sources, o.outputFolder, o.forceMbox);

  const bool terminal = isatty(fileno(stderr));
  std::size_t total = static_cast<std::size_t>(plan.looseFiles.size()) + plan.items.size();
  std::size_t failed = 0;
  std::size_t done = 0;
  auto report = [&](const QString& source, int number, const QString& target, const char* status,
                    const QString& reason) {
    if (o.json) {
      QJsonObject line{{QStringLiteral("source"), source},
                       {QStringLiteral("output"), target},
                       {QStringLiteral("status"), QString::fromLatin1(status)},
                       {QStringLiteral("reason"), reason}};
      if (number > 0) line.insert(QStringLiteral("message"), number);
      std::fputs(QJsonDocument(line).toJson(QJsonDocument::Compact).constData(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
    if (std::string_view(status) == "converted") return;
    if (terminal) std::fprintf(stderr, "\r\033[K");
    const QString where = number > 0
                              ? QStringLiteral("%1: message %2").arg(ShownName(source)).arg(number)
                              : ShownName(source);
    const char* kind = std::string_view(status) == "warning" ? "warning: " : "";
    std::fprintf(stderr, "vantix-convert: %s: %s%s\n", Printable(where).constData(), kind,
                 Printable(Escaped(reason)).constData());
  };
  auto progress = [&](const QString& name) {
    if (terminal)
      std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", done, total,
                   Printable(Escaped(vantix::convert::FileNameOfPath(name))).constData());
  };

  // A failure note stands for a source that converts nothing; a warning for one still converted.
  auto reportNote = [&](const vantix::convert::PlanNote& note) {
    if (note.failure) {
      ++failed;
      ++total;
      report(note.source, 0, QString(), "failed", note.text);
    } else {
      report(note.source, 0, QString(), "warning", note.text);
    }
  };
  for (const vantix::convert::PlanNote& note : plan.notes) reportNote(note);

  // The files written, made durable together once the run is over.
  QStringList written;
  vantix::convert::ConvertBatch(plan.looseFiles, o.outputFolder, o.jobs,
                                [&](const vantix::convert::FileResult& r, std::size_t) {
                                  ++done;
                                  if (!r.ok) ++failed;
                                  if (r.ok) written << r.target;
                                  report(r.source, 0, r.target, r.ok ? "converted" : "failed",
                                         r.reason);
                                  if (r.ok && !r.notice.isEmpty()) {
                                    if (terminal) std::fprintf(stderr, "\r\033[K");
                                    std::fprintf(stderr, "vantix-convert: %s: %s\n",
                                                 Printable(ShownName(r.source)).constData(),
                                                 Printable(Escaped(r.notice)).constData());
                                  }
                                  progress(r.source);
                                });
  vantix::convert::ConvertPlannedItems(
      plan, o.jobs,
      // An .eml of a walked folder that holds several messages: counted as its messages.
      [&](const vantix::convert::PlanNote& note, std::size_t messages) {
        total = total - 1 + messages;
        reportNote(note);
      },
      [&](const vantix::convert::ItemResult& r) {
        ++done;
        if (!r.ok) ++failed;
        if (r.ok) written << r.target;
        report(r.source, r.number, r.target, r.ok ? "converted" : "failed", r.reason);
        progress(r.target);
      });
  if (terminal) std::fprintf(stderr, "\r\033[K");
  // A save flushes only a file it replaces; the new ones reach the disk here, one flush per file
  // system, before the run can say they are converted.
  const auto unflushed = vantix::convert::MakeWrittenFilesDurable(written);
  if (unflushed) {
    std::fprintf(stderr,
                 "vantix-convert: %s: the converted files could not be flushed to the disk: %s\n",
                 Printable(ShownName(unflushed->folder)).constData(),
                 Printable(Escaped(unflushed->reason)).constData());
  }
  if (failed)
    std::fprintf(stderr, "vantix-convert: %zu of %zu files failed\n", failed, total);
  else if (unflushed)
    std::fprintf(stderr, "vantix-convert: %zu %s written, not yet safe on the disk\n", total,
                 total == 1 ? "file" : "files");
  else
    std::fprintf(stderr, "vantix-convert: %zu %s converted\n", total,
                 total == 1 ? "file" : "files");
  return failed || unflushed ? 1 : 0;
}
