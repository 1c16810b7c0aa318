// The report-style list that holds the file list, raising the events its handlers need:
// drag-over and drop of outside data, double-click, key-down, item click, mouse down/move/up.
#pragma once

#include <QCursor>
#include <QPoint>
#include <QTreeWidget>
#include <functional>
#include <optional>

#include "core/file_list.h"

class QMimeData;

namespace vantix::app {

class ListView : public QTreeWidget {
  Q_OBJECT
 public:
  explicit ListView(QWidget* parent = nullptr);

  // Handlers the main window installs. Positions are in the list's coordinates (pixels).
  // dragOver receives the proposed effect (a non-zero drop action) and sets it to 0 to refuse.
  std::function<void(const QMimeData*, int& effect)> onDragOver;
  std::function<void(const QMimeData*)> onDragDrop;
  std::function<void()> onDblClick;
  std::function<void(int keyCode, Qt::KeyboardModifiers shift)> onKeyDown;
  std::function<void(QTreeWidgetItem*)> onItemClick;
  std::function<void(QPoint)> onMouseDown;
  std::function<void(QPoint)> onMouseMove;
  std::function<void(QPoint)> onMouseUp;

  // The list's own pointer, apart from the window's: default (0), arrow (1) or custom (99).
  // It shows over the list's viewport, where the entries are.
  int MousePointer() const { return mousePointer_; }
  void SetMousePointer(int value);
  // The picture of the custom pointer; none makes the custom pointer show the arrow.
  void SetMouseIcon(std::optional<QCursor> icon);
  bool HasMouseIcon() const { return mouseIcon_.has_value(); }

  // The pointer's position on the screen in pixels. Tests replace the source.
  std::function<QPoint()> screenPointerPosition = [] { return QCursor::pos(); };

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void applyPointer();

  int mousePointer_ = 0;
  std::optional<QCursor> mouseIcon_;
};

// The file list kept in the list control: an entry is a top-level item's text.
class ListViewEntries : public filelist::FileList {
 public:
  explicit ListViewEntries(ListView& view) : view_(view) {}

  void Append(const QString& path) override;
  int Count() const override;
  QString Text(int position) const override;
  void SetText(int position, const QString& text) override;
  void Remove(int position) override;
  void Clear() override;
  int SelectedPosition() const override;
  void Select(int position) override;

 private:
  QTreeWidgetItem* itemAt(int position) const;

  ListView& view_;
};

}  // namespace vantix::app
