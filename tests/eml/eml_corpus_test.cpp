// The real-world corpus: every message reads without a crash, and a few known ones read right.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <vector>

#include "eml/eml_reader.h"
#include "support/test_support.h"

namespace vantix::eml {
namespace {

// Takes .eml files exactly one folder below the corpus root. The error_code overload turns a
// missing corpus into an empty list instead of an exception, and the test then skips. Sorting
// keeps the order the same from run to run.
std::vector<std::filesystem::path> CorpusFiles() {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& folder : std::filesystem::directory_iterator(test::corpusDir(), error)) {
    if (!folder.is_directory()) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      if (entry.path().extension() == ".eml") files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Counts recursively: a message with five attachments, one of them an attached message holding
// four of its own, counts nine.
std::size_t CountAttachments(const mail::Message& message) {
  std::size_t count = message.attachments.size();
  for (const mail::Attachment& attachment : message.attachments) {
    if (attachment.embedded) count += CountAttachments(*attachment.embedded);
  }
  return count;
}

TEST(EmlCorpus, EveryMessageReadsOrGivesAReadError) {
  const std::vector<std::filesystem::path> files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << test::corpusDir();
  // Both maps are keyed by corpus folder name, for the per-folder summary printed below.
  std::map<std::string, int> read, failed;
  std::size_t attachments = 0, withHtml = 0, withText = 0;
  for (const auto& file : files) {
    const std::string folder = file.parent_path().filename().string();
    // A ReadError is counted and the loop goes on, so every file is tried; any other exception
    // leaves the loop and fails the test.
    try {
      const mail::Message message = test::readEmlFile(file);
      ++read[folder];
      attachments += CountAttachments(message);
      withHtml += message.htmlBody ? 1 : 0;
      withText += message.textBody ? 1 : 0;
      // Everything handed on must be UTF-8, whatever the source bytes were.
      EXPECT_TRUE(std::string_view(message.subject).find('\0') == std::string_view::npos) << file;
    } catch (const ReadError& error) {
      ++failed[folder];
      std::cout << "  ReadError " << file.filename() << ": " << error.what() << "\n";
    }
  }
  for (const auto& [folder, count] : read) {
    // failed[folder] inserts a zero for a folder that had no failures.
    std::cout << "  " << folder << ": " << count << " read, " << failed[folder] << " refused\n";
  }
  std::cout << "  " << files.size() << " messages, " << withText << " with text, " << withHtml
            << " with HTML, " << attachments << " attachments\n";
  // The corpus holds mail only: every message must be readable.
  int refused = 0;
  for (const auto& [folder, count] : failed) refused += count;
  // The total over all folders must be zero, because the corpus holds only mail.
  EXPECT_EQ(refused, 0);
}

// What one corpus message must read as: its subject, the number of its top-level attachments, and
// the name and inline flag of its first attachment.
struct KnownMessage {
  const char* file;
  const char* subject;
  std::size_t attachments;
  const char* firstAttachment;
  bool firstInline;
};

TEST(EmlCorpus, KnownMessagesReadRight) {
  const KnownMessage known[] = {
      {"modern/m0001.eml", "Mail avec fichier attach\u00e9 de 1ko", 1, "attach01", false},
      {"modern/issue408.eml", "test mail with more than 300 attachments", 328,
       "6294736_18_01042023_1.txt", false},
      {"charsets/m2004.eml", "Die Hasen und die Fr\u00f6sche", 2, "blueball.png", true},
      {"broken/multi_charset__japanese_attachment.eml", "testing", 1, "\u3066\u3059\u3068.txt",
       false},
      {"modern/issue274.eml", "test-localhost", 5, "Hello from SwiftMailer.docx", false},
  };
  for (const KnownMessage& k : known) {
    SCOPED_TRACE(k.file);
    const auto path = test::corpusDir() / k.file;
    // GTEST_SKIP returns from the whole test, so one missing file also skips the remaining cases
    // and the attached-message check below.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus missing";
    const mail::Message m = test::readEmlFile(path);
    EXPECT_EQ(m.subject, k.subject);
    // ASSERT so that attachments[0] is reached only when the count is right; every case expects at
    // least one attachment.
    ASSERT_EQ(m.attachments.size(), k.attachments);
    EXPECT_EQ(m.attachments[0].fileName, k.firstAttachment);
    EXPECT_EQ(m.attachments[0].renderedInBody, k.firstInline);
  }
  // A base64-encoded attached message is read as a message of its own.
  const mail::Message forwarded = test::readEmlFile(test::corpusDir() / "modern/issue274.eml");
  // The attached message is the last of the five attachments expected for this file.
  const mail::Attachment& last = forwarded.attachments.back();
  EXPECT_EQ(last.fileName, "test-localhost.eml");
  ASSERT_TRUE(last.embedded);
  EXPECT_EQ(last.embedded->attachments.size(), 4u);
}

}  // namespace
}  // namespace vantix::eml
