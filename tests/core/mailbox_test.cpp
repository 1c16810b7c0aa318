// Recognising mbox files and naming the .msg files of a mailbox's messages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "core/mailbox.h"
#include "core/plan.h"
#include "core/run.h"
#include "support/test_support.h"

namespace {

using vantix::convert::HoldsSeveralMessages;
using vantix::convert::MailboxMessageFileName;
using vantix::convert::StartsWithMboxSeparator;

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
           // Format characters inside the basic plane and outside it (a language tag, a tag
           // letter, a musical beam mark) alike; other characters outside it stay.
           Case{1, 1, QString::fromUtf8("a\u00ADb\u202Ec\U000E0001d\U000E0041e\U0001D173f"),
                "1 - a_b_c_d_e_f.msg"},
           Case{1, 1, QString::fromUtf8("mail \U0001F4E7 \U00020000"),
                QString::fromUtf8("1 - mail \U0001F4E7 \U00020000.msg")},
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
      {"separator across the line search's block end", padTo(one, (256 << 10) - 3) + sep, true,
       true},
      {"separator opening the line search's second block", padTo(one, 256 << 10) + sep, true, true},
      {"no line but the first begins with \"From \"",
       padTo(one, 300 << 10) + "From\n >From a@b Mon Jan  1 09:30:00 2024\n", true, false},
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
// planned (its conversion says why). An .eml that begins with a separator line and holds several
// messages is a mailbox: its messages go into a folder named after it, with a warning, a single
// message stays one .msg; on one worker or two alike.
TEST(MailboxFile, WalkedEmlFilesAreConvertedAsWhatTheyHold) {
  struct Collect : vantix::convert::RunReport {
    std::vector<std::string> warnings;
    std::vector<std::string> converted;
    std::filesystem::path out;
    void Note(const vantix::convert::PlanNote& note) override {
      EXPECT_FALSE(note.failure) << note.text.toStdString();
      warnings.push_back(note.text.toStdString());
    }
    void Item(const vantix::convert::ItemResult& r, std::size_t, std::size_t) override {
      EXPECT_TRUE(r.ok) << r.reason.toStdString();
      converted.push_back(std::filesystem::relative(r.target.toStdString(), out).string());
    }
  };
  for (const int jobs : {1, 2}) {
    vantix::test::TempDir tmp;
    const std::string sep = "From someone@example.org Mon Jan  1 09:30:00 2024\n";
    tmp.write("in/plain.eml", "Subject: plain\n\nbody\n");
    tmp.write("in/box.eml", sep + "Subject: one\n\n1\n\n" + sep + "Subject: two\n\n2\n");
    tmp.write("in/single.eml", sep + "Subject: single\n\nbody\n");
    tmp.write("in/from-line.eml", sep + "Subject: from\n\nFrom here on, text\n");
    ASSERT_EQ(::mkfifo((tmp.path() / "in" / "pipe.eml").c_str(), 0600), 0);
    const QString in = QString::fromStdString((tmp.path() / "in").string());
    const QString out = QString::fromStdString((tmp.path() / "out").string());
    const vantix::convert::Plan plan = vantix::convert::MakePlan({in}, {out, false});
    // box.eml's two messages, plain.eml, single.eml, from-line.eml; no FIFO
    ASSERT_EQ(plan.items.size(), 5u);

    Collect collect;
    collect.out = tmp.path() / "out";
    vantix::convert::RunPlan(plan, jobs, collect);
    std::sort(collect.converted.begin(), collect.converted.end());
    EXPECT_EQ(collect.converted,
              (std::vector<std::string>{"box/1 - one.msg", "box/2 - two.msg", "from-line.msg",
                                        "plain.msg", "single.msg"}))
        << jobs;
    ASSERT_EQ(collect.warnings.size(), 1u);
    EXPECT_NE(collect.warnings[0].find("several messages"), std::string::npos)
        << collect.warnings[0];
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "out" / "box.msg"));
  }
}

// An mbox replaced or written to after it was planned is not read at its old offsets: its
// remaining messages fail with that reason, the ones converted before stay.
TEST(MailboxFile, MailboxChangedDuringTheRunFailsItsRemainingMessages) {
  const std::string sep = "From someone@example.org Mon Jan  1 09:30:00 2024\n";
  std::string mbox;
  for (int i = 1; i <= 4; ++i) mbox += sep + "Subject: m" + std::to_string(i) + "\n\nbody\n\n";
  for (const bool replace : {true, false}) {
    vantix::test::TempDir tmp;
    const std::filesystem::path box = tmp.write("box.mbox", mbox);
    const QString out = QString::fromStdString((tmp.path() / "out").string());
    const vantix::convert::Plan plan =
        vantix::convert::MakePlan({QString::fromStdString(box.string())}, {out, false});
    ASSERT_EQ(plan.items.size(), 4u);
    struct Change : vantix::convert::RunReport {
      std::function<void()> afterFirst;
      std::vector<vantix::convert::ItemResult> results;
      void Note(const vantix::convert::PlanNote&) override {}
      void Item(const vantix::convert::ItemResult& r, std::size_t, std::size_t) override {
        results.push_back(r);
        if (results.size() == 1) afterFirst();
      }
    } change;
    change.afterFirst = [&] {
      if (replace) {
        tmp.write("other.mbox", sep + "Subject: other\n\n" + std::string(40, 'z') + "\n");
        std::filesystem::rename(tmp.path() / "other.mbox", box);
      } else {
        std::string shifted = mbox;
        shifted.insert(0, sep + "Subject: new first\n\nx\n\n");
        tmp.write("box.mbox", shifted);
      }
    };
    vantix::convert::RunPlan(plan, 1, change);
    ASSERT_EQ(change.results.size(), 4u);
    EXPECT_TRUE(change.results[0].ok) << change.results[0].reason.toStdString();
    for (std::size_t i = 1; i < 4; ++i) {
      EXPECT_FALSE(change.results[i].ok) << replace << i;
      EXPECT_NE(change.results[i].reason.toStdString().find("changed during the run"),
                std::string::npos)
          << change.results[i].reason.toStdString();
    }
    EXPECT_TRUE(std::filesystem::exists(tmp.path() / "out/box/1 - m1.msg"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path() / "out/box"),
                            std::filesystem::directory_iterator()),
              1);
  }
}

}  // namespace
