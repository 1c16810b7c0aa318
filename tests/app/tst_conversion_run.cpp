// The conversion run end to end on temporary folders, the engine check and the output
// destination. Every .msg written here is also opened by msgconvert and by olefile.
#include <sys/stat.h>
#include <QFile>
#include <QGroupBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <set>
#include <stdexcept>

#include "app/form1.h"
#include "app/is_installed.h"
#include "core/file_list.h"
#include "core/outlook.h"
#include "support/msg_readers.h"
#include "support/run_fixture.h"
#include "support/test_support.h"

using vantix::app::MessageIcon;
using vantix::app::Pointer;
using vantix::test::writeFile;

namespace {

const QString kRunLocation = QStringLiteral("in Orvandel2021/08/31.Form1.PushButton2_Click ");

// What a written .msg must show: the five copied fields of its source.
struct Expected {
  QString subject;
  // Sets, so the order in which a reader lists recipients does not matter and a repeated address
  // counts once.
  std::set<QString> to, cc, bcc;  // SMTP addresses
  // Only containment is checked, so the fragment is matched wherever it sits inside the converted
  // HTML body.
  QString htmlFragment;           // text the HTML body contains
};

// What report.eml must yield; README and notes.txt reuse its content, so the same expectation also
// shows that the source's suffix does not affect conversion.
const Expected kReport{"Quarterly report",
                       {"ann@example.com", "bob@example.org"},
                       {"carol@example.net"},
                       {"dave@example.com"},
                       "Numbers are <b>up</b>."};
// Built with fromUtf8 so the non-ASCII subject and fragment compare as Unicode text against both
// readers.
const Expected kGreetings{QString::fromUtf8("Grüße aus Köln"),
                          {"anna@example.ru"},
                          {},
                          {},
                          QString::fromUtf8("Schöne Grüße")};

// Loads a file from the convert/ fixture folder. A QTest macro cannot return from a function that
// yields a value, so a missing fixture throws instead.
QByteArray fixture(const char* name) {
  QFile file(
      QString::fromStdString(vantix::test::fixture(std::string("convert/") + name).string()));
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error(std::string("missing fixture ") + name);
  return file.readAll();
}

// A small message whose subject tells the sources apart.
QByteArray messageWithSubject(const QString& subject) {
  // The subject also appears as the HTML body, so one string can serve as both the subject and the
  // fragment, as in the two numbered-name checks.
  return "From: a@example.com\r\nTo: b@example.com\r\nSubject: " + subject.toUtf8() +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>" +
         subject.toUtf8() + "</p>\r\n";
}

// Opens the .msg with both independent readers and compares the copied fields.
void verifyMsg(const QString& path, const Expected& expected) {
  // A failing check returns from verifyMsg only; the test is already marked failed, but its caller
  // goes on with its next line.
  QVERIFY2(QFileInfo(path).isFile(), qPrintable(path + " was not written"));
  // First reader: a JSON dump whose "message" object holds the properties and a "recipients"
  // array.
  const QJsonObject dump = vantix::test::OleDump(path.toStdString());
  const QJsonObject message = dump.value("message").toObject();
  QCOMPARE(vantix::test::OleProp(message, "0037001F").toString(), expected.subject);
  std::set<QString> to, cc, bcc;
  for (const QJsonValue& recipient : message.value("recipients").toArray()) {
    const QJsonObject r = recipient.toObject();
    const QString address = vantix::test::OleProp(r, "3003001F").toString();
    // The recipient's kind, 1, 2 or 3, sorts its address into To, Cc or Bcc; any other value fails
    // the check.
    switch (vantix::test::OleProp(r, "0C150003").toInt()) {
      case 1:
        to.insert(address);
        break;
      case 2:
        cc.insert(address);
        break;
      case 3:
        bcc.insert(address);
        break;
      default:
        QFAIL("recipient of unknown type");
    }
  }
  QCOMPARE(to, expected.to);
  QCOMPARE(cc, expected.cc);
  QCOMPARE(bcc, expected.bcc);

  // Second reader: the .msg is converted to EML text, and ParseEml splits that into subject, body
  // and header fields.
  const vantix::test::EmlView eml =
      vantix::test::ParseEml(vantix::test::MsgConvert(path.toStdString()));
  QCOMPARE(QString::fromStdString(eml.subject), expected.subject);
  QVERIFY2(QString::fromStdString(eml.html).contains(expected.htmlFragment), eml.html.c_str());
  // Addresses are looked for inside the To and Cc header text; Bcc is compared through the first
  // reader only.
  for (const QString& address : expected.to)
    QVERIFY2(QString::fromStdString(eml.to).contains(address), eml.to.c_str());
  for (const QString& address : expected.cc)
    QVERIFY2(QString::fromStdString(eml.cc).contains(address), eml.cc.c_str());
}

// The window after start-up on an empty store, with a work folder and a counting engine factory.
struct Run : vantix::test::RunFixture {
  // After a finished run, the only dialog text is "Done.", shown with the application title and no
  // icon.
  void expectOnlyDone() const {
    QCOMPARE(texts(), QStringList{"Done."});
    QCOMPARE(f.dialogs.messages.back().title, QString("Brindlemoor"));
    QCOMPARE(f.dialogs.messages.back().icon, MessageIcon::None);
  }
  // The form is back at rest: not converting, default pointer, bar at zero and its caption
  // restored.
  void expectIdle() const {
    QVERIFY(!f.form->IsConverting());
    QCOMPARE(f.form->MousePointer(), Pointer::Default);
    QCOMPARE(f.form->ProgressValue(), 0.0);
    QCOMPARE(f.form->ProgressCaption(), QString("Progress Bar"));
  }
};

// Hidden files are included so a name such as ".eml.msg" is listed; QDir::Name sorts
// case-sensitively.
QStringList msgFiles(const QString& folder) {
  return QDir(folder).entryList({"*.msg"}, QDir::Files | QDir::Hidden, QDir::Name);
}

}  // namespace

