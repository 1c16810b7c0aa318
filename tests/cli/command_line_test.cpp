// vantix-convert's command line: the options it declares are the ones the manual page and the bash
// completion name, and the command run in this process (RunConvertCommand on files standing for
// its streams) parses, reports and converts as the program does.
#include <gtest/gtest.h>

#include <QCommandLineOption>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/convert_command.h"
#include "support/cli_run.h"
#include "support/gtest_msg_checks.h"
#include "support/messages.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vantix::test::TempDir;

// Every option of vantix-convert, each with the value it takes ("" for none).
const std::map<std::string, std::string> kOptions = {
    {"-o", "DIR"},     {"--output", "DIR"}, {"--pst", "FILE"},        {"--pst-max-size", "SIZE"},
    {"-j", "N"},       {"--jobs", "N"},     {"--files-from", "FILE"}, {"-0", ""},
    {"--null", ""},    {"--mbox", ""},      {"--json", ""},           {"-v", ""},
    {"--verbose", ""}, {"-h", ""},          {"--help", ""},           {"-V", ""},
    {"--version", ""},
};

std::set<std::string> Names(const std::map<std::string, std::string>& options) {
  std::set<std::string> names;
  for (const auto& [name, value] : options) names.insert(name);
  return names;
}

// The options as the program declares them.
std::map<std::string, std::string> DeclaredOptions() {
  std::map<std::string, std::string> declared;
  for (const QCommandLineOption& option : vantix::cli::ConvertOptions()) {
    for (const QString& name : option.names()) {
      const std::string dashed = (name.size() == 1 ? "-" : "--") + name.toStdString();
      EXPECT_TRUE(declared.emplace(dashed, option.valueName().toStdString()).second) << dashed;
    }
  }
  return declared;
}

TEST(CliCommandLine, DeclaredOptionsAreTheCommandsOptions) {
  EXPECT_EQ(DeclaredOptions(), kOptions);
}

// The completion offers every option after a "-" (and "--", the end of options), nothing else,
// and completes a value after exactly the options that take one.
TEST(CliCommandLine, BashCompletionNamesEveryOptionAndNoOther) {
  const QString script = QString::fromStdString(vantix::test::readFile(
      vantix::test::sourceDir() / "packaging/vantix-convert.bash-completion"));
  const QRegularExpressionMatch words =
      QRegularExpression(QStringLiteral(R"re(compgen -W "(-[^"]*)")re")).match(script);
  ASSERT_TRUE(words.hasMatch()) << script.toStdString();
  std::set<std::string> offered;
  for (const QString& word : words.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts))
    EXPECT_TRUE(offered.insert(word.toStdString()).second) << word.toStdString();
  std::set<std::string> expected = Names(kOptions);
  expected.insert("--");
  EXPECT_EQ(offered, expected);

  // The patterns of `case $prev in`: "-o|--output)" and so on.
  std::set<std::string> withValue;
  const QRegularExpression pattern(QStringLiteral(R"(^\s*(-[-\w|]*)\)\s*$)"),
                                   QRegularExpression::MultilineOption);
  for (auto it = pattern.globalMatch(script); it.hasNext();) {
    for (const QString& name : it.next().captured(1).split(QLatin1Char('|')))
      withValue.insert(name.toStdString());
  }
  std::set<std::string> expectedWithValue;
  for (const auto& [name, value] : kOptions)
    if (!value.empty()) expectedWithValue.insert(name);
  EXPECT_EQ(withValue, expectedWithValue);
}

// Each entry of the manual page's OPTIONS section names options with the value they take
// ("\fB\-o\fR, \fB\-\-output\fR=\fIDIR\fR"); together they are every option and "--".
TEST(CliCommandLine, ManualPageDescribesEveryOptionAndNoOther) {
  const QString page = QString::fromStdString(
      vantix::test::readFile(vantix::test::sourceDir() / "packaging/vantix-convert.1"));
  const QStringList lines = page.split(QLatin1Char('\n'));
  const qsizetype start = lines.indexOf(QStringLiteral(".SH OPTIONS"));
  ASSERT_GE(start, 0);
  std::map<std::string, std::string> described;
  const QRegularExpression name(QStringLiteral(R"(\\fB((?:\\-)+(?:\w|\\-)*)\\fR)"));
  for (qsizetype i = start + 1; i + 1 < lines.size() && !lines[i].startsWith(QLatin1String(".SH"));
       ++i) {
    if (lines[i] != QLatin1String(".TP")) continue;
    const QString entry = lines[i + 1];
    // The value named once, after the last name.
    const QString value = entry.contains(QLatin1Char('='))
                              ? entry.section(QStringLiteral("=\\fI"), 1).section('\\', 0, 0)
                              : QString();
    for (auto it = name.globalMatch(entry); it.hasNext();) {
      const QString option =
          it.next().captured(1).replace(QStringLiteral("\\-"), QStringLiteral("-"));
      EXPECT_TRUE(described.emplace(option.toStdString(), value.toStdString()).second)
          << option.toStdString();
    }
  }
  std::map<std::string, std::string> expected = kOptions;
  expected.emplace("--", "");
  EXPECT_EQ(described, expected);
}

// ---------------------------------------------------------------------------------------------
// The command in this process

// Temporary files standing for the command's standard output and error.
class Streams {
 public:
  Streams() : out_(std::tmpfile(), &std::fclose), err_(std::tmpfile(), &std::fclose) {}
  vantix::cli::CommandStreams Command() const {
    vantix::cli::CommandStreams streams;
    streams.out = out_.get();
    streams.err = err_.get();
    return streams;
  }
  std::string Out() const { return Text(out_.get()); }
  std::string Err() const { return Text(err_.get()); }

 private:
  static std::string Text(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, n);
    return text;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> err_;
};

struct Ran {
  int status;
  std::string out;
  std::string err;
};

Ran RunInProcess(const std::vector<std::string>& args) {
  Streams streams;
  QStringList list;
  for (const std::string& arg : args) list << QString::fromStdString(arg);
  const int status = vantix::cli::RunConvertCommand(list, streams.Command());
  return {status, streams.Out(), streams.Err()};
}

constexpr const char* kUsageLine =
    "usage: vantix-convert [-o DIR | --pst FILE [--pst-max-size SIZE]] [-j N] [--json] [-v] "
    "[--files-from FILE [-0]] SOURCE...\n";

std::string UsageError(const std::string& problem) {
  return kUsageLine + (problem.empty() ? "" : "vantix-convert: " + problem + "\n") +
         "Try 'vantix-convert --help' for more information.\n";
}

// The parser's own ways (an option name with either dashes, "-vV" as two options, its own error
// texts) are not the command's: each line gets the command's text, the first fault on the line
// decides, and --help or --version before a fault still answers.
TEST(CliCommandLine, UsageErrorsAreTheCommandsOwnInTheirOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  for (const Case& c : {
           Case{{}, ""},
           Case{{"a.eml", "-o"}, "option needs a value: -o"},
           Case{{"--jobs"}, "option needs a value: --jobs"},
           Case{{"-x", "a.eml"}, "unknown option: -x"},
           Case{{"--bogus=1", "a.eml"}, "unknown option: --bogus"},
           Case{{"--verbose=2", "a.eml"}, "unknown option: --verbose"},
           Case{{"-v=2", "a.eml"}, "unknown option: -v=2"},
           Case{{"--o", "out", "a.eml"}, "unknown option: --o"},
           Case{{"-help"}, "unknown option: -help"},
           Case{{"-verbose", "a.eml"}, "unknown option: -verbose"},
           Case{{"-vV"}, "unknown option: -vV"},
           Case{{"-j", "0", "-x"}, "the number of jobs must be a whole number above 0"},
           Case{{"-x", "-j", "0"}, "unknown option: -x"},
           Case{{"-j4", "-o", "", "a.eml"}, "the output folder name is empty"},
           Case{{"--output=", "a.eml"}, "the output folder name is empty"},
           Case{{"-o", "out", "--pst=a.pst", "a.eml"},
                "--pst and -o cannot be used together: the store holds every message"},
           Case{{"-0", "a.eml"}, "-0 needs --files-from"},
           Case{{"--pst-max-size=2G", "a.eml"}, "--pst-max-size needs --pst"},
       }) {
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    const Ran ran = RunInProcess(c.args);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, UsageError(c.problem));
  }
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help", "-j", "0"}, {"-h", "-x"}, {"-V", "--bogus"}}) {
    const Ran ran = RunInProcess(args);
    EXPECT_EQ(ran.status, 0) << args[0];
    EXPECT_EQ(ran.err, "") << args[0];
    EXPECT_EQ(ran.out.rfind(args[0] == "-V" ? "vantix-convert (Brindlemoor Vantix) "
                                            : "usage: vantix-convert [OPTION]... SOURCE...\n",
                            0),
              0u)
        << ran.out;
  }
}

