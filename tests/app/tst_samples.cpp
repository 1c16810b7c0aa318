// The sample files: recording them at the first start, loading them with "Load Sample/Example
// Files", the question that follows, failures, and the files shipped beside the program.
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <filesystem>

#include "app/error_trap.h"
#include "app/form1.h"
#include "app/list_events.h"
#include "app/qt_dialogs.h"
#include "core/file_list.h"
#include "core/samples.h"
#include "support/form_fixture.h"
#include "support/msg_readers.h"
#include "support/qt_files.h"
#include "support/test_support.h"

using vantix::app::MessageAnswer;
using vantix::app::MessageButtons;
using vantix::app::MessageIcon;
using vantix::test::entries;
using vantix::test::FormFixture;
using vantix::test::writeFile;

Q_DECLARE_METATYPE(vantix::app::MessageAnswer)

namespace {

const QString kQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored (so that "
    "you can view them before working with them)?");
const QString kSamplesLocation = QStringLiteral("in Orvandel2021/08/31.Form1.PushButton7_Click ");
const QString kLoadLocation = QStringLiteral("in Orvandel2021/08/31.Form1.Form_Load ");
const QString kMissing = QStringLiteral("<missing>");

// A small message for a sample file.
const QByteArray kSampleMail = "From: a@example.com\r\n\r\nx\r\n";

QString samplesFolder(const FormFixture& f) {
  return f.env.programFolder + "/Samples";
}

// A window whose program folder holds the given sample files, started once.
void startWith(FormFixture& f, const QStringList& sampleNames,
               const QString& programFolder = QString()) {
  f.create(programFolder);
  for (const QString& name : sampleNames) writeFile(samplesFolder(f) + "/" + name, kSampleMail);
  f.form->Form_Load();
}

// The working folder set to a temporary one for the test's time: a program folder named "prog"
// relative to it gives sample records whose text, and scrambled form, are known in advance.
struct InWorkFolder {
  QTemporaryDir dir;
  QString before = QDir::currentPath();
  InWorkFolder() {
    if (!QDir::setCurrent(dir.path())) qFatal("cannot enter %s", qPrintable(dir.path()));
  }
  ~InWorkFolder() { QDir::setCurrent(before); }
};

QStringList toList(const std::vector<QString>& texts) {
  return QStringList(texts.begin(), texts.end());
}

QStringList questionsAsked(const FormFixture& f) {
  QStringList texts;
  for (const auto& m : f.dialogs.messages)
    if (m.buttons == MessageButtons::YesNo) texts << m.text;
  return texts;
}

}  // namespace

class SamplesTest : public QObject {
  Q_OBJECT

 private slots:
  void firstStartRecordsAndTheButtonLoads() {
    InWorkFolder work;
    FormFixture f;
    startWith(f, {"a.eml", "b.eml"}, "prog");
    const QString snapshot = f.settings.read("Snapshot", kMissing);
    // The two paths in the order the folder listing gave them, joined by "|", each code moved by
    // the key's in turn: "p" (112) by "l" (108) to 220, "r" (114) by "a" (97) to 211, ...
    const QString aThenB = QString::fromUtf16(  // prog/Samples/a.eml|prog/Samples/b.eml
        u"\u00dc\u00d3\u00dd\u00db\u0094\u00c5\u00cf\u00e0\u00dc\u00cd\u00d3\u00e7"
        u"\u0094\u00d3\u009c\u00d8\u00d9\u00cd\u00ea\u00e4\u00d7\u00e1\u00d5\u00a2"
        u"\u00bf\u00c2\u00db\u00e4\u00d1\u00d7\u00e1\u00a2\u00ce\u008f\u00d3\u00e1"
        u"\u00d1");
    const QString bThenA = QString::fromUtf16(  // prog/Samples/b.eml|prog/Samples/a.eml
        u"\u00dc\u00d3\u00dd\u00db\u0094\u00c5\u00cf\u00e0\u00dc\u00cd\u00d3\u00e7"
        u"\u0094\u00d4\u009c\u00d8\u00d9\u00cd\u00ea\u00e4\u00d7\u00e1\u00d5\u00a2"
        u"\u00bf\u00c2\u00db\u00e4\u00d1\u00d7\u00e1\u00a2\u00cd\u008f\u00d3\u00e1"
        u"\u00d1");
    QVERIFY2(snapshot == aThenB || snapshot == bThenA, qPrintable(snapshot));
    QVERIFY(f.dialogs.messages.empty());

    // The button lists them in the recorded order.
    f.form->PushButton7->click();
    const QString a = "prog/Samples/a.eml";
    const QString b = "prog/Samples/b.eml";
    QCOMPARE(entries(*f.form), snapshot == aThenB ? QStringList({a, b}) : QStringList({b, a}));
    QCOMPARE(f.dialogs.messages.size(), size_t(1));
    const auto& question = f.dialogs.messages.front();
    QCOMPARE(question.text, kQuestion);
    QCOMPARE(question.buttons, MessageButtons::YesNo);
    QCOMPARE(question.icon, MessageIcon::None);
    QCOMPARE(question.title, QString("Brindlemoor"));
    QVERIFY(f.dialogs.openedFolders.empty());
    QCOMPARE(f.settings.read("Snapshot", kMissing), snapshot);
  }

