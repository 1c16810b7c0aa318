// The mbox format: the separator rule, where each message ends (Content-Length, multiparts), the
// unquoting of ">From " lines and the read state a mail program notes in the header.
#include "eml/mbox.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vantix::eml::IsMboxSeparator;
using vantix::eml::MboxMessage;

std::vector<MboxMessage> Messages(std::string_view text) {
  vantix::eml::MemoryMboxSource source(text);
  return vantix::eml::ReadMboxMessages(source);
}

// The messages' bytes as the conversion reads them.
std::vector<std::string> Texts(std::string_view text) {
  std::vector<std::string> out;
  for (const MboxMessage& m : Messages(text)) {
    std::vector<std::uint8_t> bytes(text.begin() + static_cast<std::ptrdiff_t>(m.begin),
                                    text.begin() + static_cast<std::ptrdiff_t>(m.end));
    vantix::eml::UnquoteMboxMessage(m, bytes);
    out.emplace_back(bytes.begin(), bytes.end());
  }
  return out;
}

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
           Case{"From \"john doe\"@example.com Mon Jan  1 10:00:00 2001", true},
           Case{"From \"a \\\" b\"@example.com Mon Jan  1 10:00:00 2001", true},
           Case{"From a@example.com Mon, 1 Jan 2001 10:00:00 +0000", true},
           Case{"From a@example.com 01 Jan 2001 10:00 GMT (UTC)", true},
           Case{"From a@example.com", true},
           Case{"From \"john doe\"@example.com \r", true},
           Case{"From MAILER-DAEMON", false},
           Case{"From \"john doe@example.com Mon Jan  1 10:00:00 2001", false},
           Case{"From a@example.com Mon, 1 Jan 01 10:00:00 +0000", false},
           Case{"From a@example.com Mon, Jan 2001 10:00:00 +0000", false},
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

// Lines that begin as separators do, with an address, and carry a date in no form read.
TEST(MboxSeparator, UnreadSeparatorsAreThoseWithAnAddressAndADateNotRead) {
  struct Case {
    const char* line;
    bool unread;
  };
  for (const Case& c : {
           Case{"From a@example.com 2001-01-01T10:00:00Z", true},
           Case{"From \"john doe\"@example.com yesterday", true},
           Case{"From a@example.com Mon Jan  1 10:00:00 2001", false},
           Case{"From a@example.com", false},
           Case{"From what I hear", false},
           Case{"From MAILER-DAEMON 2001-01-01", false},
       }) {
    EXPECT_EQ(vantix::eml::IsUnreadMboxSeparator(c.line), c.unread) << c.line;
  }
}

TEST(MboxSeparator, OnlySeparatorsThatOpenALineAreCounted) {
  const std::string two =
      "From a@b Mon Jan  1 09:00:00 2024\nSubject: x\n\nsee From a@b Mon Jan  1 09:00:00 2024\n"
      ">From a@b Mon Jan  1 09:00:00 2024\n\nFrom c@d Tue Jan  2 09:00:00 2024\nSubject: y\n";
  EXPECT_EQ(Messages(two).size(), 2u);
  EXPECT_EQ(Messages("Subject: x\n\nFrom the start\n").size(), 0u);
}

