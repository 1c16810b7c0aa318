// The window's pointer convention, with the pointer moved over the shown window the way the
// windowing system delivers it (to whatever control lies under the pointer): the hand over
// every push button, the default pointer over everything else, the hourglass left alone; and
// the hand's hot spot where its cursor file puts it.
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "app/form1.h"
#include "app/list_view.h"
#include "support/form_fixture.h"
#include "support/test_support.h"

using vantix::app::Form1;
using vantix::app::Pointer;
using vantix::test::FormFixture;

Q_DECLARE_METATYPE(vantix::app::Pointer)

namespace {

// The point of the window at the centre of a control, or a point of the bare background.
QPoint pointOf(Form1& form, const QString& target) {
  if (target == QLatin1String("background")) return QPoint(3, 3);
  if (target == QLatin1String("header")) {
    QHeaderView* header = form.ListView1->header();
    return header->mapTo(&form, QPoint(header->width() / 2, header->height() / 2));
  }
  if (target == QLatin1String("Frame1 edge")) return form.Frame1->mapTo(&form, QPoint(4, 40));
  if (target == QLatin1String("Frame3 edge")) return form.Frame3->mapTo(&form, QPoint(4, 4));
  QWidget* control = form.findChild<QWidget*>(target);
  Q_ASSERT(control);
  return control->mapTo(&form, control->rect().center());
}

}  // namespace

class PointerTest : public QObject {
  Q_OBJECT

 private slots:

  void movingOverTheWindow_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<Pointer>("expected");
    for (const char* button : {"PushButton1", "PushButton2", "PushButton3", "PushButton4",
                               "PushButton6", "PushButton7", "PushButton9"})
      QTest::newRow(button) << button << Pointer::Custom;
    for (const char* surface : {"background", "ProgressBar1", "header", "Frame1 edge",
                                "Frame3 edge", "Option1", "Option2", "Text1"})
      QTest::newRow(surface) << surface << Pointer::Default;
  }

  // From a button (hand showing) to the target, and from the bare background (arrow showing)
  // to the target: the target alone decides.
  void movingOverTheWindow() {
    QFETCH(QString, target);
    QFETCH(Pointer, expected);
    FormFixture f;
    f.create();
    f.form->Form_Load();
    f.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    Form1& form = *f.form;
    // A move to where the pointer already is delivers nothing: start from a fresh point.
    QTest::mouseMove(&form, QPoint(1, 1));
    for (const QString& from : {QStringLiteral("PushButton4"), QStringLiteral("background")}) {
      QTest::mouseMove(&form, pointOf(form, from));
      QTRY_COMPARE(form.MousePointer(), from == "background" ? Pointer::Default : Pointer::Custom);
      QTest::mouseMove(&form, pointOf(form, target));
      QTRY_COMPARE(form.MousePointer(), expected);
    }
    // Busy: nothing the mouse does replaces the hourglass.
    form.SetMousePointer(Pointer::Hourglass);
    QTest::mouseMove(&form, pointOf(form, "PushButton1"));
    QTest::mouseMove(&form, pointOf(form, target));
    QTest::qWait(100);  // under a real X server the moves arrive as events of their own
    QCOMPARE(form.MousePointer(), Pointer::Hourglass);
    QCOMPARE(form.cursor().shape(), Qt::WaitCursor);
  }

  void handHotSpotIsTheOneTheFileDeclares_data() {
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("as shipped") << -1 << -1 << QPoint(11, 1);
    QTest::newRow("moved hot spot") << 20 << 5 << QPoint(20, 5);
    QTest::newRow("at the corner") << 0 << 0 << QPoint(0, 0);
  }

  void handHotSpotIsTheOneTheFileDeclares() {
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(QPoint, expected);
    FormFixture f;
    QFile shipped(
        QString::fromStdString((vantix::test::sourceDir() / "resources" / "HAND-M.CUR").string()));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    QByteArray bytes = shipped.readAll();
    if (x >= 0) {
      bytes[10] = char(x & 0xff);
      bytes[11] = char(x >> 8);
      bytes[12] = char(y & 0xff);
      bytes[13] = char(y >> 8);
    }
    QFile copy(f.programDir.path() + "/HAND-M.CUR");
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.write(bytes);
    copy.close();
    f.create();
    f.form->Form_Load();
    QVERIFY(f.dialogs.messages.empty());
    f.form->SetMousePointer(Pointer::Custom);
    QCOMPARE(f.form->cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(f.form->cursor().hotSpot(), expected);
  }

  // Read from the file itself: cursor files give their hot spot, anything else none.
  void cursorFileHotSpot() {
    vantix::test::TempDir tmp;
    const auto path = [&](const char* name) {
      return QString::fromStdString((tmp.path() / name).string());
    };
    tmp.write("icon.ico", std::string("\0\0\1\0\1\0 \0\0\0\5\0\6\0", 14));
    tmp.write("short.cur", std::string("\0\0\2\0\1\0", 6));
    tmp.write("cursor.cur", std::string("\0\0\2\0\1\0 \0\0\0\5\0\6\0", 14));
    QCOMPARE(vantix::app::CursorFileHotSpot(path("cursor.cur")),
             std::optional<QPoint>(QPoint(5, 6)));
    QCOMPARE(vantix::app::CursorFileHotSpot(path("icon.ico")), std::optional<QPoint>());
    QCOMPARE(vantix::app::CursorFileHotSpot(path("short.cur")), std::optional<QPoint>());
    QCOMPARE(vantix::app::CursorFileHotSpot(path("missing.cur")), std::optional<QPoint>());
  }
};

QTEST_MAIN(PointerTest)
#include "tst_pointers.moc"
