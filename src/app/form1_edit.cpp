// Editing the list: removing, clearing and reordering entries, and loading the sample files.
#include <QAbstractItemModel>
#include <QCursor>
#include <QImageReader>
#include <QPixmap>
#include <QTreeWidgetItem>

#include "app/dialogs.h"
#include "app/error_trap.h"
#include "app/form1.h"
#include "app/list_view.h"
#include "core/file_list.h"
#include "core/paths.h"
#include "core/samples.h"
#include "core/shown_names.h"
#include "platform/settings.h"

namespace vantix::app {

namespace {

const QString kClearLocation = QStringLiteral("in Orvandel2021/08/31.Form1.PushButton6_Click ");
const QString kSamplesLocation = QStringLiteral("in Orvandel2021/08/31.Form1.PushButton7_Click ");

// The list's own pointer values.
constexpr int kListArrow = 1;
constexpr int kListCustom = 99;

// Screen rows (pixels) above and below which a swap scrolls the neighbouring entry into view.
constexpr int kScrollUpBelow = 305;
constexpr int kScrollDownFrom = 365;

// The entry at a 1-based position, as a reference that follows the entry while the list changes.
QPersistentModelIndex entryAt(const ListView& view, int position) {
  return QPersistentModelIndex(view.model()->index(position - 1, 0));
}

QString entryText(const QPersistentModelIndex& entry) {
  return entry.data(Qt::DisplayRole).toString();
}

// Loads the drag pointer's picture, or none when the file is missing or no icon.
std::optional<QCursor> loadDragPointer(const QString& path) {
  QImageReader reader(path, "ico");
  const QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  return QCursor(QPixmap::fromImage(image));
}

}  // namespace

void Form1::RemoveSelectedEntry() {
  if (MousePointer() == Pointer::Hourglass) return;
  if (List().Count() == 0) return;
  const int selected = List().SelectedPosition();
  if (selected > 0) List().Remove(selected);
}

void Form1::ListView1_DblClick() {
  RemoveSelectedEntry();
}

void Form1::ListView1_KeyDown(int keyCode, Qt::KeyboardModifiers) {
  // The Delete key (code 46 on the design's platform), whatever the shift state.
  if (keyCode == Qt::Key_Delete) RemoveSelectedEntry();
}

void Form1::PushButton6_Click() {
  ErrorTrap trap(Ui(), kClearLocation, ContactsInfo().supportEmail);
  trap.step(100, [&] {
    if (MousePointer() != Pointer::Hourglass) List().Clear();
  });
}

void Form1::ListView1_ItemClick(QTreeWidgetItem*) {
  // A missing or unreadable drag.ico leaves the custom pointer without a picture, which shows
  // the arrow; nothing is reported.
  ListView1->SetMousePointer(kListCustom);
  ListView1->SetMouseIcon(
      loadDragPointer(Env().programFolder + convert::kSeparatorText + QStringLiteral("drag.ico")));
  // Dragging an entry never starts a drag towards other windows.
  ListView1->setDragEnabled(false);
  const int selected = List().SelectedPosition();
  DraggedItem = selected > 0 ? entryAt(*ListView1, selected) : QPersistentModelIndex();
}

void Form1::ListView1_MouseDown(QPoint) {
  MouseIsDown = true;
}

void Form1::ListView1_MouseMove(QPoint at) {
  if (MousePointer() != Pointer::Hourglass) SetMousePointer(Pointer::Default);
  if (!MouseIsDown) return;
  // While a button is held the list keeps receiving moves outside itself; only entries under
  // the pointer count.
  HoverItem = ListView1->viewport()->rect().contains(at)
                  ? QPersistentModelIndex(ListView1->indexAt(at))
                  : QPersistentModelIndex();
  // A dragged entry that has since been removed is no longer valid: nothing is swapped.
  if (HoverItem.isValid() && DraggedItem.isValid() &&
      entryText(DraggedItem) != entryText(HoverItem)) {
    const QString kept = entryText(DraggedItem);
    const int hover = HoverItem.row() + 1;
    List().SetText(DraggedItem.row() + 1, entryText(HoverItem));
    List().SetText(hover, kept);
    List().Select(hover);
    DraggedItem = entryAt(*ListView1, hover);
    const int y = ListView1->screenPointerPosition().y();
    if (y < kScrollUpBelow && hover > 1)
      ListView1->scrollToItem(ListView1->topLevelItem(hover - 2));
    else if (y >= kScrollDownFrom && hover < List().Count())
      ListView1->scrollToItem(ListView1->topLevelItem(hover));
  }
  HoverItem = QPersistentModelIndex();
}

void Form1::ListView1_MouseUp(QPoint) {
  MouseIsDown = false;
  ListView1->SetMousePointer(kListArrow);
}

void Form1::PushButton7_Click() {
  ErrorTrap trap(Ui(), kSamplesLocation, ContactsInfo().supportEmail);
  trap.step(100, [&] { LoadSampleFiles(); });
}

void Form1::RecordSampleFiles(const QString& programFolder) {
  // An overflow leaves the setting unwritten; an empty record is written, so the next start
  // tries again.
  Settings().write(filelist::kSnapshotKey,
                   filelist::ScrambledSampleRecord(programFolder, [this] { Ui().pumpEvents(); }));
}

void Form1::LoadSampleFiles() {
  static const QString kOpenFolderQuestion = QStringLiteral(
      "Would you like this software to open the folder where these sample files are stored (so "
      "that you can view them before working with them)?");
  const QStringList recorded = filelist::RecordedSamplePaths(
      Settings().read(filelist::kSnapshotKey, QString()), [this] { Ui().pumpEvents(); });
  for (const QString& path : recorded)
    if (FileExists(path) && !filelist::ListContains(List(), path)) List().Append(path);
  if (Ui().messageBox(kOpenFolderQuestion, MessageButtons::YesNo, MessageIcon::None,
                      ApplicationTitle()) != MessageAnswer::Yes)
    return;
  // The path goes to the desktop's opener as it is; no command line is built from it. Where no
  // opener is installed nothing would appear, so the user is told where the files are instead.
  // A folder that is gone (removed or moved since the installation) is not handed to the opener,
  // and the user is told it does not exist rather than that the files are stored there.
  const QString folder = filelist::SamplesFolder(Env().programFolder) + convert::kSeparatorText;
  if (!convert::FolderExists(folder)) {
    Ui().messageBox(QStringLiteral("The folder of the sample files does not exist, so it could "
                                   "not be opened:\r\r") +
                        convert::ShownName(folder),
                    MessageButtons::Ok, MessageIcon::None, ApplicationTitle());
    return;
  }
  if (!Ui().openFolder(folder)) {
    Ui().messageBox(QStringLiteral("The folder could not be opened: no program to show folders "
                                   "could be started. The sample files are stored in:\r\r") +
                        convert::ShownName(folder),
                    MessageButtons::Ok, MessageIcon::None, ApplicationTitle());
  }
}

}  // namespace vantix::app
