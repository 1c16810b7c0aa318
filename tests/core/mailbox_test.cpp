// Recognising mbox separator lines and naming the .msg files of a mailbox's messages.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "core/mailbox.h"

namespace {

using vantix::convert::CountMboxSeparators;
using vantix::convert::IsMboxSeparator;
using vantix::convert::MailboxMessageFileName;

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

}  // namespace
