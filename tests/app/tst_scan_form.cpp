// "Add All EML File(s) In Folder" and dropping files and folders on the list, driven through the
// main window with scripted dialogs and temporary folder trees.
#include <sys/stat.h>

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QtTest>
#include <filesystem>

#include "app/form1.h"
#include "app/list_events.h"
#include "app/list_view.h"
#include "core/file_list.h"
#include "support/form_fixture.h"
#include "support/qt_files.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using vantix::app::Pointer;
using vantix::test::FormFixture;

namespace {

const QString kPrompt = QStringLiteral(
    "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc "
    "files, etc.)");
// Marks a setting that was never written.
const QString kAbsent = QStringLiteral("<absent>");

using vantix::test::entries;
using vantix::test::q;

// A started window.
struct Form {
  FormFixture f;
  Form() {
    f.create();
    f.form->Form_Load();
    f.dialogs.messages.clear();
  }
  vantix::app::Form1& form() { return *f.form; }
  QString setting(const QString& key) { return f.settings.read(key, kAbsent); }
};

std::unique_ptr<QMimeData> fileDrop(const QStringList& paths) {
  auto data = std::make_unique<QMimeData>();
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  data->setUrls(urls);
  return data;
}

// The mail folder most cases use:
//   Mail/a.eml  Mail/b.txt  Mail/noext  Mail/~$a.eml  Mail/.h.eml (hidden + archive)
//   Mail/.ro.eml (hidden + archive + read-only)  Mail/Old/b.eml  Mail/.Hidden/c.eml
struct MailTree {
  vantix::test::TempDir tmp;
  fs::path mail = tmp.path() / "Mail";
  MailTree() {
    for (const char* name :
         {"a.eml", "b.txt", "noext", "~$a.eml", ".h.eml", ".ro.eml", "Old/b.eml", ".Hidden/c.eml"})
      tmp.write(std::string("Mail/") + name, "x");
    fs::permissions(mail / ".ro.eml", fs::perms::owner_write, fs::perm_options::remove);
  }
  QString path(const char* relative) const { return q(mail / relative); }
  // Files of the chosen folder first, then those of each folder below, whose order among
  // themselves the listing decides: compare the two groups apart.
  static void verify(const QStringList& got, const QStringList& topLevel,
                     const QStringList& below) {
    QCOMPARE(got.size(), topLevel.size() + below.size());
    QStringList first = got.mid(0, topLevel.size()), rest = got.mid(topLevel.size());
    QStringList a = topLevel, b = below;
    first.sort();
    rest.sort();
    a.sort();
    b.sort();
    QCOMPARE(first, a);
    QCOMPARE(rest, b);
  }
};

}  // namespace

class ScanFormTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void cancelInInputBox_data();
  void cancelInInputBox();
  void cancelInFolderDialog();
  void answerSelectsFiles_data();
  void answerSelectsFiles();
  void addsAgainAndRemembersAnswers();
  void hourglassWhileScanning();
  void seedDeniedOrMissingAddsNothing();
  void dropFiles();
  void dropFolders();
  void dropMixKeepsOrder();
  void dropPathThatCannotBeExamined();
  void dropAddressesOfThisMachine_data();
  void dropAddressesOfThisMachine();
  void dragOverRefusesNonFiles_data();
  void dragOverRefusesNonFiles();
  void realDropEventReachesTheHandler();
  void dropSaysWhatItLeftOutOnceItHasReturned();
  void foldersOfAnyScriptAreScanned_data();
  void foldersOfAnyScriptAreScanned();
  void whatTheWalkLeavesOutIsReportedOnce_data();
  void whatTheWalkLeavesOutIsReportedOnce();
  void linksBackUpListEachFileOnce_data();
  void linksBackUpListEachFileOnce();
};

namespace {

// Runs "Add All" for every file (answer "*") over folder, or drops folder on the list.
void scanFolder(Form& s, const QString& folder, bool byDrop) {
  if (byDrop) {
    auto data = fileDrop({folder});
    s.form().ListView1_OLEDragDrop(data.get());
    QCoreApplication::processEvents();  // what the drop left out is said once it has returned
  } else {
    s.f.dialogs.inputAnswers = {"*"};
    s.f.dialogs.folderAnswers = {folder};
    s.form().PushButton4_Click();
  }
}

void addScanKinds() {
  QTest::addColumn<bool>("byDrop");
  QTest::newRow("Add All") << false;
  QTest::newRow("drop") << true;
}

}  // namespace

