#include "filelist/list_view.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>

namespace vantix::filelist {

ListView::ListView(QWidget* parent) : QTreeWidget(parent) {
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DropOnly);
  setMouseTracking(true);
  viewport()->setMouseTracking(true);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
}

namespace {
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

}  // namespace vantix::filelist