// The separator grammar written as regular expressions, kept here as the reference the
// field-by-field reader must agree with: a sender and a date in one of two forms, or a sender
// that holds an '@' alone.
bool SeparatorByExpression(std::string_view line) {
  static const std::string kSender = "(\"(?:[^\"\\\\]|\\\\[\\s\\S])*\"[^ \t]*|[^ \t]+)";
  static const std::string kWeekday = "((Mon|Tue|Wed|Thu|Fri|Sat|Sun),?[ \t]+)?";
  static const std::string kMonth = "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)";
  static const std::string kTime = "[0-9]{1,2}:[0-9]{2}(:[0-9]{2})?";
  static const std::string kZone = "([ \t]+([A-Z]{1,5}|[-+][0-9]{4}))?";
  static const std::regex kDated("From " + kSender + "[ \t]+" + kWeekday + "(" + kMonth +
                                 "[ \t]+[0-9]{1,2}[ \t]+" + kTime + kZone + "[ \t]+[0-9]{4}|" +
                                 "[0-9]{1,2}[ \t]+" + kMonth + "[ \t]+[0-9]{4}[ \t]+" + kTime +
                                 kZone + ")([ \t].*)?\r?");
  static const std::regex kUndated("From " + kSender + "[ \t]*\r?");
  const std::string text(line);
  std::smatch undated;
  if (std::regex_match(text, undated, kUndated) && undated[1].str().find('@') != std::string::npos)
    return true;
  return std::regex_match(text, kDated);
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
      "From \"john doe\"@example.com Mon Jan  1 10:00:00 2001",
      "From a@example.com Mon, 1 Jan 2001 10:00:00 +0000 (UTC)\r",
      "From a@b",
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

const std::string kSep = "From a@b Mon Jan  1 09:00:00 2024\n";

// Where each message ends: at the next separator line, unless the message's Content-Length
// points exactly at one (or at the end), or the separator lies inside an open multipart.
TEST(MboxReader, MessagesEndWhereTheFormatSays) {
  const std::string look = "From mum Mon Jan  1 09:00:00 2024 she said\n";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"two messages, the blank line before a separator left out",
       kSep + "S: 1\n\none\n\n" + kSep + "S: 2\n\ntwo\n",
       {"S: 1\n\none\n", "S: 2\n\ntwo\n"}},
      {"a blank line inside the body, none before the separator",
       kSep + "S: 1\n\none\n\ntwo\n" + kSep + "S: 2\n\n\nthree\n",
       {"S: 1\n\none\n\ntwo\n", "S: 2\n\n\nthree\n"}},
      {"Content-Length pointing at the blank line before the next separator",
       kSep + "Content-Length: 4\n\n" + look.substr(0, 0) + "one\n\n" + kSep + "S: 2\n\ntwo\n",
       {"Content-Length: 4\n\none\n", "S: 2\n\ntwo\n"}},
      {"Content-Length over a separator-like body line",
       kSep + "Content-Length: " + std::to_string(look.size() + 4) + "\n\n" + look + "end\n\n" +
           kSep + "S: 2\n\ntwo\n",
       {"Content-Length: " + std::to_string(look.size() + 4) + "\n\n" + look + "end\n",
        "S: 2\n\ntwo\n"}},
      {"Content-Length to the end of the mailbox",
       kSep + "Content-Length: " + std::to_string(look.size() + 4) + "\n\n" + look + "end\n",
       {"Content-Length: " + std::to_string(look.size() + 4) + "\n\n" + look + "end\n"}},
      {"a wrong Content-Length is passed over",
       kSep + "Content-Length: 2\n\none\n\n" + kSep + "S: 2\n\ntwo\n",
       {"Content-Length: 2\n\none\n", "S: 2\n\ntwo\n"}},
      {"a separator inside an open multipart is content",
       kSep + "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n\n" + look + "--b--\n\n" +
           kSep + "S: 2\n\n",
       {"Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n\n" + look + "--b--\n", "S: 2\n\n"}},
      {"a multipart never closed ends at the separator",
       kSep + "Content-Type: multipart/mixed;\n boundary=b\n\n--b\n\nx\n\n" + kSep + "S: 2\n",
       {"Content-Type: multipart/mixed;\n boundary=b\n\n--b\n\nx\n", "S: 2\n"}},
      {"CRLF line ends",
       "From a@b Mon Jan  1 09:00:00 2024\r\nS: 1\r\n\r\none\r\n\r\n"
       "From a@b Mon Jan  1 09:00:00 2024\r\nS: 2\r\n",
       {"S: 1\r\n\r\none\r\n", "S: 2\r\n"}},
      {"no separator first: no mailbox", "S: 1\n\n" + kSep, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Texts(c.text), c.messages) << c.name;
}

