// Replacing earlier outputs in batches: a replacing save waits under its temporary name until its
// batch has reached the disk, then is renamed over the older output; a failed flush fails each
// file it concerns and leaves their older outputs; results are reported in the order done.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QString>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/plan.h"
#include "core/run.h"
#include "support/gtest_msg_checks.h"
#include "support/messages.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vantix::convert::ItemResult;

int TempFilesIn(const fs::path& folder) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(".vantix-")) ++n;
  return n;
}

unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool IsMsg(const std::string& bytes) {
  return bytes.size() > 512 && bytes.compare(0, 4, "\xD0\xCF\x11\xE0") == 0;
}

// Five sources; the first four have older outputs (one of them private), the last is new.
struct Scene {
  vantix::test::TempDir tmp;
  fs::path out = tmp.path() / "out";
  vantix::convert::Plan plan;
  Scene() {
    for (int i = 0; i < 5; ++i) {
      const std::string name = "m" + std::to_string(i);
      tmp.write("in/" + name + ".eml", vantix::test::PlainMessage(name));
      if (i < 4) tmp.write("out/" + name + ".msg", "older " + name);
    }
    fs::permissions(out / "m1.msg", fs::perms::owner_read | fs::perms::owner_write);
    plan = vantix::convert::MakePlan({QString::fromStdString((tmp.path() / "in").string())},
                                     {QString::fromStdString(out.string()), false});
  }
  fs::path Target(int i) const { return out / ("m" + std::to_string(i) + ".msg"); }
};

struct Collect : vantix::convert::RunReport {
  std::vector<ItemResult> results;
  std::set<std::string> reported;
  void Note(const vantix::convert::PlanNote&) override {}
  void Item(const ItemResult& r, std::size_t done, std::size_t) override {
    EXPECT_EQ(done, results.size() + 1);
    results.push_back(r);
    reported.insert(r.target.toStdString());
  }
};

TEST(ReplaceBatches, OlderOutputsStayUntilTheirBatchIsOnTheDisk) {
  for (const int jobs : {1, 2}) {
    SCOPED_TRACE(jobs);
    Scene scene;
    ASSERT_EQ(scene.plan.items.size(), 5u);
    Collect collect;
    int flushes = 0;
    vantix::convert::ReplaceBatching batching;
    batching.maxFiles = 2;
    batching.flush = [&](const QString&) {
      ++flushes;
      // The batch waits whole under temporary names (no more than two batches of them: one
      // being flushed, the next filling meanwhile), and every older output not yet reported as
      // replaced is still the older file.
      const int waiting = TempFilesIn(scene.out);
      EXPECT_GE(waiting, 1);
      EXPECT_LE(waiting, 2 * 2 + jobs - 1);
      for (int i = 0; i < 4; ++i) {
        if (collect.reported.count(scene.Target(i).string())) continue;
        EXPECT_EQ(vantix::test::readFile(scene.Target(i)), "older m" + std::to_string(i));
      }
      return QString();
    };
    const auto summary = vantix::convert::RunPlan(scene.plan, jobs, collect, batching);
    EXPECT_EQ(summary.failed, 0u);
    EXPECT_EQ(summary.written.size(), 5);
    EXPECT_EQ(flushes, 2) << "four replacements in batches of two";
    ASSERT_EQ(collect.results.size(), 5u);
    for (std::size_t k = 0; k < collect.results.size(); ++k) {
      EXPECT_TRUE(collect.results[k].ok) << collect.results[k].reason.toStdString();
      if (jobs == 1) {
        EXPECT_EQ(collect.results[k].item, k) << "reported in the order done";
      }
    }
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(IsMsg(vantix::test::readFile(scene.Target(i)))) << i;
    EXPECT_EQ(ModeOf(scene.Target(1)), 0600u) << "a replaced output keeps its permissions";
    EXPECT_EQ(TempFilesIn(scene.out), 0);
    vantix::test::ExpectReadable(scene.Target(1), "m1");
  }
}

// A full batch is flushed on a thread of its own: the run converts the next batch meanwhile, and
// still reports every result in the order done once its batch is in place.
TEST(ReplaceBatches, TheNextBatchIsConvertedWhileOneIsFlushed) {
  Scene scene;
  Collect collect;
  std::atomic<int> flushes{0};
  std::atomic<bool> overlapped{false};
  vantix::convert::ReplaceBatching batching;
  batching.maxFiles = 2;
  batching.flush = [&](const QString&) {
    if (flushes++ == 0) {
      // The first batch (m0, m1) waits here until the second (m2, m3) is under temporary names
      // too; a run that waited for this flush would never get there.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (TempFilesIn(scene.out) < 4 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      overlapped = TempFilesIn(scene.out) == 4;
    }
    return QString();
  };
  const auto summary = vantix::convert::RunPlan(scene.plan, 1, collect, batching);
  EXPECT_TRUE(overlapped) << "the second batch was converted while the first was flushed";
  EXPECT_EQ(flushes, 2);
  EXPECT_EQ(summary.failed, 0u);
  ASSERT_EQ(collect.results.size(), 5u);
  for (std::size_t k = 0; k < collect.results.size(); ++k) {
    EXPECT_TRUE(collect.results[k].ok) << collect.results[k].reason.toStdString();
    EXPECT_EQ(collect.results[k].item, k) << "reported in the order done";
  }
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(IsMsg(vantix::test::readFile(scene.Target(i)))) << i;
  EXPECT_EQ(TempFilesIn(scene.out), 0);
}

// The flush of a batch fails: each of its files is reported failed with the reason, its older
// output stays and its temporary file is gone; a new file of the run is still written.
TEST(ReplaceBatches, FailedFlushFailsEachFileItConcerns) {
  Scene scene;
  Collect collect;
  vantix::convert::ReplaceBatching batching;
  batching.flush = [](const QString&) { return QStringLiteral("input/output error"); };
  const auto summary = vantix::convert::RunPlan(scene.plan, 1, collect, batching);
  EXPECT_EQ(summary.failed, 4u);
  ASSERT_EQ(collect.results.size(), 5u);
  for (const ItemResult& r : collect.results) {
    const bool replacing = !r.target.endsWith("m4.msg");
    EXPECT_EQ(r.ok, !replacing) << r.target.toStdString();
    if (!replacing) continue;
    EXPECT_TRUE(r.reason.startsWith("Cannot save \"" + r.target + "\"")) << r.reason.toStdString();
    EXPECT_TRUE(r.reason.endsWith("input/output error")) << r.reason.toStdString();
  }
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(vantix::test::readFile(scene.Target(i)), "older m" + std::to_string(i));
  EXPECT_TRUE(IsMsg(vantix::test::readFile(scene.Target(4))));
  EXPECT_EQ(ModeOf(scene.Target(1)), 0600u);
  EXPECT_EQ(TempFilesIn(scene.out), 0);
}

}  // namespace
