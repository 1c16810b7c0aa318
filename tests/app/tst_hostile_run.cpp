// The conversion run over hostile sources and with the file system failing under it: a source
// deleted or rewritten after it was listed, the output folder gone, read-only or full. Each failed
// step gives one report, the run goes on with the next file, keeps pumping events and ends with
// "Done."; nothing half-written or temporary is left. Every .msg written is opened by olefile and
// msgconvert.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <random>
#include <stdexcept>

#include "app/form1.h"
#include "core/file_list.h"
#include "core/outlook.h"
#include "support/messages.h"
#include "support/msg_readers.h"
#include "support/qt_msg_checks.h"
#include "support/run_fixture.h"
#include "support/scratch_mount.h"

namespace {

using vantix::test::fileTree;
using vantix::test::ScratchMount;
using vantix::test::verifySubject;
using vantix::test::writeFile;

const QString kRunLocation = QStringLiteral("in Orvandel2021/08/31.Form1.PushButton2_Click ");

// What each kind of failing file reports: the steps that need the loaded message, when the file
// reads but holds no usable message; the load step as well when it cannot be read at all; only the
// save when the message reads but cannot be written.
const QList<int> kNotAMessage{148, 150, 152, 154, 156, 158, 160};
const QList<int> kUnreadable{146, 148, 150, 152, 154, 156, 158, 160};
const QList<int> kNotSaved{160};

QByteArray message(const QByteArray& subject, const QByteArray& extraHeaders = {},
                   const QByteArray& body = "<p>hello</p>") {
  return "From: a@example.com\r\nTo: b@example.com\r\nSubject: " + subject + "\r\n" + extraHeaders +
         "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + body + "\r\n";
}

QByteArray randomBytes(int size) {
  QByteArray data(size, '\0');
  std::mt19937 gen(7);
  for (char& c : data) c = static_cast<char>(gen());
  return data;
}

QByteArray deepMultiparts(int depth) {
  QByteArray text = "Subject: deep\r\n";
  for (int i = 0; i < depth; ++i) {
    const QByteArray n = QByteArray::number(i);
    text += "Content-Type: multipart/mixed; boundary=b" + n + "\r\n\r\n--b" + n + "\r\n";
  }
  return text + "Content-Type: text/plain\r\n\r\nx\r\n";
}

QByteArray manyRecipients(int count) {
  QByteArray to;
  for (int i = 0; i < count; ++i) to += (i ? ", u" : "u") + QByteArray::number(i) + "@example.com";
  return "Subject: crowd\r\nTo: " + to + "\r\n\r\nhi\r\n";
}

// The window after start-up, writing into work/out, with a list of sources below work/in.
struct Run : vantix::test::RunFixture {
  QString add(const QString& name, const QByteArray& content) {
    return RunFixture::add("in/" + name, content);
  }
  // Runs `action` once, just before the file at list position `index` (1-based) is taken up.
  void beforeFile(int index, std::function<void()> action) {
    const int pump = 2 + 3 * (index - 1);  // the start pump, then three per earlier file
    f.dialogs.onPump = [this, pump, action = std::move(action)] {
      if (f.dialogs.pumpCount == pump) action();
    };
  }
  // The description of the report for `line` whose text names `what`.
  QString report(int line, const QString& what) const {
    for (const auto& m : f.dialogs.messages) {
      if (m.text.contains(kRunLocation + "at line " + QString::number(line)) &&
          m.text.contains(what))
        return m.text;
    }
    return {};
  }
  // Ended as every run must: "Done." last, idle, and events pumped before, during and after
  // every file.
  void expectFinished(int files) const {
    QCOMPARE(texts().back(), QString("Done."));
    QVERIFY(!f.form->IsConverting());
    QCOMPARE(f.form->ProgressValue(), 0.0);
    QCOMPARE(f.dialogs.pumpCount, 1 + 3 * files);
  }
};

QList<int> concat(std::initializer_list<QList<int>> parts) {
  QList<int> all;
  for (const auto& p : parts) all += p;
  return all;
}

}  // namespace

class HostileRunTest : public QObject {
  Q_OBJECT

