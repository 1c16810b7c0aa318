// The output destination: the two options, the folder box and its browse button, all written
// to the settings store the moment they change.
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "app/choose_folder.h"
#include "app/form1.h"
#include "support/form_fixture.h"

using vantix::test::FormFixture;

// Each test builds the window through FormFixture, whose settings store and scripted dialogs stand
// in for the real ones, so every stored value and every dialog request can be read back directly.
class OutputDestinationTest : public QObject {
  Q_OBJECT

 private slots:
  // Option2 disables Frame3, Text1 and PushButton9, and Option1 enables them again. Each click
  // writes both options, one "True" and one "False".
  void optionClicksStoreBothAndSwitchTheFrame() {
    FormFixture f;
    f.create();
    f.form->Form_Load();
    f.form->show();
    QTest::mouseClick(f.form->Option2, Qt::LeftButton);
    QVERIFY(f.form->Option2->isChecked());
    QVERIFY(!f.form->Option1->isChecked());
    QCOMPARE(f.settings.read("Option1"), QString("False"));
    QCOMPARE(f.settings.read("Option2"), QString("True"));
    QVERIFY(!f.form->Frame3->isEnabled());
    QVERIFY(!f.form->Text1->isEnabled());
    QVERIFY(!f.form->PushButton9->isEnabled());
    QTest::mouseClick(f.form->Option1, Qt::LeftButton);
    QCOMPARE(f.settings.read("Option1"), QString("True"));
    QCOMPARE(f.settings.read("Option2"), QString("False"));
    QVERIFY(f.form->Frame3->isEnabled());
    QVERIFY(f.form->PushButton9->isEnabled());
    // Start-up reads back what the clicks stored.
    f.form->Option2->setChecked(true);
    // setChecked does not emit clicked, so the click handler is called by hand. It is the handler
    // that stores the options.
    f.form->Option2_Click();
    FormFixture again;
    // The second fixture is seeded with the stored values before create(), so its Form_Load starts
    // from what the first window saved.
    again.settings.write("Option1", f.settings.read("Option1"));
    again.settings.write("Option2", f.settings.read("Option2"));
    again.create();
    again.form->Form_Load();
    QVERIFY(again.form->Option2->isChecked());
    QVERIFY(!again.form->Frame3->isEnabled());
  }

  void everyChangeOfTheBoxIsStored() {
    FormFixture f;
    f.create();
    f.form->Form_Load();
    f.form->show();
    f.form->Text1->clear();
    // The fallback "<missing>" would come back if the clear had not been stored; an empty string
    // shows the empty box was written.
    QCOMPARE(f.settings.read("Text1", "<missing>"), QString());
    QTest::keyClicks(f.form->Text1, "/ou");
    QCOMPARE(f.settings.read("Text1"), QString("/ou"));
    // Each keystroke is a separate change, so Backspace stores "/o" straight away.
    QTest::keyClick(f.form->Text1, Qt::Key_Backspace);
    QCOMPARE(f.settings.read("Text1"), QString("/o"));
    // A change made by code is stored as well. The non-ASCII text must come back unchanged.
    f.form->Text1->setText(QString::fromUtf8("/tmp/Ordner ß"));
    QCOMPARE(f.settings.read("Text1"), QString::fromUtf8("/tmp/Ordner ß"));
  }

  // The remembered folder loses its trailing separator, but Text1 always ends with one. For
  // example, "/srv/Out/" is remembered as "/srv/Out" and shown as "/srv/Out/"; the root stays "/"
  // in both.
  void browse_data() {
    QTest::addColumn<QString>("answer");      // what the dialog gives back
    QTest::addColumn<QString>("remembered");  // stored under LastFolderDot
    QTest::addColumn<QString>("text1");
    QTest::newRow("a folder") << "/srv/Out"
                              << "/srv/Out"
                              << "/srv/Out/";
    QTest::newRow("a folder given with a separator") << "/srv/Out/"
                                                     << "/srv/Out"
                                                     << "/srv/Out/";
    QTest::newRow("the root") << "/"
                              << "/"
                              << "/";
  }

  void browse() {
    QFETCH(QString, answer);
    QFETCH(QString, remembered);
    QFETCH(QString, text1);
    FormFixture f;
    f.create();
    f.form->Form_Load();
    // The first answer serves this browse. The empty second answer cancels the next browse.
    f.dialogs.folderAnswers = {answer, QString()};
    f.form->PushButton9_Click();
    QCOMPARE(f.dialogs.folderRequests.size(), size_t(1));
    QCOMPARE(f.dialogs.folderRequests[0].title, QString("Please select folder:"));
    // LastFolderDot is not stored yet, so the first dialog opens with empty text.
    QCOMPARE(f.dialogs.folderRequests[0].text, QString());  // nothing remembered yet
    QCOMPARE(f.form->Text1->text(), text1);
    QCOMPARE(f.settings.read("Text1"), text1);
    QCOMPARE(f.settings.read("LastFolderDot", "<missing>"), remembered);
    // The next browse starts at the remembered folder; cancelling it changes nothing.
    f.form->Text1->setText("/typed");
    f.form->PushButton9_Click();
    QCOMPARE(f.dialogs.folderRequests[1].text, remembered);
    QCOMPARE(f.form->Text1->text(), QString("/typed"));
    QCOMPARE(f.settings.read("Text1"), QString("/typed"));
    QCOMPARE(f.settings.read("LastFolderDot"), remembered);
    QVERIFY(f.dialogs.messages.empty());
  }

  // Trailing separators are removed, however many there are. A folder made only of separators
  // keeps one, so "//" becomes "/". An empty answer means cancel and comes back empty.
  void chooseFolderTrimsOnlyNonRootFolders_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expected");
    QTest::newRow("cancel") << ""
                            << "";
    QTest::newRow("plain") << "/a/b"
                           << "/a/b";
    QTest::newRow("trailing") << "/a/b/"
                              << "/a/b";
    QTest::newRow("two trailing") << "/a/b//"
                                  << "/a/b";
    QTest::newRow("root") << "/"
                          << "/";
    QTest::newRow("doubled root") << "//"
                                  << "/";
  }

  void chooseFolderTrimsOnlyNonRootFolders() {
    QFETCH(QString, answer);
    QFETCH(QString, expected);
    vantix::test::ScriptedDialogs dialogs;
    dialogs.folderAnswers = {answer};
    // The start folder given to ChooseFolder is passed unchanged as the dialog's initial text.
    QCOMPARE(vantix::app::ChooseFolder(dialogs, nullptr, "Please select folder:", "/start"),
             expected);
    QCOMPARE(dialogs.folderRequests.at(0).text, QString("/start"));
    QCOMPARE(dialogs.folderRequests.at(0).title, QString("Please select folder:"));
  }
};

QTEST_MAIN(OutputDestinationTest)
#include "tst_output_destination.moc"
