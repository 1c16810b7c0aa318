// What the reader repaired in a malformed message reaches the user: with --json each converted
// message lists it under "warnings", with --verbose one line on standard error names it; a
// well-formed message says nothing, and without either option the run prints what it always did.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vantix::test::JsonLines;
using vantix::test::Lines;
using vantix::test::RunConvert;
using vantix::test::TempDir;

void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

constexpr char kWellFormed[] =
    "From: Ann <ann@example.org>\r\nTo: Bob <bob@example.net>\r\nSubject: fine\r\n"
    "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nHello.\r\n";

// Two Subject fields and a multipart that never closes: the reader keeps the first subject and
// ends the last part at the end of the input.
constexpr char kMalformed[] =
    "From: Ann <ann@example.org>\r\nTo: Bob <bob@example.net>\r\nSubject: first\r\n"
    "Subject: second\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: text/plain\r\n\r\nThe text, cut short.\r\n";

QJsonObject ItemOf(const std::vector<QJsonObject>& lines, const std::string& name) {
  for (const QJsonObject& o : lines) {
    if (o.value("source").toString().endsWith(QString::fromStdString(name))) return o;
  }
  return {};
}

TEST(Repairs, JsonListsWhatWasRepairedOnlyForTheMalformedMessage) {
  for (const bool intoStore : {false, true}) {
    SCOPED_TRACE(intoStore ? "into a store" : "into .msg files");
    TempDir dir;
    Write(dir.path() / "fine.eml", kWellFormed);
    Write(dir.path() / "bad.eml", kMalformed);
    std::vector<std::string> args = {"--json", "-j", "1"};
    if (intoStore) args.insert(args.end(), {"--pst", "out.pst"});
    args.insert(args.end(), {"fine.eml", "bad.eml"});
    const vantix::test::CliRun run = RunConvert(dir.path(), args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<QJsonObject> lines = JsonLines(run.out);
    const QJsonObject fine = ItemOf(lines, "fine.eml");
    const QJsonObject bad = ItemOf(lines, "bad.eml");
    EXPECT_EQ(fine.value("status").toString(), "converted");
    EXPECT_FALSE(fine.contains("warnings"));
    EXPECT_EQ(bad.value("status").toString(), "converted");
    const QJsonArray warnings = bad.value("warnings").toArray();
    ASSERT_FALSE(warnings.isEmpty()) << run.out;
    const QString all = QJsonDocument(warnings).toJson();
    EXPECT_TRUE(all.contains("Subject", Qt::CaseInsensitive)) << all.toStdString();
    EXPECT_TRUE(all.contains("at byte ")) << all.toStdString();
    // Without --verbose, standard error carries no repair line.
    EXPECT_EQ(run.err.find("repaired"), std::string::npos) << run.err;
  }
}

TEST(Repairs, VerboseNamesTheMalformedMessageInOneLine) {
  TempDir dir;
  Write(dir.path() / "fine.eml", kWellFormed);
  Write(dir.path() / "bad.eml", kMalformed);
  const vantix::test::CliRun run =
      RunConvert(dir.path(), {"--verbose", "-j", "1", "fine.eml", "bad.eml"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> repaired;
  for (const std::string& line : Lines(run.err))
    if (line.find("repaired") != std::string::npos) repaired.push_back(line);
  ASSERT_EQ(repaired.size(), 1u) << run.err;
  EXPECT_EQ(repaired[0].rfind("vantix-convert: bad.eml: warning: malformed, repaired: ", 0), 0u)
      << repaired[0];
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_TRUE(fs::exists(dir.path() / "bad.msg"));
  EXPECT_TRUE(fs::exists(dir.path() / "fine.msg"));
}

TEST(Repairs, QuietRunSaysNothingOfRepairs) {
  TempDir dir;
  Write(dir.path() / "bad.eml", kMalformed);
  const vantix::test::CliRun run = RunConvert(dir.path(), {"bad.eml"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Lines(run.err), std::vector<std::string>{"vantix-convert: 1 file converted"});
}

}  // namespace
