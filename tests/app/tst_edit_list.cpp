// Editing the list: removing by double-click and Delete, "Clear List", reordering by dragging an
// entry, the scroll that follows a move near the top or bottom of the screen, and the pointers.
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

#include "app/form1.h"
#include "app/list_events.h"
#include "app/list_view.h"
#include "core/file_list.h"
#include "support/form_fixture.h"
#include "support/test_support.h"

using vantix::app::Form1;
using vantix::app::Pointer;
using vantix::test::entries;
using vantix::test::entryCentre;
using vantix::test::fill;
using vantix::test::FormFixture;

namespace {

// The middle band of the screen, where a move never scrolls.
constexpr int kQuietScreenRow = 330;

// A started and shown window whose screen pointer position the test controls.
struct ShownForm {
  // Owns the window, its environment and the recorded dialogs; tests reach the form, the reported
  // messages and the program folder through it.
  FormFixture f;
  // The pointer hook reads this on every call, so changing it mid-test changes the screen row the
  // list sees from then on. It starts in the quiet band so that set-up moves never scroll.
  int screenRow = kQuietScreenRow;

  // Start-up messages are cleared after Form_Load. A test's later check that nothing was reported
  // then covers only what the test itself did.
  ShownForm() {
    f.create();
    f.form->Form_Load();
    f.dialogs.messages.clear();
    // The lambda captures this, so it always returns the current screenRow rather than the value
    // at construction.
    f.form->ListView1->screenPointerPosition = [this] { return QPoint(100, screenRow); };
    f.form->show();
    // An unexposed window only gives a warning; the test carries on and its own checks decide the
    // result.
    if (!QTest::qWaitForWindowExposed(f.form.get())) qWarning("window not exposed");
  }
  Form1& form() { return *f.form; }
  // Positions are 1-based, matching the data tables, where 0 stands for no selection.
  void select(int position) { form().List().Select(position); }
  // Puts the shipped drag picture into the program folder so that the next press on an entry can
  // load it.
  void copyDragIcon() {
    const QString source =
        QString::fromStdString((vantix::test::sourceDir() / "resources/drag.ico").string());
    // QFile::copy fails when the target exists, so any earlier drag.ico is removed first. A
    // failing QVERIFY here returns only from this helper, though the failure is still recorded.
    QFile::remove(f.env.programFolder + "/drag.ico");
    QVERIFY(QFile::copy(source, f.env.programFolder + "/drag.ico"));
  }
};

// The first four ways remove an entry when the list is idle; Backspace and Period must remove
// nothing.
enum class RemoveBy { DoubleClick, Delete, ShiftDelete, CtrlShiftDelete, Backspace, Period };

// Only a double-click uses position; the key presses act on whatever ListView1 has selected.
void removeBy(ShownForm& s, RemoveBy how, int position) {
  Form1& form = s.form();
  switch (how) {
    case RemoveBy::DoubleClick: {
      // Double-clicking an entry (or the empty area of an empty list).
      const QPoint at = form.List().Count() >= position && position > 0
                            ? entryCentre(form, position)
                            : QPoint(40, 20);
      // Both empty-list rows pass position 0, so the condition fails and the double-click lands at
      // (40, 20) instead of on an entry centre.
      vantix::test::doubleClick(form, at);
      return;
    }
    case RemoveBy::Delete:
      QTest::keyClick(form.ListView1, Qt::Key_Delete);
      return;
    case RemoveBy::ShiftDelete:
      QTest::keyClick(form.ListView1, Qt::Key_Delete, Qt::ShiftModifier);
      return;
    case RemoveBy::CtrlShiftDelete:
      QTest::keyClick(form.ListView1, Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier);
      return;
    case RemoveBy::Backspace:
      QTest::keyClick(form.ListView1, Qt::Key_Backspace);
      return;
    case RemoveBy::Period:  // Qt's code 46
      QTest::keyClick(form.ListView1, Qt::Key_Period);
      return;
  }
}

}  // namespace

// Registering both enums lets QTest::addColumn and QFETCH carry them as data columns.
Q_DECLARE_METATYPE(RemoveBy)
Q_DECLARE_METATYPE(vantix::app::Pointer)

class EditListTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row fills the list, selects a 1-based position, removes it one way and names the list
  // that must remain.
  void removeSelectedEntry_data() {
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<int>("selected");  // 0: none
    QTest::addColumn<RemoveBy>("how");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QStringList>("expected");
    const QStringList abcd{"/m/a.eml", "/m/b.eml", "/m/c.eml", "/m/d.eml"};
    QTest::newRow("double-click removes, later entries move up")
        << abcd << 2 << RemoveBy::DoubleClick << false
        << QStringList{"/m/a.eml", "/m/c.eml", "/m/d.eml"};
    QTest::newRow("double-click on the last") << abcd << 4 << RemoveBy::DoubleClick << false
                                              << QStringList{"/m/a.eml", "/m/b.eml", "/m/c.eml"};
    QTest::newRow("Delete") << abcd << 3 << RemoveBy::Delete << false
                            << QStringList{"/m/a.eml", "/m/b.eml", "/m/d.eml"};
    QTest::newRow("Shift+Delete") << abcd << 1 << RemoveBy::ShiftDelete << false
                                  << QStringList{"/m/b.eml", "/m/c.eml", "/m/d.eml"};
    QTest::newRow("Ctrl+Shift+Delete") << abcd << 1 << RemoveBy::CtrlShiftDelete << false
                                       << QStringList{"/m/b.eml", "/m/c.eml", "/m/d.eml"};
    // Equal texts are not removed together: selecting the second of two copies of /m/a.eml leaves
    // one copy.
    QTest::newRow("only one of two equal texts goes")
        << QStringList{"/m/a.eml", "/m/a.eml"} << 2 << RemoveBy::Delete << false
        << QStringList{"/m/a.eml"};
    QTest::newRow("the last entry leaves an empty list")
        << QStringList{"/m/a.eml"} << 1 << RemoveBy::Delete << false << QStringList{};
    QTest::newRow("Backspace is not Delete") << abcd << 2 << RemoveBy::Backspace << false << abcd;
    QTest::newRow("Qt's key code 46 is the full stop, not Delete")
        << abcd << 2 << RemoveBy::Period << false << abcd;
    QTest::newRow("nothing selected") << abcd << 0 << RemoveBy::Delete << false << abcd;
    QTest::newRow("empty list, Delete")
        << QStringList{} << 0 << RemoveBy::Delete << false << QStringList{};
    QTest::newRow("empty list, double-click")
        << QStringList{} << 0 << RemoveBy::DoubleClick << false << QStringList{};
    // While the hourglass shows, each removal way that works when idle leaves all four entries in
    // place.
    QTest::newRow("busy, Delete") << abcd << 2 << RemoveBy::Delete << true << abcd;
    QTest::newRow("busy, Shift+Delete") << abcd << 2 << RemoveBy::ShiftDelete << true << abcd;
    QTest::newRow("busy, double-click") << abcd << 2 << RemoveBy::DoubleClick << true << abcd;
  }

  // Checks three things after the removal: the remaining texts, that nothing was reported, and, in
  // busy rows, that the hourglass is still set.
  void removeSelectedEntry() {
    QFETCH(QStringList, list);
    QFETCH(int, selected);
    QFETCH(RemoveBy, how);
    QFETCH(bool, busy);
    QFETCH(QStringList, expected);
    ShownForm s;
    fill(s.form(), list);
    if (selected > 0) s.select(selected);
    // The hourglass is set after the selection is made, so the removal attempt meets a selected
    // entry while the list is busy.
    if (busy) s.form().SetMousePointer(Pointer::Hourglass);
    removeBy(s, how, selected);
    QCOMPARE(entries(s.form()), expected);
    QVERIFY(s.f.dialogs.messages.empty());
    if (busy) QCOMPARE(s.form().MousePointer(), Pointer::Hourglass);
  }

  // Clear List empties any list, including an already empty one, but only while the hourglass is
  // not showing.
  void clearList_data() {
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QStringList>("expected");
    const QStringList two{"/m/a.eml", "/m/b.eml"};
    QTest::newRow("clears") << two << false << QStringList{};
    QTest::newRow("empty list") << QStringList{} << false << QStringList{};
    QTest::newRow("busy leaves the list") << two << true << two;
  }

  void clearList() {
    QFETCH(QStringList, list);
    QFETCH(bool, busy);
    QFETCH(QStringList, expected);
    ShownForm s;
    fill(s.form(), list);
    if (busy) s.form().SetMousePointer(Pointer::Hourglass);
    // The outcome is checked only through the entry texts and the absence of reports.
    s.form().PushButton6->click();
    QCOMPARE(entries(s.form()), expected);
    QVERIFY(s.f.dialogs.messages.empty());
  }

  // The dragged entry's text trades places with each entry it passes; the rest stay put.
  void reorder_data() {
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<int>("from");
    QTest::addColumn<QList<int>>("over");  // 0 below the entries, -1 above the list
    QTest::addColumn<QStringList>("expected");
    // The 1-based position selected after release: the place where the dragged text ended up.
    QTest::addColumn<int>("selected");
    const QStringList abcd{"A", "B", "C", "D"};
    // A swaps with B, then with C, then with D, giving B, C, D, A with the selection at 4.
    QTest::newRow("down over each in turn")
        << abcd << 1 << QList<int>{2, 3, 4} << QStringList{"B", "C", "D", "A"} << 4;
    // A single move over D swaps only positions 1 and 4, so B and C keep their places.
    QTest::newRow("one jump from the first to the last")
        << abcd << 1 << QList<int>{4} << QStringList{"D", "B", "C", "A"} << 4;
    QTest::newRow("one jump from 2 to 4, 3 stays")
        << abcd << 2 << QList<int>{4} << QStringList{"A", "D", "C", "B"} << 4;
    QTest::newRow("up over each in turn")
        << abcd << 4 << QList<int>{3, 2, 1} << QStringList{"D", "A", "B", "C"} << 1;
    QTest::newRow("down and back")
        << abcd << 1 << QList<int>{2, 3, 2} << QStringList{"B", "A", "C", "D"} << 2;
    QTest::newRow("moving over itself") << abcd << 2 << QList<int>{2, 2} << abcd << 2;
    // Moving over an entry with the same text swaps nothing, so the dragged entry stays at 1.
    QTest::newRow("equal text passed over")
        << QStringList{"A", "B", "A"} << 1 << QList<int>{3} << QStringList{"A", "B", "A"} << 1;
    // The move over the equal A at 2 is ignored. The move over B at 3 then swaps positions 1 and 3
    // directly, giving B, A, A with the selection at 3.
    QTest::newRow("equal text in between is skipped, then a swap")
        << QStringList{"A", "A", "B"} << 1 << QList<int>{2, 3} << QStringList{"B", "A", "A"} << 3;
    QTest::newRow("below the entries") << abcd << 1 << QList<int>{0} << abcd << 1;
    QTest::newRow("above the list") << abcd << 2 << QList<int>{-1} << abcd << 2;
  }

  // Presses on the start entry, moves over each target in turn, then releases back at the start
  // point. Releasing there does not undo the swaps already made.
  void reorder() {
    QFETCH(QStringList, list);
    QFETCH(int, from);
    QFETCH(QList<int>, over);
    QFETCH(QStringList, expected);
    QFETCH(int, selected);
    ShownForm s;
    Form1& form = s.form();
    fill(form, list);
    const QPoint start = entryCentre(form, from);
    vantix::test::press(form, start);
    for (int position : over)
      vantix::test::moveTo(form, position == 0  ? vantix::test::belowEntries(form)
                                 : position < 0 ? QPoint(entryCentre(form, 1).x(), -4)
                                                : entryCentre(form, position));
    vantix::test::release(form, start);
    QCOMPARE(entries(form), expected);
    QCOMPARE(form.List().SelectedPosition(), selected);
    // Exactly one item stays selected after the drag.
    QCOMPARE(form.ListView1->selectedItems().size(), 1);
  }

  // A right-button press and move swaps just as a left one does, and the swap happens before any
  // release: A and C trade places, giving C, B, A.
  void anyButtonDrags() {
    ShownForm s;
    Form1& form = s.form();
    fill(form, {"A", "B", "C"});
    vantix::test::press(form, entryCentre(form, 1), Qt::RightButton);
    vantix::test::moveTo(form, entryCentre(form, 3), Qt::RightButton);
    QCOMPARE(entries(form), QStringList({"C", "B", "A"}));
  }

  // After a press and release, a move reported with no button down swaps nothing.
  void noDragWithoutAButtonDown() {
    ShownForm s;
    Form1& form = s.form();
    fill(form, {"A", "B", "C"});
    vantix::test::press(form, entryCentre(form, 1));
    vantix::test::release(form, entryCentre(form, 1));
    vantix::test::moveTo(form, entryCentre(form, 3), Qt::NoButton);
    QCOMPARE(entries(form), QStringList({"A", "B", "C"}));
  }

  // Releasing keeps the dragged entry: a later press on the list, without clicking an entry,
  // moves the same text again.
  void releaseKeepsTheDraggedEntry() {
    ShownForm s;
    Form1& form = s.form();
    fill(form, {"A", "B", "C", "D"});
    vantix::test::press(form, entryCentre(form, 1));
    vantix::test::moveTo(form, entryCentre(form, 2));
    vantix::test::release(form, entryCentre(form, 2));
    QCOMPARE(entries(form), QStringList({"B", "A", "C", "D"}));
    // This press hits no entry, yet the next move still drags A, now at 2, onto 4: B, D, C, A.
    const QPoint empty = vantix::test::belowEntries(form);
    vantix::test::press(form, empty);
    vantix::test::moveTo(form, entryCentre(form, 4));
    vantix::test::release(form, entryCentre(form, 4));
    QCOMPARE(entries(form), QStringList({"B", "D", "C", "A"}));
  }

  // Once the dragged entry has left the list, moving with a button down changes nothing.
  void draggedEntryRemoved_data() {
    QTest::addColumn<int>("removal");  // 0 Delete, 1 double-click, 2 Clear List and refill
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("Delete") << 0 << QStringList{"B", "C", "D"};
    QTest::newRow("double-click") << 1 << QStringList{"B", "C", "D"};
    QTest::newRow("Clear List, new entries") << 2 << QStringList{"W", "X", "Y"};
  }

  // The click on entry 1 makes A the dragged entry. Each way of removal then takes A out of the
  // list before the press below the entries and the two moves.
  void draggedEntryRemoved() {
    QFETCH(int, removal);
    QFETCH(QStringList, expected);
    ShownForm s;
    Form1& form = s.form();
    fill(form, {"A", "B", "C", "D"});
    vantix::test::press(form, entryCentre(form, 1));
    vantix::test::release(form, entryCentre(form, 1));
    if (removal == 0) {
      QTest::keyClick(form.ListView1, Qt::Key_Delete);
    } else if (removal == 1) {
      vantix::test::doubleClick(form, entryCentre(form, 1));
    } else {
      form.PushButton6->click();
      // Refilling after the clear gives the moves entries to act on, none of them the dragged one.
      for (const char* text : {"W", "X", "Y"}) form.List().Append(text);
    }
    QCOMPARE(entries(form), expected);
    vantix::test::press(form, vantix::test::belowEntries(form));
    // With a live dragged entry, these two moves would swap texts, as they do in
    // releaseKeepsTheDraggedEntry.
    vantix::test::moveTo(form, entryCentre(form, 1));
    vantix::test::moveTo(form, entryCentre(form, 3));
    QCOMPARE(entries(form), expected);
  }

  // A swap made high on the screen shows the entry above the one moved onto; low on the screen,
  // the entry below; in between nothing scrolls.
  void scrollAfterSwap_data() {
    QTest::addColumn<int>("screenRow");
    QTest::addColumn<bool>("atTop");  // moving onto the top visible entry, else the bottom one
    QTest::addColumn<int>("scroll");  // -1 up, 0 none, +1 down
    // The rows show the bands: rows 0 to 304 are high, 305 to 364 are quiet, and 365 and above are
    // low. The default row of 330 falls in the quiet band.
    QTest::newRow("0, top") << 0 << true << -1;
    QTest::newRow("304, top") << 304 << true << -1;
    QTest::newRow("305, top") << 305 << true << 0;
    QTest::newRow("364, top") << 364 << true << 0;
    QTest::newRow("304, bottom: the entry above is in view") << 304 << false << 0;
    QTest::newRow("305, bottom") << 305 << false << 0;
    QTest::newRow("364, bottom") << 364 << false << 0;
    QTest::newRow("365, bottom") << 365 << false << 1;
    QTest::newRow("2000, bottom") << 2000 << false << 1;
    QTest::newRow("365, top: the entry below is in view") << 365 << true << 0;
  }

  // Places entry 20 at the top or bottom edge of the view, presses its visible neighbour, then
  // moves onto entry 20 at the chosen screen row.
  void scrollAfterSwap() {
    QFETCH(int, screenRow);
    QFETCH(bool, atTop);
    QFETCH(int, scroll);
    ShownForm s;
    Form1& form = s.form();
    QStringList many;
    // Forty distinct texts make every swap real and make the list long enough to scroll.
    for (int i = 1; i <= 40; ++i) many << QStringLiteral("/m/%1.eml").arg(i);
    fill(form, many);
    const int target = 20;
    form.ListView1->scrollToItem(
        form.ListView1->topLevelItem(target - 1),
        atTop ? QAbstractItemView::PositionAtTop : QAbstractItemView::PositionAtBottom);
    // The dragged entry is the neighbour inside the view: 21 when entry 20 is at the top, 19 when
    // it is at the bottom.
    const int from = atTop ? target + 1 : target - 1;
    vantix::test::press(form, entryCentre(form, from));
    const int before = form.ListView1->verticalScrollBar()->value();
    // The row is set only after the press, so only the move sees it.
    s.screenRow = screenRow;
    vantix::test::moveTo(form, entryCentre(form, target));
    // Confirms the swap took place: in the top rows, position 20 now holds /m/21.eml.
    QCOMPARE(form.List().Text(target), many[from - 1]);
    const int after = form.ListView1->verticalScrollBar()->value();
    // Reduces the scroll bar change to its sign, so the rows need not know the scroll step.
    QCOMPARE(after == before ? 0 : (after < before ? -1 : 1), scroll);
    const QRect viewport = form.ListView1->viewport()->rect();
    // A scroll up must bring entry 19 into view, and a scroll down entry 21.
    if (scroll < 0) QVERIFY(viewport.contains(entryCentre(form, target - 1)));
    if (scroll > 0) QVERIFY(viewport.contains(entryCentre(form, target + 1)));
  }

  // No swap, no scroll: equal texts, or the first and last entries with nothing beyond them.
  void noScrollWithoutSwapOrNeighbour_data() {
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("onto");
    QTest::addColumn<int>("screenRow");
    QStringList equal;
    for (int i = 1; i <= 40; ++i) equal << QStringLiteral("/m/same.eml");
    QStringList distinct;
    for (int i = 1; i <= 40; ++i) distinct << QStringLiteral("/m/%1.eml").arg(i);
    // With forty equal texts, the move onto 20 swaps nothing, so even rows 0 and 5000 leave the
    // view where it was.
    QTest::newRow("equal texts, high") << equal << 21 << 20 << 0;
    QTest::newRow("equal texts, low") << equal << 19 << 20 << 5000;
    // Onto entry 1 there is no entry above to show, and onto entry 40 there is none below.
    QTest::newRow("onto the first, high") << distinct << 2 << 1 << 0;
    QTest::newRow("onto the last, low") << distinct << 39 << 40 << 5000;
  }

  void noScrollWithoutSwapOrNeighbour() {
    QFETCH(QStringList, list);
    QFETCH(int, from);
    QFETCH(int, onto);
    QFETCH(int, screenRow);
    ShownForm s;
    Form1& form = s.form();
    fill(form, list);
    // Puts onto at the edge the drag heads toward: the top when dragging upward, the bottom when
    // dragging downward.
    form.ListView1->scrollToItem(
        form.ListView1->topLevelItem(onto - 1),
        from > onto ? QAbstractItemView::PositionAtTop : QAbstractItemView::PositionAtBottom);
    vantix::test::press(form, entryCentre(form, from));
    const int before = form.ListView1->verticalScrollBar()->value();
    s.screenRow = screenRow;
    vantix::test::moveTo(form, entryCentre(form, onto));
    QCOMPARE(form.ListView1->verticalScrollBar()->value(), before);
  }

  // Clicking an entry gives the list the drag pointer from drag.ico, read at every click; without
  // a readable picture the custom pointer shows the arrow and nothing is reported.
  void dragPointer_data() {
    QTest::addColumn<int>("file");  // 0 none, 1 the shipped drag.ico, 2 not an icon
    QTest::addColumn<bool>("picture");
    QTest::newRow("drag.ico present") << 1 << true;
    QTest::newRow("drag.ico missing") << 0 << false;
    QTest::newRow("drag.ico unreadable") << 2 << false;
  }

  void dragPointer() {
    QFETCH(int, file);
    QFETCH(bool, picture);
    ShownForm s;
    Form1& form = s.form();
    if (file == 1) s.copyDragIcon();
    if (file == 2) {
      // The QFile closes when the if block ends, so its text is written before the press reads the
      // file.
      QFile bad(s.f.env.programFolder + "/drag.ico");
      QVERIFY(bad.open(QIODevice::WriteOnly));
      bad.write("not an icon at all");
    }
    fill(form, {"A", "B"});
    // The press sets the same list pointer value whether or not the picture loaded. Only
    // HasMouseIcon and the viewport cursor shape differ between rows.
    QCOMPARE(form.ListView1->MousePointer(), 0);
    vantix::test::press(form, entryCentre(form, 2));
    QCOMPARE(form.ListView1->MousePointer(), 99);
    QCOMPARE(form.ListView1->HasMouseIcon(), picture);
    QCOMPARE(form.ListView1->viewport()->cursor().shape(),
             picture ? Qt::BitmapCursor : Qt::ArrowCursor);
    // Qt's built-in item dragging stays off while the button is held.
    QVERIFY(!form.ListView1->dragEnabled());
    vantix::test::release(form, entryCentre(form, 2));
    // After release, the list's value changes again and the viewport goes back to the arrow in
    // every row.
    QCOMPARE(form.ListView1->MousePointer(), 1);
    QCOMPARE(form.ListView1->viewport()->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(s.f.dialogs.messages.empty());
  }

  // drag.ico is added and later removed between clicks. Each press reflects the file as it is at
  // that moment, not a picture kept from an earlier click.
  void dragPointerIsReloadedAtEveryClick() {
    ShownForm s;
    Form1& form = s.form();
    fill(form, {"A", "B"});
    vantix::test::press(form, entryCentre(form, 1));
    QVERIFY(!form.ListView1->HasMouseIcon());
    vantix::test::release(form, entryCentre(form, 1));
    s.copyDragIcon();
    vantix::test::press(form, entryCentre(form, 1));
    QVERIFY(form.ListView1->HasMouseIcon());
    vantix::test::release(form, entryCentre(form, 1));
    // Checking the removal makes a failed delete show up as its own failure rather than as a wrong
    // pointer.
    QVERIFY(QFile::remove(s.f.env.programFolder + "/drag.ico"));
    vantix::test::press(form, entryCentre(form, 2));
    QVERIFY(!form.ListView1->HasMouseIcon());
  }

  // Moving over the list restores the window's default pointer unless the hourglass shows,
  // with or without a button down.
  void windowPointerOverTheList_data() {
    QTest::addColumn<Pointer>("before");
    QTest::addColumn<bool>("buttonDown");
    QTest::addColumn<Pointer>("after");
    QTest::newRow("hand") << Pointer::Custom << false << Pointer::Default;
    QTest::newRow("arrow") << Pointer::Arrow << false << Pointer::Default;
    QTest::newRow("hand, dragging") << Pointer::Custom << true << Pointer::Default;
    QTest::newRow("hourglass") << Pointer::Hourglass << false << Pointer::Hourglass;
    QTest::newRow("hourglass, dragging") << Pointer::Hourglass << true << Pointer::Hourglass;
  }

  // The window pointer is set after any press, so only the move can be what restores it.
  void windowPointerOverTheList() {
    QFETCH(Pointer, before);
    QFETCH(bool, buttonDown);
    QFETCH(Pointer, after);
    ShownForm s;
    Form1& form = s.form();
    fill(form, {"A", "B"});
    if (buttonDown) vantix::test::press(form, entryCentre(form, 1));
    form.SetMousePointer(before);
    // The button passed to moveTo matches the earlier press: LeftButton when dragging, none
    // otherwise.
    vantix::test::moveTo(form, entryCentre(form, 2), buttonDown ? Qt::LeftButton : Qt::NoButton);
    QCOMPARE(form.MousePointer(), after);
    // Dragging is not held back by the hourglass.
    QCOMPARE(entries(form), buttonDown ? QStringList({"B", "A"}) : QStringList({"A", "B"}));
  }
};

// Builds main, which creates the application object and runs each private slot; each _data slot
// supplies rows to the slot of the same name.
QTEST_MAIN(EditListTest)
#include "tst_edit_list.moc"
