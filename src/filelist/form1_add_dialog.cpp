// "Add EML File(s)": filling the list through the file-open dialog.
#include "app/form1.h"

namespace vantix::app {

void Form1::PushButton1_Click() {}

}  // namespace vantix::app
