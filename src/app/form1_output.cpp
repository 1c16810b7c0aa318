// The output destination: where the run writes its files (beside each source, or into the folder
// of Text1), remembered in the settings store the moment it changes.
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>

#include "app/choose_folder.h"
#include "app/error_trap.h"
#include "app/form1.h"
#include "core/paths.h"
#include "platform/settings.h"

namespace vantix::app {

namespace {

const QString kBrowseLocation = QStringLiteral("in Orvandel2021/08/31.Form1.PushButton9_Click ");

}  // namespace

// Both option clicks do the same: store both states, then let Frame3 follow Option1.
void Form1::Option1_Click() {
  try {
    Settings().write(QStringLiteral("Option1"), platform::FromTruthValue(Option1->isChecked()));
    Settings().write(QStringLiteral("Option2"), platform::FromTruthValue(Option2->isChecked()));
  } catch (...) {
    // These handlers have no error report; a store that cannot be written only loses the
    // choice for the next start, while the window still follows the click below.
  }
  Frame3->setEnabled(Option1->isChecked());
}

void Form1::Option2_Click() {
  Option1_Click();
}

void Form1::Text1_Change() {
  try {
    Settings().write(QStringLiteral("Text1"), Text1->text());
  } catch (...) {
    // No error report here either: the box keeps its text and the run reads the box itself.
  }
}

void Form1::PushButton9_Click() {
  ErrorTrap trap(Ui(), kBrowseLocation, ContactsInfo().supportEmail);
  QString rememberedFolder;
  QString chosen;
  trap.step(100, [&] {
    rememberedFolder = Settings().read(QStringLiteral("LastFolderDot"), QString());
    chosen = ChooseFolder(Ui(), this, QStringLiteral("Please select folder:"), rememberedFolder);
  });
  if (chosen.isEmpty()) return;  // 102: cancelled
  trap.step(104, [&] {
    rememberedFolder = chosen;
    Settings().write(QStringLiteral("LastFolderDot"), rememberedFolder);
  });
  // Only a root comes back ending in the separator; it is taken as it is.
  if (!chosen.endsWith(convert::kSeparator))
    trap.step(106, [&] { Text1->setText(chosen + convert::kSeparator); });
  else
    trap.step(108, [&] { Text1->setText(chosen); });
}

}  // namespace vantix::app
