// The rules that keep mail safe hold the same way on each of the three ways into a conversion:
// the window, vantix-convert writing .msg files and vantix-convert --pst writing one store. One
// table of cases, each row saying what every path must do: a file listed twice converts once,
// with a note; a private source gives a private output; sources whose outputs share a name are
// both kept, the later one numbered; an output that would replace its own source is refused and
// the source stays byte for byte; a replaced older output wider than its now private source
// ends private. Every .msg written is opened by olefile (and msgconvert), every store by
// python3-pypff and readpst.
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/list_events.h"
#include "support/cli_run.h"
#include "support/msg_readers.h"
#include "support/qt_files.h"
#include "support/qt_msg_checks.h"
#include "support/run_fixture.h"
#include "support/shell.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vantix::test::fileTree;
using vantix::test::verifySubject;
using vantix::test::writeFile;
using Run = vantix::test::RunFixture;

constexpr int kUnchecked = -1;

struct Source {
  const char* path;     // relative to the work folder
  const char* subject;  // nullptr: not mail, the bytes of an earlier .msg output
  int mode;
};

// What the window must do: the message boxes it shows, in order ("{w}" stands for the work
// folder; an error report is compared up to its location), and the lines of its error reports.
struct WindowExpect {
  QStringList texts;
  QList<int> reportedLines;
};

// What vantix-convert writing .msg files must do: its exit status, lines its standard error
// must hold, and how many --json lines have each status.
struct CliExpect {
  int exitCode;
  std::vector<std::string> errLines;
  std::map<std::string, int> statuses;
};

// What vantix-convert --pst must do: the store it is given, its exit status, a line its
// standard error must hold, the folders of the store with their messages' subjects (none: no
// store is written) and the store's mode.
struct PstExpect {
  const char* store;
  int exitCode;
  std::string errLine;
  std::map<std::string, std::multiset<std::string>> folders;
  int storeMode;
  const char* notApplicable;  // what of the case does not apply to a store, and why
};

struct Row {
  const char* name;
  std::vector<Source> sources;
  std::vector<const char*> listed;  // in order; the window takes them as dropped when `dropped`
  bool dropped;
  bool beside;  // outputs beside their sources (window: "beside"; CLI: no -o); else into "out"
  // Converted first with every source 0644, its outputs then made 0644 and the sources given
  // their modes, then converted again.
  bool again;
  // The window and vantix-convert (.msg) both: every file below the work folder afterwards, and
  // each .msg written with its subject and mode.
  QStringList tree;
  std::map<QString, QString> subjects;
  int outputMode;
  WindowExpect window;
  CliExpect cli;
  PstExpect pst;
};

const QString kDuplicateNote =
    "Some files are listed more than once; each file was converted once, and these entries were "
    "left out:\r\n";
