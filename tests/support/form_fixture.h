// A main window built for a test: scripted dialogs, a settings store in a temporary folder, a
// program folder of the test's choosing and an engine factory the test can replace.
#pragma once

#include <QDir>
#include <QLineEdit>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "app/form1.h"
#include "platform/settings.h"
#include "support/scripted_dialogs.h"

namespace vantix::test {

struct FormFixture {
  QTemporaryDir settingsDir;
  QTemporaryDir programDir;
  ScriptedDialogs dialogs;
  platform::SettingsStore settings{settingsDir.path()};
  app::Environment env;
  std::unique_ptr<app::Form1> form;

  // Builds the window; the engine factory defaults to the real one (set env.createOutlook before
  // calling to replace it). The home page never opens unless the test's draw says so.
  void create(const QString& programFolder = QString()) {
    env.dialogs = &dialogs;
    env.settings = &settings;
    env.programFolder =
        QDir::toNativeSeparators(programFolder.isEmpty() ? programDir.path() : programFolder);
    if (!env.drawHomePageNumber) env.drawHomePageNumber = [] { return 1; };
    if (!env.createOutlook) env.createOutlook = defaultFactory();
    form = std::make_unique<app::Form1>(env);
  }

  // Starts the window as the program does and chooses `folder` as the output folder.
  void loadWritingInto(const QString& folder) {
    form->Form_Load();
    form->Option1->setChecked(true);
    form->Option1_Click();
    form->Text1->setText(folder);
  }
  // Presses "Start Converting" with the record of messages and pumps cleared first.
  void startRun() {
    dialogs.messages.clear();
    dialogs.pumpCount = 0;
    form->PushButton2_Click();
  }
  // The texts of the messages shown since they were last cleared, in order.
  QStringList messageTexts() const {
    QStringList all;
    for (const auto& m : dialogs.messages) all << m.text;
    return all;
  }

  static std::function<std::unique_ptr<convert::OutlookApplication>()> defaultFactory();
};

}  // namespace vantix::test
