// The conversion run, the engine check at start-up, and the output destination.
#include "app/form1.h"

namespace vantix::app {

void Form1::PushButton2_Click() {}
void Form1::CheckOutlookInstalled() {}
void Form1::Option1_Click() {}
void Form1::Option2_Click() {}
void Form1::Text1_Change() {}
void Form1::PushButton9_Click() {}

}  // namespace vantix::app
