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
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/list_events.h"
#include "support/cli_run.h"
#include "support/exfat_mount.h"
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
  const char* linkOf = nullptr;  // set: a second name (a hard link) of that source
};

// What the window must do: the message boxes it shows, in order ("{w}" stands for the work
// folder; an error report is compared up to its location), and the lines of its error reports.
struct WindowExpect {
  QStringList texts{};
  QList<int> reportedLines{};
};

// What vantix-convert writing .msg files must do: its exit status, lines its standard error
// must hold, and how many --json lines have each status.
struct CliExpect {
  int exitCode;
  std::vector<std::string> errLines{};
  std::map<std::string, int> statuses{};
};

// What vantix-convert --pst must do: the store it is given, its exit status, a line its
// standard error must hold, the folders of the store with their messages' subjects (none: no
// store is written) and the store's mode.
struct PstExpect {
  const char* store;
  int exitCode;
  std::string errLine{};
  std::map<std::string, std::multiset<std::string>> folders{};
  std::map<std::string, int> statuses{};  // of the --json lines
  int storeMode = kUnchecked;
  const char* notApplicable = nullptr;  // what of the case does not apply to a store, and why
};

struct Row {
  const char* name;
  std::vector<Source> sources{};
  std::vector<const char*> listed{};  // in order; the window takes them as dropped when `dropped`
  bool dropped = false;
  bool beside =
      false;  // outputs beside their sources (window: "beside"; CLI: no -o); else into "out"
  // Converted first with every source 0644, its outputs then made 0644 and the sources given
  // their modes, then converted again.
  bool again = false;
  // The output folder is on an exFAT disk, whose names ignore letter case (through FUSE, so only
  // a probe of the folder itself tells); else "out" below the work folder.
  bool caseBlind = false;
  // The window and vantix-convert (.msg) both: every file below the work folder afterwards, and
  // each .msg written with its subject and mode.
  QStringList tree{};
  std::map<QString, QString> subjects{};
  int outputMode = kUnchecked;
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
  const std::string sameFile =
      "vantix-convert: d/a.eml: warning: the same file as d/a.eml is converted once";
  const QString sameFileNote =
      kDuplicateNote + "{w}/d/a.eml: the same file as {w}/d/a.eml is converted once";
  static const std::vector<Row> rows = {
      {.name = "1. the same file given twice",
       .sources = {{"d/a.eml", "alpha", 0644}},
       .listed = {"d/a.eml", "d/a.eml"},
       .tree = {"d/a.eml", "out/a.msg"},
       .subjects = {{"out/a.msg", "alpha"}},
       .window = {.texts = {sameFileNote, "Done."}},
       .cli = {.exitCode = 0,
               .errLines = {sameFile},
               .statuses = {{"warning", 1}, {"converted", 1}}},
       .pst = {.store = "S.pst",
               .exitCode = 0,
               .errLine = sameFile,
               .folders = {{"S", {"alpha"}}},
               .statuses = {{"warning", 1}, {"converted", 1}, {"written", 1}}}},
      {.name = "1. a folder and a file inside it",
       .sources = {{"d/a.eml", "alpha", 0644}},
       .listed = {"d", "d/a.eml"},
       .dropped = true,
       .tree = {"d/a.eml", "out/a.msg"},
       .subjects = {{"out/a.msg", "alpha"}},
       .window = {.texts = {sameFileNote, "Done."}},
       .cli = {.exitCode = 0,
               .errLines = {sameFile},
               .statuses = {{"warning", 1}, {"converted", 1}}},
       .pst = {.store = "S.pst",
               .exitCode = 0,
               .errLine = sameFile,
               .folders = {{"d", {"alpha"}}},
               .statuses = {{"warning", 1}, {"converted", 1}, {"written", 1}}}},
      {.name = "1. a second name of the file",
       .sources = {{"d/a.eml", "alpha", 0644}, {"d/b.eml", "alpha", 0644, "d/a.eml"}},
       .listed = {"d/a.eml", "d/b.eml"},
       .tree = {"d/a.eml", "d/b.eml", "out/a.msg"},
       .subjects = {{"out/a.msg", "alpha"}},
       .window = {.texts = {kDuplicateNote +
                                "{w}/d/b.eml: the same file as {w}/d/a.eml is converted once",
                            "Done."}},
       .cli = {.exitCode = 0,
               .errLines = {"vantix-convert: d/b.eml: warning: the same file as d/a.eml is "
                            "converted once"},
               .statuses = {{"warning", 1}, {"converted", 1}}},
       .pst = {.store = "S.pst",
               .exitCode = 0,
               .errLine = "vantix-convert: d/b.eml: warning: the same file as d/a.eml is "
                          "converted once",
               .folders = {{"S", {"alpha"}}},
               .statuses = {{"warning", 1}, {"converted", 1}, {"written", 1}}}},
      {.name = "2. a private source",
       .sources = {{"p.eml", "private", 0600}},
       .listed = {"p.eml"},
       .tree = {"out/p.msg", "p.eml"},
       .subjects = {{"out/p.msg", "private"}},
       .outputMode = 0600,
       .window = {.texts = {"Done."}},
       .cli = {.exitCode = 0,
               .errLines = {"vantix-convert: 1 file converted"},
               .statuses = {{"converted", 1}}},
       .pst = {.store = "S.pst",
               .exitCode = 0,
               .errLine = "vantix-convert: S.pst: 1 message written",
               .folders = {{"S", {"private"}}},
               .statuses = {{"converted", 1}, {"written", 1}},
               .storeMode = 0600}},
      {.name = "3. two sources with one output name",
       .sources = {{"d1/m.eml", "m one", 0644}, {"d2/m.eml", "m two", 0644}},
       .listed = {"d1/m.eml", "d2/m.eml"},
       .tree = {"d1/m.eml", "d2/m.eml", "out/m (2).msg", "out/m.msg"},
       .subjects = {{"out/m.msg", "m one"}, {"out/m (2).msg", "m two"}},
       .window = {.texts = {kNumberedNote + "{w}/d2/m.eml was saved as m (2).msg", "Done."}},
       .cli = {.exitCode = 0,
               .errLines = {"vantix-convert: d2/m.eml: written as \"m (2).msg\": an earlier "
                            "source of this run has the output name \"m.msg\""},
               .statuses = {{"converted", 2}}},
       .pst = {.store = "S.pst",
               .exitCode = 0,
               .errLine = "vantix-convert: S.pst: 2 messages written",
               .folders = {{"S", {"m one", "m two"}}},
               .statuses = {{"converted", 2}, {"written", 1}},
               .notApplicable = "the note: messages of one store folder share no file name"}},
      {.name = "3. output names that differ in letter case, into a folder that ignores it",
       .sources = {{"e1/m.eml", "lower", 0644}, {"e2/M.eml", "upper", 0644}},
       .listed = {"e1/m.eml", "e2/M.eml"},
       .caseBlind = true,
       .tree = {"disk/mnt/out/M (2).msg", "disk/mnt/out/m.msg", "e1/m.eml", "e2/M.eml"},
       .subjects = {{"disk/mnt/out/m.msg", "lower"}, {"disk/mnt/out/M (2).msg", "upper"}},
       .window = {.texts = {kNumberedNote + "{w}/e2/M.eml was saved as M (2).msg", "Done."}},
       // The notice names the name the later source wanted, which on this disk is m.msg's.
       .cli = {.exitCode = 0,
               .errLines = {"vantix-convert: e2/M.eml: written as \"M (2).msg\": an earlier "
                            "source of this run has the output name \"M.msg\""},
               .statuses = {{"converted", 2}}},
       .pst = {.store = "S.pst",
               .exitCode = 0,
               .errLine = "vantix-convert: S.pst: 2 messages written",
               .folders = {{"S", {"lower", "upper"}}},
               .statuses = {{"converted", 2}, {"written", 1}},
               .notApplicable = "the disk that ignores letter case and the note: the store is "
                                "written beside the sources, its messages share no file name"}},
      {.name = "4. a .msg source whose output would be itself",
       .sources = {{"box/a.msg", nullptr, 0644}},
       .listed = {"box/a.msg"},
       .beside = true,
       .tree = {"box/a.msg"},
       .window = {.texts = {"The output file would replace its source: {w}/box/a.msg\r\n", "Done."},
                  .reportedLines = {134}},
       .cli = {.exitCode = 1,
               .errLines = {"vantix-convert: box/a.msg: The output file would replace its "
                            "source: box/a.msg",
                            "vantix-convert: 1 of 1 files failed"},
               .statuses = {{"failed", 1}}},
       .pst = {.store = "box/a.msg",
               .exitCode = 1,
               .errLine = "vantix-convert: box/a.msg: The store could not be written: The store "
                          "would replace one of the files this run reads.",
               .statuses = {{"failed", 1}},
               .notApplicable = "an output named after the source: the store is given the "
                                "source's own name instead"}},
      {.name = "5. an older output wider than its now private source",
       .sources = {{"p.eml", "private", 0600}},
       .listed = {"p.eml"},
       .again = true,
       .tree = {"out/p.msg", "p.eml"},
       .subjects = {{"out/p.msg", "private"}},
       .outputMode = 0600,
       .window = {.texts = {"Done."}},
       .cli = {.exitCode = 0,
               .errLines = {"vantix-convert: 1 file converted"},
               .statuses = {{"converted", 1}}},
       .pst = {.store = "S.pst",
               .exitCode = 0,
               .errLine = "vantix-convert: S.pst: 1 message written",
               .folders = {{"S", {"private"}}},
               .statuses = {{"converted", 1}, {"written", 1}},
               .storeMode = 0600}},
  };
  return rows;
}