  void recordingPumpsEventsPerCharacter() {
    FormFixture f;
    startWith(f, {"a.eml"});
    const int length = int(f.settings.read("Snapshot").size());
    QVERIFY(f.dialogs.pumpCount >= length);
    const int before = f.dialogs.pumpCount;
    f.form->PushButton7->click();
    QCOMPARE(f.dialogs.pumpCount - before, length);
  }

  void loadingTwiceAddsNothingMore() {
    FormFixture f;
    startWith(f, {"a.eml", "b.eml"});
    f.form->PushButton7->click();
    const QStringList first = entries(*f.form);
    f.form->PushButton7->click();
    QCOMPARE(entries(*f.form), first);
    QCOMPARE(questionsAsked(f), QStringList({kQuestion, kQuestion}));
  }

  void theRecordIsFixedAtTheFirstStart() {
    FormFixture f;
    startWith(f, {"a.eml", "b.eml"});
    const QString snapshot = f.settings.read("Snapshot");
    QVERIFY(QFile::remove(samplesFolder(f) + "/a.eml"));
    writeFile(samplesFolder(f) + "/c.eml", kSampleMail);
    // A later start keeps the record.
    f.form.reset();
    f.create();
    f.form->Form_Load();
    QCOMPARE(f.settings.read("Snapshot"), snapshot);
    f.form->PushButton7->click();
    QCOMPARE(entries(*f.form), QStringList({samplesFolder(f) + "/b.eml"}));
    QCOMPARE(questionsAsked(f), QStringList({kQuestion}));
  }

  void entriesAlreadyListedAreSkipped() {
    FormFixture f;
    startWith(f, {"a.eml", "b.eml"});
    const QString a = samplesFolder(f) + "/a.eml";
    const QString b = samplesFolder(f) + "/b.eml";
    f.form->List().Append(b);
    f.form->List().Append(a.toUpper());  // a different text: no duplicate
    f.form->PushButton7->click();
    QCOMPARE(entries(*f.form), QStringList({b, a.toUpper(), a}));
  }

  void noSampleFiles_data() {
    QTest::addColumn<int>("layout");  // 0 empty folder, 1 no folder, 2 only a sub-folder
    QTest::newRow("empty Samples folder") << 0;
    QTest::newRow("no Samples folder") << 1;
    QTest::newRow("only a sub-folder") << 2;
  }

  void noSampleFiles() {
    QFETCH(int, layout);
    InWorkFolder work;
    FormFixture f;
    f.create("prog");
    if (layout == 0) QVERIFY(QDir().mkpath(samplesFolder(f)));
    if (layout == 2) QVERIFY(QDir().mkpath(samplesFolder(f) + "/inner.eml"));
    f.form->Form_Load();
    // Written, and empty, so the next start records again.
    QCOMPARE(f.settings.read("Snapshot", kMissing), QString());
    QVERIFY(f.dialogs.messages.empty());
    f.form->PushButton7->click();
    QCOMPARE(f.form->List().Count(), 0);
    QCOMPARE(questionsAsked(f), QStringList({kQuestion}));
    // Files that arrive before the next start are recorded then.
    writeFile(samplesFolder(f) + "/late.eml", kSampleMail);
    f.form.reset();
    f.create("prog");
    f.form->Form_Load();
    // "prog/Samples/late.eml", scrambled.
    QCOMPARE(
        f.settings.read("Snapshot"),
        QString::fromUtf16(u"\u00dc\u00d3\u00dd\u00db\u0094\u00c5\u00cf\u00e0\u00dc\u00cd\u00d3"
                           u"\u00e7\u0094\u00de\u00cf\u00e7\u00d1\u008f\u00d3\u00e1\u00d1"));
  }