 private slots:
  void hostileSourcesAndSourcesChangedAfterListing() {
    Run run;
    run.add("mbox.eml",
            "\r\n\r\nFrom someone@example.com Sat Jan  3 01:05:34 1996\r\n" + message("mbox line"));
    run.add("random.eml", randomBytes(64 << 10));
    run.add("outlook.eml",
            QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(504, '\0'));
    run.add("deep.eml", deepMultiparts(10000));
    run.add("crowd.eml", manyRecipients(3000));
    run.add("names.eml",
            "Subject: names\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
            "Content-Type: text/plain\r\n\r\nbody\r\n--b\r\nContent-Type: text/plain\r\n"
            "Content-Disposition: attachment; filename=\"../../escape.msg\"\r\n\r\nx\r\n--b\r\n"
            "Content-Disposition: attachment; filename*=utf-8''%2Ftmp%2Fabs%00.txt\r\n\r\ny\r\n"
            "--b--\r\n");
    const QString victim = run.add("victim.eml", message("deleted"));
    const QString changing = run.add("changing.eml", message("before"));
    run.add("last.eml", message("last"));
    int acted = 0;
    run.f.dialogs.onPump = [&] {
      // Just before their turns: victim.eml (7th) is deleted, changing.eml (8th) rewritten.
      if (run.f.dialogs.pumpCount == 2 + 3 * 6) acted += QFile::remove(victim);
      if (run.f.dialogs.pumpCount == 2 + 3 * 7) {
        writeFile(changing, message("after"));
        ++acted;
      }
    };
    run.start();
    QCOMPARE(acted, 2);
    QCOMPARE(run.reportedLines(),
             concat({kNotAMessage, kNotAMessage, kNotAMessage, kNotSaved, kUnreadable}));
    // The first report of each file says which file and why.
    QVERIFY(!run.report(148, "random.eml").isEmpty());
    QVERIFY(run.report(148, "random.eml").contains("not an e-mail message"));
    QVERIFY(run.report(148, "outlook.eml").contains("compound document"));
    QVERIFY(run.report(148, "deep.eml").contains("nested"));
    QVERIFY(!run.report(160, "more than 2048 recipients").isEmpty());
    QVERIFY(run.report(146, "victim.eml").contains("does not exist"));
    run.expectFinished(9);

    QCOMPARE(fileTree(run.out()),
             (QStringList{"changing.msg", "last.msg", "mbox.msg", "names.msg"}));
    verifySubject(run.path("out/mbox.msg"), "mbox line");
    verifySubject(run.path("out/changing.msg"), "after");
    verifySubject(run.path("out/last.msg"), "last");
    verifySubject(run.path("out/names.msg"), "names");
    // The names stay data inside the item: nothing was written anywhere else.
    const QJsonObject names =
        vantix::test::OleDump(run.path("out/names.msg").toStdString()).value("message").toObject();
    QStringList stored;
    for (const QJsonValue& a : names.value("attachments").toArray())
      stored << vantix::test::OleProp(a.toObject(), "3707001F").toString();
    QCOMPARE(stored, (QStringList{"....escape.msg", "tmpabs"}));
    QVERIFY(!QFileInfo::exists(run.path("escape.msg")));
    QVERIFY(!QFileInfo::exists("/tmp/abs"));
    QStringList sources = fileTree(run.path("in"));
    QCOMPARE(sources.size(), 8);  // the victim is gone, nothing was added
    QVERIFY(sources.filter(".msg").isEmpty());
  }

  void outputFolderRemovedDuringTheRun() {
    Run run;
    run.add("a.eml", message("a"));
    run.add("b.eml", message("b"));
    run.add("c.eml", message("c"));
    run.beforeFile(2, [&] { QVERIFY(QDir(run.out()).removeRecursively()); });
    run.start();
    QCOMPARE(run.reportedLines(), concat({kNotSaved, kNotSaved}));
    QVERIFY(run.report(160, "b.msg").contains("the folder does not exist"));
    QVERIFY(run.report(160, "c.msg").contains("the folder does not exist"));
    run.expectFinished(3);
    QVERIFY(!QFileInfo::exists(run.out()));
    QCOMPARE(fileTree(run.path("in")), (QStringList{"a.eml", "b.eml", "c.eml"}));
  }

  void readOnlyOutputFolder() {
    Run run;
    run.add("a.eml", message("a"));
    run.add("b.eml", message("b"));
    writeFile(run.path("out/a.msg"), "previous output");
    // A read-only mount stops root as well; as any other user the folder's mode is enough.
    std::unique_ptr<ScratchMount> mount;
    if (::geteuid() == 0) {
      mount = std::make_unique<ScratchMount>(QFile::encodeName(run.out()).toStdString(), "size=64k",
                                             MS_RDONLY);
      if (!mount->mounted()) QSKIP("cannot mount a read-only file system here");
    } else {
      QVERIFY(::chmod(QFile::encodeName(run.out()).constData(), 0555) == 0);
    }
    run.start();
    QCOMPARE(run.reportedLines(), concat({kNotSaved, kNotSaved}));
    const QString reason = ::geteuid() == 0 ? "the disk is read-only" : "permission denied";
    QVERIFY2(run.report(160, "a.msg").contains(reason), qPrintable(run.texts().join('\n')));
    QVERIFY(run.report(160, "b.msg").contains(reason));
    run.expectFinished(2);
    if (::geteuid() != 0) {
      ::chmod(QFile::encodeName(run.out()).constData(), 0755);
      // The old output could not be deleted either, and stays whole.
      QFile old(run.path("out/a.msg"));
      QVERIFY(old.open(QIODevice::ReadOnly));
      QCOMPARE(old.readAll(), QByteArray("previous output"));
    }
  }

  void diskFullDuringTheRun() {
    if (::geteuid() != 0) QSKIP("mounting a small file system needs root");
    Run run;
    ScratchMount mount(QFile::encodeName(run.out()).toStdString(), "size=256k", 0);
    if (!mount.mounted()) QSKIP("cannot mount a small file system here");
    run.add("small1.eml", message("small one"));
    run.add("big.eml",
            QByteArray::fromStdString(vantix::test::MessageWithAttachment("big", 1 << 20)));
    run.add("small2.eml", message("small two"));
    run.start();
    QCOMPARE(run.reportedLines(), kNotSaved);
    QVERIFY2(run.report(160, "big.msg").contains("the disk is full"),
             qPrintable(run.texts().join('\n')));
    run.expectFinished(3);
    // The full disk took neither the files before nor after it; no partial or temporary file.
    QCOMPARE(fileTree(run.out()), (QStringList{"small1.msg", "small2.msg"}));
    verifySubject(run.path("out/small1.msg"), "small one");
    verifySubject(run.path("out/small2.msg"), "small two");
  }
};

QTEST_MAIN(HostileRunTest)
#include "tst_hostile_run.moc"