QByteArray message(const char* subject) {
  return QByteArray("From: a@example.com\r\nTo: b@example.com\r\nSubject: ") + subject +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhi\r\n";
}

// A .msg of an earlier run (made by vantix-convert once for this program), a source that is
// not mail.
QByteArray earlierOutput() {
  static const QByteArray bytes = [] {
    QTemporaryDir dir;
    const fs::path cwd = QFile::encodeName(dir.path()).toStdString();
    writeFile(dir.filePath("earlier.eml"), message("earlier"));
    const vantix::test::CliRun run = vantix::test::RunConvert(cwd, {"earlier.eml"});
    QFile file(dir.filePath("earlier.msg"));
    if (run.exitCode != 0 || !file.open(QIODevice::ReadOnly)) return QByteArray("(none)");
    return file.readAll();
  }();
  return bytes;
}

QByteArray contentOf(const Source& source) {
  return source.subject ? message(source.subject) : earlierOutput();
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
    if (!s.subject) QVERIFY(contentOf(s).startsWith("\xD0\xCF\x11\xE0"));  // an OLE file
    if (s.linkOf) {
      QCOMPARE(::link(QFile::encodeName(work + "/" + s.linkOf).constData(),
                      QFile::encodeName(work + "/" + s.path).constData()),
               0);
      continue;
    }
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
  QStringList outputs{};
  for (const auto& [output, subject] : row.subjects) outputs << output;
  return outputs;
}

