// The sample messages shipped beside the program read cleanly and show what each is there for:
// plain text, HTML with an inline picture, attachments, encoded names, many recipients and an
// attached message.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "eml/eml_reader.h"
#include "support/test_support.h"

namespace {

using vantix::mail::Message;

// Pairs a sample's file name with the checks its read message must pass; the names in these cases
// must also be exactly the files the samples folder holds.
struct SampleCase {
  const char* file;
  std::function<void(const Message&)> check;
};

// True only when one attachment matches both the name and the MIME type and has a nonzero size, so
// an empty part with the right name does not count.
bool hasAttachment(const Message& m, const std::string& name, const std::string& type) {
  return std::any_of(m.attachments.begin(), m.attachments.end(), [&](const auto& a) {
    return a.fileName == name && a.mimeType == type && a.size() > 0;
  });
}

// Kept in file-name order, because the test compares these names with the sorted folder listing; a
// new sample needs a case here in its sorted place.
const SampleCase kCases[] = {
    {"01-meeting-minutes.eml",
     [](const Message& m) {
       EXPECT_EQ(m.subject, "Minutes from Tuesday's planning meeting");
       // An ASSERT inside a check lambda returns from that lambda only, so the test still goes on
       // to the next sample.
       ASSERT_TRUE(m.textBody);
       EXPECT_NE(m.textBody->find("Next meeting"), std::string::npos);
       EXPECT_FALSE(m.htmlBody);
       EXPECT_TRUE(m.attachments.empty());
     }},
    {"02-club-newsletter.eml",
     [](const Message& m) {
       ASSERT_TRUE(m.htmlBody);
       // The HTML refers to the picture with a cid: link, and the attachment's contentId is that
       // value without the "cid:" prefix; the two must match for the picture to show inline.
       EXPECT_NE(m.htmlBody->find("cid:harbour-logo.7f3a2c@example.net"), std::string::npos);
       ASSERT_EQ(m.attachments.size(), 1u);
       EXPECT_EQ(m.attachments[0].contentId, "harbour-logo.7f3a2c@example.net");
       EXPECT_EQ(m.attachments[0].mimeType, "image/png");
     }},
    {"03-quote-with-attachments.eml",
     [](const Message& m) {
       EXPECT_TRUE(hasAttachment(m, "quote-2021-0418.pdf", "application/pdf"));
       EXPECT_TRUE(hasAttachment(m, "site-photo.png", "image/png"));
       for (const auto& a : m.attachments) {
         if (a.mimeType == "application/pdf") {
           // The first five decoded bytes must be the PDF signature, which shows the part was
           // stored decoded rather than as its transfer-encoded text.
           EXPECT_EQ(std::string(a.data->begin(), a.data->begin() + 5), "%PDF-");
         }
       }
     }},
    {"04-international-names.eml",
     [](const Message& m) {
       // The expected values are UTF-8 byte sequences, so the reader must turn the encoded headers
       // into UTF-8.
       EXPECT_EQ(m.subject,
                 "R\xC3\xA9union d\xE2\x80\x99\xC3\xA9quipe \xE2\x80\x93 Gr\xC3\xB6\xC3\x9F"
                 "enplanung f\xC3\xBCr M\xC3\xA4rz");
       ASSERT_TRUE(m.from);
       EXPECT_EQ(m.from->name, "Fran\xC3\xA7ois M\xC3\xBCller");
       ASSERT_EQ(m.to.size(), 2u);
       EXPECT_EQ(m.to[0].name, "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m");
       ASSERT_EQ(m.cc.size(), 1u);
       EXPECT_EQ(m.cc[0].name, "\xC5\x81ucja W\xC4\x85sik");
       ASSERT_TRUE(m.textBody);
       EXPECT_NE(m.textBody->find("\xE2\x82\xAC"), std::string::npos);  // the euro sign
     }},
    {"05-many-recipients.eml",
     [](const Message& m) {
       ASSERT_EQ(m.to.size(), 4u);
       // A display name holding a comma must stay one recipient; the count of four would fail if
       // it were split in two.
       EXPECT_EQ(m.to[0].name, "Okafor, Chidi");
       EXPECT_EQ(m.cc.size(), 3u);
       EXPECT_TRUE(m.htmlBody);
     }},
    {"06-forwarded-message.eml",
     [](const Message& m) {
       ASSERT_EQ(m.attachments.size(), 1u);
       // The attached message is parsed into a Message of its own, reached through embedded.
       ASSERT_TRUE(m.attachments[0].embedded);
       EXPECT_EQ(m.attachments[0].embedded->subject, "Re: Boiler service visit");
     }},
};

TEST(ShippedSamples, EachReadsCleanlyAndShowsItsFeature) {
  const auto folder = vantix::test::sourceDir() / "resources" / "Samples";
  std::vector<std::string> shipped;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    shipped.push_back(entry.path().filename());
  std::sort(shipped.begin(), shipped.end());
  std::vector<std::string> expected;
  for (const auto& c : kCases) expected.push_back(c.file);
  // An EXPECT, not an ASSERT, so the listed cases still run when the folder differs.
  EXPECT_EQ(shipped, expected);

  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> problems;
    vantix::eml::ReadOptions options;
    // Gathers every diagnostic the reader raises; a clean read is one that raises none.
    options.onDiagnostic = [&](const vantix::eml::Diagnostic& d) {
      problems.push_back(d.description);
    };
    const Message message = vantix::test::readEmlFile(folder / c.file, options);
    // The streamed message is evaluated only when the expectation fails, which is when problems is
    // non-empty, so front() has an element to return.
    EXPECT_TRUE(problems.empty()) << problems.front();
    c.check(message);
  }
}

}  // namespace
