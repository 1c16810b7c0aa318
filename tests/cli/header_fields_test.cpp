// Header fields as real mail writes them, through vantix-convert and back with olefile and
// msgconvert: folded names, names given as comments, and header blocks that end without the empty
// line, in the message's own header and in a part's.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <filesystem>
#include <string>
#include <vector>

#include "support/msg_readers.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vantix::test::OleDump;
using vantix::test::OleProp;
using vantix::test::RunProgram;

// Converts the fixtures of tests/data/cli/header_fields into `out`; the .msg of each.
std::vector<fs::path> Convert(const std::vector<std::string>& names, const fs::path& out) {
  std::vector<std::string> args = {"-o", out.string()};
  for (const std::string& name : names)
    args.push_back(vantix::test::fixture("cli/header_fields/" + name).string());
  const auto run = RunProgram((vantix::test::binDir() / "vantix-convert").string(), args);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<fs::path> msgs;
  for (const std::string& name : names)
    msgs.push_back(out / (fs::path(name).stem().string() + ".msg"));
  return msgs;
}

std::string Text(const QJsonObject& object, const char* tag) {
  return OleProp(object, tag).toString().toStdString();
}

// The names shown for the sender and each recipient are the names the header gives, unfolded:
// no line break of a folded field is left in them. A mailbox without a name in front of its
// address is named by the comment after it, with or without a domain.
TEST(HeaderFields, NamesAreUnfoldedAndTakenFromComments) {
  struct Case {
    const char* file;
    const char* sender;
    const char* displayTo;
    const char* displayCc;
    std::vector<std::string> recipients;  // in the order of To, then Cc
  };
  const Case cases[] = {
      {"folded_names.eml",
       "Justin Baciao",
       "Brandeburg, Jesse; Namecheap Legal & Abuse Team",
       "Ann Example",
       {"Brandeburg, Jesse", "Namecheap Legal & Abuse Team", "Ann Example"}},
      {"comment_names.eml",
       "Nathaniel Borenstein",
       "Marshall Rose; Ned Freed; Dave",
       "Team J\u00f6rg",
       {"Marshall Rose", "Ned Freed", "Dave", "Team J\u00f6rg"}},
  };
  vantix::test::TempDir temp;
  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.file);
  const std::vector<fs::path> msgs = Convert(names, temp.path());
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.file);
    const QJsonObject message = OleDump(msgs[i]).value("message").toObject();
    EXPECT_EQ(Text(message, "0C1A001F"), c.sender);  // PidTagSenderName
    EXPECT_EQ(Text(message, "0042001F"), c.sender);  // PidTagSentRepresentingName
    EXPECT_EQ(Text(message, "0E04001F"), c.displayTo);
    EXPECT_EQ(Text(message, "0E03001F"), c.displayCc);
    std::vector<std::string> recipients;
    for (const QJsonValue& recipient : message.value("recipients").toArray())
      recipients.push_back(Text(recipient.toObject(), "3001001F"));  // PidTagDisplayName
    EXPECT_EQ(recipients, c.recipients);
    EXPECT_NO_THROW(vantix::test::MsgConvert(msgs[i]));
  }
}

// A header block followed by its content without the empty line: the content is still the
// content, as mail programs show it. In a part, the text right after "Content-Type: text/plain"
// is the body, and the next part keeps its exact bytes; in the message's own header, the first
// boundary line right after it starts the parts, so the text and HTML alternatives are the bodies.
TEST(HeaderFields, HeaderBlockWithoutEmptyLineKeepsTheContentAfterIt) {
  struct Case {
    const char* file;
    const char* text;
    const char* html;                                              // empty: no HTML body
    std::vector<std::pair<std::string, std::string>> attachments;  // name, bytes
  };
  const Case cases[] = {
      {"part_header_unended.eml",
       "This is the mail system at host mx.example.com.\nYour message could not be "
       "delivered.\n\nReason: mailbox full.",
       "",
       {{"trace.bin", std::string("\0\1\2\3\4\5\6\7\10\11", 10)}}},
      {"top_header_unended.eml", "Caf\u00e9 au lait", "<p>Caf\u00e9 au lait</p>", {}},
  };
  vantix::test::TempDir temp;
  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.file);
  const std::vector<fs::path> msgs = Convert(names, temp.path());
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.file);
    const QJsonObject message = OleDump(msgs[i]).value("message").toObject();
    EXPECT_EQ(Text(message, "1000001F"), c.text);

    const vantix::test::EmlView view = vantix::test::ParseEml(vantix::test::MsgConvert(msgs[i]));
    auto trimmed = [](std::string s) {
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
      return s;
    };
    EXPECT_EQ(trimmed(view.text), c.text);
    EXPECT_EQ(trimmed(view.html), c.html);
    ASSERT_EQ(view.attachments.size(), c.attachments.size());
    for (std::size_t k = 0; k < c.attachments.size(); ++k) {
      EXPECT_EQ(view.attachments[k].fileName, c.attachments[k].first);
      EXPECT_EQ(view.attachments[k].data, c.attachments[k].second);
    }
  }
}

}  // namespace