  void theAnswerDecidesWhetherTheFolderOpens_data() {
    QTest::addColumn<MessageAnswer>("answer");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<bool>("openSucceeds");
    QTest::newRow("Yes") << MessageAnswer::Yes << true << true;
    QTest::newRow("Yes, the desktop cannot open it") << MessageAnswer::Yes << true << false;
    QTest::newRow("No") << MessageAnswer::No << false << true;
  }

  void theAnswerDecidesWhetherTheFolderOpens() {
    QFETCH(MessageAnswer, answer);
    QFETCH(bool, opens);
    QFETCH(bool, openSucceeds);
    FormFixture f;
    startWith(f, {"a.eml"});
    f.dialogs.messageAnswers.push_back(answer);
    f.dialogs.openSucceeds = openSucceeds;
    f.form->PushButton7->click();
    const QString folder = f.env.programFolder + "/Samples/";
    QCOMPARE(toList(f.dialogs.openedFolders), opens ? QStringList{folder} : QStringList{});
    // Where nothing could show the folder (no opener installed), the user is told where it is.
    QStringList expected{kQuestion};
    if (opens && !openSucceeds)
      expected << "The folder could not be opened: no program to show folders could be started. "
                  "The sample files are stored in:\r\r" +
                      folder;
    QCOMPARE(toList(f.dialogs.messageTexts()), expected);
    QCOMPARE(f.dialogs.messages.back().title, QString("Brindlemoor"));
    QCOMPARE(f.form->List().Count(), 1);
  }

  void aMissingFolderIsNotClaimed_data() {
    QTest::addColumn<bool>("recorded");  // false: there never was a Samples folder
    QTest::addColumn<bool>("aFileInstead");
    QTest::newRow("removed after the first start") << true << false;
    QTest::newRow("never there") << false << false;
    QTest::newRow("a file in its place") << true << true;
  }

  // With the Samples folder gone, Yes is still asked and answered, but nothing is handed to the
  // desktop's opener and the window says the folder does not exist instead of that the sample
  // files are stored there. Sample files recorded earlier are not listed: they are gone too.
  void aMissingFolderIsNotClaimed() {
    QFETCH(bool, recorded);
    QFETCH(bool, aFileInstead);
    FormFixture f;
    startWith(f, recorded ? QStringList{"a.eml"} : QStringList{});
    const QString folder = samplesFolder(f);
    QVERIFY(QDir(folder).removeRecursively());
    if (aFileInstead) writeFile(folder, kSampleMail);
    f.dialogs.messageAnswers.push_back(MessageAnswer::Yes);
    f.form->PushButton7->click();
    QCOMPARE(toList(f.dialogs.openedFolders), QStringList{});
    QCOMPARE(toList(f.dialogs.messageTexts()),
             (QStringList{kQuestion,
                          "The folder of the sample files does not exist, so it could not be "
                          "opened:\r\r" +
                              folder + "/"}));
    QCOMPARE(f.dialogs.messages.back().title, QString("Brindlemoor"));
    QCOMPARE(f.dialogs.messages.back().buttons, MessageButtons::Ok);
    QCOMPARE(f.dialogs.messages.back().icon, MessageIcon::None);
    QCOMPARE(f.form->List().Count(), 0);
  }