const QString kNumberedNote =
    "Some files of this run have the same output name; so that none replaced another, these were "
    "saved under a numbered name:\r\n";

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"1. the same file given twice",
       {{"d/a.eml", "alpha", 0644}},
       {"d/a.eml", "d/a.eml"},
       false,
       false,
       false,
       {"d/a.eml", "out/a.msg"},
       {{"out/a.msg", "alpha"}},
       kUnchecked,
       {{kDuplicateNote + "{w}/d/a.eml: the same file as {w}/d/a.eml is converted once", "Done."},
        {}},
       {0,
        {"vantix-convert: d/a.eml: warning: the same file as d/a.eml is converted once"},
        {{"warning", 1}, {"converted", 1}}},
       {"S.pst",
        0,
        "vantix-convert: d/a.eml: warning: the same file as d/a.eml is converted once",
        {{"S", {"alpha"}}},
        kUnchecked,
        nullptr}},
      {"1. a folder and a file inside it",
       {{"d/a.eml", "alpha", 0644}},
       {"d", "d/a.eml"},
       true,
       false,
       false,
       {"d/a.eml", "out/a.msg"},
       {{"out/a.msg", "alpha"}},
       kUnchecked,
       {{kDuplicateNote + "{w}/d/a.eml: the same file as {w}/d/a.eml is converted once", "Done."},
        {}},
       {0,
        {"vantix-convert: d/a.eml: warning: the same file as d/a.eml is converted once"},
        {{"warning", 1}, {"converted", 1}}},
       {"S.pst",
        0,
        "vantix-convert: d/a.eml: warning: the same file as d/a.eml is converted once",
        {{"d", {"alpha"}}},
        kUnchecked,
        nullptr}},
      {"2. a private source",
       {{"p.eml", "private", 0600}},
       {"p.eml"},
       false,
       false,
       false,
       {"out/p.msg", "p.eml"},
       {{"out/p.msg", "private"}},
       0600,
       {{"Done."}, {}},
       {0, {"vantix-convert: 1 file converted"}, {{"converted", 1}}},
       {"S.pst", 0, "vantix-convert: S.pst: 1 message written", {{"S", {"private"}}}, 0600,
        nullptr}},
      {"3. two sources with one output name",
       {{"d1/m.eml", "m one", 0644}, {"d2/m.eml", "m two", 0644}},
       {"d1/m.eml", "d2/m.eml"},
       false,
       false,
       false,
       {"d1/m.eml", "d2/m.eml", "out/m (2).msg", "out/m.msg"},
       {{"out/m.msg", "m one"}, {"out/m (2).msg", "m two"}},
       kUnchecked,
       {{kNumberedNote + "{w}/d2/m.eml was saved as m (2).msg", "Done."}, {}},
       {0,
        {"vantix-convert: d2/m.eml: written as \"m (2).msg\": an earlier source of this run has "
         "the output name \"m.msg\""},
        {{"converted", 2}}},
       {"S.pst",
        0,
        "vantix-convert: S.pst: 2 messages written",
        {{"S", {"m one", "m two"}}},
        kUnchecked,
        "no note: messages of one store folder have no file names to share"}},
      {"4. a .msg source whose output would be itself",
       {{"box/a.msg", nullptr, 0644}},
       {"box/a.msg"},
       false,
       true,
       false,
       {"box/a.msg"},
       {},
       kUnchecked,
       {{"The output file would replace its source: {w}/box/a.msg\r\n", "Done."}, {134}},
       {1,
        {"vantix-convert: box/a.msg: The output file would replace its source: box/a.msg",
         "vantix-convert: 1 of 1 files failed"},
        {{"failed", 1}}},
       {"box/a.msg",
        1,
        "vantix-convert: box/a.msg: The store could not be written: The store would replace one "
        "of the files this run reads.",
        {},
        kUnchecked,
        "the store is named as the source itself, since a store has no output name of its own"}},
      {"5. an older output wider than its now private source",
       {{"p.eml", "private", 0600}},
       {"p.eml"},
       false,
       false,
       true,
       {"out/p.msg", "p.eml"},
       {{"out/p.msg", "private"}},
       0600,
       {{"Done."}, {}},
       {0, {"vantix-convert: 1 file converted"}, {{"converted", 1}}},
       {"S.pst", 0, "vantix-convert: S.pst: 1 message written", {{"S", {"private"}}}, 0600,
        nullptr}},
  };
  return rows;
}

QByteArray message(const char* subject) {
  return QByteArray("From: a@example.com\r\nTo: b@example.com\r\nSubject: ") + subject +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhi\r\n";
}