void ScanFormTest::foldersOfAnyScriptAreScanned_data() {
  addScanKinds();
}

// Mail in folders named in Polish, Cyrillic, Japanese, with a typographic apostrophe or an
// emoji is listed like any other, and nothing is reported.
void ScanFormTest::foldersOfAnyScriptAreScanned() {
  QFETCH(bool, byDrop);
  vantix::test::TempDir tmp;
  const QStringList folders{"Pocz\u0105tek", "\u041f\u043e\u0447\u0442\u0430", "\u53d7\u4fe1\u7bb1",
                            "Bob\u2019s mail", "\U0001F4EC inbox"};
  QStringList expected;
  for (const QString& folder : folders) {
    const std::string relative = ("Mail/" + folder + "/deeper/m.eml").toStdString();
    tmp.write(relative, "x");
    expected << q(tmp.path() / relative);
  }
  Form s;
  scanFolder(s, q(tmp.path() / "Mail"), byDrop);
  QStringList got = entries(s.form());
  got.sort();
  expected.sort();
  QCOMPARE(got, expected);
  QVERIFY(s.f.dialogs.messages.empty());
}

void ScanFormTest::whatTheWalkLeavesOutIsReportedOnce_data() {
  addScanKinds();
}

// A folder or file whose name is not valid UTF-8 cannot be named by any path the program handles:
// it is left out, and one message at the end names each and the reason.
void ScanFormTest::whatTheWalkLeavesOutIsReportedOnce() {
  QFETCH(bool, byDrop);
  vantix::test::TempDir tmp;
  tmp.write("Mail/a.eml", "x");
  tmp.write("Mail/Old/b.eml", "x");
  tmp.write("Mail/caf\xE9/c.eml", "x");  // Latin-1 bytes
  tmp.write("Mail/Old/\xFF\xFE/d.eml", "x");
  tmp.write("Mail/Old/r\xE9sum\xE9.eml", "x");  // a file no text names either
  Form s;
  std::vector<int> listedWhenShown;
  s.f.dialogs.onMessage = [&](const auto&) { listedWhenShown.push_back(s.form().List().Count()); };
  scanFolder(s, q(tmp.path() / "Mail"), byDrop);
  QCOMPARE(entries(s.form()),
           (QStringList{q(tmp.path() / "Mail/a.eml"), q(tmp.path() / "Mail/Old/b.eml")}));
  QCOMPARE(s.f.dialogs.messages.size(), size_t(1));
  const auto& shown = s.f.dialogs.messages[0];
  QCOMPARE(listedWhenShown, std::vector<int>{2});  // after the list is filled
  QCOMPARE(shown.title, QStringLiteral("Brindlemoor"));
  QCOMPARE(shown.icon, vantix::app::MessageIcon::None);
  const QString mail = q(tmp.path() / "Mail") + "/";
  const QString reason = QStringLiteral(" (the name is not valid in the file system's encoding)");
  QCOMPARE(shown.text,
           QStringLiteral("These folders were not scanned, so files in them were not added:\r") +
               "\r" + mail + "caf\uFFFD/" + reason + "\r" + mail + "Old/\uFFFD\uFFFD/" + reason +
               "\r" + mail + "Old/r\uFFFDsum\uFFFD.eml" +
               " (a file whose name is not valid in the file system's encoding)");
  QCOMPARE(s.form().MousePointer(), Pointer::Default);
}

void ScanFormTest::linksBackUpListEachFileOnce_data() {
  addScanKinds();
}