class ConversionRunTest : public QObject {
  Q_OBJECT

 private slots:
  // Three sources, one with dots inside its name and one with no suffix, all written beside their
  // sources.
  void besideSourcesWithProgress() {
    Run run;
    run.besideSources();
    run.add("in/report.eml", fixture("report.eml"));
    run.add("in/Note.2021.eml", fixture("greetings.eml"));
    run.add("in/README", fixture("report.eml"));
    struct Seen {
      double value;
      QString caption;
      Pointer pointer;
      bool converting;
    };
    QList<Seen> seen;
    // Called at every event pump. A snapshot is kept only when the value or caption changed, so
    // the ten pumps of this run collapse into four states: the starting one, then one per file.
    run.f.dialogs.onPump = [&] {
      const Seen now{run.f.form->ProgressValue(), run.f.form->ProgressCaption(),
                     run.f.form->MousePointer(), run.f.form->IsConverting()};
      if (seen.isEmpty() || seen.back().value != now.value || seen.back().caption != now.caption)
        seen << now;
    };
    run.start();
    run.expectOnlyDone();
    run.expectIdle();
    QCOMPARE(run.enginesCreated, 1);
    // Pumped at the start, then three times per file: before it, while deleting, after saving.
    QCOMPARE(run.f.dialogs.pumpCount, 1 + 3 * 3);
    QCOMPARE(seen.size(), 4);
    QCOMPARE(seen[0].value, 0.0);
    QCOMPARE(seen[0].caption, QString("Progress Bar"));
    const char* captions[] = {"Processing: report.eml", "Processing: Note.2021.eml",
                              "Processing: README"};
    for (int i = 1; i <= 3; ++i) {
      // File i of 3 sets the bar to i/3*100: about 33.3, then 66.7, then 100.
      QCOMPARE(seen[i].value, static_cast<double>(i) / 3 * 100.0);
      QCOMPARE(seen[i].caption, QString(captions[i - 1]));
      QCOMPARE(seen[i].pointer, Pointer::Hourglass);
      QVERIFY(seen[i].converting);
    }
    // Only the last suffix is replaced ("Note.2021.eml" becomes "Note.2021.msg"), and a name
    // without one gains ".msg". Under case-sensitive sorting, "N" and "R" come before "r".
    QCOMPARE(msgFiles(run.path("in")), (QStringList{"Note.2021.msg", "README.msg", "report.msg"}));
    verifyMsg(run.path("in/report.msg"), kReport);
    verifyMsg(run.path("in/Note.2021.msg"), kGreetings);
    verifyMsg(run.path("in/README.msg"), kReport);
  }

  // The chosen folder must work whether its text ends with no separator, one separator or two.
  void intoAChosenFolder_data() {
    QTest::addColumn<QString>("suffix");
    QTest::newRow("no trailing separator") << "";
    QTest::newRow("trailing separator") << "/";
    QTest::newRow("doubled separator") << "//";
  }