// --help lists each option with its names and value, as the manual page does.
TEST(CliCommandLine, HelpListsEveryOptionWithItsValue) {
  const Ran ran = RunInProcess({"--help"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.err, "");
  for (const char* line :
       {"\n  -o, --output=DIR      write the results into DIR", "\n      --pst=FILE        write",
        "\n      --pst-max-size=SIZE  no store grows past SIZE",
        "\n  -j, --jobs=N          convert on N cores at once",
        "\n      --files-from=FILE read more sources from FILE",
        "\n  -0, --null            names in the --files-from list end with NUL",
        "\n      --mbox            read every named file as an mbox",
        "\n      --json            print one JSON object per line",
        "\n  -v, --verbose         name each message",
        "\n  -h, --help            show this help and exit\n",
        "\n  -V, --version         show the version and exit\n", "\nExit status:\n"})
    EXPECT_NE(ran.out.find(line), std::string::npos) << line;
}

// A conversion in this process: its .msg, the JSON line on the output stream and the summary on
// the error stream; "-o" joined to its folder and "--jobs=1" as the program takes them.
TEST(CliCommandLine, ConvertsInProcessReportingOnTheStreamsItIsGiven) {
  TempDir temp;
  const fs::path source =
      temp.write("in/plain.eml", vantix::test::readFile(vantix::test::fixture("cli/plain.eml")));
  const fs::path out = temp.path() / "out";
  const Ran ran = RunInProcess({"--json", "-o" + out.string(), "--jobs=1", "--", source.string()});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "vantix-convert: " + out.string() +
                         ": output folder made\nvantix-convert: 1 file converted\n");
  const std::vector<QJsonObject> lines = vantix::test::JsonLines(ran.out);
  ASSERT_EQ(lines.size(), 1u) << ran.out;
  EXPECT_EQ(lines[0].value("status").toString(), "converted");
  EXPECT_EQ(lines[0].value("source").toString().toStdString(), source.string());
  EXPECT_EQ(lines[0].value("output").toString().toStdString(), (out / "plain.msg").string());
  vantix::test::ExpectReadable(out / "plain.msg", "Quarterly figures");
  EXPECT_EQ(vantix::test::FileTree(temp.path()),
            (std::vector<std::string>{"in/plain.eml", "out/plain.msg"}));
}

}  // namespace
