// vantix-convert's command: converts .eml files, folder trees, mbox files and Maildir folders into
// .msg files, or into one Outlook data file (.pst), without the window. `vantix-convert --help`
// describes the command.
#include "cli/convert_command.h"

#include <unistd.h>
#include <QCommandLineParser>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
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
#include "platform/native_path.h"

#ifndef VANTIX_VERSION
#define VANTIX_VERSION "unknown"
#endif

namespace vantix::cli {

namespace {

// The options, by their place in ConvertOptions().
enum Option {
  kOutput,
  kPst,
  kPstMaxSize,
  kJobs,
  kFilesFrom,
  kNull,
  kMbox,
  kJson,
  kVerbose,
  kHelp,
  kVersion,
};

}  // namespace

const QList<QCommandLineOption>& ConvertOptions() {
  // "-o" and "-j" take their value joined as well ("-j4", "-o/out"); every option with a value
  // takes it after "=" in its long form ("--jobs=4"). In the order of the enum above.
  static const QList<QCommandLineOption> options = [] {
    QList<QCommandLineOption> list = {
        {QStringList{"o", "output"},
         "write the results into DIR (made, with the folders above it, when it does not exist)",
         "DIR"},
        {QStringList{"pst"},
         "write every message into the Outlook data file FILE (.pst) instead: under \"Top of "
         "Personal Folders\" one folder per source (a folder tree as folders and subfolders, an "
         "mbox named after it, a Maildir with its subfolders, loose .eml files in one folder "
         "named after FILE), with each message's read state where the mailbox notes it. FILE, "
         "if it exists, must be an Outlook data file, replaced only by a complete new store",
         "FILE"},
        {QStringList{"pst-max-size"},
         "no store grows past SIZE (bytes, or with K, M, G or T; at least 1M, at most and by "
         "default 50G); the messages after a full store go into \"FILE (2).pst\", \"FILE "
         "(3).pst\"... (the first number no file has), and the run says so",
         "SIZE"},
        {QStringList{"j", "jobs"},
         "convert on N cores at once (default: every core of the machine; -j 1 converts one "
         "file after another)",
         "N"},
        {QStringList{"files-from"},
         "read more sources from FILE, one per line ('-' reads standard input)", "FILE"},
        {QStringList{"0", "null"}, "names in the --files-from list end with NUL, not newline"},
        {QStringList{"mbox"}, "read every named file as an mbox, whatever its name"},
        {QStringList{"json"},
         "print one JSON object per line on standard output for each source or mailbox "
         "message: source, message (its number in a mailbox), output, status (\"converted\", "
         "\"failed\" or \"warning\"), reason, notice (a numbered name), and warnings (what was "
         "repaired in a malformed message)"},
        {QStringList{"v", "verbose"},
         "name each message that was malformed and repaired, with what was repaired, in one "
         "line on standard error"},
        {QStringList{"h", "help"}, "show this help and exit"},
        {QStringList{"V", "version"}, "show the version and exit"},
    };
    list[kOutput].setFlags(QCommandLineOption::ShortOptionStyle);
    list[kJobs].setFlags(QCommandLineOption::ShortOptionStyle);
    return list;
  }();
  return options;
}

namespace {

const QCommandLineOption& Declared(Option option) {
  return ConvertOptions()[option];
}

// A name as typed: "-o" for a short name, "--output" for a long one.
QString Dashed(const QString& name) {
  return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// An option in the usage line: its first name with its value ("-o DIR", "--json").
QString Synopsis(Option option) {
  const QCommandLineOption& declared = Declared(option);
  QString text = Dashed(declared.names().constFirst());
  if (!declared.valueName().isEmpty()) text += QLatin1Char(' ') + declared.valueName();
  return text;
}

// The option lines of --help: the names ("-o, --output=DIR", a long-only name under the long
// names of the others), the description from column 24 wrapped at 83.
QString OptionLines() {
  constexpr qsizetype kColumn = 24;
  constexpr qsizetype kWidth = 83;
  QString text;
  for (const QCommandLineOption& option : ConvertOptions()) {
    QStringList names;
    for (const QString& name : option.names()) names << Dashed(name);
    QString line = QStringLiteral("  ");
    if (option.names().constFirst().size() > 1) line += QStringLiteral("    ");
    line += names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty()) line += QLatin1Char('=') + option.valueName();
    line += line.size() < kColumn ? QString(kColumn - line.size(), QLatin1Char(' '))
                                  : QStringLiteral("  ");
    qsizetype width = line.size();
    bool first = true;
    for (const QString& word : option.description().split(QLatin1Char(' '))) {
      if (!first && width + 1 + word.size() > kWidth) {
        line += QLatin1Char('\n') + QString(kColumn, QLatin1Char(' '));
        width = kColumn;
      } else if (!first) {
        line += QLatin1Char(' ');
        ++width;
      }
      line += word;
      width += word.size();
      first = false;
    }
    text += line + QLatin1Char('\n');
  }
  return text;
}

// --help: the prose around the option lines.
constexpr const char* kHelpBeforeOptions =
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
    "Options:\n";

constexpr const char* kHelpAfterOptions =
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

QString HelpText() {
  return QString::fromUtf8(kHelpBeforeOptions) + OptionLines() +
         QString::fromUtf8(kHelpAfterOptions);
}

// Names with control characters are quoted, and reasons escaped, as the window does.
using vantix::convert::Escaped;
using vantix::convert::ShownName;

// Text as the bytes it stands for: a name that is not UTF-8 is printed as the name it is.
QByteArray Printable(const QString& text) {
  return vantix::platform::EncodePath(text);
}

// A wrong command line: the usage line, what is wrong, where to read more; status 2.
int Usage(std::FILE* err, const QString& problem = QString()) {
  const QString usage =
      QStringLiteral("usage: vantix-convert [%1 | %2 [%3]] [%4] [%5] [%6] [%7 [%8]] SOURCE...\n")
          .arg(Synopsis(kOutput), Synopsis(kPst), Synopsis(kPstMaxSize), Synopsis(kJobs),
               Synopsis(kJson), Synopsis(kVerbose), Synopsis(kFilesFrom), Synopsis(kNull));
  std::fputs(usage.toUtf8().constData(), err);
  if (!problem.isEmpty())
    std::fprintf(err, "vantix-convert: %s\n", problem.toLocal8Bit().constData());
  std::fprintf(err, "Try 'vantix-convert --help' for more information.\n");
  return 2;
}

// Standard output flushed: false, with errno set, when what was written there is lost.
bool OutputWritten(std::FILE* out, bool closed) {
  if (closed) {
    errno = EBADF;
    return false;
  }
  return std::fflush(out) == 0 && !std::ferror(out);
}

// The names of a --files-from list; nothing when it cannot be read (a closed standard input
// included: an empty list would pass for a search that found nothing).
std::optional<QStringList> ReadNameList(const QString& listPath, bool nulSeparated, std::FILE* in,
                                        bool inputClosed) {
  QFile file;
  bool open = false;
  if (listPath == QLatin1String("-")) {
    open = !inputClosed && file.open(in, QIODevice::ReadOnly);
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

// The option a name given on the command line stands for.
Option OptionNamed(const QString& name) {
  const QList<QCommandLineOption>& options = ConvertOptions();
  const auto found = std::find_if(
      options.begin(), options.end(),
      [&](const QCommandLineOption& declared) { return declared.names().contains(name); });
  return static_cast<Option>(found - options.begin());
}

// The first argument before "--" that is no option as this command spells them, as typed (a
// long option without its value): a name not declared, a short name after "--" or a long one
// after "-" (the parser takes both alike), or an option that takes no value given one. With it
// the number of options before it, so that it is reported in its place among them.
struct UnknownOption {
  QString typed;
  qsizetype optionsBefore = 0;
};

std::optional<UnknownOption> FirstUnknownOption(const QStringList& args) {
  const auto declared = static_cast<Option>(ConvertOptions().size());
  qsizetype options = 0;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& arg = args[i];
    if (arg == QLatin1String("--")) break;
    if (!arg.startsWith(QLatin1Char('-')) || arg.size() == 1) continue;
    const bool isLong = arg.startsWith(QLatin1String("--"));
    if (!isLong && arg.size() > 2) {
      // "-j4", "-o/out": the value joined to the short name.
      const Option joined = OptionNamed(arg.mid(1, 1));
      if (joined != declared && Declared(joined).flags() & QCommandLineOption::ShortOptionStyle) {
        ++options;
        continue;
      }
    }
    const QString name = arg.mid(isLong ? 2 : 1).section(QLatin1Char('='), 0, 0);
    const Option option = OptionNamed(name);
    const bool valueGiven = arg.contains(QLatin1Char('='));
    if (option == declared || isLong != (name.size() > 1) ||
        (valueGiven && Declared(option).valueName().isEmpty()))
      return UnknownOption{isLong ? arg.section(QLatin1Char('='), 0, 0) : arg, options};
    ++options;
    if (!valueGiven && !Declared(option).valueName().isEmpty()) ++i;  // the value follows
  }
  return std::nullopt;
}

// Parses the command line; returns an exit code when the program should stop at once. The
// arguments are taken in the order given, so the first of --help, --version, an unknown option
// or a wrong value decides.
std::optional<int> ParseArguments(const QStringList& args, Options& o,
                                  const CommandStreams& streams) {
  QCommandLineParser parser;
  // "-output" is "-o utput" as "-j4" is "-j 4" (ShortOptionStyle); no other single-dash word is
  // taken apart into options.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.addOptions(ConvertOptions());
  // What the parser finds wrong is found here in its place: an unknown option below, a missing
  // value where its option is taken.
  parser.parse(QStringList{QStringLiteral("vantix-convert")} + args);
  const std::optional<UnknownOption> unknown = FirstUnknownOption(args);
  const QStringList found = parser.optionNames();
  std::vector<qsizetype> taken(ConvertOptions().size());
  for (qsizetype at = 0; at <= found.size(); ++at) {
    if (unknown && unknown->optionsBefore == at)
      return Usage(streams.err, QStringLiteral("unknown option: ") + Escaped(unknown->typed));
    if (at == found.size()) break;
    const QString& name = found[at];
    const Option option = OptionNamed(name);
    switch (option) {
      case kHelp:
        std::fputs(HelpText().toUtf8().constData(), streams.out);
        return 0;
      case kVersion:
        std::fprintf(streams.out, "vantix-convert (Brindlemoor Vantix) %s\n", VANTIX_VERSION);
        return 0;
      case kJson:
        o.json = true;
        continue;
      case kVerbose:
        o.verbose = true;
        continue;
      case kMbox:
        o.forceMbox = true;
        continue;
      case kNull:
        o.nulSeparated = true;
        continue;
      default:
        break;
    }
    const QStringList values = parser.values(name);
    if (taken[option] >= values.size())
      return Usage(streams.err, QStringLiteral("option needs a value: ") + Dashed(name));
    const QString value = values[taken[option]++];
    if (option == kOutput) {
      if (value.isEmpty())
        return Usage(streams.err, QStringLiteral("the output folder name is empty"));
      o.outputFolder = value;
    } else if (option == kPst) {
      if (value.isEmpty())
        return Usage(streams.err, QStringLiteral("the name of the .pst file is empty"));
      o.pst = value;
    } else if (option == kPstMaxSize) {
      o.pstMaxSize = ParseSize(value);
      if (!o.pstMaxSize)
        return Usage(streams.err, QStringLiteral("the size limit must be a whole number of "
                                                 "bytes, or one with K, M, G or T"));
      if (*o.pstMaxSize < (std::uint64_t{1} << 20))
        return Usage(streams.err, QStringLiteral("the size limit of a store must be at least 1M"));
      if (*o.pstMaxSize > vantix::convert::kDefaultStoreLimit)
        return Usage(streams.err, QStringLiteral("the size limit of a store must be at most 50G: "
                                                 "no store grows past 50 GB"));
    } else if (option == kFilesFrom) {
      o.filesFrom = value;
      o.filesFromGiven = true;
    } else {
      bool ok = false;
      o.jobs = value.toInt(&ok);
      if (!ok || o.jobs < 1)
        return Usage(streams.err,
                     QStringLiteral("the number of jobs must be a whole number above 0"));
    }
  }
  o.sources = parser.positionalArguments();
  if (o.nulSeparated && !o.filesFromGiven)
    return Usage(streams.err, QStringLiteral("-0 needs --files-from"));
  if (!o.pst.isEmpty() && !o.outputFolder.isEmpty())
    return Usage(streams.err, QStringLiteral("--pst and -o cannot be used together: the store "
                                             "holds every message"));
  if (o.pstMaxSize && o.pst.isEmpty())
    return Usage(streams.err, QStringLiteral("--pst-max-size needs --pst"));
  if (o.sources.isEmpty() && !o.filesFromGiven) return Usage(streams.err);
  return std::nullopt;
}

// The run's report: each failure, warning and numbered name as one line on standard error,
// with --json one object per source or message on standard output as well; a progress line on
// a terminal.
class Report : public vantix::convert::RunReport {
 public:
  // `intoStore`: every item goes into a store, so the progress line names its source.
  Report(const CommandStreams& streams, bool json, bool verbose, bool terminal, bool intoStore)
      : out_(streams.out),
        err_(streams.err),
        json_(json),
        verbose_(verbose),
        terminal_(terminal),
        intoStore_(intoStore),
        outputClosed_(streams.outputClosed) {}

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
      std::fprintf(err_, "\r\033[K[%zu/%zu] %s", done, total,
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
    if (terminal_) std::fprintf(err_, "\r\033[K");
    std::fprintf(err_, "vantix-convert: %s: %s\n", Printable(ShownName(event.path)).constData(),
                 Printable(Escaped(said)).constData());
  }
  void EndProgress() {
    if (terminal_) std::fprintf(err_, "\r\033[K");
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
      if (terminal_) std::fprintf(err_, "\r\033[K");
      std::fprintf(err_, "vantix-convert: %s: warning: malformed, repaired: %s\n",
                   Printable(where).constData(),
                   Printable(Escaped(repairs.join(QStringLiteral("; ")))).constData());
    }
    const QString said = status == "converted" ? notice : reason;
    if (said.isEmpty()) return;
    if (terminal_) std::fprintf(err_, "\r\033[K");
    const char* kind = status == "warning" ? "warning: " : "";
    std::fprintf(err_, "vantix-convert: %s: %s%s\n", Printable(where).constData(), kind,
                 Printable(Escaped(said)).constData());
  }

  // One JSON line on standard output, flushed, so a reader sees each as it comes. After the
  // first that fails, none is tried.
  void WriteJson(const QJsonObject& line) {
    if (lost_) return;
    const QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    const bool written =
        !outputClosed_ && std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()),
                                      out_) == static_cast<std::size_t>(text.size());
    if (written && OutputWritten(out_, false)) return;
    lostError_ = outputClosed_ ? EBADF : errno;
    lost_ = true;
  }