  void intoAChosenFolder() {
    QFETCH(QString, suffix);
    Run run;
    QDir().mkpath(run.path("out"));
    run.intoFolder(run.path("out") + suffix);
    run.add("in/a.b.c.eml", fixture("report.eml"));
    // A name that is only ".eml" keeps its whole name and gains ".msg", while "a.b.c.eml" loses
    // just its last suffix.
    run.add("in/.eml", fixture("greetings.eml"));
    run.add("in/notes.txt", fixture("report.eml"));
    run.start();
    run.expectOnlyDone();
    run.expectIdle();
    // When a folder is chosen, nothing is written beside the sources.
    QVERIFY(msgFiles(run.path("in")).isEmpty());
    QCOMPARE(msgFiles(run.path("out")), (QStringList{".eml.msg", "a.b.c.msg", "notes.msg"}));
    verifyMsg(run.path("out/a.b.c.msg"), kReport);
    verifyMsg(run.path("out/.eml.msg"), kGreetings);
    verifyMsg(run.path("out/notes.msg"), kReport);
  }

  void existingReadOnlyOutputIsReplaced() {
    Run run;
    run.besideSources();
    run.add("in/report.eml", fixture("report.eml"));
    writeFile(run.path("in/report.msg"), "old content");
    // Marks the stale output read-only (0444); chmod returns 0 on success. The run must still
    // replace it and report nothing but "Done.".
    QVERIFY(::chmod(QFile::encodeName(run.path("in/report.msg")).constData(), 0444) == 0);
    run.start();
    run.expectOnlyDone();
    verifyMsg(run.path("in/report.msg"), kReport);
  }

  // Within one run an output is never replaced by another source's: the later one is saved
  // under a numbered name and the run says so before "Done.".
  void sameNamedSourcesKeepBothUnderNumberedNames() {
    Run run;
    QDir().mkpath(run.path("out"));
    run.intoFolder(run.path("out"));
    run.add("A/x.eml", messageWithSubject("first"));
    run.add("B/x.eml", messageWithSubject("second"));
    run.start();
    // The numbered name is a notice, not an error report with a line.
    QCOMPARE(run.reportedLines(), QList<int>{});
    const QStringList texts = run.texts();
    QCOMPARE(texts.size(), 2);
    QVERIFY2(texts.front().contains("x.eml was saved as x (2).msg"), qPrintable(texts.front()));
    QCOMPARE(texts.back(), QString("Done."));
    // "x (2).msg" sorts first because a space comes before a dot.
    QCOMPARE(msgFiles(run.path("out")), (QStringList{"x (2).msg", "x.msg"}));
    verifyMsg(run.path("out/x.msg"), {"first", {"b@example.com"}, {}, {}, "first"});
    verifyMsg(run.path("out/x (2).msg"), {"second", {"b@example.com"}, {}, {}, "second"});
  }

  // The two ways an output can land on its own source: written beside itself, or into the source's
  // own folder.
  void outputThatIsTheSourceIsSkipped_data() {
    QTest::addColumn<bool>("intoOwnFolder");
    QTest::newRow("beside itself") << false;
    QTest::newRow("into its own folder") << true;
  }