// A folder holding a link to its parent, and one to the top of the tree: every file once.
void ScanFormTest::linksBackUpListEachFileOnce() {
  QFETCH(bool, byDrop);
  vantix::test::TempDir tmp;
  QStringList expected;
  for (const char* name : {"Mail/a.eml", "Mail/A/b.eml", "Mail/A/B/c.eml", "Mail/A/B/C/d.eml"}) {
    tmp.write(name, "x");
    expected << q(tmp.path() / name);
  }
  const fs::path mail = tmp.path() / "Mail";
  for (const char* folder : {"A", "A/B", "A/B/C"})
    fs::create_directory_symlink("..", mail / folder / "up");
  fs::create_directory_symlink(mail, mail / "A/B/C/top");
  Form s;
  scanFolder(s, q(mail), byDrop);
  QStringList got = entries(s.form());
  QCOMPARE(got.size(), expected.size());
  got.sort();
  expected.sort();
  QCOMPARE(got, expected);
  QVERIFY(s.f.dialogs.messages.empty());
}

void ScanFormTest::cancelInInputBox_data() {
  QTest::addColumn<bool>("withStoredExtension");
  QTest::newRow("first run") << false;
  QTest::newRow("extension stored") << true;
}

void ScanFormTest::cancelInInputBox() {
  QFETCH(bool, withStoredExtension);
  Form s;
  if (withStoredExtension) s.f.settings.write("Extension", "txt");
  s.form().PushButton4_Click();  // no answer queued: Cancel gives ""
  QCOMPARE(s.f.dialogs.inputRequests.size(), size_t(1));
  const auto& request = s.f.dialogs.inputRequests[0];
  QCOMPARE(request.text, kPrompt);
  QCOMPARE(request.title, s.form().ApplicationTitle());
  QCOMPARE(request.title, QStringLiteral("Brindlemoor"));
  QCOMPARE(request.defaultText,
           withStoredExtension ? QStringLiteral("txt") : QStringLiteral("eml"));
  QVERIFY(s.f.dialogs.folderRequests.empty());
  QCOMPARE(s.setting("Extension"), withStoredExtension ? QStringLiteral("txt") : kAbsent);
  QCOMPARE(s.setting("LastFolder"), kAbsent);
  QCOMPARE(s.form().List().Count(), 0);
  QVERIFY(s.f.dialogs.messages.empty());
}

void ScanFormTest::cancelInFolderDialog() {
  Form s;
  s.f.settings.write("LastFolder", "/earlier");
  s.f.dialogs.inputAnswers = {"msg"};
  s.form().PushButton4_Click();
  QCOMPARE(s.setting("Extension"), QStringLiteral("msg"));
  QCOMPARE(s.f.dialogs.folderRequests.size(), size_t(1));
  QCOMPARE(s.f.dialogs.folderRequests[0].title, QStringLiteral("Please select folder:"));
  QCOMPARE(s.f.dialogs.folderRequests[0].text, QStringLiteral("/earlier"));
  QCOMPARE(s.setting("LastFolder"), QStringLiteral("/earlier"));
  QCOMPARE(s.form().List().Count(), 0);
  QCOMPARE(s.form().MousePointer(), Pointer::Default);
  QCOMPARE(s.f.dialogs.pumpCount, 0);
}

void ScanFormTest::answerSelectsFiles_data() {
  QTest::addColumn<QString>("answer");
  QTest::addColumn<QStringList>("topLevel");
  QTest::addColumn<QStringList>("below");
  // ".h.eml" is hidden + archive (34) and never added; "~$a.eml" starts with "~".
  QTest::newRow("eml") << "eml" << QStringList{"a.eml", ".ro.eml"}
                       << QStringList{"Old/b.eml", ".Hidden/c.eml"};
  QTest::newRow("EML in capitals")
      << "EML" << QStringList{"a.eml", ".ro.eml"} << QStringList{"Old/b.eml", ".Hidden/c.eml"};
  QTest::newRow("every file") << "*" << QStringList{"a.eml", ".ro.eml", "b.txt", "noext"}
                              << QStringList{"Old/b.eml", ".Hidden/c.eml"};
  QTest::newRow("txt") << "txt" << QStringList{"b.txt"} << QStringList{};
  QTest::newRow("leading point") << ".eml" << QStringList{} << QStringList{};
  QTest::newRow("nothing matches") << "doc" << QStringList{} << QStringList{};
}