// The tree, the subjects and modes of the .msg files, and the sources byte for byte: the same
// for the window and vantix-convert.
void expectMsgOutputs(const Row& row, const QString& work) {
  QStringList tree = fileTree(work);
  tree.removeAll("disk/exfat.img");  // the disk's image and loop device, not the run's
  tree.removeAll("disk/loop.txt");
  QCOMPARE(tree, row.tree);
  for (const auto& [output, subject] : row.subjects) {
    verifySubject(work + "/" + output, subject);
    if (row.outputMode != kUnchecked) QCOMPARE(modeOf(work + "/" + output), row.outputMode);
  }
  for (const Source& s : row.sources) QCOMPARE(readFile(work + "/" + s.path), contentOf(s));
}

// The output folder of the window and vantix-convert (.msg), relative to the work folder.
QString outFolder(const Row& row) {
  return row.caseBlind ? "disk/mnt/out" : "out";
}

// The exFAT disk of a row that asks for one, mounted below `work`; or none.
std::unique_ptr<vantix::test::ExfatMount> mountDisk(const Row& row, const QString& work) {
  if (!row.caseBlind) return nullptr;
  auto disk = std::make_unique<vantix::test::ExfatMount>(
      fs::path(QFile::encodeName(work).toStdString()) / "disk");
  if (!disk->mounted()) return nullptr;
  QDir().mkpath(work + "/" + outFolder(row));
  return disk;
}

