/*
 * ListView is a QTreeWidget that, after Qt's own handling, passes drag, drop, key and mouse events
 * to whichever std::function handlers are set, skipping any that are empty. It keeps its own
 * pointer setting in mousePointer_ and mouseIcon_, and applies it to the viewport. ListViewEntries
 * presents the view's top-level items as a FileList with positions that start at 1, reading and
 * writing each item's first column.
 */
#include "app/list_view.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>

namespace vantix::app {

ListView::ListView(QWidget* parent) : QTreeWidget(parent) {
  setAcceptDrops(true);
  // The entries are drawn in the viewport, so drops must be accepted there as well as on the
  // widget.
  viewport()->setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DropOnly);
  setMouseTracking(true);
  // Tracking on the viewport makes mouseMoveEvent arrive with no button held, so onMouseMove sees
  // plain hovering too.
  viewport()->setMouseTracking(true);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
}

namespace {
// A zero proposed action becomes CopyAction before the handler sees it. The handler may change it
// or set it to 0 to refuse. For example, a drag proposing nothing with a handler that leaves it
// gives an accepted copy, while a handler that writes 0 makes the event ignored.
template <typename Event>
void offerDrag(ListView& view, Event* event) {
  int effect = static_cast<int>(event->proposedAction());
  if (effect == 0) effect = static_cast<int>(Qt::CopyAction);
  if (view.onDragOver) view.onDragOver(event->mimeData(), effect);
  if (effect == 0) {
    event->ignore();
  } else {
    event->setDropAction(static_cast<Qt::DropAction>(effect));
    event->accept();
  }
}
}  // namespace

void ListView::dragEnterEvent(QDragEnterEvent* event) {
  offerDrag(*this, event);
}
void ListView::dragMoveEvent(QDragMoveEvent* event) {
  offerDrag(*this, event);
}

void ListView::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  if (onDragDrop) onDragDrop(event->mimeData());
}

void ListView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The base runs first, so the item under the pointer is already current when onDblClick reads
  // it.
  QTreeWidget::mouseDoubleClickEvent(event);
  if (onDblClick) onDblClick();
}

void ListView::keyPressEvent(QKeyEvent* event) {
  QTreeWidget::keyPressEvent(event);
  if (onKeyDown) onKeyDown(event->key(), event->modifiers());
}

void ListView::mousePressEvent(QMouseEvent* event) {
  QTreeWidget::mousePressEvent(event);
  const QPoint at = event->position().toPoint();
  if (onMouseDown) onMouseDown(at);
  // onItemClick fires only when the press lands on an item; a press on empty space reaches
  // onMouseDown alone.
  if (QTreeWidgetItem* item = itemAt(at); item && onItemClick) onItemClick(item);
}

void ListView::mouseMoveEvent(QMouseEvent* event) {
  // The base class would start a rubber-band or a drag; the list's own reorder handles moves.
  if (onMouseMove) onMouseMove(event->position().toPoint());
}

void ListView::SetMousePointer(int value) {
  mousePointer_ = value;
  applyPointer();
}

void ListView::SetMouseIcon(std::optional<QCursor> icon) {
  mouseIcon_ = std::move(icon);
  applyPointer();
}

void ListView::applyPointer() {
  // 0 unsets the cursor so the viewport inherits its parent's pointer. 99 shows the custom icon,
  // or the arrow when none is set. Any other value shows the arrow.
  switch (mousePointer_) {
    case 0:
      viewport()->unsetCursor();
      break;
    case 99:
      viewport()->setCursor(mouseIcon_ ? *mouseIcon_ : QCursor(Qt::ArrowCursor));
      break;
    default:
      viewport()->setCursor(Qt::ArrowCursor);
      break;
  }
}

void ListView::mouseReleaseEvent(QMouseEvent* event) {
  QTreeWidget::mouseReleaseEvent(event);
  if (onMouseUp) onMouseUp(event->position().toPoint());
}

QTreeWidgetItem* ListViewEntries::itemAt(int position) const {
  // For example, with 3 items, position 3 maps to topLevelItem(2), while 0 and 4 go to
  // filelist::ThrowOutOfBounds.
  if (position < 1 || position > view_.topLevelItemCount()) filelist::ThrowOutOfBounds();
  return view_.topLevelItem(position - 1);
}

void ListViewEntries::Append(const QString& path) {
  // The path is the item's column 0, and the view owns the new item.
  view_.addTopLevelItem(new QTreeWidgetItem(QStringList{path}));
}

int ListViewEntries::Count() const {
  return view_.topLevelItemCount();
}

QString ListViewEntries::Text(int position) const {
  return itemAt(position)->text(0);
}

void ListViewEntries::SetText(int position, const QString& text) {
  itemAt(position)->setText(0, text);
}

void ListViewEntries::Remove(int position) {
  delete view_.takeTopLevelItem(itemAt(position) ? position - 1 : 0);
}

void ListViewEntries::Clear() {
  view_.clear();
}

int ListViewEntries::SelectedPosition() const {
  QTreeWidgetItem* current = view_.currentItem();
  // 0 stands for no selection; a current item that is not selected counts as none.
  if (!current || !current->isSelected()) return 0;
  return view_.indexOfTopLevelItem(current) + 1;
}

void ListViewEntries::Select(int position) {
  QTreeWidgetItem* item = itemAt(position);
  view_.setCurrentItem(item);
  // The item is also marked selected, so SelectedPosition reports it afterwards.
  item->setSelected(true);
}

}  // namespace vantix::app
