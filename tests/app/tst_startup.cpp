// Start-up on an empty and a filled settings store, the engine check, Help, the home-page draw
// and adding files through the file-open dialog.
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <stdexcept>

#include "app/form1.h"
#include "app/is_installed.h"
#include "app/list_events.h"
#include "core/file_list.h"
#include "core/outlook.h"
#include "support/form_fixture.h"

using vantix::app::MessageIcon;
using vantix::test::FormFixture;

namespace {

using vantix::test::entries;

// Every Type mismatch report raised while Form_Load reads the store begins with this location,
// followed by "at line " and the number that filledStoreIsRestored expects for each row.
const QString kLoadLocation = QStringLiteral("in Orvandel2021/08/31.Form1.Form_Load ");

}  // namespace

// Each slot builds its own FormFixture, so the settings store, the scripted dialogs and the
// recorded messages start empty for every test and no state passes from one test to the next.
class StartUpTest : public QObject {
  Q_OBJECT

 private slots:
  // With nothing stored, Form_Load checks Option1, enables Frame3, fills Text1 with the desktop
  // folder and writes that folder back as the "Text1" setting.
  void emptyStoreSelectsOption1AndTheDesktop() {
    FormFixture f;
    f.create();
    f.form->Form_Load();
    const QString desktop = vantix::app::DesktopFolder();
    QVERIFY(desktop.endsWith('/'));
    QVERIFY(f.form->Option1->isChecked());
    QVERIFY(!f.form->Option2->isChecked());
    QVERIFY(f.form->Frame3->isEnabled());
    QCOMPARE(f.form->Text1->text(), desktop);
    // read returns the given default only for a key that was never written, so this comparison
    // shows that Form_Load stored the folder it chose.
    QCOMPARE(f.settings.read("Text1", "<missing>"), desktop);
    // The options are only read at start-up; a click writes them.
    QCOMPARE(f.settings.read("Option1", "<missing>"), QString("<missing>"));
    QCOMPARE(f.settings.read("Option2", "<missing>"), QString("<missing>"));
    QVERIFY(f.dialogs.messages.empty());
    QVERIFY(!f.form->EndRequested());
    QCOMPARE(f.form->ApplicationTitle(), QString("Brindlemoor"));
  }

  // The first start's output folder is one that exists: the desktop folder, or the home folder
  // on a system without one.
  void defaultOutputFolderExists_data() {
    QTest::addColumn<QString>("userDirs");  // user-dirs.dirs content; empty: none
    QTest::addColumn<QString>("create");    // folder below home to create; empty: none
    QTest::addColumn<QString>("expected");  // below home
    QTest::newRow("Desktop exists") << ""
                                    << "Desktop"
                                    << "Desktop/";
    QTest::newRow("no Desktop") << ""
                                << ""
                                << "";
    // user-dirs.dirs names the desktop as Schreibtisch below $HOME, and the folder exists, so
    // Form_Load takes it instead of the home folder.
    QTest::newRow("named desktop exists") << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                          << "Schreibtisch"
                                          << "Schreibtisch/";
    // The named desktop is missing, so the expected value is empty and the result falls back to
    // home.path() + "/".
    QTest::newRow("named desktop missing") << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                           << ""
                                           << "";
  }

  // HOME and XDG_CONFIG_HOME are pointed at a temporary home, so the desktop lookup sees only the
  // tree that each row builds.
  void defaultOutputFolderExists() {
    QFETCH(QString, userDirs);
    QFETCH(QString, create);
    QFETCH(QString, expected);
    QTemporaryDir home;
    // .config is always created, so XDG_CONFIG_HOME names an existing folder even in rows that
    // write no user-dirs.dirs.
    QVERIFY(QDir(home.path()).mkpath(".config"));
    if (!create.isEmpty()) QVERIFY(QDir(home.path()).mkpath(create));
    if (!userDirs.isEmpty()) {
      QFile file(home.path() + "/.config/user-dirs.dirs");
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(userDirs.toUtf8());
    }
    // The environment is shared by the whole process, so both values are saved here and put back
    // below; otherwise later tests would keep a home that is deleted when `home` goes out of
    // scope.
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    FormFixture f;
    f.create();
    f.form->Form_Load();
    const QString text = f.form->Text1->text();
    // The variables are restored before any QCOMPARE, because a failing comparison returns from
    // the function and would skip the restore.
    qputenv("HOME", oldHome);
    // qgetenv gives a null array for a variable that was not set, so such a variable is unset
    // again rather than left set to an empty value.
    if (oldConfig.isNull())
      qunsetenv("XDG_CONFIG_HOME");
    else
      qputenv("XDG_CONFIG_HOME", oldConfig);
    // Worked example: in the row "no Desktop", expected is "", so Text1 must be home.path() + "/",
    // which is the home folder itself with a trailing separator.
    QCOMPARE(text, home.path() + "/" + expected);
    QVERIFY(QFileInfo(text).isDir());
    QCOMPARE(f.settings.read("Text1", "<missing>"), text);
    QVERIFY(f.dialogs.messages.empty());
  }