QByteArray contentOf(const Source& source) {
  return source.subject ? message(source.subject) : QByteArray("earlier output");
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

int modeOf(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

bool setMode(const QString& path, int mode) {
  return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// Writes the row's sources below `work`, each with `mode` when given, else its own.
void writeSources(const Row& row, const QString& work, int mode = kUnchecked) {
  for (const Source& s : row.sources) {
    writeFile(work + "/" + s.path, contentOf(s));
    QVERIFY(setMode(work + "/" + s.path, mode == kUnchecked ? s.mode : mode));
  }
}

// Gives the sources their own modes and the outputs of the first conversion 0644.
void makeOutputsWiderThanSources(const Row& row, const QString& work, const QStringList& outputs) {
  for (const Source& s : row.sources) QVERIFY(setMode(work + "/" + s.path, s.mode));
  for (const QString& output : outputs) QVERIFY(setMode(work + "/" + output, 0644));
}

QStringList outputsOf(const Row& row) {
  QStringList outputs;
  for (const auto& [output, subject] : row.subjects) outputs << output;
  return outputs;
}

// The tree, the subjects and modes of the .msg files, and the sources byte for byte: the same
// for the window and vantix-convert.
void expectMsgOutputs(const Row& row, const QString& work) {
  QCOMPARE(fileTree(work), row.tree);
  for (const auto& [output, subject] : row.subjects) {
    verifySubject(work + "/" + output, subject);
    if (row.outputMode != kUnchecked) QCOMPARE(modeOf(work + "/" + output), row.outputMode);
  }
  for (const Source& s : row.sources) QCOMPARE(readFile(work + "/" + s.path), contentOf(s));
}

void runWindow(const Row& row) {
  Run run;
  const QString work = run.work.path();
  if (row.beside) run.besideSources();
  writeSources(row, work, row.again ? 0644 : kUnchecked);
  auto list = [&] {
    if (row.dropped) {
      vantix::test::fill(*run.f.form, {});
      QList<QUrl> urls;
      for (const char* listed : row.listed) urls << QUrl::fromLocalFile(run.path(listed));
      QMimeData drop;
      drop.setUrls(urls);
      run.f.form->ListView1_OLEDragDrop(&drop);
    } else {
      QStringList paths;
      for (const char* listed : row.listed) paths << run.path(listed);
      vantix::test::fill(*run.f.form, paths);
    }
  };
  if (row.again) {
    list();
    run.start();
    QCOMPARE(run.texts().back(), QString("Done."));
    makeOutputsWiderThanSources(row, work, outputsOf(row));
  }
  list();
  run.start();
  QCOMPARE(run.reportedLines(), row.window.reportedLines);
  const QStringList texts = run.texts();
  QCOMPARE(texts.size(), row.window.texts.size());
  for (qsizetype i = 0; i < texts.size(); ++i) {
    const QString expected = QString(row.window.texts[i]).replace("{w}", work);
    if (run.f.dialogs.messages[size_t(i)].title == "Application Error")
      QVERIFY2(texts[i].startsWith(expected + Run::kLocation), qPrintable(texts[i]));
    else
      QCOMPARE(texts[i], expected);
  }
  expectMsgOutputs(row, work);
}

std::vector<std::string> cliArguments(const Row& row, std::vector<std::string> first) {
  for (const char* listed : row.listed) first.emplace_back(listed);
  return first;
}

void expectErrLine(const vantix::test::CliRun& run, const std::string& line) {
  bool found = false;
  for (const std::string& l : vantix::test::Lines(run.err)) found = found || l == line;
  QVERIFY2(found, qPrintable(QString::fromStdString(line + "\nnot in:\n" + run.err)));
}

void runCli(const Row& row) {
  QTemporaryDir dir;
  const QString work = dir.path();
  const fs::path cwd = QFile::encodeName(work).toStdString();
  writeSources(row, work, row.again ? 0644 : kUnchecked);
  const std::vector<std::string> args =
      cliArguments(row, row.beside ? std::vector<std::string>{"--json"}
                                   : std::vector<std::string>{"--json", "-o", "out"});
  if (row.again) {
    QCOMPARE(vantix::test::RunConvert(cwd, args).exitCode, 0);
    makeOutputsWiderThanSources(row, work, outputsOf(row));
  }
  const vantix::test::CliRun run = vantix::test::RunConvert(cwd, args);
  QVERIFY2(run.exitCode == row.cli.exitCode, run.err.c_str());
  for (const std::string& line : row.cli.errLines) {
    expectErrLine(run, line);
    if (QTest::currentTestFailed()) return;
  }
  std::map<std::string, int> statuses;
  for (const QJsonObject& line : vantix::test::JsonLines(run.out))
    ++statuses[line.value("status").toString().toStdString()];
  QVERIFY2(statuses == row.cli.statuses, run.out.c_str());
  expectMsgOutputs(row, work);
}

// The store as python3-pypff reads it: each folder below "Top of Personal Folders" that holds
// messages, by its path, with their subjects.
std::map<std::string, std::multiset<std::string>> readWithPypff(const std::string& pst) {
  int status = 0;
  const std::string out = vantix::test::ShellWithErrors(
      "/usr/bin/python3 " +
          vantix::test::Quote((vantix::test::sourceDir() / "tests/tools/pst_pypff_dump.py")
                                  .string()) +
          " " + vantix::test::Quote(pst),
      &status);
  std::map<std::string, std::multiset<std::string>> folders;
  if (status != 0) {
    folders["(pypff failed) " + out.substr(0, 1000)];
    return folders;
  }
  const QJsonObject dump = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
  std::function<void(const QJsonObject&, const std::string&)> walk = [&](const QJsonObject& f,
                                                                         const std::string& path) {
    for (const QJsonValue m : f.value("messages").toArray())
      folders[path].insert(m.toObject().value("subject").toString().toStdString());
    for (const QJsonValue sub : f.value("folders").toArray()) {
      const std::string name = sub.toObject().value("name").toString().toStdString();
      walk(sub.toObject(), path.empty() ? name : path + "/" + name);
    }
  };
  for (const QJsonValue top : dump.value("root").toObject().value("folders").toArray())
    if (top.toObject().value("name").toString() == QLatin1String("Top of Personal Folders"))
      walk(top.toObject(), "");
  return folders;
}

// How many messages readpst writes out of the store.
int countWithReadpst(const std::string& pst, const fs::path& work) {
  fs::create_directories(work);
  int status = 0;
  vantix::test::ShellWithErrors(
      "readpst -8 -D -S -o " + vantix::test::Quote(work.string()) + " " + vantix::test::Quote(pst),
      &status);
  if (status != 0) return -1;
  int messages = 0;
  for (const auto& entry : fs::recursive_directory_iterator(work)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.find_first_not_of("0123456789") == std::string::npos)
      ++messages;
  }
  fs::remove_all(work);
  return messages;
}

void runPst(const Row& row) {
  if (row.pst.notApplicable) qInfo("--pst, not applicable: %s", row.pst.notApplicable);
  QTemporaryDir dir;
  const QString work = dir.path();
  const fs::path cwd = QFile::encodeName(work).toStdString();
  writeSources(row, work, row.again ? 0644 : kUnchecked);
  const std::vector<std::string> args = cliArguments(row, {"--pst", row.pst.store});
  if (row.again) {
    QCOMPARE(vantix::test::RunConvert(cwd, args).exitCode, 0);
    makeOutputsWiderThanSources(row, work, {row.pst.store});
  }
  const vantix::test::CliRun run = vantix::test::RunConvert(cwd, args);
  QVERIFY2(run.exitCode == row.pst.exitCode, run.err.c_str());
  expectErrLine(run, row.pst.errLine);
  if (QTest::currentTestFailed()) return;
  for (const Source& s : row.sources) QCOMPARE(readFile(work + "/" + s.path), contentOf(s));
  const std::string store = (cwd / row.pst.store).string();
  if (row.pst.folders.empty()) {
    // Refused: nothing but the sources is left, no temporary file either.
    QStringList sources;
    for (const Source& s : row.sources) sources << s.path;
    sources.sort();
    QCOMPARE(fileTree(work), sources);
    return;
  }
  QVERIFY(row.pst.folders == readWithPypff(store));
  int messages = 0;
  for (const auto& [folder, subjects] : row.pst.folders) messages += int(subjects.size());
  QCOMPARE(countWithReadpst(store, cwd / "readpst"), messages);
  if (row.pst.storeMode != kUnchecked)
    QCOMPARE(modeOf(QString::fromStdString(store)), row.pst.storeMode);
}

}  // namespace

class ThreePathsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void theWindowAndBothConverterOutputsAgree_data() {
    QTest::addColumn<int>("row");
    for (size_t i = 0; i < Rows().size(); ++i) QTest::newRow(Rows()[i].name) << int(i);
  }

  // Each row through the window, vantix-convert into .msg files and vantix-convert --pst.
  void theWindowAndBothConverterOutputsAgree() {
    QFETCH(int, row);
    const Row& r = Rows()[size_t(row)];
    runWindow(r);
    if (QTest::currentTestFailed()) return qWarning("the window did not do as the row says");
    runCli(r);
    if (QTest::currentTestFailed()) return qWarning("vantix-convert (.msg) did not as it says");
    runPst(r);
    if (QTest::currentTestFailed()) qWarning("vantix-convert --pst did not do as the row says");
  }
};

QTEST_MAIN(ThreePathsTest)
#include "tst_three_paths.moc"
