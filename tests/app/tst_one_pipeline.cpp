// The window's run and vantix-convert convert a source the same way: the same file converted by
// both gives the same output name and, read back by olefile and msgconvert, the same .msg. Each
// row is a source where the two front ends once went different ways (or could have).
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <stdexcept>
#include <string>

#include "app/form1.h"
#include "core/file_list.h"
#include "platform/native_path.h"
#include "support/cli_run.h"
#include "support/form_fixture.h"
#include "support/msg_readers.h"
#include "support/qt_files.h"

using vantix::test::FormFixture;
using vantix::test::writeNativeFile;

namespace {

bool isFile(const QByteArray& nativePath) {
  struct stat info {};
  return ::stat(nativePath.constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// The message as olefile reads it, without the times that say when the file was written.
QJsonValue withoutWriteTimes(const QJsonValue& value) {
  if (value.isArray()) {
    QJsonArray out;
    for (const QJsonValue& item : value.toArray()) out.append(withoutWriteTimes(item));
    return out;
  }
  if (!value.isObject()) return value;
  QJsonObject out;
  const QJsonObject object = value.toObject();
  for (auto it = object.begin(); it != object.end(); ++it) {
    // PR_CREATION_TIME and PR_LAST_MODIFICATION_TIME
    if (it.key() == QLatin1String("30070040") || it.key() == QLatin1String("30080040")) continue;
    out.insert(it.key(), withoutWriteTimes(it.value()));
  }
  return out;
}

QByteArray message(const QByteArray& to, const QByteArray& cc = "c@example.com") {
  return "From: Sender <sender@example.com>\r\nTo: " + to + "\r\nCc: " + cc +
         "\r\nSubject: Minutes\r\nDate: Tue, 02 Jan 2024 10:00:00 +0000\r\n"
         "Message-ID: <minutes@example.com>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/html; charset=utf-8\r\n\r\n<p>See the minutes.</p>\r\n";
}

}  // namespace

class OnePipelineTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void windowAndCommandLineWriteTheSameMsg_data() {
    QTest::addColumn<QByteArray>("fileName");  // the source's name, native bytes
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("toName");  // the first To recipient as the .msg shows it
    QTest::addColumn<QString>("toAddress");

    // Quoted names with separators in them keep to one recipient each.
    QTest::newRow("comma in a display name")
        << QByteArray("minutes.eml")
        << message("\"Last, First\" <first@example.com>, \"Doe; Jane\" <jane@example.com>",
                   "=?utf-8?q?M=C3=BCller=2C_J=C3=B6rg?= <mj@example.com>")
        << QString("Last, First") << QString("first@example.com");
    // A name whose decoded text reads as an encoded word is that text; the window used to turn
    // it into a line and parse it again, decoding it a second time ("Jörg").
    QTest::newRow("display name that reads as an encoded word")
        << QByteArray("encoded.eml")
        << message("=?utf-8?q?=3D=3Fiso-8859-1=3Fq=3FJ=3DF6rg=3F=3D?= <j@example.com>")
        << QString("=?iso-8859-1?q?J=F6rg?=") << QString("j@example.com");
    // A file name that is not UTF-8 names its output byte for byte; the window used to save
    // under the name spelled with U+FFFD.
    QTest::newRow("file name not UTF-8")
        << QByteArray("caf\xE9 \xFF.eml") << message("Ann <ann@example.com>") << QString("Ann")
        << QString("ann@example.com");
    QTest::newRow("special characters in the file name")
        << QByteArray("Re: [list] 50% #1 & (draft) 'x' back\\slash; a,b.eml")
        << message("bob@example.org") << QString("bob@example.org") << QString("bob@example.org");
  }

  void windowAndCommandLineWriteTheSameMsg() {
    QFETCH(QByteArray, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QString, toName);
    QFETCH(QString, toAddress);

    QTemporaryDir work;
    const QByteArray root = QFile::encodeName(work.path());
    QVERIFY(QDir().mkpath(work.filePath("in")) && QDir().mkpath(work.filePath("out-cli")) &&
            QDir().mkpath(work.filePath("out-window")));
    const QByteArray source = root + "/in/" + fileName;
    writeNativeFile(source, content);
    const QByteArray msgName = fileName.left(fileName.lastIndexOf('.')) + ".msg";

    // The command line, given the name byte for byte.
    const vantix::test::CliRun cli = vantix::test::RunConvert(
        work.path().toStdString(), {"-o", "out-cli", "-0", "--files-from", "-"},
        source.toStdString() + std::string(1, '\0'));
    QVERIFY2(cli.exitCode == 0, cli.err.c_str());

    // The window, with the same file in its list and its output folder chosen.
    FormFixture f;
    f.create();
    f.loadWritingInto(work.filePath("out-window"));
    f.form->List().Append(vantix::platform::DecodePath(source));
    f.dialogs.messages.clear();
    f.form->PushButton2_Click();
    QCOMPARE(f.dialogs.messageTexts(), std::vector<QString>{"Done."});

    // The same name from both...
    const QByteArray fromCli = root + "/out-cli/" + msgName;
    const QByteArray fromWindow = root + "/out-window/" + msgName;
    QVERIFY2(isFile(fromCli), fromCli.constData());
    QVERIFY2(isFile(fromWindow), fromWindow.constData());
    // ...and the same message, read under plain names the readers can be given.
    QVERIFY(::link(fromCli.constData(), (root + "/cli.msg").constData()) == 0);
    QVERIFY(::link(fromWindow.constData(), (root + "/window.msg").constData()) == 0);
    const QJsonObject cliDump =
        vantix::test::OleDump(work.filePath("cli.msg").toStdString()).value("message").toObject();
    const QJsonObject windowDump = vantix::test::OleDump(work.filePath("window.msg").toStdString())
                                       .value("message")
                                       .toObject();
    const QJsonValue cliMessage = withoutWriteTimes(cliDump);
    const QJsonValue windowMessage = withoutWriteTimes(windowDump);
    QVERIFY2(cliMessage == windowMessage,
             qPrintable(QJsonDocument(cliMessage.toObject()).toJson() + "\n--- window:\n" +
                        QJsonDocument(windowMessage.toObject()).toJson()));
    const QJsonArray recipients = cliDump.value("recipients").toArray();
    QVERIFY(!recipients.isEmpty());
    const QJsonObject first = recipients.first().toObject();
    QCOMPARE(vantix::test::OleProp(first, "3001001F").toString(), toName);
    QCOMPARE(vantix::test::OleProp(first, "3003001F").toString(), toAddress);

    const std::string cliEml = vantix::test::MsgConvert(work.filePath("cli.msg").toStdString());
    const std::string windowEml =
        vantix::test::MsgConvert(work.filePath("window.msg").toStdString());
    const vantix::test::EmlView cliView = vantix::test::ParseEml(cliEml);
    const vantix::test::EmlView windowView = vantix::test::ParseEml(windowEml);
    QCOMPARE(QString::fromStdString(windowView.to), QString::fromStdString(cliView.to));
    QCOMPARE(QString::fromStdString(windowView.cc), QString::fromStdString(cliView.cc));
    QVERIFY2(QString::fromStdString(cliView.to).contains(toAddress), cliView.to.c_str());

    // Qt cannot name every one of these files to remove them with the folder.
    for (const QByteArray& path : {source, fromCli, fromWindow}) ::unlink(path.constData());
  }
};

QTEST_MAIN(OnePipelineTest)
#include "tst_one_pipeline.moc"
