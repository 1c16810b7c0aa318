// The error report every numbered handler shows, and how the trap goes on after a failure.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "app/error_trap.h"
#include "support/scripted_dialogs.h"

namespace {

using vantix::app::ErrorTrap;

TEST(ErrorReportTest, TextIsDescriptionLocationLineAndSupportAddress) {
  struct Case {
    QString description, location;
    int line;
    QString expected;
  };
  const Case cases[] = {
      {"Permission denied", "in Orvandel2021/08/31.Form1.PushButton2_Click ", 146,
       "Permission denied\r\nin Orvandel2021/08/31.Form1.PushButton2_Click at line 146\r\r"
       "Please email screenshot of this message to help@example.org"},
      {"", "in TobrinTitle2021/08/31.AddFolder.GetSubDirectories2016 ", 100,
       "\r\nin TobrinTitle2021/08/31.AddFolder.GetSubDirectories2016 at line 100\r\r"
       "Please email screenshot of this message to help@example.org"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorTrap::reportText(c.description, c.location, c.line, "help@example.org"),
              c.expected);
}

TEST(ErrorReportTest, FailedStepIsReportedAndTheNextStepRuns) {
  vantix::test::ScriptedDialogs dialogs;
  ErrorTrap trap(dialogs, "in Orvandel2021/08/31.Form1.PushButton9_Click ", "s@x.org");
  std::vector<int> ran;
  EXPECT_FALSE(trap.step(100, [&] { throw std::runtime_error("Type mismatch"); }));
  EXPECT_TRUE(trap.step(102, [&] { ran.push_back(102); }));
  // A failed test counts as passed: the branch it guards runs.
  EXPECT_TRUE(trap.test(104, [&]() -> bool { throw std::runtime_error("Overflow"); }));
  EXPECT_FALSE(trap.test(106, [] { return false; }));
  EXPECT_EQ(ran, std::vector<int>{102});
  ASSERT_EQ(dialogs.messages.size(), 2u);
  const auto& first = dialogs.messages[0];
  EXPECT_EQ(first.text,
            "Type mismatch\r\nin Orvandel2021/08/31.Form1.PushButton9_Click at line 100\r\r"
            "Please email screenshot of this message to s@x.org");
  EXPECT_EQ(first.title, "Application Error");
  EXPECT_EQ(first.icon, vantix::app::MessageIcon::Exclamation);
  EXPECT_EQ(first.buttons, vantix::app::MessageButtons::Ok);
  EXPECT_TRUE(dialogs.messages[1].text.startsWith(
      "Overflow\r\nin Orvandel2021/08/31.Form1.PushButton9_Click at line 104\r\r"));
}

// Memory running out shows a plain description, never the library's raw exception text.
TEST(ErrorReportTest, ExhaustedMemoryIsDescribedInWords) {
  vantix::test::ScriptedDialogs dialogs;
  ErrorTrap trap(dialogs, "in Orvandel2021/08/31.Form1.PushButton2_Click ", "s@x.org");
  EXPECT_FALSE(trap.step(146, [] { throw std::bad_alloc(); }));
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_TRUE(dialogs.messages[0].text.startsWith("Out of memory\r\n"))
      << dialogs.messages[0].text.toStdString();
}

}  // namespace