void ScanFormTest::answerSelectsFiles() {
  QFETCH(QString, answer);
  QFETCH(QStringList, topLevel);
  QFETCH(QStringList, below);
  MailTree tree;
  Form s;
  s.f.dialogs.inputAnswers = {answer};
  s.f.dialogs.folderAnswers = {q(tree.mail)};
  s.form().PushButton4_Click();
  QCOMPARE(s.setting("Extension"), answer);
  QCOMPARE(s.setting("LastFolder"), q(tree.mail));
  QStringList top, deep;
  for (const QString& name : topLevel) top << tree.path(name.toUtf8().constData());
  for (const QString& name : below) deep << tree.path(name.toUtf8().constData());
  MailTree::verify(entries(s.form()), top, deep);
  QVERIFY(s.f.dialogs.messages.empty());
}

void ScanFormTest::addsAgainAndRemembersAnswers() {
  MailTree tree;
  Form s;
  s.f.dialogs.inputAnswers = {"txt"};
  // The folder dialog's answer with a trailing separator still gives single separators.
  s.f.dialogs.folderAnswers = {q(tree.mail) + "/"};
  s.form().PushButton4_Click();
  QCOMPARE(entries(s.form()), QStringList{tree.path("b.txt")});
  // The next run offers the last answer and folder, and adds the same file again.
  s.f.dialogs.inputAnswers = {"txt"};
  s.f.dialogs.folderAnswers = {q(tree.mail)};
  s.form().PushButton4_Click();
  QCOMPARE(s.f.dialogs.inputRequests.back().defaultText, QStringLiteral("txt"));
  QCOMPARE(s.f.dialogs.folderRequests.back().text, q(tree.mail));
  QCOMPARE(entries(s.form()), (QStringList{tree.path("b.txt"), tree.path("b.txt")}));
}

void ScanFormTest::hourglassWhileScanning() {
  MailTree tree;
  Form s;
  s.form().SetMousePointer(Pointer::Custom);
  std::vector<Pointer> seen;
  s.f.dialogs.onPump = [&] { seen.push_back(s.form().MousePointer()); };
  s.f.dialogs.inputAnswers = {"eml"};
  s.f.dialogs.folderAnswers = {q(tree.mail)};
  s.form().PushButton4_Click();
  QVERIFY(!seen.empty());
  for (Pointer p : seen) QCOMPARE(p, Pointer::Hourglass);
  QCOMPARE(s.form().MousePointer(), Pointer::Default);
  QCOMPARE(s.form().List().Count(), 4);
}

void ScanFormTest::seedDeniedOrMissingAddsNothing() {
  // A folder that vanished after it was chosen: nothing is added and nothing is reported.
  vantix::test::TempDir tmp;
  Form s;
  s.f.dialogs.inputAnswers = {"*"};
  s.f.dialogs.folderAnswers = {q(tmp.path() / "gone")};
  s.form().PushButton4_Click();
  QCOMPARE(s.form().List().Count(), 0);
  QVERIFY(s.f.dialogs.messages.empty());
  QCOMPARE(s.form().MousePointer(), Pointer::Default);
}

void ScanFormTest::dropFiles() {
  MailTree tree;
  Form s;
  s.form().List().Append(tree.path("a.eml"));
  // Files are listed as given: any extension, "~" names, hidden + archive, duplicates.
  const QStringList dropped{tree.path("a.eml"), tree.path("b.txt"), tree.path("~$a.eml"),
                            tree.path(".h.eml")};
  auto data = fileDrop(dropped);
  s.form().ListView1_OLEDragDrop(data.get());
  QCOMPARE(entries(s.form()), QStringList{tree.path("a.eml")} + dropped);
  QCOMPARE(s.f.dialogs.pumpCount, 0);
}

void ScanFormTest::dropFolders() {
  MailTree tree;
  tree.tmp.write("Other/x.msg", "x");
  fs::create_directories(tree.tmp.path() / "Empty");
  Form s;
  s.form().SetMousePointer(Pointer::Custom);
  auto data = fileDrop({q(tree.mail), q(tree.tmp.path() / "Empty"), q(tree.tmp.path() / "Other")});
  s.form().ListView1_OLEDragDrop(data.get());
  const QStringList got = entries(s.form());
  // Every usable file, whatever its extension; each folder's files once, folder by folder.
  MailTree::verify(
      got.mid(0, 6),
      {tree.path("a.eml"), tree.path("b.txt"), tree.path("noext"), tree.path(".ro.eml")},
      {tree.path("Old/b.eml"), tree.path(".Hidden/c.eml")});
  QCOMPARE(got.mid(6), QStringList{q(tree.tmp.path() / "Other/x.msg")});
  QVERIFY(s.f.dialogs.pumpCount > 0);
  // The drop leaves the window's pointer alone.
  QCOMPARE(s.form().MousePointer(), Pointer::Custom);
}

