// vantix-convert: converts .eml files, folder trees, mbox files and Maildir folders into .msg
// files, or into one Outlook data file (.pst), without the window. `vantix-convert --help`
// describes the command.
#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "core/durable_outputs.h"
#include "core/paths.h"
#include "core/plan.h"
#include "core/run.h"
#include "core/shown_names.h"
#include "platform/file_stamp.h"
#include "platform/memory.h"
#include "platform/native_path.h"

#ifndef VANTIX_VERSION
#define VANTIX_VERSION "unknown"
#endif

namespace {

constexpr const char* kHelp =
    "usage: vantix-convert [OPTION]... SOURCE...\n"
    "       vantix-convert --pst FILE.pst [OPTION]... SOURCE...\n"
    "Converts e-mail messages into Outlook .msg files, or into one Outlook data file.\n"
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
    "  -o, --output=DIR      write the results into DIR (made, with the folders above it,\n"
    "                        when it does not exist)\n"
    "      --pst=FILE        write every message into the Outlook data file FILE (.pst)\n"
    "                        instead: under \"Top of Personal Folders\" one folder per\n"
    "                        source (a folder tree as folders and subfolders, an mbox\n"
    "                        named after it, a Maildir with its subfolders, loose .eml\n"
    "                        files in one folder named after FILE), with each message's\n"
    "                        read state where the mailbox notes it. FILE, if it exists,\n"
    "                        must be an Outlook data file, replaced only by a complete\n"
    "                        new store\n"
    "      --pst-max-size=SIZE  no store grows past SIZE (bytes, or with K, M, G or T;\n"
    "                        at least 1M, at most and by default 50G); the messages\n"
    "                        after a full store go into \"FILE (2).pst\", \"FILE\n"
    "                        (3).pst\"... (the first number no file has), and the run\n"
    "                        says so\n"
    "  -j, --jobs=N          convert on N cores at once (default: every core of the\n"
    "                        machine; -j 1 converts one file after another)\n"
    "      --files-from=FILE read more sources from FILE, one per line ('-' reads standard\n"
    "                        input)\n"
    "  -0, --null            names in the --files-from list end with NUL, not newline\n"
    "      --mbox            read every named file as an mbox, whatever its name\n"
    "      --json            print one JSON object per line on standard output for each\n"
    "                        source or mailbox message: source, message (its number in a\n"
    "                        mailbox), output, status (\"converted\", \"failed\" or\n"
    "                        \"warning\"), reason, notice (a numbered name), and\n"
    "                        warnings (what was repaired in a malformed message)\n"
    "  -v, --verbose         name each message that was malformed and repaired, with\n"
    "                        what was repaired, in one line on standard error\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "Every source is planned before anything is written: outputs that would share a name\n"
    "are numbered (\"name (2).msg\"), letter case ignored where the output folder's file\n"
    "system ignores it; each mailbox gets a folder of its own; nothing is written outside\n"
    "the output folder (or the source's folder), and no output replaces a source. A new\n"
    "output is no more readable than its source.\n"
    "\n"
    "Each failure is reported on standard error in one line with its reason, a message in a\n"
    "mailbox with its number; the others still convert. A summary line ends the run.\n"
    "With --pst, each store written (and one that is full) is a line as well; with --json\n"
    "an object with store, status (\"written\", \"full\" or \"failed\"), messages, and\n"
    "next (the store that follows a full one) or reason.\n"
    "\n"
    "To open a store in Outlook: File > Open & Export > Open Outlook Data File, then pick\n"
    "the .pst; it appears in the folder pane under its name.\n"
    "\n"
    "Exit status:\n"
    "  0  every source converted (warnings allowed)\n"
    "  1  one or more sources or messages failed, the output folder cannot be made, a store\n"
    "     cannot be written, the files written could not be flushed to the disk, or the\n"
    "     report cannot be written on standard output (the run then stops)\n"
    "  2  the command line is wrong, or the --files-from list cannot be read\n";

int Usage(const char* problem = nullptr) {
  std::fprintf(
      stderr,
      "usage: vantix-convert [-o DIR | --pst FILE [--pst-max-size SIZE]] [-j N] [--json] [-v] "
      "[--files-from FILE [-0]] SOURCE...\n");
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

// The standard streams as the program found them: one closed by whoever started it is opened on
// /dev/null, so that no file the run opens takes its number (a report line would land in a
// .msg), and is remembered as closed: a report or list there is none.
struct StandardStreams {
  bool inputClosed = false;
  bool outputClosed = false;
};

StandardStreams KeepStandardStreamNumbers() {
  StandardStreams streams;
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

// Standard output flushed: false, with errno set, when what was written there is lost.
bool OutputWritten(bool closed) {
  if (closed) {
    errno = EBADF;
    return false;
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

// The names of a --files-from list; nothing when it cannot be read (a closed standard input
// included: an empty list would pass for a search that found nothing).
std::optional<QStringList> ReadNameList(const QString& listPath, bool nulSeparated,
                                        bool inputClosed) {
  QFile file;
  bool open = false;
  if (listPath == QLatin1String("-")) {
    open = !inputClosed && file.open(stdin, QIODevice::ReadOnly);
  } else {
    file.setFileName(listPath);
    open = file.open(QIODevice::ReadOnly);
  }
  if (!open) return std::nullopt;
  const QByteArray all = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  QStringList names;
  for (const QByteArray& name : all.split(nulSeparated ? '\0' : '\n')) {
    if (!name.isEmpty()) names << vantix::platform::DecodePath(name);
  }
  return names;
}

// Every core of the machine: conversions share nothing, so each core takes one.
int MachineCores() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(std::min(cores, 256u));
}

// A size as "--pst-max-size" takes it: bytes, or a whole number with K, M, G or T (powers of
// 1024). Nothing when the text is none.
std::optional<std::uint64_t> ParseSize(const QString& text) {
  QString digits = text.trimmed();
  int shift = 0;
  if (!digits.isEmpty()) {
    switch (digits.back().toUpper().unicode()) {
      case 'K':
        shift = 10;
        break;
      case 'M':
        shift = 20;
        break;
      case 'G':
        shift = 30;
        break;
      case 'T':
        shift = 40;
        break;
      default:
        break;
    }
    if (shift) digits.chop(1);
  }
  if (digits.isEmpty() ||
      !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); }))
    return std::nullopt;
  bool ok = false;
  const std::uint64_t value = digits.toULongLong(&ok);
  if (!ok || value > (~std::uint64_t{0} >> shift)) return std::nullopt;
  return value << shift;
}

struct Options {
  QString outputFolder;
  QString pst;
  std::optional<std::uint64_t> pstMaxSize;
  int jobs = MachineCores();
  bool json = false;
  bool verbose = false;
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
          name != QLatin1String("--files-from") && name != QLatin1String("--pst") &&
          name != QLatin1String("--pst-max-size"))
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
                            arg == QLatin1String("--files-from") || arg == QLatin1String("--pst") ||
                            arg == QLatin1String("--pst-max-size");
    if (takesValue) {
      if (i + 1 >= args.size())
        return Usage(qPrintable(QStringLiteral("option needs a value: ") + arg));
      const QString value = args[++i];
      if (arg == QLatin1String("-o") || arg == QLatin1String("--output")) {
        if (value.isEmpty()) return Usage("the output folder name is empty");
        o.outputFolder = value;
      } else if (arg == QLatin1String("--pst")) {
        if (value.isEmpty()) return Usage("the name of the .pst file is empty");
        o.pst = value;
      } else if (arg == QLatin1String("--pst-max-size")) {
        o.pstMaxSize = ParseSize(value);
        if (!o.pstMaxSize)
          return Usage("the size limit must be a whole number of bytes, or one with K, M, G or T");
        if (*o.pstMaxSize < (std::uint64_t{1} << 20))
          return Usage("the size limit of a store must be at least 1M");
        if (*o.pstMaxSize > vantix::convert::kDefaultStoreLimit)
          return Usage("the size limit of a store must be at most 50G: no store grows past 50 GB");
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
    } else if (arg == QLatin1String("-v") || arg == QLatin1String("--verbose")) {
      o.verbose = true;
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
  if (!o.pst.isEmpty() && !o.outputFolder.isEmpty())
    return Usage("--pst and -o cannot be used together: the store holds every message");
  if (o.pstMaxSize && o.pst.isEmpty()) return Usage("--pst-max-size needs --pst");
  if (o.sources.isEmpty() && !o.filesFromGiven) return Usage();
  return std::nullopt;
}

// The run's report: each failure, warning and numbered name as one line on standard error,
// with --json one object per source or message on standard output as well; a progress line on
// a terminal.
class Report : public vantix::convert::RunReport {
 public:
  // `intoStore`: every item goes into a store, so the progress line names its source.
  // `outputClosed`: standard output was closed when the program started.
  Report(bool json, bool verbose, bool terminal, bool intoStore, bool outputClosed)
      : json_(json),
        verbose_(verbose),
        terminal_(terminal),
        intoStore_(intoStore),
        outputClosed_(outputClosed) {}

  bool WantsRepairs() const override { return json_ || verbose_; }
  // A JSON line could not be written (a full disk, a closed output, a reader gone): the run
  // stops taking items, as whatever it did from then on would go unreported.
  bool Lost() const override { return lost_; }
  // Why, as the system says it.
  int LostError() const { return lostError_; }

  void Note(const vantix::convert::PlanNote& note) override {
    Line(note.source, 0, QString(), note.failure ? "failed" : "warning", note.text, QString(), {});
  }
  void Item(const vantix::convert::ItemResult& r, std::size_t done, std::size_t total) override {
    Line(r.source, r.number, r.target, r.ok ? "converted" : "failed", r.reason, r.notice,
         r.repairs);
    if (terminal_) {
      QString shown = vantix::convert::FileNameOfPath(intoStore_ ? r.source : r.target);
      if (intoStore_ && r.number > 0) shown += QStringLiteral(": message %1").arg(r.number);
      std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", done, total,
                   Printable(Escaped(shown)).constData());
    }
  }
  void Store(const vantix::convert::StoreEvent& event) override {
    using Kind = vantix::convert::StoreEvent::Kind;
    const char* status = event.kind == Kind::Written ? "written"
                         : event.kind == Kind::Full  ? "full"
                                                     : "failed";
    if (json_) {
      QJsonObject line{{QStringLiteral("store"), event.path},
                       {QStringLiteral("status"), QString::fromLatin1(status)},
                       {QStringLiteral("messages"), static_cast<qint64>(event.messages)}};
      if (!event.next.isEmpty()) line.insert(QStringLiteral("next"), event.next);
      if (!event.reason.isEmpty()) line.insert(QStringLiteral("reason"), event.reason);
      WriteJson(line);
    }
    QString said;
    switch (event.kind) {
      case Kind::Written:
        said = QStringLiteral("%1 %2 written").arg(event.messages).arg(Messages(event.messages));
        break;
      case Kind::Full:
        said = QStringLiteral("the store is full at %1 %2; the next messages go into %3")
                   .arg(event.messages)
                   .arg(Messages(event.messages), ShownName(event.next));
        break;
      case Kind::Failed:
        said = QStringLiteral("The store could not be written: %1").arg(event.reason);
        if (event.messages > 0)
          said += QStringLiteral(" (%1 %2 in it are not kept)")
                      .arg(event.messages)
                      .arg(Messages(event.messages));
        break;
    }
    if (terminal_) std::fprintf(stderr, "\r\033[K");
    std::fprintf(stderr, "vantix-convert: %s: %s\n", Printable(ShownName(event.path)).constData(),
                 Printable(Escaped(said)).constData());
  }
  void EndProgress() {
    if (terminal_) std::fprintf(stderr, "\r\033[K");
  }

 private:
  static QString Messages(std::size_t n) {
    return n == 1 ? QStringLiteral("message") : QStringLiteral("messages");
  }
  void Line(const QString& source, int number, const QString& target, std::string_view status,
            const QString& reason, const QString& notice, const QStringList& repairs) {
    if (json_) {
      QJsonObject line{
          {QStringLiteral("source"), source},
          {QStringLiteral("output"), target},
          {QStringLiteral("status"), QString::fromLatin1(status.data(), qsizetype(status.size()))},
          {QStringLiteral("reason"), reason}};
      if (number > 0) line.insert(QStringLiteral("message"), number);
      if (!notice.isEmpty()) line.insert(QStringLiteral("notice"), notice);
      if (!repairs.isEmpty())
        line.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(repairs));
      WriteJson(line);
    }
    const QString where = number > 0
                              ? QStringLiteral("%1: message %2").arg(ShownName(source)).arg(number)
                              : ShownName(source);
    if (verbose_ && !repairs.isEmpty()) {
      if (terminal_) std::fprintf(stderr, "\r\033[K");
      std::fprintf(stderr, "vantix-convert: %s: warning: malformed, repaired: %s\n",
                   Printable(where).constData(),
                   Printable(Escaped(repairs.join(QStringLiteral("; ")))).constData());
    }
    const QString said = status == "converted" ? notice : reason;
    if (said.isEmpty()) return;
    if (terminal_) std::fprintf(stderr, "\r\033[K");
    const char* kind = status == "warning" ? "warning: " : "";
    std::fprintf(stderr, "vantix-convert: %s: %s%s\n", Printable(where).constData(), kind,
                 Printable(Escaped(said)).constData());
  }

