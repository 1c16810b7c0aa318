// Recognising mbox separator lines and naming the .msg files of a mailbox's messages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "core/mailbox.h"
#include "support/test_support.h"

namespace {

using vantix::convert::CountMboxSeparators;
using vantix::convert::HoldsSeveralMessages;
using vantix::convert::IsMboxSeparator;
using vantix::convert::MailboxMessageFileName;
using vantix::convert::PlanSources;
using vantix::convert::StartsWithMboxSeparator;

TEST(MboxSeparator, LinesOfTheCommonWritersAreSeparatorsAndTextIsNot) {
  struct Case {
    const char* line;
    bool separator;
  };
  for (const Case& c : {
           Case{"From ann@example.org Mon Jan  1 09:00:00 2024", true},
           Case{"From MAILER-DAEMON Fri Jul  8 12:08:34 2011", true},
           Case{"From - Sat Nov  1 12:39:49 2008", true},
           Case{"From ???@??? Tue Feb 13 08:00:00 2001", true},
           Case{"From ann@example.org Mon Jan 1 09:00 2024", true},
           Case{"From ann@example.org Mon Jan  1 09:00:00 +0100 2024", true},
           Case{"From ann@example.org Mon Jan  1 09:00:00 CET 2024", true},
           Case{"From ann@example.org Mon Jan  1 09:00:00 2024 remote from host", true},
           Case{"From ann@example.org Mon Jan  1 09:00:00 2024\r", true},
           Case{"From ann@example.org Jan  1 09:00:00 2024", true},
           Case{"From the desk of the director", false},
           Case{"From: ann@example.org", false},
           Case{"from ann@example.org Mon Jan  1 09:00:00 2024", false},
           Case{">From ann@example.org Mon Jan  1 09:00:00 2024", false},
           Case{"From ann@example.org yesterday", false},
           Case{"From ann@example.org Mon Foo  1 09:00:00 2024", false},
           Case{"From  Mon Jan  1 09:00:00 2024", false},
           Case{"", false},
       }) {
    EXPECT_EQ(IsMboxSeparator(c.line), c.separator) << c.line;
  }
}

TEST(MboxSeparator, OnlySeparatorsThatOpenALineAreCounted) {
  const std::string two =
      "From a@b Mon Jan  1 09:00:00 2024\nSubject: x\n\nsee From a@b Mon Jan  1 09:00:00 2024\n"
      ">From a@b Mon Jan  1 09:00:00 2024\n\nFrom c@d Tue Jan  2 09:00:00 2024\nSubject: y\n";
  EXPECT_EQ(CountMboxSeparators(two), 2u);
  EXPECT_EQ(CountMboxSeparators("Subject: x\n\nFrom the start\n"), 0u);
}

// The separator grammar written as a regular expression, kept here as the reference the
// field-by-field reader must agree with.
bool SeparatorByExpression(std::string_view line) {
  static const std::regex kSeparatorLine(
      "From [^ \t]+[ \t]+"
      "((Mon|Tue|Wed|Thu|Fri|Sat|Sun),?[ \t]+)?"
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)[ \t]+[0-9]{1,2}[ \t]+"
      "[0-9]{1,2}:[0-9]{2}(:[0-9]{2})?"
      "([ \t]+([A-Z]{1,5}|[-+][0-9]{4}))?[ \t]+[0-9]{4}"
      "([ \t].*)?\r?");
  return std::regex_match(std::string(line), kSeparatorLine);
}

