// The conversion run never loses or mistakes a user's file: an older output stays until a complete
// new one replaces it (read-only ones too, keeping their permissions), sources of one run that
// share an output name get numbered names, a name that is not UTF-8 is reported by name instead
// of converting whatever its text names, and closing the window mid-run ends the program with no
// stray file. Every .msg written is opened by olefile and msgconvert.
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QMimeData>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <stdexcept>

#include "app/form1.h"
#include "app/list_events.h"
#include "core/file_list.h"
#include "support/msg_readers.h"
#include "support/qt_msg_checks.h"
#include "support/run_fixture.h"

namespace {

using vantix::test::verifySubject;
using vantix::test::writeFile;
using vantix::test::writeNativeFile;
using Run = vantix::test::RunFixture;
using vantix::test::fileTree;

QByteArray message(const QByteArray& subject) {
  return "From: a@example.com\r\nTo: b@example.com\r\nSubject: " + subject +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>hi</p>\r\n";
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

int modeOf(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

}  // namespace

class SafeOutputTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // A failing conversion takes nothing from the older output, read-only or not; a good one
  // replaces it whole and keeps its permissions. Within one run a good d2/c.eml is not lost to
  // a broken d1/c.eml of the same name.
  void olderOutputStaysUntilACompleteFileReplacesIt() {
    Run run;
    struct Row {
      const char* name;
      int mode;           // of the older out/<name>.msg
      QByteArray source;  // empty: the conversion fails
    };
    const Row rows[] = {
        {"broken", 0644, ""},
        {"broken-readonly", 0444, ""},
        {"good-readonly", 0444, message("good readonly")},
        {"good-private", 0600, message("good private")},
    };
    for (const Row& row : rows) {
      const QString older = run.path("out/" + QString(row.name) + ".msg");
      writeFile(older, "older output");
      QCOMPARE(::chmod(QFile::encodeName(older).constData(), mode_t(row.mode)), 0);
      run.add("in/" + QString(row.name) + ".eml", row.source);
    }
    run.add("d2/c.eml", message("c from d2"));
    run.add("d1/c.eml", "");
    run.start();
    QCOMPARE(run.texts().back(), QString("Done."));
    for (const Row& row : rows) {
      const QString output = run.path("out/" + QString(row.name) + ".msg");
      QCOMPARE(modeOf(output), row.mode);
      if (row.source.isEmpty())
        QCOMPARE(readFile(output), QByteArray("older output"));
      else
        verifySubject(output,
                      QString::fromUtf8(
                          row.source.mid(row.source.indexOf("Subject: ") + 9).split('\r').first()));
    }
    verifySubject(run.path("out/c.msg"), "c from d2");
    QCOMPARE(fileTree(run.out()), (QStringList{"broken-readonly.msg", "broken.msg", "c.msg",
                                               "good-private.msg", "good-readonly.msg"}));
  }

  // Sources of one run whose outputs share a name: the later ones get "name (2).msg" and the
  // run lists them before "Done."; beside the sources as well as into one folder.
  void sameOutputNameInOneRunGetsNumberedNames() {
    Run run;
    run.add("in/a.eml", message("a lower"));
    run.add("in/a.EML", message("a upper"));
    run.add("d1/m.eml", message("m one"));
    run.add("d2/m.eml", message("m two"));
    run.add("d3/m.eml", message("m three"));
    run.start();
    QCOMPARE(run.reportedLines(), QList<int>{});
    QCOMPARE(fileTree(run.out()),
             (QStringList{"a (2).msg", "a.msg", "m (2).msg", "m (3).msg", "m.msg"}));
    verifySubject(run.path("out/a.msg"), "a lower");
    verifySubject(run.path("out/a (2).msg"), "a upper");
    verifySubject(run.path("out/m.msg"), "m one");
    verifySubject(run.path("out/m (2).msg"), "m two");
    verifySubject(run.path("out/m (3).msg"), "m three");
    const QStringList texts = run.texts();
    QCOMPARE(texts.size(), 2);
    QCOMPARE(texts.back(), QString("Done."));
    for (const char* line : {"a.EML was saved as a (2).msg", "m.eml was saved as m (2).msg",
                             "m.eml was saved as m (3).msg"})
      QVERIFY2(texts.front().contains(line), qPrintable(texts.front()));

    // Beside the sources: "n" and "n.eml" both give n.msg.
    Run beside;
    beside.f.form->Option2->setChecked(true);
    beside.f.form->Option2_Click();
    beside.add("in/n", message("n bare"));
    beside.add("in/n.eml", message("n eml"));
    beside.start();
    QCOMPARE(fileTree(beside.path("in")), (QStringList{"n", "n (2).msg", "n.eml", "n.msg"}));
    verifySubject(beside.path("in/n.msg"), "n bare");
    verifySubject(beside.path("in/n (2).msg"), "n eml");
  }

  // Only a saved output takes its name: a source that is no mail leaves "notes.msg" to the
  // source after it.
  void aSourceThatFailsTakesNoName() {
    Run run;
    run.add("in/notes.txt", "shopping list\n- milk\n- bread\n");
    run.add("in/notes.eml", message("notes"));
    run.start();
    QCOMPARE(fileTree(run.out()), QStringList{"notes.msg"});
    verifySubject(run.path("out/notes.msg"), "notes");
    QCOMPARE(run.texts().filter("was saved as"), QStringList{});
    QCOMPARE(run.reportedLines(), (QList<int>{148, 150, 152, 154, 156, 158, 160}));
    QCOMPARE(run.texts().back(), QString("Done."));
  }

  void convertingAFolderAgainReplacesItsOutputs_data() {
    QTest::addColumn<int>("listing");  // 0: the folder dropped again; 1: .eml first; 2: .msg first
    QTest::newRow("folder dropped again") << 0;
    QTest::newRow(".eml listed first") << 1;
    QTest::newRow(".msg listed first") << 2;
  }

  // A folder converted beside its sources, dropped again and converted again: each .eml
  // replaces its output of the earlier run, and the .msg files dropped with it are refused, since
  // each would replace itself. No numbered names pile up, run after run.
  void convertingAFolderAgainReplacesItsOutputs() {
    QFETCH(int, listing);
    Run run;
    run.f.form->Option2->setChecked(true);
    run.f.form->Option2_Click();
    const QString eml = run.add("box/a.eml", message("run 1"));
    run.start();
    QCOMPARE(fileTree(run.path("box")), (QStringList{"a.eml", "a.msg"}));
    for (const QByteArray& subject : {QByteArray("run 2"), QByteArray("run 3")}) {
      writeFile(eml, message(subject));
      run.f.form->List().Clear();
      const QStringList emlFirst{eml, run.path("box/a.msg")};
      if (listing == 0) {
        QMimeData drop;
        drop.setUrls({QUrl::fromLocalFile(run.path("box"))});
        run.f.form->ListView1_OLEDragDrop(&drop);
        QStringList listed = vantix::test::entries(*run.f.form);
        listed.sort();
        QCOMPARE(listed, emlFirst);
      } else {
        vantix::test::fill(*run.f.form, listing == 1 ? emlFirst : QStringList{emlFirst[1], eml});
      }
      run.start();
      QCOMPARE(run.reportedLines(), QList<int>{134});
      QVERIFY2(run.texts().front().startsWith(
                   "The output file would replace its source: " + run.path("box/a.msg") + "\r\n"),
               qPrintable(run.texts().front()));
      QCOMPARE(run.texts().size(), 2);
      QCOMPARE(run.texts().back(), QString("Done."));
      QCOMPARE(fileTree(run.path("box")), (QStringList{"a.eml", "a.msg"}));
      verifySubject(run.path("box/a.msg"), QString::fromUtf8(subject));
    }
  }

  // The numbered-name message names each source by its full path, which tells apart sources of
  // the same name; a path with a line break or another control character is quoted as the
  // command line quotes it, so it stays one line.
  void numberedNamesNameTheirSourcesInFull() {
    Run run;
    run.add("A/x.eml", message("first"));
    const QString second = run.add("B/x.eml", message("second"));
    const QString third = run.add("new\nline\tfolder/x.eml", message("third"));
    run.start();
    QCOMPARE(run.reportedLines(), QList<int>{});
    QCOMPARE(run.texts().size(), 2);
    const QStringList lines = run.texts().front().split("\r\n");
    QCOMPARE(lines.mid(1), (QStringList{second + " was saved as x (2).msg",
                                        "\"" + run.path("new\\nline\\tfolder/x.eml") +
                                            "\" was saved as x (3).msg"}));
    QVERIFY(third.contains('\n'));
    verifySubject(run.path("out/x (3).msg"), "third");
  }

  void oneFileListedTwiceConvertsOnce_data() {
    QTest::addColumn<int>("listing");
    QTest::newRow("the same path twice") << 0;
    QTest::newRow("a folder dropped with its parent") << 1;
    QTest::newRow("a link beside the file") << 2;
    QTest::newRow("a second name of the file") << 3;
  }

  // One file (the same device and inode) converts once per run, however it comes to be listed
  // twice: no "alpha (2).msg" beside "alpha.msg". The later entry is named in one note before
  // "Done.", which says which earlier entry is the same file.
  void oneFileListedTwiceConvertsOnce() {
    QFETCH(int, listing);
    Run run;
    const QString alpha = run.path("box/a/alpha.eml");
    writeFile(alpha, message("alpha"));
    writeFile(run.path("box/b.eml"), message("b"));
    QString second = alpha;
    if (listing == 0) {
      vantix::test::fill(*run.f.form, {alpha, run.path("box/b.eml"), alpha});
    } else if (listing == 1) {
      QMimeData drop;
      drop.setUrls({QUrl::fromLocalFile(run.path("box/a")), QUrl::fromLocalFile(run.path("box"))});
      run.f.form->ListView1_OLEDragDrop(&drop);
      QStringList later = vantix::test::entries(*run.f.form).mid(1);
      later.sort();
      QCOMPARE(later, (QStringList{alpha, run.path("box/b.eml")}));
      QCOMPARE(vantix::test::entries(*run.f.form).front(), alpha);
    } else {
      second = run.path(listing == 2 ? "box/link.eml" : "box/other name.eml");
      const QByteArray from = QFile::encodeName(alpha), to = QFile::encodeName(second);
      QCOMPARE(listing == 2 ? ::symlink(from.constData(), to.constData())
                            : ::link(from.constData(), to.constData()),
               0);
      vantix::test::fill(*run.f.form, {alpha, run.path("box/b.eml"), second});
    }
    run.start();
    QCOMPARE(run.reportedLines(), QList<int>{});
    QCOMPARE(fileTree(run.out()), (QStringList{"alpha.msg", "b.msg"}));
    verifySubject(run.path("out/alpha.msg"), "alpha");
    verifySubject(run.path("out/b.msg"), "b");
    QCOMPARE(run.texts(),
             (QStringList{"Some files are listed more than once; each file was converted once, "
                          "and these entries were left out:\r\n" +
                              second + ": the same file as " + alpha + " is converted once",
                          "Done."}));
    QCOMPARE(run.f.dialogs.messages.front().title, QString("Brindlemoor"));
    QCOMPARE(run.f.dialogs.messages.front().icon, vantix::app::MessageIcon::None);
  }

  void outputIsNeverMoreReadableThanItsSource_data() {
    QTest::addColumn<int>("sourceMode");
    QTest::addColumn<int>("outputMode");  // before the process's creation mask is taken off
    QTest::newRow("private") << 0600 << 0600;
    QTest::newRow("group may read") << 0640 << 0640;
    QTest::newRow("read-only for the owner") << 0400 << 0400;
    QTest::newRow("everyone may write") << 0666 << 0666;
    QTest::newRow("executable bits are not copied") << 0755 << 0644;
  }

  // A new output gets its source's read and write bits, less the creation mask: a private
  // source gives a private .msg, in the output folder as well as beside the source.
  void outputIsNeverMoreReadableThanItsSource() {
    QFETCH(int, sourceMode);
    QFETCH(int, outputMode);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    Run run;
    const QString source = run.add("in/private.eml", message("private"));
    QCOMPARE(::chmod(QFile::encodeName(source).constData(), mode_t(sourceMode)), 0);
    run.start();
    QCOMPARE(run.reportedLines(), QList<int>{});
    run.besideSources();
    run.start();
    QCOMPARE(run.reportedLines(), QList<int>{});
    for (const QString& output : {run.path("out/private.msg"), run.path("in/private.msg")}) {
      QCOMPARE(modeOf(output), int(outputMode & ~mask));
      verifySubject(output, "private");
    }
  }

  // Converting a converted folder again lists its earlier outputs as sources, each of which
  // would replace itself: they are refused together in one report, which names the first 20 and
  // counts the rest, however many there are; the run goes on and leaves them as they were.
  void sourcesThatWouldBeReplacedAreRefusedInOneReport() {
    Run run;
    run.besideSources();
    QStringList listed;
    for (int i = 0; i < 23; ++i) {
      listed << run.path(QString("box/m%1.msg").arg(i, 2, 10, QChar('0')));
      writeFile(listed.back(), "earlier output");
    }
    listed.insert(10, run.path("box/new.eml"));
    writeFile(listed[10], message("new"));
    vantix::test::fill(*run.f.form, listed);
    run.start();
    QCOMPARE(run.reportedLines(), QList<int>{134});
    QCOMPARE(run.texts().size(), 2);
    QString names;
    for (int i = 0; i < 20; ++i)
      names += "\r\n" + run.path(QString("box/m%1.msg").arg(i, 2, 10, QChar('0')));
    QVERIFY2(run.texts().front().startsWith(
                 "The output files would replace their sources, so these were not converted:" +
                 names + "\r\n\r\nand 3 more.\r\n" + Run::kLocation + "at line 134\r\r"),
             qPrintable(run.texts().front()));
    QCOMPARE(run.texts().back(), QString("Done."));
    verifySubject(run.path("box/new.msg"), "new");
    for (const QString& path : std::as_const(listed))
      if (path.endsWith(".msg")) QCOMPARE(readFile(path), QByteArray("earlier output"));
  }

  // The numbered-name message names the first 20 sources saved under a numbered name and counts
  // the rest, so its box stays on the screen.
  void numberedNamesListIsBounded() {
    Run run;
    for (int i = 0; i < 22; ++i)
      run.add(QString("d%1/x.eml").arg(i), message(QByteArray::number(i)));
    run.start();
    QCOMPARE(run.reportedLines(), QList<int>{});
    QString expected =
        "Some files of this run have the same output name; so that none replaced "
        "another, these were saved under a numbered name:";
    for (int i = 1; i <= 20; ++i)
      expected += "\r\n" + run.path(QString("d%1/x.eml").arg(i)) +
                  QString(" was saved as x (%1).msg").arg(i + 1);
    expected += "\r\n\r\nand 1 more.";
    QCOMPARE(run.texts(), (QStringList{expected, "Done."}));
    verifySubject(run.path("out/x.msg"), "0");
    for (int i = 1; i < 22; ++i)
      verifySubject(run.path(QString("out/x (%1).msg").arg(i + 1)), QString::number(i));
  }

  // An mbox saved as .eml: its first message becomes the .msg, and the run names the file as one
  // holding several messages before "Done."; a single message with a separator line is no mailbox.
  void mailboxSavedAsEmlIsNamedAtTheEnd() {
    Run run;
    const QByteArray first = "From alice@example.org Mon Jan  1 09:30:00 2024\n" + message("first");
    const QByteArray second = "From bob@example.org Tue Jan  2 10:00:00 2024\n" + message("second");
    run.add("in/box.eml", first + "\n" + second);
    run.add("in/single.eml", first);
    run.start();
    QCOMPARE(run.reportedLines(), QList<int>{});
    verifySubject(run.path("out/box.msg"), "first");
    verifySubject(run.path("out/single.msg"), "first");
    const QStringList texts = run.texts();
    QCOMPARE(texts.size(), 2);
    QCOMPARE(texts.back(), QString("Done."));
    QVERIFY2(texts.front().contains("several messages"), qPrintable(texts.front()));
    QVERIFY2(texts.front().endsWith("\r\n" + run.path("in/box.eml")), qPrintable(texts.front()));
  }

  // A file named with the byte 0xE9 (Latin-1 "é") reaches the list as text with U+FFFD. That
  // text names another file (here a decoy spelled with U+FFFD) or none; the run reports the entry
  // by name and converts neither, then goes on with the next file.
  void nameThatIsNotUtf8IsReportedByName() {
    for (const bool decoy : {true, false}) {
      Run run;
      writeNativeFile(QFile::encodeName(run.path("in")) + "/caf\xE9.eml", message("latin one"));
      const QString shown = run.path("in/caf") + QChar(0xFFFD) + ".eml";
      if (decoy) writeFile(shown, message("decoy"));
      run.f.form->List().Append(shown);
      run.add("in/next.eml", message("next"));
      run.start();
      QCOMPARE(run.reportedLines(), QList<int>{122});
      QVERIFY2(run.texts().front().contains(QString("caf") + QChar(0xFFFD) + ".eml"),
               qPrintable(run.texts().front()));
      QVERIFY(run.texts().front().contains("not valid UTF-8"));
      QCOMPARE(run.texts().back(), QString("Done."));
      QCOMPARE(fileTree(run.out()), QStringList{"next.msg"});
      verifySubject(run.path("out/next.msg"), "next");
      // Qt cannot name this file to remove it with the folder.
      ::unlink((QFile::encodeName(run.path("in")) + "/caf\xE9.eml").constData());
    }
  }

  // What a run wrote is flushed once per file system as the run ends, before "Done."; a failed
  // flush is said instead of "Done.", and a run that saved nothing flushes nothing.
  void runFlushesItsFileSystemOnceBeforeDone() {
    QStringList flushed;
    QString result;
    int messagesBefore = -1;
    Run* current = nullptr;
    Run run([&](const QString& folder) {
      flushed << folder;
      messagesBefore = int(current->f.dialogs.messages.size());
      return result;
    });
    current = &run;
    run.add("in/a.eml", message("a"));
    run.add("in/b.eml", message("b"));
    run.add("in/sub/c.eml", message("c"));
    run.start();
    QCOMPARE(flushed, QStringList{run.out() + "/"});
    QCOMPARE(messagesBefore, 0);
    QCOMPARE(run.texts(), QStringList{"Done."});
    QCOMPARE(fileTree(run.out()), (QStringList{"a.msg", "b.msg", "c.msg"}));

    // New files again (a run over these would replace them: see the test below).
    for (const QString& name : fileTree(run.out())) QVERIFY(QFile::remove(run.out() + "/" + name));
    flushed.clear();
    result = "input/output error";
    run.start();
    QCOMPARE(flushed.size(), 1);
    QCOMPARE(run.reportedLines(), QList<int>{});
    QCOMPARE(run.texts().size(), 1);
    QVERIFY2(
        run.texts().back().contains("input/output error") && run.texts().back().contains(run.out()),
        qPrintable(run.texts().back()));
    QVERIFY(!run.texts().contains("Done."));

    Run nothing([&](const QString& folder) {
      flushed << folder;
      return QString();
    });
    flushed.clear();
    nothing.add("in/broken.eml", "");
    nothing.start();
    QCOMPARE(flushed, QStringList{});
    QCOMPARE(nothing.texts().back(), QString("Done."));
  }

  // Converting again replaces the older outputs in batches: the new files wait under their
  // temporary names while the older outputs stay whole, each batch reaches the disk in one flush,
  // then is renamed in place. A failed flush fails each file of its batch at the save's step and
  // leaves their older outputs byte for byte (a numbered one is then not listed as saved); the
  // other batches replace theirs, and the run still makes what it wrote durable before "Done.".
  void replacingOutputsFlushesInBatches() {
    struct Flush {
      QStringList waiting;  // temporary files in the output folder at the flush
      QStringList whole;    // older outputs still as they were
    };
    std::vector<Flush> flushes;
    int failAt = -1;  // the flush (from 0) that fails
    Run* current = nullptr;
    QMap<QString, QByteArray> older;
    vantix::convert::ReplaceBatching batching;
    batching.maxFiles = 2;
    Run run(
        [&](const QString&) {
          Flush f;
          for (const QString& name : fileTree(current->out()))
            if (name.startsWith(".vantix-")) f.waiting << name;
          for (auto it = older.cbegin(); it != older.cend(); ++it)
            if (readFile(current->out() + "/" + it.key()) == it.value()) f.whole << it.key();
          const bool fails = int(flushes.size()) == failAt;
          flushes.push_back(f);
          return fails ? QString("input/output error") : QString();
        },
        batching);
    current = &run;
    const QStringList names{"in/a.eml", "in/b.eml", "in/c.eml", "in2/c.eml", "in/e.eml"};
    const QStringList outputs{"a.msg", "b.msg", "c.msg", "c (2).msg", "e.msg"};
    for (const QString& name : names) run.add(name, message("old " + name.toUtf8()));
    run.start();
    QCOMPARE(flushes.size(), size_t(1));  // new files: one flush as the run ends
    QCOMPARE(fileTree(run.out()), (QStringList{"a.msg", "b.msg", "c (2).msg", "c.msg", "e.msg"}));

    for (const bool failing : {false, true}) {
      older.clear();
      for (const QString& output : outputs) older[output] = readFile(run.out() + "/" + output);
      for (const QString& name : names)
        writeFile(run.path(name), message((failing ? "again " : "new ") + name.toUtf8()));
      flushes.clear();
      failAt = failing ? 1 : -1;  // the batch of c.msg and "c (2).msg"
      run.start();
      // Three batches (2 + 2 + 1 files), then the run's own flush before "Done.".
      QCOMPARE(flushes.size(), size_t(4));
      for (int b = 0; b < 3; ++b) QCOMPARE(flushes[b].waiting.size(), b < 2 ? 2 : 1);
      QVERIFY(flushes[3].waiting.isEmpty());
      // Each batch is renamed in place only after its flush, a failed one never.
      QCOMPARE(flushes[0].whole, (QStringList{"a.msg", "b.msg", "c (2).msg", "c.msg", "e.msg"}));
      QCOMPARE(flushes[1].whole, (QStringList{"c (2).msg", "c.msg", "e.msg"}));
      QCOMPARE(flushes[2].whole,
               failing ? (QStringList{"c (2).msg", "c.msg", "e.msg"}) : QStringList{"e.msg"});
      QCOMPARE(fileTree(run.out()), (QStringList{"a.msg", "b.msg", "c (2).msg", "c.msg", "e.msg"}));
      const QString prefix = failing ? "again " : "new ";
      for (int k = 0; k < names.size(); ++k) {
        const QString output = run.out() + "/" + outputs[k];
        if (failing && (k == 2 || k == 3))
          QCOMPARE(readFile(output), older[outputs[k]]);
        else
          verifySubject(output, prefix + names[k]);
      }
      const QStringList texts = run.texts();
      QCOMPARE(texts.back(), QString("Done."));
      if (!failing) {
        QCOMPARE(run.reportedLines(), QList<int>{});
        QCOMPARE(texts.size(), 2);  // the numbered name, then "Done."
        QVERIFY2(texts.front().contains("c.eml was saved as c (2).msg"), qPrintable(texts.front()));
        continue;
      }
      QCOMPARE(run.reportedLines(), (QList<int>{160, 160}));
      QCOMPARE(texts.size(), 3);  // nothing was saved under a numbered name after all
      for (int k = 0; k < 2; ++k) {
        QVERIFY2(texts[k].contains("input/output error") &&
                     texts[k].contains(run.out() + "/" + outputs[2 + k]),
                 qPrintable(texts[k]));
      }
    }
  }

  // Closing the window in the middle of a run ends the program at once: the run goes no further
  // and leaves only whole files. Closing an idle window just closes it.
  void closingTheWindowMidRunEndsTheProgram() {
    Run run;
    run.add("in/a.eml", message("a"));
    run.add("in/b.eml", message("b"));
    run.add("in/c.eml", message("c"));
    run.f.form->show();
    run.f.dialogs.onPump = [&] {
      if (run.f.dialogs.pumpCount == 5) run.f.form->close();  // just before b.eml
    };
    run.start();
    QCOMPARE(run.ended, 1);
    QVERIFY(!run.texts().contains("Done."));
    QCOMPARE(fileTree(run.out()), QStringList{"a.msg"});
    verifySubject(run.path("out/a.msg"), "a");
    QCOMPARE(fileTree(run.path("in")), (QStringList{"a.eml", "b.eml", "c.eml"}));

    // In the middle of "Add All" (a folder-tree scan) as well.
    Run scan;
    for (int i = 0; i < 5; ++i) scan.add(QString("tree/d%1/m.eml").arg(i), message("m"));
    scan.f.form->show();
    scan.f.dialogs.inputAnswers.push_back("eml");
    scan.f.dialogs.folderAnswers.push_back(scan.path("tree"));
    scan.f.dialogs.onPump = [&] {
      if (scan.f.form->MousePointer() == vantix::app::Pointer::Hourglass && scan.ended == 0)
        scan.f.form->close();
    };
    scan.f.form->PushButton4_Click();
    QCOMPARE(scan.ended, 1);

    Run idle;
    idle.f.form->show();
    idle.f.form->close();
    QCOMPARE(idle.ended, 0);
  }
};

QTEST_MAIN(SafeOutputTest)
#include "tst_safe_output.moc"
