// Closing the main window in the middle of a conversion run ends the program itself, not a
// stand-in: the window runs in a child process with the program's own way of ending, and the
// parent checks that the child ended at once, before the next file, with no stray file.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/form1.h"
#include "core/file_list.h"
#include "support/form_fixture.h"
#include "support/messages.h"
#include "support/msg_readers.h"
#include "support/test_support.h"

namespace {

using vantix::test::FileTree;
using vantix::test::PlainMessage;

namespace fs = std::filesystem;

// In the child: the window converts three files and is closed just before the second. Exit code
// 0 comes from the program ending itself; 3 means the run went on after the close.
[[noreturn]] void RunAndCloseInChild(const fs::path& work) {
  int argc = 1;
  char name[] = "window_close";
  char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  vantix::test::FormFixture f;
  f.create();
  f.form->Form_Load();
  f.form->Option1->setChecked(true);
  f.form->Option1_Click();
  f.form->Text1->setText(QString::fromStdString((work / "out").string()));
  for (const char* file : {"a.eml", "b.eml", "c.eml"})
    f.form->List().Append(QString::fromStdString((work / "in" / file).string()));
  f.form->show();
  f.dialogs.onPump = [&] {
    if (f.dialogs.pumpCount == 5) f.form->close();  // just before b.eml
  };
  f.form->PushButton2_Click();
  ::_exit(3);
}

TEST(WindowClose, ClosingMidRunEndsTheProgramAtOnceWithNoStrayFile) {
  vantix::test::TempDir temp;
  fs::create_directories(temp.path() / "out");
  for (const char* subject : {"a", "b", "c"})
    temp.write("in/" + std::string(subject) + ".eml", PlainMessage(subject));
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) RunAndCloseInChild(temp.path());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the run went on after the window was closed";
  EXPECT_EQ(FileTree(temp.path() / "out"), std::vector<std::string>{"a.msg"});
  const fs::path msg = temp.path() / "out/a.msg";
  EXPECT_EQ(
      vantix::test::OleProp(vantix::test::OleDump(msg).value("message").toObject(), "0037001F")
          .toString(),
      "a");
  EXPECT_EQ(vantix::test::ParseEml(vantix::test::MsgConvert(msg)).subject, "a");
}

}  // namespace