  void filledStoreIsRestored_data() {
    QTest::addColumn<QString>("option1");
    QTest::addColumn<QString>("option2");
    QTest::addColumn<QString>("text1");
    QTest::addColumn<bool>("option1Selected");
    QTest::addColumn<bool>("option2Selected");
    QTest::addColumn<int>("reportLine");  // 0: no report
    QTest::newRow("beside the source") << "False"
                                       << "True"
                                       << "/out/" << false << true << 0;
    QTest::newRow("into a folder, stored empty text") << "True"
                                                      << "False"
                                                      << "" << true << false << 0;
    // "0" reads as false and "-1" as true, so numbers count as truth values here.
    QTest::newRow("numbers") << "0"
                             << "-1"
                             << "/x" << false << true << 0;
    // Letter case is ignored when the words True and False are read.
    QTest::newRow("letter case") << "fALSE"
                                 << "tRUE"
                                 << "/x" << false << true << 0;
    QTest::newRow("Option1 not a truth value") << "maybe"
                                               << "False"
                                               << "/x" << true << false << 138;
    QTest::newRow("Option2 not a truth value") << "False"
                                               << "yes"
                                               << "/x" << false << false << 140;
  }

  // The settings are written before create(), so Form_Load reads them on start; Text1 is shown and
  // kept as stored, even when it is empty, with no desktop put in its place.
  void filledStoreIsRestored() {
    QFETCH(QString, option1);
    QFETCH(QString, option2);
    QFETCH(QString, text1);
    QFETCH(bool, option1Selected);
    QFETCH(bool, option2Selected);
    QFETCH(int, reportLine);
    FormFixture f;
    f.settings.write("Option1", option1);
    f.settings.write("Option2", option2);
    f.settings.write("Text1", text1);
    f.create();
    f.form->Form_Load();
    QCOMPARE(f.form->Option1->isChecked(), option1Selected);
    QCOMPARE(f.form->Option2->isChecked(), option2Selected);
    // The frame follows whatever Option1 shows after the options were read.
    QCOMPARE(f.form->Frame3->isEnabled(), option1Selected);
    QCOMPARE(f.form->Text1->text(), text1);
    QCOMPARE(f.settings.read("Text1", "<missing>"), text1);
    if (reportLine == 0) {
      QVERIFY(f.dialogs.messages.empty());
    } else {
      QCOMPARE(f.dialogs.messages.size(), size_t(1));
      // The report joins the error name, the location, the line and a request to send a screenshot
      // to the support address from ContactsInfo.
      QCOMPARE(f.dialogs.messages[0].text, "Type mismatch\r\n" + kLoadLocation + "at line " +
                                               QString::number(reportLine) +
                                               "\r\rPlease email screenshot of this message to " +
                                               f.form->ContactsInfo().supportEmail);
      QCOMPARE(f.dialogs.messages[0].title, QString("Application Error"));
    }
  }

  // The factory is wrapped to count its calls while it still returns the default Outlook factory's
  // result; Form_Load must call it exactly once and must not ask to end.
  void engineCheckPassesSilently() {
    FormFixture f;
    int created = 0;
    f.env.createOutlook = [&created] {
      ++created;
      return vantix::convert::DefaultOutlookFactory()();
    };
    f.create();
    f.form->Form_Load();
    QCOMPARE(created, 1);
    QVERIFY(!f.form->EndRequested());
    QVERIFY(f.dialogs.messages.empty());
  }

  void engineMissingEndsWithTheExplanation_data() {
    QTest::addColumn<bool>("throws");
    QTest::newRow("creation fails") << true;
    QTest::newRow("nothing created") << false;
  }