TEST(MboxSeparator, AgreesWithTheGrammarOnEveryOneCharacterChangeOfRealLines) {
  // Every line below, and every line made from one of them by deleting a character or by
  // putting one of a few telling characters in its place or before it.
  const std::string seeds[] = {
      "From ann@example.org Mon Jan  1 09:00:00 2024",
      "From ann@example.org Sun, Dec 31 23:59 +0100 1999\r",
      "From - Jul 4 1:02:03 EDT 2024 remote from host",
      "From a\tWed\tFeb\t29\t12:00:00\tABCDE\t2020\t\r",
      "From x Thu Aug 10 10:10:10 -0500 2023 x\ry",
  };
  const std::string alphabet = std::string(" \t\r\n:,+-0A9aZ") + '\0';
  std::size_t compared = 0;
  for (const std::string& seed : seeds) {
    std::vector<std::string> lines{seed};
    for (std::size_t i = 0; i < seed.size(); ++i) {
      lines.push_back(seed.substr(0, i) + seed.substr(i + 1));
      for (const char c : alphabet) {
        lines.push_back(seed.substr(0, i) + c + seed.substr(i + 1));
        lines.push_back(seed.substr(0, i) + c + seed.substr(i));
      }
    }
    for (const std::string& line : lines) {
      ASSERT_EQ(IsMboxSeparator(line), SeparatorByExpression(line)) << '"' << line << '"';
      ++compared;
    }
  }
  EXPECT_GT(compared, 1000u);
}

TEST(MailboxMessageName, NumberedSafeAndShort) {
  struct Case {
    int number;
    int count;
    QString subject;
    QString name;
  };
  const QString longSubject = QString(200, QLatin1Char('x'));
  for (const Case& c : {
           Case{1, 1, "Hello", "1 - Hello.msg"},
           Case{7, 120, "Hello", "007 - Hello.msg"},
           Case{120, 120, "Hello", "120 - Hello.msg"},
           Case{3, 10, "", "03.msg"},
           Case{3, 10, "   ", "03.msg"},
           Case{2, 2, "Re: a/b\\c <d> \"e\" | f? *", "2 - Re_ a_b_c _d_ _e_ _ f_ _.msg"},
           Case{1, 1, "line\nbreak\ttab", "1 - line_break_tab.msg"},
           Case{1, 1, "ends with dots...", "1 - ends with dots.msg"},
           Case{1, 1, "..", "1.msg"},
           Case{1, 1, longSubject, "1 - " + QString(80, QLatin1Char('x')) + ".msg"},
       }) {
    EXPECT_EQ(MailboxMessageFileName(c.number, c.count, c.subject), c.name)
        << c.subject.toStdString();
  }
  // A character outside the basic plane is never cut in half.
  QString emoji;
  for (int i = 0; i < 60; ++i) emoji += QString::fromUtf8("\xF0\x9F\x93\xA7");
  const QString cut = MailboxMessageFileName(1, 1, emoji);
  EXPECT_FALSE(cut.chopped(4).back().isHighSurrogate());
  EXPECT_EQ(cut.toUtf8().size() % 4, (QByteArray("1 - ").size() + 4) % 4);
}