  // Under a real X server the desktop's opener shows the folder; where none can be started (no
  // xdg-open on the path) the program's own seam says so, and the window then says where the
  // samples are. Run under Xvfb by app.samples_opener_under_x; skipped on the offscreen platform,
  // which opens nothing.
  void withoutAnOpenerTheRealSeamReportsFailure() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
      QSKIP("needs a real X server (app.samples_opener_under_x)");
    QTemporaryDir noPrograms;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(noPrograms.path()));
    vantix::app::QtDialogs dialogs;
    const bool shown = dialogs.openFolder(noPrograms.path() + "/");
    qputenv("PATH", path);
    QVERIFY(!shown);
  }

  // A folder name that needs quoting on a command line reaches the seam unchanged.
  void theFolderPathIsPassedAsItIs() {
    QTemporaryDir parent;
    const QString odd = parent.path() + "/My \"Programs\" & $HOME; 'x'";
    QVERIFY(QDir().mkpath(odd));
    FormFixture f;
    startWith(f, {"a.eml"}, odd);
    f.dialogs.messageAnswers.push_back(MessageAnswer::Yes);
    f.form->PushButton7->click();
    QCOMPARE(toList(f.dialogs.openedFolders), QStringList{odd + "/Samples/"});
    QCOMPARE(entries(*f.form), QStringList({odd + "/Samples/a.eml"}));
  }

  void nonAsciiProgramFolder() {
    QTemporaryDir parent;
    const QString folder =
        parent.path() + QStringLiteral("/Programme f\u00fcr \u00c9-Mail \u65e5\u672c");
    QVERIFY(QDir().mkpath(folder));
    FormFixture f;
    startWith(f, {QStringLiteral("r\u00e9sum\u00e9.eml"), "b.eml"}, folder);
    f.form->PushButton7->click();
    QStringList listed = entries(*f.form);
    listed.sort();
    QCOMPARE(listed, QStringList({folder + "/Samples/b.eml",
                                  folder + QStringLiteral("/Samples/r\u00e9sum\u00e9.eml")}));
  }

  void aStoredRecordIsNotReplaced() {
    InWorkFolder work;
    FormFixture f;
    f.create("prog");
    writeFile(samplesFolder(f) + "/a.eml", kSampleMail);
    writeFile(samplesFolder(f) + "/b.eml", kSampleMail);
    // "/nowhere/x.eml||prog/Samples/b.eml", scrambled: a missing file, an empty part, a sample.
    const QString stored = QString::fromUtf16(
        u"\u009b\u00cf\u00dd\u00eb\u00cd\u00d7\u00e0\u00d8\u009b\u00d9\u009c\u00d9\u00d2\u00de"
        u"\u00ea\u00ef\u00dc\u00d3\u00dd\u00db\u0094\u00c5\u00cf\u00e0\u00dc\u00cd\u00d3\u00e7"
        u"\u0094\u00d4\u009c\u00d8\u00d9\u00cd");
    f.settings.write("Snapshot", stored);
    f.form->Form_Load();
    QCOMPARE(f.settings.read("Snapshot"), stored);
    f.form->PushButton7->click();
    QCOMPARE(entries(*f.form), QStringList({samplesFolder(f) + "/b.eml"}));
  }

  // A record longer than the scrambler takes fails at both start-up steps, and the setting
  // stays unwritten.
  void overflowWhileRecording() {
    FormFixture f;
    f.create();
    const QString longName = QString(200, QChar(u'n'));
    const qsizetype perFile = samplesFolder(f).size() + 1 + longName.size() + 8;
    const int files = int(vantix::filelist::kMaxScrambleLength / perFile) + 2;
    for (int i = 0; i < files; ++i)
      writeFile(
          samplesFolder(f) + QStringLiteral("/%1%2.eml").arg(longName).arg(i, 3, 10, QChar(u'0')),
          kSampleMail);
    f.form->Form_Load();
    const QString email = f.form->ContactsInfo().supportEmail;
    QCOMPARE(
        toList(f.dialogs.messageTexts()),
        QStringList({vantix::app::ErrorTrap::reportText("Overflow", kLoadLocation, 108, email),
                     vantix::app::ErrorTrap::reportText("Overflow", kLoadLocation, 128, email)}));
    QCOMPARE(f.settings.read("Snapshot", kMissing), kMissing);
  }

  // A failure while loading ends the loading: no question, no folder, one report at step 100.
  void failureWhileLoading() {
    FormFixture f;
    startWith(f, {"a.eml"});
    f.settings.write("Snapshot", QString(vantix::filelist::kMaxScrambleLength + 1, QChar(u'x')));
    f.dialogs.messageAnswers.push_back(MessageAnswer::Yes);
    f.form->PushButton7->click();
    QCOMPARE(toList(f.dialogs.messageTexts()),
             QStringList{vantix::app::ErrorTrap::reportText("Overflow", kSamplesLocation, 100,
                                                            f.form->ContactsInfo().supportEmail)});
    QCOMPARE(f.dialogs.messages.front().icon, MessageIcon::Exclamation);
    QCOMPARE(f.form->List().Count(), 0);
    QVERIFY(f.dialogs.openedFolders.empty());
  }

  // The build's bin folder is laid out like the installed program (and VANTIX_PROGRAM_DIR names
  // an installed copy): started from there, the shipped samples, the hand pointer and the icon
  // are found, and the samples convert into .msg files the independent readers open.
  void theBuildTreeRunsAsInstalled() {
    const QString installed = qEnvironmentVariable("VANTIX_PROGRAM_DIR");
    const QString bin =
        installed.isEmpty() ? QString::fromStdString(vantix::test::binDir().string()) : installed;
    const QString source =
        QString::fromStdString((vantix::test::sourceDir() / "resources").string());
    FormFixture f;
    f.create(bin);
    f.form->Form_Load();
    QVERIFY2(f.dialogs.messages.empty(),
             f.dialogs.messages.empty() ? "" : qPrintable(f.dialogs.messages.front().text));
    QVERIFY(f.form->HasCustomPointerPicture());
    QVERIFY(!f.form->windowIcon().pixmap(64).isNull());
    f.form->PushButton7->click();

    QStringList shipped = QDir(source + "/Samples").entryList(QDir::Files);
    QVERIFY(shipped.size() >= 5);
    QStringList listed;
    for (const QString& path : entries(*f.form)) {
      QVERIFY2(path.startsWith(bin + "/Samples/"), qPrintable(path));
      QVERIFY(QFileInfo(path).isFile());
      listed << QFileInfo(path).fileName();
    }
    listed.sort();
    shipped.sort();
    QCOMPARE(listed, shipped);

    // Convert them into a folder of the test's own, so the program folder stays untouched.
    QTemporaryDir out;
    f.form->Option1->click();
    f.form->Text1->setText(out.path());
    f.dialogs.messages.clear();
    f.form->PushButton2->click();
    QCOMPARE(f.dialogs.messageTexts(), std::vector<QString>{QStringLiteral("Done.")});
    for (const QString& name : shipped) {
      const std::filesystem::path msg = std::filesystem::path(out.path().toStdString()) /
                                        (QFileInfo(name).completeBaseName() + ".msg").toStdString();
      QVERIFY2(std::filesystem::exists(msg), msg.c_str());
      const QJsonObject dump = vantix::test::OleDump(msg);
      QVERIFY2(vantix::test::OleProp(dump.value("message").toObject(), "0037001F").isString(),
               msg.c_str());
      const vantix::test::EmlView back = vantix::test::ParseEml(vantix::test::MsgConvert(msg));
      QVERIFY2(!back.subject.empty(), msg.c_str());
    }
  }

  void shippedPicturesLoad_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("size");
    QTest::newRow("hand pointer as a cursor") << "HAND-M.CUR" << QByteArray("cur") << QSize(32, 32);
    QTest::newRow("hand pointer as an icon") << "HAND-M.CUR" << QByteArray("ico") << QSize(32, 32);
    QTest::newRow("drag pointer") << "drag.ico" << QByteArray("ico") << QSize(32, 32);
    QTest::newRow("application icon")
        << "brindlemoor-vantix.png" << QByteArray("png") << QSize(256, 256);
  }

  void shippedPicturesLoad() {
    QFETCH(QString, file);
    QFETCH(QByteArray, format);
    QFETCH(QSize, size);
    QImageReader reader(
        QString::fromStdString((vantix::test::binDir() / file.toStdString()).string()), format);
    const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), size);
    // A pointer shape: some pixels see-through, some opaque.
    int clear = 0;
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const int alpha = qAlpha(image.pixel(x, y));
        clear += alpha == 0;
        opaque += alpha == 255;
      }
    QVERIFY(clear > 0);
    QVERIFY(opaque > 0);
  }
};

QTEST_MAIN(SamplesTest)
#include "tst_samples.moc"
