// Work spread over helper processes when a helper fails: every item still gets exactly one
// result, an item is failed only when the helper converting it crashed, and everything else is
// converted (by this process or a fresh helper) and opens in an independent reader.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QString>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/helper_processes.h"
#include "core/mailbox.h"
#include "support/messages.h"
#include "support/msg_readers.h"
#include "support/test_support.h"

namespace vantix::convert {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  std::vector<ItemResult> results;
  std::map<std::size_t, int> reports;  // results reported per item index
};

Outcome ConvertWith(const std::vector<WorkItem>& items, int jobs, const HelperProgram& helper) {
  Outcome run;
  std::mutex mutex;
  run.results.resize(items.size());
  ConvertOnHelpers(items, jobs, helper, [&](std::size_t i, const ItemResult& result) {
    std::lock_guard lock(mutex);
    run.results[i] = result;
    ++run.reports[i];
  });
  return run;
}

std::vector<WorkItem> Items(const test::TempDir& temp, int count) {
  std::vector<WorkItem> items;
  for (int i = 0; i < count; ++i) {
    const std::string name = "m" + std::to_string(i);
    WorkItem item;
    item.kind = WorkItem::Kind::LooseFile;
    item.source = QString::fromStdString(
        temp.write("in/" + name + ".eml", test::PlainMessage("Subject " + name)).string());
    item.target = QString::fromStdString((temp.path() / "out" / (name + ".msg")).string());
    items.push_back(item);
  }
  fs::create_directories(temp.path() / "out");
  return items;
}

HelperProgram Shell(const std::string& script) {
  return {QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromStdString(script)}};
}

TEST(HelperProcesses, FailingHelpersLoseNoItemAndBlameOnlyWhatACrashHeld) {
  struct Case {
    const char* name;
    HelperProgram helper;
    int leastFailed;  // items a crash must have taken down with it
    int mostFailed;   // items a crash may take down with it
  };
  const Case cases[] = {
      // The real helper: the work is shared and nothing fails.
      {"real helper",
       {QString::fromStdString((test::binDir() / "vantix-convert").string()),
        {QStringLiteral("--serve-work-items")}},
       0,
       0},
      {"helper that cannot start", {QStringLiteral("/nonexistent/helper"), {}}, 0, 0},
      {"helper that exits without answering", Shell("exit 3"), 0, 0},
      {"helper that answers with nonsense", Shell("head -c 4 >/dev/null; printf 'XXXXXXXXXXXX'"), 0,
       0},
      // Crashes on the first item it reads: each crash fails the item it was converting; each of
      // the two helper slots starts with items of its own and gives up after two such crashes,
      // leaving the rest to this process.
      {"helper that crashes", Shell("head -c 4 >/dev/null; kill -SEGV $$"), 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir temp;
    const std::vector<WorkItem> items = Items(temp, 12);
    const Outcome run = ConvertWith(items, 3, c.helper);
    int failed = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      SCOPED_TRACE(items[i].source.toStdString());
      EXPECT_EQ(run.reports.count(i) ? run.reports.at(i) : 0, 1) << "one result per item";
      const ItemResult& r = run.results[i];
      EXPECT_EQ(r.source, items[i].source);
      EXPECT_EQ(r.target, items[i].target);
      if (!r.ok) {
        ++failed;
        EXPECT_EQ(r.reason,
                  QStringLiteral("the conversion process ended unexpectedly while converting it"));
        EXPECT_FALSE(fs::exists(r.target.toStdString()));
        continue;
      }
      ASSERT_TRUE(fs::exists(r.target.toStdString()));
      if (i % 10 != 0) continue;  // a few are read back, whoever converted them
      const QJsonObject dump = test::OleDump(r.target.toStdString()).value("message").toObject();
      EXPECT_EQ(test::OleProp(dump, "0037001F").toString().toStdString(),
                "Subject m" + std::to_string(i));
    }
    EXPECT_GE(failed, c.leastFailed);
    EXPECT_LE(failed, c.mostFailed);
    // Nothing half-written is left beside the outputs.
    for (const auto& entry : fs::directory_iterator(temp.path() / "out"))
      EXPECT_EQ(entry.path().extension(), ".msg") << entry.path();
  }
}

}  // namespace
}  // namespace vantix::convert
