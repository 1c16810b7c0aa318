// Driving the file list like a user: mouse events sent to the list's viewport at an entry's
// centre, key presses, and reading the entries back.
#pragma once

#include <QCoreApplication>
#include <QMouseEvent>
#include <QStringList>
#include <QTreeWidgetItem>
#include <QtTest>

#include "app/form1.h"
#include "app/list_view.h"
#include "core/file_list.h"

namespace vantix::test {

inline QStringList entries(app::Form1& form) {
  QStringList texts;
  for (int i = 1; i <= form.List().Count(); ++i) texts << form.List().Text(i);
  return texts;
}

inline void fill(app::Form1& form, const QStringList& texts) {
  form.List().Clear();
  for (const QString& text : texts) form.List().Append(text);
}

// The centre of the entry at a 1-based position, in the viewport's coordinates.
inline QPoint entryCentre(app::Form1& form, int position) {
  return form.ListView1->visualItemRect(form.ListView1->topLevelItem(position - 1)).center();
}

// A point inside the viewport below the last entry.
inline QPoint belowEntries(app::Form1& form) {
  QPoint below = entryCentre(form, form.List().Count());
  below.ry() += form.ListView1->visualItemRect(form.ListView1->topLevelItem(0)).height() * 2;
  return below;
}

inline void sendMouse(app::Form1& form, QEvent::Type type, QPoint at,
                      Qt::MouseButton button = Qt::LeftButton) {
  QWidget* viewport = form.ListView1->viewport();
  const Qt::MouseButtons held =
      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  const Qt::MouseButton changed = type == QEvent::MouseMove ? Qt::NoButton : button;
  QMouseEvent event(type, QPointF(at), QPointF(viewport->mapToGlobal(at)), changed,
                    type == QEvent::MouseMove && button == Qt::NoButton ? Qt::NoButton : held,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &event);
}

inline void press(app::Form1& form, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  sendMouse(form, QEvent::MouseButtonPress, at, button);
}
inline void moveTo(app::Form1& form, QPoint at, Qt::MouseButton held = Qt::LeftButton) {
  sendMouse(form, QEvent::MouseMove, at, held);
}
inline void release(app::Form1& form, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  sendMouse(form, QEvent::MouseButtonRelease, at, button);
}
// Press, release, double-click, release: the events a double-click delivers.
inline void doubleClick(app::Form1& form, QPoint at) {
  press(form, at);
  release(form, at);
  sendMouse(form, QEvent::MouseButtonDblClick, at);
  release(form, at);
}

}  // namespace vantix::test