void ScanFormTest::dropMixKeepsOrder() {
  vantix::test::TempDir tmp;
  tmp.write("first.eml", "x");
  tmp.write("Folder/inside.eml", "x");
  tmp.write("last.txt", "x");
  Form s;
  auto data =
      fileDrop({q(tmp.path() / "first.eml"), q(tmp.path() / "Folder"), q(tmp.path() / "last.txt")});
  s.form().ListView1_OLEDragDrop(data.get());
  QCOMPARE(entries(s.form()),
           (QStringList{q(tmp.path() / "first.eml"), q(tmp.path() / "Folder/inside.eml"),
                        q(tmp.path() / "last.txt")}));
}

void ScanFormTest::dropPathThatCannotBeExamined() {
  vantix::test::TempDir tmp;
  tmp.write("Folder/inside.eml", "x");
  tmp.write("Locked/hidden-away.eml", "x");
  fs::create_directory_symlink(tmp.path() / "nowhere", tmp.path() / "dangling");
  ::mkfifo((tmp.path() / "pipe").c_str(), 0600);
  Form s;
  // A missing path, a dangling link and a FIFO are listed as given, and the rest still comes.
  auto data = fileDrop({q(tmp.path() / "gone.eml"), q(tmp.path() / "dangling"),
                        q(tmp.path() / "pipe"), q(tmp.path() / "Folder")});
  s.form().ListView1_OLEDragDrop(data.get());
  QCOMPARE(entries(s.form()),
           (QStringList{q(tmp.path() / "gone.eml"), q(tmp.path() / "dangling"),
                        q(tmp.path() / "pipe"), q(tmp.path() / "Folder/inside.eml")}));
}

void ScanFormTest::dropAddressesOfThisMachine_data() {
  QTest::addColumn<QString>("host");
  QTest::addColumn<bool>("local");
  QTest::newRow("file:///path") << QString() << true;
  QTest::newRow("file://localhost/path") << "localhost" << true;
  QTest::newRow("file://LocalHost/path") << "LocalHost" << true;
  QTest::newRow("file://elsewhere/path") << "elsewhere" << false;
}

// "file:///path" and "file://localhost/path" both name this machine's /path: a dropped file is
// listed by its path and a dropped folder is scanned. A file address of another host names no
// file here, and the drop is refused as any address that is not a file's.
void ScanFormTest::dropAddressesOfThisMachine() {
  QFETCH(QString, host);
  QFETCH(bool, local);
  vantix::test::TempDir tmp;
  tmp.write("a.eml", "x");
  tmp.write("Folder/inside.eml", "x");
  Form s;
  QList<QUrl> urls;
  for (const char* name : {"a.eml", "Folder"}) {
    QUrl url = QUrl::fromLocalFile(q(tmp.path() / name));
    url.setHost(host);
    urls << url;
  }
  QCOMPARE(urls[0].toString(), "file://" + host.toLower() + q(tmp.path() / "a.eml"));
  QMimeData data;
  data.setUrls(urls);
  int effect = int(Qt::CopyAction);
  s.form().ListView1_OLEDragOver(&data, effect);
  QCOMPARE(effect, local ? int(Qt::CopyAction) : 0);
  s.form().ListView1_OLEDragDrop(&data);
  QCOMPARE(entries(s.form()),
           local ? (QStringList{q(tmp.path() / "a.eml"), q(tmp.path() / "Folder/inside.eml")})
                 : QStringList{});
}

void ScanFormTest::dragOverRefusesNonFiles_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<int>("expected");
  QTest::newRow("files") << 0 << int(Qt::CopyAction);
  QTest::newRow("text") << 1 << 0;
  QTest::newRow("web address") << 2 << 0;
  QTest::newRow("image") << 3 << 0;
  QTest::newRow("files and a web address") << 4 << 0;
  QTest::newRow("nothing") << 5 << 0;
}

