// Editing the list: removing, clearing and reordering entries, and loading the sample files.
#include "app/form1.h"

namespace vantix::app {

void Form1::ListView1_DblClick() {}
void Form1::ListView1_KeyDown(int, Qt::KeyboardModifiers) {}
void Form1::ListView1_ItemClick(QTreeWidgetItem*) {}
void Form1::ListView1_MouseDown(QPoint) {}
void Form1::ListView1_MouseMove(QPoint) {}
void Form1::ListView1_MouseUp(QPoint) {}
void Form1::PushButton6_Click() {}
void Form1::PushButton7_Click() {}
void Form1::RemoveSelectedEntry() {}

}  // namespace vantix::app