  // One JSON line on standard output, flushed, so a reader sees each as it comes. After the
  // first that fails, none is tried.
  void WriteJson(const QJsonObject& line) {
    if (lost_) return;
    const QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    const bool written =
        !outputClosed_ && std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()),
                                      stdout) == static_cast<std::size_t>(text.size());
    if (written && OutputWritten(false)) return;
    lostError_ = outputClosed_ ? EBADF : errno;
    lost_ = true;
  }

  bool json_;
  bool verbose_;
  bool terminal_;
  bool intoStore_;
  bool outputClosed_;
  // Set once, by whichever thread reports; read by the workers between items.
  std::atomic<bool> lost_ = false;
  int lostError_ = 0;
};

}  // namespace

int main(int argc, char* argv[]) {
  // First of all, before anything opens a file (the application's event source does) and takes
  // the number of a closed standard stream.
  const StandardStreams streams = KeepStandardStreamNumbers();
  // A reader of the report that goes away is an error the report sees (EPIPE), not a signal
  // that ends the run where it stands.
  std::signal(SIGPIPE, SIG_IGN);
  vantix::platform::KeepFreedMemoryForReuse();
  QCoreApplication application(argc, argv);
  // The arguments as given, byte for byte: a file name that is not UTF-8 stays its own name.
  QStringList args = vantix::platform::ArgumentsOf(argc, argv);

  Options o;
  if (const std::optional<int> stop = ParseArguments(args, o)) {
    // The help or version text that cannot be written is an error too.
    if (*stop == 0 && !OutputWritten(streams.outputClosed)) {
      std::fprintf(stderr, "vantix-convert: standard output: %s\n", std::strerror(errno));
      return 1;
    }
    return *stop;
  }
  if (o.filesFromGiven) {
    const std::optional<QStringList> listed =
        ReadNameList(o.filesFrom, o.nulSeparated, streams.inputClosed);
    if (!listed) {
      std::fprintf(stderr, "vantix-convert: %s: Cannot read the list of files.\n",
                   Printable(ShownName(o.filesFrom)).constData());
      return 2;
    }
    o.sources << *listed;  // an empty list converts nothing, like a search that found nothing
  }
  if (!o.outputFolder.isEmpty() && !vantix::convert::FolderExists(o.outputFolder)) {
    // Made as "mkdir -p" makes it; a name taken by something else stays an error.
    try {
      if (vantix::platform::StampOf(o.outputFolder))
        throw std::runtime_error("it exists and is not a folder");
      vantix::platform::MakeFolders(o.outputFolder);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vantix-convert: %s: Cannot make the output folder: %s\n",
                   Printable(ShownName(o.outputFolder)).constData(),
                   Printable(Escaped(QString::fromUtf8(e.what()))).constData());
      return 1;
    }
    std::fprintf(stderr, "vantix-convert: %s: output folder made\n",
                 Printable(ShownName(o.outputFolder)).constData());
  }

  vantix::convert::PlanOptions planOptions;
  planOptions.outputFolder = o.outputFolder;
  planOptions.forceMbox = o.forceMbox;
  planOptions.store = o.pst;
  planOptions.jobs = o.jobs;
  const vantix::convert::Plan plan = vantix::convert::MakePlan(o.sources, planOptions);
  Report report(o.json, o.verbose, isatty(fileno(stderr)) != 0, !o.pst.isEmpty(),
                streams.outputClosed);
  vantix::convert::RunSummary run;
  if (o.pst.isEmpty()) {
    run = vantix::convert::RunPlan(plan, o.jobs, report);
  } else {
    vantix::convert::StoreTarget store;
    store.path = o.pst;
    if (o.pstMaxSize) store.maxSize = *o.pstMaxSize;
    run = vantix::convert::RunPlanIntoStore(plan, store, o.jobs, report);
  }
  const char* units = o.pst.isEmpty() ? "files" : "messages";
  report.EndProgress();
  // Replaced files reached the disk in their batches before their renames; the new ones reach it
  // here, one flush per file system, before the run can say they are converted.
  const auto unflushed = vantix::convert::MakeWrittenFilesDurable(run.written);
  if (unflushed) {
    std::fprintf(stderr,
                 "vantix-convert: %s: the converted files could not be flushed to the disk: %s\n",
                 Printable(ShownName(unflushed->folder)).constData(),
                 Printable(Escaped(unflushed->reason)).constData());
  }
  const std::string unit = run.total == 1 ? std::string(units, std::strlen(units) - 1) : units;
  if (report.Lost()) {
    // What was converted before is kept; the rest was not begun.
    std::fprintf(stderr,
                 "vantix-convert: standard output: Cannot write the report: %s; the run "
                 "stopped\n",
                 std::strerror(report.LostError()));
    return 1;
  }
  if (run.failed)
    std::fprintf(stderr, "vantix-convert: %zu of %zu %s failed\n", run.failed, run.total, units);
  else if (unflushed)
    std::fprintf(stderr, "vantix-convert: %zu %s written, not yet safe on the disk\n", run.total,
                 unit.c_str());
  else
    std::fprintf(stderr, "vantix-convert: %zu %s converted\n", run.total, unit.c_str());
  return run.failed || unflushed ? 1 : 0;
}
