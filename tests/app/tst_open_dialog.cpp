// The program's own file-open dialog as "Add EML File(s)" asks for it: names typed for files that
// do not exist are taken, and several files can still be chosen at once. The dialog is shown for
// real and driven like a user, by typing into its name box and pressing Enter.
#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "app/qt_dialogs.h"
#include "support/test_support.h"

namespace {

// The flags "Add EML File(s)" passes: several files, explorer style, long names, read-only box.
constexpr qint32 kAddFlags = 2621953;

struct Typed {
  QString folder;  // the folder the dialog shows
  QString text;    // what is typed into the name box; empty: the dialog is cancelled
};

// Shows the open dialog, and once it is up types into it and presses Enter.
QString runDialog(const Typed& typed, qint32 flags, bool* multiSelect = nullptr) {
  bool acted = false;
  QTimer timer;
  timer.setInterval(20);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || acted) return;
    acted = true;
    // Still open after a while: the dialog refused what it was given; cancel so the test can say
    // so.
    QTimer::singleShot(3000, dialog, [dialog] {
      if (dialog->isVisible()) dialog->reject();
    });
    if (multiSelect) {
      *multiSelect = true;
      for (auto* view : dialog->findChildren<QAbstractItemView*>())
        if (view->objectName() == "listView" || view->objectName() == "treeView")
          *multiSelect &= view->selectionMode() == QAbstractItemView::ExtendedSelection;
    }
    if (typed.text.isEmpty()) {
      dialog->reject();
      return;
    }
    dialog->setDirectory(typed.folder);
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(name);
    if (typed.text.startsWith('+')) {
      // Ctrl-clicks on the files named after the "+", one after another, then "Open".
      auto* view = dialog->findChild<QAbstractItemView*>("listView");
      QVERIFY(view);
      const QStringList names = typed.text.mid(1).split('+');
      for (const QString& file : names) {
        QModelIndex index;
        QTRY_VERIFY((index = view->model()->index(0, 0, view->rootIndex())).isValid() &&
                    view->model()->rowCount(view->rootIndex()) >= names.size());
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
          const QModelIndex at = view->model()->index(row, 0, view->rootIndex());
          if (at.data().toString() == file) index = at;
        }
        QCOMPARE(index.data().toString(), file);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          view->visualRect(index).center());
      }
      auto* buttons = dialog->findChild<QDialogButtonBox*>();
      QVERIFY(buttons);
      QAbstractButton* open = buttons->buttons().value(0);
      for (QAbstractButton* b : buttons->buttons())
        if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) open = b;
      QTest::mouseClick(open, Qt::LeftButton);
    } else {
      name->setFocus();
      name->clear();
      QTest::keyClicks(name, typed.text);
      QTest::keyClick(name, Qt::Key_Return);
    }
  });
  timer.start();
  vantix::app::QtDialogs dialogs;
  vantix::app::FileOpenRequest request;
  request.title = "Add File(s) - Hold Ctrl to select multiple files";
  request.filter = "EML Files (*.eml)|*.eml|";
  request.flags = flags;
  return dialogs.showOpen(nullptr, request);
}

}  // namespace

class OpenDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void typedNames_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("expected");  // names below the folder; empty: cancelled
    QTest::newRow("existing file") << "a.eml" << QStringList{"a.eml"};
    QTest::newRow("missing file") << "missing.eml" << QStringList{"missing.eml"};
    QTest::newRow("missing, another extension") << "notes.txt" << QStringList{"notes.txt"};
    QTest::newRow("two chosen with Ctrl") << "+b.eml+a.eml" << QStringList{"b.eml", "a.eml"};
    QTest::newRow("cancelled") << "" << QStringList{};
  }

  void typedNames() {
    QFETCH(QString, typed);
    QFETCH(QStringList, expected);
    vantix::test::TempDir tmp;
    tmp.write("a.eml", "x");
    tmp.write("b.eml", "x");
    const QString folder = QString::fromStdString(tmp.path().string());
    bool multiSelect = false;
    const QString fileName = runDialog({folder, typed}, kAddFlags, &multiSelect);
    QVERIFY(multiSelect);
    QString wanted;
    if (expected.size() == 1) wanted = folder + "/" + expected[0];
    if (expected.size() > 1) wanted = folder + QChar(0) + expected.join(QChar(0));
    QCOMPARE(fileName, wanted);
  }
};

QTEST_MAIN(OpenDialogTest)
#include "tst_open_dialog.moc"
