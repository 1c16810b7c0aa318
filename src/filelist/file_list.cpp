#include "filelist/file_list.h"

#include "app/error_trap.h"
#include "filelist/list_view.h"

namespace vantix::filelist {

namespace {
QTreeWidgetItem* itemAt(const ListView& view, int position) {
  if (position < 1 || position > view.topLevelItemCount())
    throw app::StepFailure("Index out of bounds");
  return view.topLevelItem(position - 1);
}
}  // namespace

void FileList::Append(const QString& path) {
  view_.addTopLevelItem(new QTreeWidgetItem(QStringList{path}));
}

int FileList::Count() const {
  return view_.topLevelItemCount();
}

QString FileList::Text(int position) const {
  return itemAt(view_, position)->text(0);
}

void FileList::SetText(int position, const QString& text) {
  itemAt(view_, position)->setText(0, text);
}

void FileList::Remove(int position) {
  delete view_.takeTopLevelItem(itemAt(view_, position) ? position - 1 : 0);
}

void FileList::Clear() {
  view_.clear();
}

int FileList::SelectedPosition() const {
  QTreeWidgetItem* current = view_.currentItem();
  if (!current || !current->isSelected()) return 0;
  return view_.indexOfTopLevelItem(current) + 1;
}

void FileList::Select(int position) {
  QTreeWidgetItem* item = itemAt(view_, position);
  view_.setCurrentItem(item);
  item->setSelected(true);
}

bool ListContains(const FileList& list, const QString& path) {
  const int count = list.Count();
  for (int i = 1; i <= count; ++i)
    if (list.Text(i) == path) return true;
  return false;
}

}  // namespace vantix::filelist