void runWindow(const Row& row) {
  Run run;
  const QString work = run.work.path();
  const auto disk = mountDisk(row, work);
  if (row.caseBlind && !disk) QSKIP("no exFAT disk here (needs root, a loop device, exfat-fuse)");
  if (row.caseBlind) run.intoFolder(run.path(outFolder(row)));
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
  const auto disk = mountDisk(row, work);
  if (row.caseBlind && !disk) QSKIP("no exFAT disk here (needs root, a loop device, exfat-fuse)");
  writeSources(row, work, row.again ? 0644 : kUnchecked);
  const std::vector<std::string> args = cliArguments(
      row, row.beside ? std::vector<std::string>{"--json"}
                      : std::vector<std::string>{"--json", "-o", outFolder(row).toStdString()});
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
  std::map<std::string, int> statuses{};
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
          vantix::test::Quote(
              (vantix::test::sourceDir() / "tests/tools/pst_pypff_dump.py").string()) +
          " " + vantix::test::Quote(pst),
      &status);
  std::map<std::string, std::multiset<std::string>> folders{};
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
  const std::vector<std::string> args = cliArguments(row, {"--json", "--pst", row.pst.store});
  if (row.again) {
    QCOMPARE(vantix::test::RunConvert(cwd, args).exitCode, 0);
    makeOutputsWiderThanSources(row, work, {row.pst.store});
  }
  const vantix::test::CliRun run = vantix::test::RunConvert(cwd, args);
  QVERIFY2(run.exitCode == row.pst.exitCode, run.err.c_str());
  expectErrLine(run, row.pst.errLine);
  if (QTest::currentTestFailed()) return;
  std::map<std::string, int> statuses{};
  for (const QJsonObject& line : vantix::test::JsonLines(run.out))
    ++statuses[line.value("status").toString().toStdString()];
  QVERIFY2(statuses == row.pst.statuses, run.out.c_str());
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

// The table as the data of each path's test function, one data row per table row, so each
// path's verdict on each case is reported on its own.
void addRows() {
  QTest::addColumn<int>("row");
  for (size_t i = 0; i < Rows().size(); ++i) QTest::newRow(Rows()[i].name) << int(i);
}

}  // namespace

class ThreePathsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void theWindow_data() { addRows(); }
  // Each row through the window: Form1 with the scripted dialogs, writing into "out".
  void theWindow() {
    QFETCH(int, row);
    runWindow(Rows()[size_t(row)]);
  }

  void vantixConvertIntoMsgFiles_data() { addRows(); }
  // Each row through vantix-convert as a child process, writing .msg files.
  void vantixConvertIntoMsgFiles() {
    QFETCH(int, row);
    runCli(Rows()[size_t(row)]);
  }

  void vantixConvertIntoOneStore_data() { addRows(); }
  // Each row through vantix-convert --pst as a child process, read back by pypff and readpst.
  void vantixConvertIntoOneStore() {
    QFETCH(int, row);
    runPst(Rows()[size_t(row)]);
  }
};

QTEST_MAIN(ThreePathsTest)
#include "tst_three_paths.moc"
