// Our fixtures of messages whose parts were once lost, through vantix-convert and back through the
// three independent readers: every field matches and, part by part, nothing is lost
// (tests/tools/corpus_compare.py).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/msg_readers.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vantix::test::ProcessResult;
using vantix::test::RunProgram;

// Converts every fixture in one run of vantix-convert, then has the comparison script check each
// source against the message it produced. The test fails on any lost part, any reader that cannot
// open a file, or any mismatch.
TEST(WholeParts, EveryPartOfEveryFixtureReachesTheMsg) {
  const fs::path folder = vantix::test::fixture("eml/whole");
  std::vector<fs::path> sources;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".eml") sources.push_back(entry.path());
  }
  // Directory order is unspecified, so the list is sorted to keep the arguments and the pairs file
  // in a stable order.
  std::sort(sources.begin(), sources.end());
  // With no fixtures, every count below would be zero and match, so the test would pass without
  // checking anything.
  ASSERT_FALSE(sources.empty());

  vantix::test::TempDir temp;
  std::vector<std::string> args = {"-o", temp.path().string()};
  for (const fs::path& source : sources) args.push_back(source.string());
  const ProcessResult run =
      RunProgram((vantix::test::binDir() / "vantix-convert").string(), args, 300000);
  ASSERT_EQ(run.exitCode, 0) << run.err;

  const fs::path pairsFile = temp.path() / "pairs.tsv";
  {
    // Each line holds a source, a tab, and the path the output is expected at, named from the
    // source's stem: "x.eml" gives "<temp>/x.msg". The enclosing block closes the stream, so the
    // file is complete before the script reads it.
    std::ofstream list(pairsFile);
    for (const fs::path& source : sources) {
      list << source.string() << '\t' << (temp.path() / (source.stem().string() + ".msg")).string()
           << '\n';
    }
  }
  const fs::path script = vantix::test::sourceDir() / "tests/tools/corpus_compare.py";
  const ProcessResult compared =
      RunProgram("/usr/bin/python3", {script.string(), "--pairs", pairsFile.string()}, 600000);
  ASSERT_EQ(compared.exitCode, 0) << compared.err;
  // Text that is not a JSON object yields an empty object, so the assertion below also catches
  // unparsable output.
  const QJsonObject summary =
      QJsonDocument::fromJson(QByteArray::fromStdString(compared.out)).object();
  ASSERT_FALSE(summary.isEmpty()) << compared.out << compared.err;

  const int files = static_cast<int>(sources.size());
  const QJsonObject parts = summary.value("parts").toObject();
  EXPECT_EQ(parts.value("files").toInt(), files);
  // Every file counted must also be a file without loss.
  EXPECT_EQ(parts.value("files_without_loss").toInt(), files);
  // Each lost part is reported on its own, with its JSON description.
  for (const QJsonValue& lost : summary.value("lost_parts").toArray()) {
    ADD_FAILURE() << "part lost: " << QJsonDocument(lost.toObject()).toJson().toStdString();
  }
  // Each of the three readers must have opened every converted file.
  for (const char* reader : {"olefile", "msgconvert", "poi"}) {
    EXPECT_EQ(summary.value("readers").toObject().value(reader).toObject().value("opened").toInt(),
              files)
        << reader;
  }
  // These three lists must be empty. Each entry becomes its own failure.
  for (const char* list : {"source_failures", "open_failures", "mismatches"}) {
    for (const QJsonValue& entry : summary.value(list).toArray()) {
      ADD_FAILURE() << list << ": " << QJsonDocument(entry.toObject()).toJson().toStdString();
    }
  }
}

}  // namespace
