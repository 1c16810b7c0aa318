// The Outlook stand-in: the call sequence of a conversion, its failures, address parsing, and
// the saved file as the independent readers see it.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "core/outlook.h"
#include "support/msg_readers.h"
#include "support/test_support.h"

namespace vantix::convert {
namespace {

// WhatOf runs f and returns the message of any std::runtime_error it throws, or "(no error)" when
// f returns normally. Exceptions of other types pass through uncaught.
std::string WhatOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

// Only namespace "MAPI", default folder 16 (named "Drafts") and item type 0 are accepted; anything
// else throws OutlookError, and the message for a refused item type names the type given, e.g.
// "Item type 2".
TEST(Outlook, OnlyTheConversionArgumentsAreAccepted) {
  auto app = DefaultOutlookFactory()();
  ASSERT_NE(app, nullptr);
  auto ns = app->GetNamespace("MAPI");
  ASSERT_NE(ns, nullptr);
  EXPECT_EQ(ns->GetDefaultFolder(16)->Name(), "Drafts");
  ASSERT_NE(app->CreateItem(0), nullptr);

  EXPECT_THROW(app->GetNamespace("CDO"), OutlookError);
  EXPECT_THROW(app->GetNamespace(""), OutlookError);
  EXPECT_THROW(ns->GetDefaultFolder(6), OutlookError);
  EXPECT_THROW(app->CreateItem(1), OutlookError);
  EXPECT_NE(WhatOf([&] { app->CreateItem(2); }).find("Item type 2"), std::string::npos);
}

// A factory is just a callable returning the application, so a test can swap in one that throws;
// the thrown text reaches the caller unchanged.
TEST(Outlook, FactoryCanBeReplacedToFail) {
  OutlookFactory failing = []() -> std::unique_ptr<OutlookApplication> {
    throw OutlookError("Cannot create the application object.");
  };
  EXPECT_EQ(WhatOf([&] { failing(); }), "Cannot create the application object.");
}

TEST(Outlook, AddressLinesBecomeRecipients) {
  using A = mail::Address;
  // Both ';' and ',' separate entries and empty entries are dropped; a group "Name: members;"
  // contributes only its members, so an empty group gives none; a quoted display name keeps its
  // comma; an encoded word in the name is decoded, while raw UTF-8 names stay as written.
  const std::pair<QString, std::vector<A>> cases[] = {
      {"", {}},
      {" ; , ", {}},
      {"a@example.com", {{"", "a@example.com"}}},
      {"\"Doe, John\" <john@example.com>", {{"Doe, John", "john@example.com"}}},
      {"Ann <ann@x.org>; bob@y.org", {{"Ann", "ann@x.org"}, {"", "bob@y.org"}}},
      {"Ann <ann@x.org>, bob@y.org;", {{"Ann", "ann@x.org"}, {"", "bob@y.org"}}},
      {"Team: m1@t.org, M Two <m2@t.org>;, solo@s.org",
       {{"", "m1@t.org"}, {"M Two", "m2@t.org"}, {"", "solo@s.org"}}},
      {"Empty group:;", {}},
      {"Team: m1@t.org; other@o.org", {{"", "m1@t.org"}, {"", "other@o.org"}}},
      {"=?UTF-8?B?SsO8cmdlbg==?= <j@x.de>", {{"Jürgen", "j@x.de"}}},
      {"Jürgen Müller <jm@x.de>", {{"Jürgen Müller", "jm@x.de"}}},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(ParseAddressLine(text), expected) << text.toStdString();
}

// The fields marked ignored are the ones the conversion's setters overwrite later; the sender,
// text body, transport headers and attachment are expected to survive into the saved file.
mail::Message ParsedMessage() {
  mail::Message m;
  m.subject = "Parsed subject (ignored)";
  m.from = mail::Address{"Sender Name", "sender@example.com"};
  m.to = {{"Ignored", "ignored@example.com"}};
  m.date = 1690000000;
  m.textBody = "Plain body from the parsed mail\n";
  m.htmlBody = "<p>ignored html</p>";
  m.transportHeaders = "X-Original-Header: kept\r\n";
  mail::Attachment a;
  a.fileName = "data.bin";
  a.mimeType = "application/octet-stream";
  // The bytes include 0 and 255, so the check on the read-back attachment shows binary data is
  // neither cut at a zero byte nor altered.
  a.data = std::make_shared<const mail::Bytes>(mail::Bytes{1, 2, 3, 0, 255});
  m.attachments.push_back(a);
  return m;
}

TEST(Outlook, ConversionSequenceWritesTheFiveFieldsAndTheRest) {
  test::TempDir dir;
  // The injected clock fixes the item's time at 1700000000 Unix seconds, independent of the parsed
  // date 1690000000.
  auto app = OutlookApplication([] { return std::int64_t{1700000000}; });
  auto ns = app.GetNamespace("MAPI");
  auto folder = ns->GetDefaultFolder(16);
  auto item = app.CreateItem(0);
  // ImportRest runs before the setters, so the subject, To and HTML set afterwards replace the
  // parsed ones.
  item->ImportRest(ParsedMessage());
  item->SetBCC("Blind <blind@example.com>");
  item->SetHTMLBody("<html><body><p>HTML from the five fields</p></body></html>");
  item->SetCC("Team: c1@example.com, c2@example.com;");
  item->SetSubject("Subject from the five fields");
  item->SetTo("\"Last, First\" <first@example.com>; second@example.com");
  EXPECT_EQ(item->To(), "\"Last, First\" <first@example.com>; second@example.com");
  const auto path = dir.path() / "out.msg";
  item->SaveAs(QString::fromStdString(path.string()));
  item->Delete();

  const QJsonObject msg = test::OleDump(path).value("message").toObject();
  EXPECT_EQ(test::OleProp(msg, "0037001F").toString(), "Subject from the five fields");
  // The display lists use "; " and show a recipient's name where one exists, its address
  // otherwise.
  EXPECT_EQ(test::OleProp(msg, "0E04001F").toString(), "Last, First; second@example.com");
  EXPECT_EQ(test::OleProp(msg, "0E03001F").toString(), "c1@example.com; c2@example.com");
  EXPECT_EQ(test::OleProp(msg, "0E02001F").toString(), "Blind");
  EXPECT_EQ(test::OleProp(msg, "0C1F001F").toString(), "sender@example.com");
  // Five recipients: two To entries, the two members of the CC group and one BCC.
  EXPECT_EQ(msg.value("recipients").toArray().size(), 5);
  EXPECT_EQ(msg.value("attachments").toArray().size(), 1);
  EXPECT_EQ(test::OleProp(msg, "007D001F").toString(), "X-Original-Header: kept\r\n");
  EXPECT_EQ(test::OleProp(msg, "1000001F").toString(), "Plain body from the parsed mail\n");
  // The stored time counts 100 ns ticks since 1601: (1700000000 + 11644473600) × 10000000 =
  // 133444736000000000.
  EXPECT_EQ(test::OleProp(msg, "30070040").toVariant().toLongLong(),
            (1700000000LL + 11644473600LL) * 10000000LL);

  // A second, independent reader turns the .msg back into mail, confirming the overwritten parsed
  // To and HTML are gone.
  const auto eml = test::ParseEml(test::MsgConvert(path));
  EXPECT_EQ(eml.subject, "Subject from the five fields");
  EXPECT_NE(eml.html.find("HTML from the five fields"), std::string::npos);
  EXPECT_EQ(eml.html.find("ignored html"), std::string::npos);
  EXPECT_NE(eml.text.find("Plain body from the parsed mail"), std::string::npos);
  EXPECT_EQ(eml.to.find("ignored@example.com"), std::string::npos);
  ASSERT_EQ(eml.attachments.size(), 1u);
  EXPECT_EQ(eml.attachments[0].data, std::string("\x01\x02\x03\x00\xff", 5));
}

// A parsed list is taken over entry for entry; its text (what To() shows) is never parsed back,
// so a name that reads like an encoded word or holds separators stays the name it is.
TEST(Outlook, AddressListsAreKeptAsGiven) {
  // These names read like an encoded word or hold ';' and ',', which a re-parse of the To() text
  // would alter.
  const std::vector<mail::Address> to = {{"=?iso-8859-1?q?J=F6rg?=", "j@example.com"},
                                         {"Last, First; Jr.", "first@example.com"},
                                         {"Name Only", ""}};
  const std::vector<mail::Address> cc = {{"", "c@example.com"}};
  OutlookApplication app;
  auto item = app.CreateItem(0);
  item->SetTo(to);
  item->SetCC(cc);
  item->SetBCC(std::vector<mail::Address>{});
  EXPECT_EQ(item->ToRecipients(), to);
  EXPECT_EQ(item->CcRecipients(), cc);
  EXPECT_TRUE(item->BccRecipients().empty());
  // To() quotes every display name and joins entries with ", "; an entry without an address shows
  // only its quoted name, and one without a name shows only its address.
  EXPECT_EQ(item->To(),
            "\"=?iso-8859-1?q?J=F6rg?=\" <j@example.com>, \"Last, First; Jr.\" "
            "<first@example.com>, \"Name Only\"");
  EXPECT_EQ(item->CC(), "c@example.com");
  EXPECT_EQ(item->BuildMessage().to, to);
}

TEST(Outlook, DeletedItemRefusesEveryCall) {
  OutlookApplication app;
  auto item = app.CreateItem(0);
  item->Delete();
  // A second Delete and ImportRest are refused like the rest, each with the same message.
  const std::function<void()> calls[] = {
      [&] { item->SetTo("a@b.c"); },       [&] { item->To(); },
      [&] { item->SetSubject("x"); },      [&] { item->SetHTMLBody("x"); },
      [&] { item->SetCC("x@y.z"); },       [&] { item->SetBCC("x@y.z"); },
      [&] { item->SaveAs("/tmp/x.msg"); }, [&] { item->Delete(); },
      [&] { item->ImportRest({}); },
  };
  for (const auto& call : calls) EXPECT_EQ(WhatOf(call), "The item has been moved or deleted.");
}

TEST(Outlook, SaveAsFailureIsDescribed) {
  OutlookApplication app;
  auto item = app.CreateItem(0);
  item->SetSubject("x");
  // The target folder does not exist, so the error says so; an empty path must also fail, though
  // its message is left open.
  const std::string what = WhatOf([&] { item->SaveAs("/nonexistent-folder-vantix/a.msg"); });
  EXPECT_NE(what.find("the folder does not exist"), std::string::npos) << what;
  EXPECT_NE(WhatOf([&] { item->SaveAs(""); }), "(no error)");
}

}  // namespace
}  // namespace vantix::convert