  void outputThatIsTheSourceIsSkipped() {
    QFETCH(bool, intoOwnFolder);
    Run run;
    if (intoOwnFolder)
      run.intoFolder(run.path("in"));
    else
      run.besideSources();
    const QByteArray content = fixture("report.eml");
    // The source already ends in .msg, so in both modes its output path is the source itself.
    const QString source = run.add("in/kept.msg", content);
    run.add("in/other.eml", fixture("greetings.eml"));
    run.start();
    // Exactly one report, and its text must quote that same line after the source path and run
    // location.
    QCOMPARE(run.reportedLines(), QList<int>{134});
    QVERIFY(run.f.dialogs.messages[0].text.startsWith(
        "The output file would replace its source: " + source + "\r\n" + kRunLocation +
        "at line 134\r\r"));
    QCOMPARE(run.texts().back(), QString("Done."));
    // Two texts: the report about kept.msg, then "Done.".
    QCOMPARE(run.texts().size(), 2);
    // The source is untouched and the next entry is converted.
    QFile kept(source);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), content);
    verifyMsg(run.path("in/other.msg"), kGreetings);
  }

  void unusableSourcesAreReportedAndTheRunGoesOn_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("readFails");  // false: read, but no message in it
    // A missing path, a folder and a fifo all fail when read; an empty file is read but holds no
    // message.
    QTest::newRow("missing") << "missing" << true;
    QTest::newRow("folder") << "folder" << true;
    QTest::newRow("fifo") << "fifo" << true;
    QTest::newRow("empty file") << "empty" << false;
  }

  void unusableSourcesAreReportedAndTheRunGoesOn() {
    QFETCH(QString, kind);
    QFETCH(bool, readFails);
    Run run;
    run.besideSources();
    const QString bad = run.path("in/bad.eml");
    QDir().mkpath(run.path("in"));
    if (kind == "folder") QVERIFY(QDir().mkpath(bad));
    if (kind == "fifo") QVERIFY(::mkfifo(QFile::encodeName(bad).constData(), 0644) == 0);
    if (kind == "empty") writeFile(bad, QByteArray());
    // Appended directly because add would write a real file; placing it before good.eml shows that
    // the run continues past it.
    run.f.form->List().Append(bad);
    run.add("in/good.eml", fixture("report.eml"));
    run.start();
    // Every step that needs the loaded message fails on its own, the run's own steps only;
    // nothing is written for it.
    QList<int> expectedLines{148, 150, 152, 154, 156, 158, 160};
    // When the read itself fails, one more report comes first, making eight instead of seven.
    if (readFails) expectedLines.prepend(146);
    QCOMPARE(run.reportedLines(), expectedLines);
    QVERIFY(run.texts().front().contains("bad.eml"));
    // Every "Application Error" dialog carries an exclamation icon and a reason before its CRLF.
    for (const auto& m : run.f.dialogs.messages) {
      if (m.title != "Application Error") continue;
      QCOMPARE(m.icon, MessageIcon::Exclamation);
      QVERIFY(!m.text.startsWith("\r\n"));  // every report says what went wrong
    }
    QCOMPARE(run.texts().filter("could not be loaded").size(), 6);
    QCOMPARE(run.texts().back(), QString("Done."));
    QVERIFY(!QFileInfo::exists(run.path("in/bad.msg")));
    verifyMsg(run.path("in/good.msg"), kReport);
    run.expectIdle();
  }

  // Each pump presses start again while the run is going; the re-entry must be ignored, so there
  // is one engine, one "Done." and each file is written once.
  void startPressedDuringTheRunDoesNothing() {
    Run run;
    run.besideSources();
    run.add("in/a.eml", fixture("report.eml"));
    run.add("in/b.eml", fixture("greetings.eml"));
    int pressed = 0;
    run.f.dialogs.onPump = [&] {
      ++pressed;
      run.f.form->PushButton2_Click();
    };
    run.start();
    QVERIFY(pressed > 0);
    run.expectOnlyDone();
    QCOMPARE(run.enginesCreated, 1);
    verifyMsg(run.path("in/a.msg"), kReport);
    verifyMsg(run.path("in/b.msg"), kGreetings);
  }

  // After a.msg appears, either the whole list is cleared or entry 3 is removed; the run then ends
  // at the first position it can no longer find.
  void listChangedDuringTheRun_data() {
    QTest::addColumn<bool>("clear");
    QTest::addColumn<QStringList>("written");
    QTest::newRow("cleared") << true << QStringList{"a.msg"};
    QTest::newRow("last entry removed") << false << QStringList{"a.msg", "b.msg"};
  }

  void listChangedDuringTheRun() {
    QFETCH(bool, clear);
    QFETCH(QStringList, written);
    Run run;
    run.besideSources();
    run.add("in/a.eml", fixture("report.eml"));
    run.add("in/b.eml", fixture("greetings.eml"));
    run.add("in/c.eml", fixture("report.eml"));
    bool changed = false;
    run.f.dialogs.onPump = [&] {
      // Fires once, at the first pump after a.msg exists. Clearing stops the run before b;
      // removing c lets b finish.
      if (!changed && QFileInfo::exists(run.path("in/a.msg"))) {
        changed = true;
        if (clear)
          run.f.form->List().Clear();
        else
          run.f.form->List().Remove(3);
      }
    };
    run.start();
    QVERIFY(changed);
    // The run stops at the first missing entry, without a report per step.
    run.expectOnlyDone();
    run.expectIdle();
    QCOMPARE(msgFiles(run.path("in")), written);
    verifyMsg(run.path("in/a.msg"), kReport);
    if (written.contains("b.msg")) verifyMsg(run.path("in/b.msg"), kGreetings);
  }

  // The destination option is switched between files, so a.msg lands beside its source and b.msg
  // lands in out.
  void optionsAreReadAfreshForEveryFile() {
    Run run;
    QDir().mkpath(run.path("out"));
    run.besideSources();
    run.add("in/a.eml", fixture("report.eml"));
    run.add("in/b.eml", fixture("greetings.eml"));
    bool switched = false;
    run.f.dialogs.onPump = [&] {
      if (!switched && QFileInfo::exists(run.path("in/a.msg"))) {
        switched = true;
        run.intoFolder(run.path("out"));
      }
    };
    run.start();
    run.expectOnlyDone();
    QCOMPARE(msgFiles(run.path("in")), QStringList{"a.msg"});
    QCOMPARE(msgFiles(run.path("out")), QStringList{"b.msg"});
    verifyMsg(run.path("in/a.msg"), kReport);
    verifyMsg(run.path("out/b.msg"), kGreetings);
  }

  void emptyListSaysSoAndNothingElse() {
    Run run;
    // A custom pointer set beforehand shows that the empty-list path leaves the pointer untouched.
    run.f.form->SetMousePointer(Pointer::Custom);
    run.start();
    QCOMPARE(run.texts(), QStringList{"No files added."});
    QCOMPARE(run.f.dialogs.messages[0].title, QString("Brindlemoor"));
    QCOMPARE(run.f.dialogs.messages[0].icon, MessageIcon::None);
    // No pump and no engine: the run ends before any conversion starts.
    QCOMPARE(run.f.dialogs.pumpCount, 0);
    QCOMPARE(run.enginesCreated, 0);
    QCOMPARE(run.f.form->MousePointer(), Pointer::Custom);
    QVERIFY(!run.f.form->IsConverting());
  }

  // Empty text, a missing path or a file path all stop the run when writing into a folder;
  // choosing beside sources ignores the folder box entirely.
  void missingOutputFolder_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("option2");
    QTest::addColumn<bool>("runs");
    QTest::newRow("empty text") << "" << false << false;
    QTest::newRow("missing folder") << "missing/dir" << false << false;
    QTest::newRow("a file") << "in/a.eml" << false << false;
    QTest::newRow("beside sources ignores the box") << "" << true << true;
  }

  void missingOutputFolder() {
    QFETCH(QString, folder);
    QFETCH(bool, option2);
    QFETCH(bool, runs);
    Run run;
    run.add("in/a.eml", fixture("report.eml"));
    // An empty row stays an empty string; run.path("") would instead name the work folder.
    run.intoFolder(folder.isEmpty() ? QString() : run.path(folder));
    if (option2) run.besideSources();
    run.start();
    if (runs) {
      run.expectOnlyDone();
      verifyMsg(run.path("in/a.msg"), kReport);
    } else {
      QCOMPARE(run.texts(), QStringList{"Folder does not exist. Please select another folder."});
      QCOMPARE(run.f.dialogs.messages[0].title, QString("Brindlemoor"));
      QCOMPARE(run.f.dialogs.messages[0].icon, MessageIcon::None);
      QCOMPARE(run.enginesCreated, 0);
      QCOMPARE(run.f.dialogs.pumpCount, 0);
      QVERIFY(msgFiles(run.path("in")).isEmpty());
    }
    QVERIFY(!run.f.form->IsConverting());
  }

  void engineFailingDuringTheRunReportsEveryStepThatNeedsIt() {
    Run run;
    run.besideSources();
    run.add("in/a.eml", fixture("report.eml"));
    // The engine is created successfully at start-up but fails later, during the run.
    run.engineFails = true;
    run.start();
    // Start-up checked the engine; when it fails later, each step that needs it says so.
    QCOMPARE(run.reportedLines(),
             (QList<int>{110, 112, 136, 138, 150, 152, 154, 156, 158, 160, 164}));
    QVERIFY(run.f.dialogs.messages[0].text.startsWith("Cannot create ActiveX component.\r\n" +
                                                      kRunLocation + "at line 110\r\r"));
    QCOMPARE(run.texts().back(), QString("Done."));
    QVERIFY(msgFiles(run.path("in")).isEmpty());
    run.expectIdle();
  }

  void neitherOptionSelectedWritesNothing() {
    Run run;
    QDir().mkpath(run.path("out"));
    run.intoFolder(run.path("out"));
    run.add("in/a.eml", fixture("report.eml"));
    // An auto-exclusive radio button that is checked ignores setChecked(false), so exclusivity is
    // switched off around the uncheck, leaving neither option selected.
    run.f.form->Option1->setAutoExclusive(false);
    run.f.form->Option1->setChecked(false);
    run.f.form->Option1->setAutoExclusive(true);
    QVERIFY(!run.f.form->Option2->isChecked());
    run.start();
    QCOMPARE(run.reportedLines(), QList<int>{130});
    QCOMPARE(run.texts().back(), QString("Done."));
    QVERIFY(msgFiles(run.path("out")).isEmpty());
    QVERIFY(msgFiles(run.path("in")).isEmpty());
  }
};

// Builds the application object and runs each private slot in turn, feeding every "_data" row to
// the slot of the same name.
QTEST_MAIN(ConversionRunTest)
#include "tst_conversion_run.moc"