void ScanFormTest::dragOverRefusesNonFiles() {
  QFETCH(int, kind);
  QFETCH(int, expected);
  Form s;
  QMimeData data;
  switch (kind) {
    case 0:
      data.setUrls({QUrl::fromLocalFile("/nonexistent-vantix/a.eml"),
                    QUrl::fromLocalFile("/nonexistent-vantix/Folder")});
      break;
    case 1:
      data.setText("/tmp/a.eml");
      break;
    case 2:
      data.setUrls({QUrl("https://example.test/a.eml")});
      break;
    case 3:
      data.setImageData(QImage(4, 4, QImage::Format_RGB32));
      break;
    case 4:
      data.setUrls({QUrl::fromLocalFile("/tmp/a.eml"), QUrl("https://example.test/")});
      break;
    default:
      break;
  }
  int effect = int(Qt::CopyAction);
  s.form().ListView1_OLEDragOver(&data, effect);
  QCOMPARE(effect, expected);
  // A refused drop adds nothing even if it arrives.
  s.form().ListView1_OLEDragDrop(&data);
  QCOMPARE(s.form().List().Count(), expected ? 2 : 0);
}

void ScanFormTest::realDropEventReachesTheHandler() {
  MailTree tree;
  Form s;
  s.form().show();
  QWidget* viewport = s.form().ListView1->viewport();
  const QPointF at(20, 20);

  // A drag enters, then moves; text is refused on both, files are accepted.
  QMimeData text;
  text.setText("not files");
  QDragEnterEvent refusedEnter(at.toPoint(), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &refusedEnter);
  QVERIFY(!refusedEnter.isAccepted());
  QDragLeaveEvent leave;
  QCoreApplication::sendEvent(viewport, &leave);

  auto data = fileDrop({tree.path("b.txt"), q(tree.mail / "Old")});
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &enter);
  QVERIFY(enter.isAccepted());
  QDragMoveEvent over(at.toPoint(), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &over);
  QVERIFY(over.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &drop);
  QCOMPARE(entries(s.form()), (QStringList{tree.path("b.txt"), tree.path("Old/b.eml")}));
}

// The program that started a drag waits until the drop returns, so what the drop's scan left out
// is said after that, in one message; a path with a line break in it is quoted as the command
// line quotes it, so each left-out folder stays one line.
void ScanFormTest::dropSaysWhatItLeftOutOnceItHasReturned() {
  vantix::test::TempDir tmp;
  tmp.write("Mail\nBox/a.eml", "x");
  tmp.write("Mail\nBox/caf\xE9/c.eml", "x");  // Latin-1 bytes: a folder no text names
  Form s;
  s.form().show();
  bool insideDrop = false;
  std::vector<bool> shownInsideDrop;
  s.f.dialogs.onMessage = [&](const auto&) { shownInsideDrop.push_back(insideDrop); };
  const QString mail = q(tmp.path() / "Mail\nBox");
  auto data = fileDrop({mail});
  // The drag enters and moves over the list, then drops, as from a file manager.
  QWidget* viewport = s.form().ListView1->viewport();
  const QPoint at(20, 20);
  QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &enter);
  QDragMoveEvent over(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &over);
  QDropEvent drop(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  insideDrop = true;
  QCoreApplication::sendEvent(viewport, &drop);
  insideDrop = false;
  QCOMPARE(entries(s.form()), QStringList{mail + "/a.eml"});
  QVERIFY(s.f.dialogs.messages.empty());
  QTRY_COMPARE(s.f.dialogs.messages.size(), size_t(1));
  QCOMPARE(shownInsideDrop, std::vector<bool>{false});
  const QString shownMail = q(tmp.path()) + "/Mail\\nBox";
  QCOMPARE(s.f.dialogs.messages[0].text,
           QStringLiteral("These folders were not scanned, so files in them were not added:\r\r") +
               "\"" + shownMail + "/caf\uFFFD/\"" +
               " (the name is not valid in the file system's encoding)");
  // Shown once: nothing more arrives later.
  QCoreApplication::processEvents();
  QCOMPARE(s.f.dialogs.messages.size(), size_t(1));
}

QTEST_MAIN(ScanFormTest)
#include "tst_scan_form.moc"
