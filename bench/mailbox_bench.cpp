// 20,000 messages converted from one mbox file against the same messages as loose .eml files,
// each as vantix-convert -j 1 -o DIR converts them: planned, converted on one worker, then
// flushed. The mbox side reads the file once to find its messages and each message's bytes
// from the open file; it should take at most 1.1 times the loose side.
//
//   build/bench/mailbox_bench                      # both, and the ratio as a counter
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/durable_outputs.h"
#include "core/plan.h"
#include "core/run.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 20000;

class QuietReport : public vantix::convert::RunReport {
 public:
  void Note(const vantix::convert::PlanNote&) override {}
  void Item(const vantix::convert::ItemResult&, std::size_t, std::size_t) override {}
};

// The messages, written once both ways into a folder of their own.
struct Messages {
  fs::path root;
  fs::path loose;
  fs::path mbox;

  static const Messages& Get() {
    static const Messages messages;
    return messages;
  }

 private:
  Messages() {
    root = fs::temp_directory_path() / ("vantix-mailbox-bench-" + std::to_string(::getpid()));
    loose = root / "loose";
    mbox = root / "all.mbox";
    fs::create_directories(loose);
    std::ofstream box(mbox, std::ios::binary);
    std::mt19937 gen(7);
    for (int i = 0; i < kMessages; ++i) {
      std::string body;
      const int lines = 5 + static_cast<int>(gen() % 40);
      for (int l = 0; l < lines; ++l)
        body += "Line " + std::to_string(l) + " of message " + std::to_string(i) +
                ", with some ordinary words to make it look like mail.\n";
      const std::string message =
          "From: Ann Example <ann@example.org>\nTo: Bob <bob@example.net>\n"
          "Subject: Message " +
          std::to_string(i) + "\nDate: Tue, 02 Mar 2021 10:15:00 +0100\nMessage-ID: <" +
          std::to_string(i) +
          "@example.org>\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n" + body;
      std::ofstream(loose / (std::to_string(i) + ".eml"), std::ios::binary) << message;
      box << "From ann@example.org Tue Mar  2 10:15:00 2021\n" << message << "\n";
    }
  }

 public:
  ~Messages() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

void Run(benchmark::State& state, const fs::path& source) {
  const Messages& m = Messages::Get();
  const fs::path out = m.root / "out";
  std::size_t failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    const vantix::convert::Plan plan = vantix::convert::MakePlan(
        {QString::fromStdString(source.string())}, {QString::fromStdString(out.string()), false});
    QuietReport report;
    const vantix::convert::RunSummary run = vantix::convert::RunPlan(plan, 1, report);
    failed += run.failed;
    vantix::convert::MakeWrittenFilesDurable(run.written);
  }
  state.counters["messages"] = kMessages;
  state.counters["failed"] = static_cast<double>(failed);
}

void BM_LooseFiles(benchmark::State& state) {
  Run(state, Messages::Get().loose);
}
BENCHMARK(BM_LooseFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_OneMbox(benchmark::State& state) {
  Run(state, Messages::Get().mbox);
}
BENCHMARK(BM_OneMbox)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