  // A factory that throws and one that returns null are handled alike: the form asks to end and
  // shows one message with an OK button.
  void engineMissingEndsWithTheExplanation() {
    QFETCH(bool, throws);
    FormFixture f;
    // The stored SupportEmail value is the address that appears at the end of the expected message
    // text.
    f.settings.write("SupportEmail", "care@example.net");
    f.env.createOutlook = [throws]() -> std::unique_ptr<vantix::convert::OutlookApplication> {
      if (throws) throw std::runtime_error("Cannot create ActiveX component.");
      return nullptr;
    };
    f.create();
    f.form->Form_Load();
    QVERIFY(f.form->EndRequested());
    QCOMPARE(f.dialogs.messages.size(), size_t(1));
    const auto& shown = f.dialogs.messages[0];
    QCOMPARE(
        shown.text,
        QString("Error 6631. A normal instance of Outlook could not be created.\r\n\r\n"
                "1. Please make sure Outlook is installed on this computer.\r\n\r\n"
                "2. Please make sure that you have properly configured Outlook such that the "
                "'Getting Started' wizard does not show.\r\n\r\n"
                "3. Please open Outlook normally and make sure a clean inbox opens immediately "
                "without any interrupting window (popups, messages).\r\n\r\n"
                "Please email a screenshot of this message to care@example.net if you have "
                "done all of above and are still having problems."));
    QCOMPARE(shown.title, QString("Brindlemoor"));
    QCOMPARE(shown.icon, MessageIcon::None);
    QCOMPARE(shown.buttons, vantix::app::MessageButtons::Ok);
  }

  // PushButton3_Click shows a single message that ends with the contact page, and that page ends
  // in "/contact/".
  void helpShowsTheContactPage() {
    FormFixture f;
    f.create();
    f.form->Form_Load();
    f.form->PushButton3_Click();
    QCOMPARE(f.dialogs.messages.size(), size_t(1));
    QCOMPARE(f.dialogs.messages[0].text,
             "Questions? Please contact Team Kelderwick at " + f.form->ContactsInfo().contactPage);
    QVERIFY(f.form->ContactsInfo().contactPage.endsWith("/contact/"));
    QCOMPARE(f.dialogs.messages[0].title, QString("Brindlemoor"));
    QCOMPARE(f.dialogs.messages[0].icon, MessageIcon::None);
  }

