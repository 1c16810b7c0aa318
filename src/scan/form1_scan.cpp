// "Add All EML File(s) In Folder" and dropping files and folders onto the list.
#include "app/form1.h"

namespace vantix::app {

void Form1::PushButton4_Click() {}
void Form1::ListView1_OLEDragOver(const QMimeData*, int&) {}
void Form1::ListView1_OLEDragDrop(const QMimeData*) {}

}  // namespace vantix::app