  std::FILE* out_;
  std::FILE* err_;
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

int RunConvertCommand(const QStringList& args, const CommandStreams& streams) {
  Options o;
  if (const std::optional<int> stop = ParseArguments(args, o, streams)) {
    // The help or version text that cannot be written is an error too, except where its reader
    // has gone having read what it wanted (`--help | grep -q ...`, `| head`): nothing is lost.
    if (*stop == 0 && !OutputWritten(streams.out, streams.outputClosed) && errno != EPIPE) {
      std::fprintf(streams.err, "vantix-convert: standard output: %s\n", std::strerror(errno));
      return 1;
    }
    return *stop;
  }
  if (o.filesFromGiven) {
    const std::optional<QStringList> listed =
        ReadNameList(o.filesFrom, o.nulSeparated, streams.in, streams.inputClosed);
    if (!listed) {
      std::fprintf(streams.err, "vantix-convert: %s: Cannot read the list of files.\n",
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
      std::fprintf(streams.err, "vantix-convert: %s: Cannot make the output folder: %s\n",
                   Printable(ShownName(o.outputFolder)).constData(),
                   Printable(Escaped(QString::fromUtf8(e.what()))).constData());
      return 1;
    }
    std::fprintf(streams.err, "vantix-convert: %s: output folder made\n",
                 Printable(ShownName(o.outputFolder)).constData());
  }

  vantix::convert::PlanOptions planOptions;
  planOptions.outputFolder = o.outputFolder;
  planOptions.forceMbox = o.forceMbox;
  planOptions.store = o.pst;
  planOptions.jobs = o.jobs;
  const vantix::convert::Plan plan = vantix::convert::MakePlan(o.sources, planOptions);
  Report report(streams, o.json, o.verbose, isatty(fileno(streams.err)) != 0, !o.pst.isEmpty());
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
    std::fprintf(streams.err,
                 "vantix-convert: %s: the converted files could not be flushed to the disk: %s\n",
                 Printable(ShownName(unflushed->folder)).constData(),
                 Printable(Escaped(unflushed->reason)).constData());
  }
  const std::string unit = run.total == 1 ? std::string(units, std::strlen(units) - 1) : units;
  if (report.Lost()) {
    // What was converted before is kept; the rest was not begun.
    std::fprintf(streams.err,
                 "vantix-convert: standard output: Cannot write the report: %s; the run "
                 "stopped\n",
                 std::strerror(report.LostError()));
    return 1;
  }
  if (run.failed)
    std::fprintf(streams.err, "vantix-convert: %zu of %zu %s failed\n", run.failed, run.total,
                 units);
  else if (unflushed)
    std::fprintf(streams.err, "vantix-convert: %zu %s written, not yet safe on the disk\n",
                 run.total, unit.c_str());
  else
    std::fprintf(streams.err, "vantix-convert: %zu %s converted\n", run.total, unit.c_str());
  return run.failed || unflushed ? 1 : 0;
}

}  // namespace vantix::cli