  // Ctrl+Return and an ordinary letter must not press the button; Return, keypad Enter and Space
  // must.
  void keysPressTheFocusedButton_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("presses");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
    QTest::newRow("Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
    QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier) << true;
    QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << false;
    QTest::newRow("a letter") << int(Qt::Key_A) << int(Qt::NoModifier) << false;
  }

  // Enter and Return press the push button that has the focus, as Space does: Help shows its
  // message once, and "Clear List" empties the list.
  void keysPressTheFocusedButton() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, presses);
    FormFixture f;
    f.create();
    f.form->Form_Load();
    f.form->show();
    // The window has to be exposed before the key clicks, because focus and key events reach the
    // buttons only after that.
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    f.form->PushButton3->setFocus();
    QTest::keyClick(f.form->PushButton3, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(f.dialogs.messages.size(), size_t(presses ? 1 : 0));
    if (presses)
      QCOMPARE(f.dialogs.messages[0].text, "Questions? Please contact Team Kelderwick at " +
                                               f.form->ContactsInfo().contactPage);
    // The list is given one entry so the result shows whether "Clear List" ran: zero entries means
    // the key pressed it, one means it did not.
    f.form->List().Append("/mail/a.eml");
    f.form->PushButton6->setFocus();
    QTest::keyClick(f.form->PushButton6, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(f.form->List().Count(), presses ? 0 : 1);
  }

  void homePageOpensOnlyOnSeven_data() {
    QTest::addColumn<int>("draw");
    QTest::addColumn<bool>("opens");
    // Each row is named by its number; the page opens only when the draw is 7, so 6, 8 and 70
    // check the numbers around it.
    for (int draw : {1, 6, 7, 8, 70, 100}) QTest::addRow("%d", draw) << draw << (draw == 7);
  }

  void homePageOpensOnlyOnSeven() {
    QFETCH(int, draw);
    QFETCH(bool, opens);
    FormFixture f;
    // The draw is replaced with a fixed number, so whether the page opens does not depend on
    // chance.
    f.env.drawHomePageNumber = [draw] { return draw; };
    f.create();
    f.form->Form_Load();
    QCOMPARE(f.dialogs.openedUrls.size(), size_t(opens ? 1 : 0));
    if (opens) QCOMPARE(f.dialogs.openedUrls[0], f.form->ContactsInfo().homePage);
    QVERIFY(f.dialogs.messages.empty());
  }

  // Each fileName has the shape the dialog returns: either one path kept as it is, or a folder
  // followed by names separated by NUL characters.
  void addByDialog_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("expected");
    const QChar nul(0);
    QTest::newRow("cancel") << QString() << QStringList();
    QTest::newRow("one file, kept as returned") << "/Mail//a.eml" << QStringList{"/Mail//a.eml"};
    QTest::newRow("several, in dialog order")
        << QString("/Mail") + nul + "z.eml" + nul + "x.eml" + nul + "y.eml"
        << QStringList{"/Mail/z.eml", "/Mail/x.eml", "/Mail/y.eml"};
    // A root folder yields "/a.eml", not "//a.eml", when it is joined with a name.
    QTest::newRow("several in the root")
        << QString("/") + nul + "a.eml" + nul + "b.eml" << QStringList{"/a.eml", "/b.eml"};
    // Doubled separators in the folder part are collapsed, unlike the single-path row above, which
    // keeps them.
    QTest::newRow("several, doubled separators collapsed")
        << QString("/Mail//in") + nul + "a.txt" + nul + "b"
        << QStringList{"/Mail/in/a.txt", "/Mail/in/b"};
    // The leading "//" of a network folder is kept while the rest of the path is joined.
    QTest::newRow("network folder keeps its prefix")
        << QString("//srv/share") + nul + "a.eml" + nul + "b.eml"
        << QStringList{"//srv/share/a.eml", "//srv/share/b.eml"};
  }

  // An entry listed beforehand shows that the dialog's files are appended after it in dialog
  // order; the request's flags, title, filter and buffer size are compared as exact values.
  void addByDialog() {
    QFETCH(QString, fileName);
    QFETCH(QStringList, expected);
    FormFixture f;
    f.create();
    f.form->Form_Load();
    f.form->List().Append("/already/listed.eml");
    f.dialogs.openAnswers.push_back(fileName);
    f.form->PushButton1_Click();
    QCOMPARE(entries(*f.form), QStringList{"/already/listed.eml"} + expected);
    QVERIFY(f.dialogs.messages.empty());
    QCOMPARE(f.dialogs.openRequests.size(), size_t(1));
    const auto& request = f.dialogs.openRequests[0];
    QCOMPARE(request.flags, qint32(2621953));
    QCOMPARE(request.title, QString("Add File(s) - Hold Ctrl to select multiple files"));
    QCOMPARE(request.filter, QString("EML Files (*.eml)|*.eml|"));
    QCOMPARE(request.bufferSize, 30000);
  }

  // Adding the same file twice is not checked for duplicates, so the file is listed twice.
  void addingTheSameFileTwiceListsItTwice() {
    FormFixture f;
    f.create();
    f.form->Form_Load();
    f.dialogs.openAnswers = {QString("/Mail/a.eml"), QString("/Mail/a.eml")};
    f.form->PushButton1_Click();
    f.form->PushButton1_Click();
    QCOMPARE(entries(*f.form), (QStringList{"/Mail/a.eml", "/Mail/a.eml"}));
  }

  // An empty optional answer leaves the list as it was and shows one message that points to the
  // Add All button.
  void tooManyFilesAddsNothing() {
    FormFixture f;
    f.create();
    f.form->Form_Load();
    f.form->List().Append("/kept.eml");
    f.dialogs.openAnswers.push_back(std::nullopt);
    f.form->PushButton1_Click();
    QCOMPARE(entries(*f.form), QStringList{"/kept.eml"});
    QCOMPARE(f.dialogs.messages.size(), size_t(1));
    QCOMPARE(f.dialogs.messages[0].text, QString("You've selected too many files to add.\r\rPlease "
                                                 "try adding via the \"Add All\" button."));
    QCOMPARE(f.dialogs.messages[0].title, QString("Brindlemoor"));
    QCOMPARE(f.dialogs.messages[0].icon, MessageIcon::None);
  }
};

QTEST_MAIN(StartUpTest)
#include "tst_startup.moc"