// Inside a multipart not yet closed, a separator line is content only where the lines at hand
// show it; a multipart cut short never takes in the messages after it, even those that close
// its boundary.
TEST(MboxReader, SeparatorsInsideAnOpenMultipartAreJudgedByTheLinesAtHand) {
  const std::string mixed = "Content-Type: multipart/mixed; boundary=\"b\"\n\n";
  const std::string git =
      "From 1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a0b Mon Sep 17 00:00:00 2001\n";
  const std::string patchHead = "From: Dev <dev@example.org>\nSubject: [PATCH] fix\n\n---\n";
  const std::string other = "From x@y Tue Jan  2 09:00:00 2024\n";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"cut short in a part's text; a later message closes the same boundary",
       kSep + mixed + "--b\n\ncut here\n\n" + kSep + "S: 2\n\ntwo\n\n" + kSep + mixed +
           "--b\n\nthree\n--b--\n",
       {mixed + "--b\n\ncut here\n", "S: 2\n\ntwo\n", mixed + "--b\n\nthree\n--b--\n"}},
      {"cut short right after a part's header",
       kSep + mixed + "--b\nContent-Type: text/plain\n\n" + other + "S: 2\n\n--b--\n",
       {mixed + "--b\nContent-Type: text/plain\n", "S: 2\n\n--b--\n"}},
      {"cut short inside a part's header",
       kSep + mixed + "--b\nContent-Type: text/x-diff\n" + other + "S: 2\n\n--b--\n",
       {mixed + "--b\nContent-Type: text/x-diff\n", "S: 2\n\n--b--\n"}},
      {"a patch export's line that opens no part is a message of a patch series",
       kSep + mixed + "--b\n\ncut\n" + git + patchHead + "--b--\n",
       {mixed + "--b\n\ncut\n", patchHead + "--b--\n"}},
      {"a part named a patch opens with a separator line and a header",
       kSep + mixed + "--b\nContent-Disposition: attachment; filename=\"fix.PATCH\"\n\n" + other +
           patchHead + "--b--\n",
       {mixed + "--b\nContent-Disposition: attachment; filename=\"fix.PATCH\"\n\n" + other +
        patchHead + "--b--\n"}},
      {"a patch export's line opens a plain part of a part of parts",
       kSep + mixed + "--b\nContent-Type: multipart/alternative;\n boundary=inner\n\n--inner\n\n" +
           git + patchHead + "--inner--\n",
       {mixed + "--b\nContent-Type: multipart/alternative;\n boundary=inner\n\n--inner\n\n" + git +
        patchHead + "--inner--\n"}},
      {"a folded boundary parameter with CRLF line ends",
       "From a@b Mon Jan  1 09:00:00 2024\r\nContent-Type: multipart/mixed;\r\n boundary=b\r\n\r\n"
       "--b\r\n\r\n" +
           git.substr(0, git.size() - 1) + "\r\nSubject: x\r\n\r\n--b--\r\n",
       {"Content-Type: multipart/mixed;\r\n boundary=b\r\n\r\n--b\r\n\r\n" +
        git.substr(0, git.size() - 1) + "\r\nSubject: x\r\n\r\n--b--\r\n"}},
      {"a separator followed by text is text",
       kSep + mixed + "--b\n\nsee\n" + other + "quoted on\n",
       {mixed + "--b\n\nsee\n" + other + "quoted on\n"}},
      {"a separator followed by a relay's quoted line begins a message",
       kSep + mixed + "--b\n\nsee\n" + other + ">From z Tue Jan  2 08:00:00 2024\nS: 2\n",
       {mixed + "--b\n\nsee\n", "From z Tue Jan  2 08:00:00 2024\nS: 2\n"}},
      {"a separator followed by another is a message without lines",
       kSep + mixed + "--b\n\nsee\n" + other + other + "S: 3\n",
       {mixed + "--b\n\nsee\n", "", "S: 3\n"}},
      {"once closed, a part named a patch holds no separator",
       kSep + mixed + "--b\nContent-Type: text/x-patch\n\nx\n--b--\n" + git + "S: 2\n",
       {mixed + "--b\nContent-Type: text/x-patch\n\nx\n--b--\n", "S: 2\n"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Texts(c.text), c.messages) << c.name;
}

// ">From " lines are unquoted, except in a message delimited by its length that holds an
// unquoted "From " line (its writer quotes nothing).
TEST(MboxReader, QuotedFromLinesAreUnquotedWhereTheWriterQuoted) {
  EXPECT_EQ(Texts(kSep + "S: 1\n\n>From here\n>>From there\n>Fromage\n"),
            (std::vector<std::string>{"S: 1\n\nFrom here\n>From there\n>Fromage\n"}));
  const std::string body = "From the top\n>From kept\n";
  EXPECT_EQ(
      Texts(kSep + "Content-Length: " + std::to_string(body.size()) + "\n\n" + body),
      (std::vector<std::string>{"Content-Length: " + std::to_string(body.size()) + "\n\n" + body}));
}

// A mailbox larger than the reader's blocks, with lines across their ends.
TEST(MboxReader, LargeMailboxesAreReadWhereverBlocksEnd) {
  std::string text;
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    const std::string message = "S: " + std::to_string(i) + "\n\n" +
                                std::string(static_cast<std::size_t>(i * 37 % 900), 'x') + "\n" +
                                std::string(70000 * (i % 50 == 0), 'y') + "\n";
    text += kSep + message + "\n";
    expected.push_back(message);
  }
  EXPECT_EQ(Texts(text), expected);
}

TEST(MboxReadState, FromTheMessagesOwnHeaderOnly) {
  struct Case {
    const char* name;
    std::string message;
    std::optional<bool> read;
  };
  const std::string tail = "Subject: s\n\nbody\n";
  for (const Case& c : {
           Case{"Status read", "Status: RO\n" + tail, true},
           Case{"Status old, not read", "Status: O\n" + tail, false},
           Case{"Status empty", "Status:\n" + tail, false},
           Case{"field names ignore case", "STATUS: R\r\n" + tail, true},
           Case{"X-Mozilla-Status read bit", "X-Mozilla-Status: 0001\n" + tail, true},
           Case{"X-Mozilla-Status other bits only", "X-Mozilla-Status: 8010\n" + tail, false},
           Case{"X-Mozilla-Status decides over Status",
                "Status: RO\nX-Mozilla-Status: 0000\n" + tail, false},
           Case{"X-Mozilla-Status that is no number leaves Status",
                "X-Mozilla-Status: zz\nStatus: RO\n" + tail, true},
           Case{"neither", tail, std::nullopt},
           Case{"a Status line in the body is none", "Subject: s\n\nStatus: RO\n", std::nullopt},
           Case{"a Status line in a folded value is none", "Subject: s\n Status: RO\n\n",
                std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(c.message.data()), c.message.size());
    EXPECT_EQ(vantix::eml::MboxReadState(bytes), c.read);
  }
}

}  // namespace