// Whether a file is a mailbox is read off its lines, a block at a time: the answer must not
// depend on where a line falls against the blocks read, and a file that is no regular file is
// never waited on.
TEST(MailboxFile, SeparatorsAreFoundWhereverTheBlocksEnd) {
  const std::string sep = "From someone@example.org Mon Jan  1 09:30:00 2024\n";
  const std::string message = "Subject: x\n\nbody\n";
  // Text that puts the next line's start exactly `at` bytes into the file.
  const auto padTo = [](std::string text, std::size_t at) {
    while (text.size() < at)
      text += std::string(std::min<std::size_t>(70, at - text.size() - 1), 'a') + "\n";
    return text;
  };
  struct Case {
    const char* name;
    std::string content;
    bool starts;
    bool several;
  };
  const std::string one = sep + message;
  const Case cases[] = {
      {"plain message", message, false, false},
      {"empty file", "", false, false},
      {"one message after a separator", one, true, false},
      {"two messages", one + "\n" + one, true, true},
      {"quoted separator in the body", one + ">" + sep, true, false},
      {"second separator as the last line, no line end", one + sep.substr(0, sep.size() - 1), true,
       true},
      {"separator only further down", message + sep + message, false, false},
      {"separator across the first block's end", padTo(one, 4090) + sep, true, true},
      {"separator opening the second block", padTo(one, 4096) + sep, true, true},
      {"separator across a later block's end", padTo(one, 4096 + 65536 - 3) + sep, true, true},
      {"\"From\" split at a block's end, no separator", padTo(one, 4094) + "From here on\n", true,
       false},
      {"first line longer than a block", "From " + std::string(9000, 'x') + "\n" + one, false,
       false},
      {"separator with CRLF line ends",
       "From a@b Mon Jan  1 09:30:00 2024\r\nS: x\r\n\r\nFrom a@b Mon Jan  1 09:30:00 2024\r\n",
       true, true},
  };
  vantix::test::TempDir tmp;
  for (const Case& c : cases) {
    const QString path = QString::fromStdString(tmp.write("m.eml", c.content).string());
    EXPECT_EQ(StartsWithMboxSeparator(path), c.starts) << c.name;
    EXPECT_EQ(HoldsSeveralMessages(path), c.several) << c.name;
  }
  ASSERT_EQ(::mkfifo((tmp.path() / "pipe.eml").c_str(), 0600), 0);
  const QString pipe = QString::fromStdString((tmp.path() / "pipe.eml").string());
  EXPECT_FALSE(StartsWithMboxSeparator(pipe));  // would hang if the FIFO were waited on
  EXPECT_FALSE(HoldsSeveralMessages(pipe));
  EXPECT_FALSE(HoldsSeveralMessages(QString::fromStdString(tmp.path().string())));
  EXPECT_FALSE(HoldsSeveralMessages(QString::fromStdString((tmp.path() / "none.eml").string())));
}

// In a walked folder a FIFO named .eml is left alone and an .eml that cannot be opened is still
// planned (its conversion says why). Whether an .eml that begins with a separator line is a
// mailbox is decided when it is converted: a mailbox's messages go into a folder named after it,
// with a warning, a single message stays one .msg; on one worker or two alike.
TEST(MailboxFile, WalkedEmlFilesAreConvertedAsWhatTheyHold) {
  for (const int jobs : {1, 2}) {
    vantix::test::TempDir tmp;
    const std::string sep = "From someone@example.org Mon Jan  1 09:30:00 2024\n";
    tmp.write("in/plain.eml", "Subject: plain\n\nbody\n");
    tmp.write("in/box.eml", sep + "Subject: one\n\n1\n\n" + sep + "Subject: two\n\n2\n");
    tmp.write("in/single.eml", sep + "Subject: single\n\nbody\n");
    ASSERT_EQ(::mkfifo((tmp.path() / "in" / "pipe.eml").c_str(), 0600), 0);
    const QString in = QString::fromStdString((tmp.path() / "in").string());
    const QString out = QString::fromStdString((tmp.path() / "out").string());
    const vantix::convert::Plan plan = PlanSources({in}, out);
    ASSERT_EQ(plan.items.size(), 3u);  // box.eml, plain.eml, single.eml; no FIFO
    EXPECT_TRUE(plan.notes.empty());

    std::vector<std::string> warnings;
    std::vector<std::string> converted;
    vantix::convert::ConvertPlannedItems(
        plan, jobs,
        [&](const vantix::convert::PlanNote& note, std::size_t messages) {
          EXPECT_FALSE(note.failure);
          EXPECT_EQ(messages, 2u);
          warnings.push_back(note.text.toStdString());
        },
        [&](const vantix::convert::ItemResult& r) {
          EXPECT_TRUE(r.ok) << r.reason.toStdString();
          converted.push_back(
              std::filesystem::relative(r.target.toStdString(), tmp.path() / "out").string());
        });
    std::sort(converted.begin(), converted.end());
    EXPECT_EQ(converted, (std::vector<std::string>{"box/1 - one.msg", "box/2 - two.msg",
                                                   "plain.msg", "single.msg"}))
        << jobs;
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("several messages"), std::string::npos) << warnings[0];
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "out" / "box.msg"));
  }
}

}  // namespace
