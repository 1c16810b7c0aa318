// Converting a corpus (read, parse, write each message into a temporary folder), against copying
// the same files with a plain file copy (and with a copy flushed to the disk, as every .msg is),
// and against a floor that only parses each message with GMime and decodes every part, writing
// nothing. Counters: messages/s and MB/s of input .eml bytes. At the end the time of each run is
// given as a multiple of the parse floor, the plain copy and the flushed copy, and the speed-up of
// two workers over one, beside the speed-up of the floor itself on two threads.
//
//   convert_bench [--benchmark_repetitions=N] [--rounds=N] [FOLDER...]
//
// The test corpus is measured first (VANTIX_CORPUS overrides its folder), then every FOLDER given,
// each the same way and with ratios of its own: .eml files anywhere below it. The ratios use the
// median of the repetitions. Then each corpus is measured in alternating rounds (--rounds=N,
// 7 unless given; 0 leaves them out), whose ratios are taken within each round and are the
// figures to trust on a machine whose speed changes.

// GMime first: its GLib headers use a word Qt defines as a macro.
#include <gmime/gmime.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/batch.h"
#include "core/durable_outputs.h"
#include "core/plan.h"
#include "core/run.h"
#include "eml/gmime_init.h"
#include "platform/memory.h"

namespace {

namespace fs = std::filesystem;

// A corpus, folder by folder (names repeat across folders, so each gets its own output folder).
struct Corpus {
  struct Folder {
    std::string name;  // relative to the root; "." for the root itself
    std::vector<fs::path> files;
  };
  std::string label;
  std::vector<Folder> folders;
  fs::path root;
  std::size_t messages = 0;
  std::uintmax_t bytes = 0;

  // Every .eml below the root, grouped by the folder that holds it.
  static Corpus Load(const std::string& label, const fs::path& root) {
    Corpus corpus;
    corpus.label = label;
    corpus.root = root;
    std::error_code error;
    if (!fs::is_directory(root, error)) return corpus;
    std::map<std::string, std::vector<fs::path>> byFolder;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
      if (it->is_regular_file(error) && it->path().extension() == ".eml")
        byFolder[it->path().parent_path().lexically_relative(root).string()].push_back(it->path());
    }
    for (auto& [name, files] : byFolder) {
      std::sort(files.begin(), files.end());
      for (const fs::path& f : files) corpus.bytes += fs::file_size(f);
      corpus.messages += files.size();
      corpus.folders.push_back(Folder{name, std::move(files)});
    }
    return corpus;
  }
};

// A temporary output folder with one sub-folder per corpus folder; removed when done.
class OutputFolders {
 public:
  explicit OutputFolders(const Corpus& corpus) : corpus_(corpus) {
    std::mt19937_64 random(std::random_device{}());
    root_ =
        fs::temp_directory_path() / ("vantix-bench-" + std::to_string(random() % 1000000000ULL));
    Empty();
  }
  // Removes what an earlier pass wrote, so every pass writes new files as a first run does.
  void Empty() const {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    fs::create_directories(root_);
    for (const auto& folder : corpus_.folders) fs::create_directories(root_ / folder.name);
  }
  // The files of one pass reach the disk in one flush, as the end of a run does it.
  QStringList Folders() const {
    QStringList folders;
    for (const auto& folder : corpus_.folders)
      folders << QString::fromStdString((root_ / folder.name / "x.msg").string());
    return folders;
  }
  ~OutputFolders() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  OutputFolders(const OutputFolders&) = delete;
  OutputFolders& operator=(const OutputFolders&) = delete;
  fs::path operator[](const std::string& folder) const { return root_ / folder; }
  const fs::path& Root() const { return root_; }

 private:
  const Corpus& corpus_;
  fs::path root_;
};

void SetCounters(benchmark::State& state, const Corpus& corpus) {
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(corpus.messages),
                                                    benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(corpus.bytes) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
  state.counters["messages"] = static_cast<double>(corpus.messages);
  state.counters["input_MB"] = static_cast<double>(corpus.bytes) / 1e6;
}

bool HaveCorpus(benchmark::State& state, const Corpus& corpus) {
  if (corpus.messages == 0) {
    state.SkipWithError("no corpus (set VANTIX_CORPUS)");
    return false;
  }
  return true;
}

// One message at a time: read, parse, write.
void BM_ConvertCorpus(benchmark::State& state, const Corpus& corpus) {
  if (!HaveCorpus(state, corpus)) return;
  const OutputFolders out(corpus);
  std::size_t failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    out.Empty();
    state.ResumeTiming();
    for (const auto& folder : corpus.folders) {
      const fs::path target = out[folder.name];
      for (const fs::path& source : folder.files) {
        try {
          vantix::convert::ConvertFile(
              QString::fromStdString(source.string()),
              QString::fromStdString((target / source.stem()).string() + ".msg"));
        } catch (const std::exception&) {
          ++failed;  // counted, like the conversion run does; the corpus converts completely today
        }
      }
    }
    vantix::convert::MakeWrittenFilesDurable(out.Folders());
  }
  SetCounters(state, corpus);
  state.counters["failed"] = static_cast<double>(failed) / static_cast<double>(state.iterations());
}

// A run's report that says nothing: the counts come from its summary.
class QuietReport : public vantix::convert::RunReport {
 public:
  void Note(const vantix::convert::PlanNote&) override {}
  void Item(const vantix::convert::ItemResult&, std::size_t, std::size_t) override {}
};

// The whole corpus as vantix-convert -j N -o DIR CORPUS converts it: the folder tree planned,
// converted by N workers, then flushed once. Returns how many messages failed.
std::size_t ConvertBatchPass(const Corpus& corpus, const OutputFolders& out, int jobs) {
  const QString root = QString::fromStdString(corpus.root.string());
  const QString output = QString::fromStdString(out.Root().string());
  const vantix::convert::Plan plan =
      vantix::convert::MakePlan({root}, {output, false, QString(), jobs});
  vantix::convert::RunSummary run;
  {
    QuietReport report;
    run = vantix::convert::RunPlan(plan, jobs, report);
  }
  vantix::convert::MakeWrittenFilesDurable(run.written);
  return run.failed;
}

void BM_ConvertCorpusBatch(benchmark::State& state, const Corpus& corpus) {
  if (!HaveCorpus(state, corpus)) return;
  const OutputFolders out(corpus);
  const int jobs = static_cast<int>(state.range(0));
  std::size_t failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    out.Empty();
    state.ResumeTiming();
    failed += ConvertBatchPass(corpus, out, jobs);
  }
  SetCounters(state, corpus);
  state.counters["failed"] = static_cast<double>(failed) / static_cast<double>(state.iterations());
}

// The planning walk of BM_ConvertCorpusBatch alone: the tree listed and every file looked at
// once, nothing converted. It runs before any worker starts, so on two workers it is the part
// that does not shrink but by its files being looked at on the run's threads (the argument).
void BM_PlanCorpus(benchmark::State& state, const Corpus& corpus) {
  if (!HaveCorpus(state, corpus)) return;
  const OutputFolders out(corpus);
  const QString root = QString::fromStdString(corpus.root.string());
  const QString output = QString::fromStdString(out.Root().string());
  const int jobs = static_cast<int>(state.range(0));
  std::size_t items = 0;
  for (auto _ : state) {
    items = vantix::convert::MakePlan({root}, {output, false, QString(), jobs}).items.size();
  }
  SetCounters(state, corpus);
  state.counters["items"] = static_cast<double>(items);
}

// The corpus's files in memory, for the floor.
std::vector<std::string> LoadContents(const Corpus& corpus) {
  std::vector<std::string> contents;
  for (const auto& folder : corpus.folders) {
    for (const fs::path& source : folder.files) {
      std::string bytes(fs::file_size(source), '\0');
      if (FILE* f = std::fopen(source.c_str(), "rb")) {
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
      }
      contents.push_back(std::move(bytes));
    }
  }
  return contents;
}

// The floor: GMime parses each message from memory and every part is decoded into a stream that
// drops the bytes. Nothing is converted or written, so this is what reading alone costs. The
// messages are shared among `threads` threads, each taking the next message not yet taken (as
// the conversion's workers do), which shows how far the parse itself scales on this machine,
// apart from anything the converter adds. Returns the parts seen.
std::size_t ParsePass(const std::vector<std::string>& contents, std::size_t threads) {
  std::vector<std::size_t> parts(threads, 0);
  std::atomic<std::size_t> next{0};
  auto parseShare = [&](std::size_t share) {
    for (std::size_t i = next++; i < contents.size(); i = next++) {
      const std::string& bytes = contents[i];
      GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
      GMimeParser* parser = g_mime_parser_new_with_stream(stream);
      GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
      if (message) {
        g_mime_message_foreach(
            message,
            [](GMimeObject*, GMimeObject* part, gpointer data) {
              ++*static_cast<std::size_t*>(data);
              if (!GMIME_IS_PART(part)) return;
              GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
              if (!content) return;
              GMimeStream* sink = g_mime_stream_null_new();
              g_mime_data_wrapper_write_to_stream(content, sink);
              g_object_unref(sink);
            },
            &parts[share]);
        g_object_unref(message);
      }
      g_object_unref(parser);
      g_object_unref(stream);
    }
  };
  if (threads == 1) {
    parseShare(0);
  } else {
    std::vector<std::thread> workers;
    for (std::size_t share = 0; share < threads; ++share) workers.emplace_back(parseShare, share);
    for (std::thread& worker : workers) worker.join();
  }
  std::size_t total = 0;
  for (std::size_t n : parts) total += n;
  return total;
}

void BM_ParseCorpus(benchmark::State& state, const Corpus& corpus) {
  if (!HaveCorpus(state, corpus)) return;
  vantix::eml::EnsureGMimeInitialized();
  const std::vector<std::string> contents = LoadContents(corpus);
  const auto threads = static_cast<std::size_t>(state.range(0));
  std::size_t parts = 0;
  for (auto _ : state) parts += ParsePass(contents, threads);
  benchmark::DoNotOptimize(parts);
  SetCounters(state, corpus);
}

// The baseline: the same files copied as they are (argument 0), and copied with each file
// flushed to the disk as the converter flushes every .msg it writes (argument 1: fdatasync
// before the rename), which separates the cost of durability from the cost of converting.
void BM_CopyCorpus(benchmark::State& state, const Corpus& corpus) {
  if (!HaveCorpus(state, corpus)) return;
  const bool flush = state.range(0) != 0;
  const OutputFolders out(corpus);
  for (auto _ : state) {
    for (const auto& folder : corpus.folders) {
      const fs::path target = out[folder.name];
      for (const fs::path& source : folder.files) {
        const fs::path copy = target / source.filename();
        fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
        if (!flush) continue;
        const int fd = ::open(copy.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ::fdatasync(fd) != 0) state.SkipWithError("cannot flush the copy");
        if (fd >= 0) ::close(fd);
      }
    }
  }
  SetCounters(state, corpus);
}

// Prints as usual, and remembers the time per iteration of each run for the closing ratios.
// With --benchmark_report_aggregates_only the single repetitions never reach a reporter; the
// median of the repetitions stands in for them then.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations <= 0) continue;
      const double seconds =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      if (run.run_type == Run::RT_Iteration)
        seconds_[run.run_name.str()].push_back(seconds);
      else if (run.aggregate_name == "median")
        medians_[run.run_name.str()] = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The ratios of the runs whose names end in /<label>.
  void PrintRatios(const Corpus& corpus) const {
    const std::string tail = "/" + corpus.label;
    auto name = [&](const std::string& run, int arg) {
      return run + tail + "/" + std::to_string(arg) + "/real_time";
    };
    const double floor = Seconds(name("BM_ParseCorpus", 1));
    const double copy = Seconds(name("BM_CopyCorpus", 0));
    const double synced = Seconds(name("BM_CopyCorpus", 1));
    std::printf(
        "\n%s (%s, %zu messages, %.1f MB): time per pass, and as a multiple of the "
        "parse-and-decode floor (%.2f ms), the plain copy (%.2f ms) and the flushed copy (%.2f "
        "ms):\n",
        corpus.label.c_str(), corpus.root.c_str(), corpus.messages,
        static_cast<double>(corpus.bytes) / 1e6, floor * 1e3, copy * 1e3, synced * 1e3);
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::set<std::string> runs;
    for (const auto& entry : seconds_) runs.insert(entry.first);
    for (const auto& entry : medians_) runs.insert(entry.first);
    for (const std::string& run : runs) {
      if (run.find(tail + "/") == std::string::npos) continue;
      const double seconds = Seconds(run);
      std::printf("  %-44s %9.2f ms %8.2fx %8.1fx %8.2fx\n", run.c_str(), seconds * 1e3,
                  ratio(seconds, floor), ratio(seconds, copy), ratio(seconds, synced));
    }
    const double one = Seconds(name("BM_ConvertCorpusBatch", 1));
    const double two = Seconds(name("BM_ConvertCorpusBatch", 2));
    if (one > 0 && floor > 0)
      std::printf("  -j 1 against the floor: %.2fx its time\n", one / floor);
    if (one > 0 && two > 0) std::printf("  -j 2 against -j 1: %.2fx as fast\n", one / two);
    const double floorTwo = Seconds(name("BM_ParseCorpus", 2));
    if (floor > 0 && floorTwo > 0)
      std::printf("  the floor itself on two threads against one: %.2fx as fast\n",
                  floor / floorTwo);
  }

 private:
  // The median over the repetitions (--benchmark_repetitions), which one slow or lucky run on a
  // busy machine does not move.
  double Seconds(const std::string& name) const {
    const auto it = seconds_.find(name);
    if (it == seconds_.end() || it->second.empty()) {
      const auto median = medians_.find(name);
      return median == medians_.end() ? 0.0 : median->second;
    }
    std::vector<double> times = it->second;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  }

  std::map<std::string, std::vector<double>> seconds_;
  std::map<std::string, double> medians_;  // by run, when only aggregates were reported
};

// Alternating rounds. This machine's speed can change from one minute to the next (a shared
// virtual machine), which moves each median above on its own; a ratio of two medians then
// compares different minutes. Here every round times the floor on one and on two threads, -j 1
// and -j 2 one right after another, and the ratios are taken inside the round; the medians of
// those ratios over the rounds are what the closing lines give. Rounds alternate their order, so
// a machine that speeds up or slows down within a round favours no measurement.
class AlternatingRounds {
 public:
  explicit AlternatingRounds(const Corpus& corpus)
      : corpus_(corpus), out_(corpus), contents_(LoadContents(corpus)) {}

  void Run(int rounds) {
    vantix::eml::EnsureGMimeInitialized();
    std::printf("\n%s: %d alternating rounds, ms per pass\n", corpus_.label.c_str(), rounds);
    std::printf("  %5s %9s %9s %9s %9s %12s %12s %14s\n", "round", "floor", "floor x2", "-j 1",
                "-j 2", "-j1/floor", "-j1/-j2", "floor/floor x2");
    std::vector<double> slow, speedUp, floorSpeedUp;
    for (int round = 0; round < rounds; ++round) {
      Times t;
      const std::vector<std::function<void()>> steps = {
          [&] { t.floor = Time([&] { ParsePass(contents_, 1); }); },
          [&] { t.j1 = Time([&] { ConvertBatchPass(corpus_, out_, 1); }, true); },
          [&] { t.floor2 = Time([&] { ParsePass(contents_, 2); }); },
          [&] { t.j2 = Time([&] { ConvertBatchPass(corpus_, out_, 2); }, true); },
      };
      if (round % 2 == 0) {
        for (const auto& step : steps) step();
      } else {
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
      }
      slow.push_back(t.j1 / t.floor);
      speedUp.push_back(t.j1 / t.j2);
      floorSpeedUp.push_back(t.floor / t.floor2);
      std::printf("  %5d %9.2f %9.2f %9.2f %9.2f %11.2fx %11.2fx %13.2fx\n", round + 1,
                  t.floor * 1e3, t.floor2 * 1e3, t.j1 * 1e3, t.j2 * 1e3, slow.back(),
                  speedUp.back(), floorSpeedUp.back());
      std::fflush(stdout);
    }
    std::printf(
        "  median of the rounds: -j 1 takes %.2fx the floor's time; -j 2 is %.2fx as fast "
        "as -j 1; the floor on two threads is %.2fx as fast as on one\n",
        Median(slow), Median(speedUp), Median(floorSpeedUp));
  }

 private:
  struct Times {
    double floor = 0, floor2 = 0, j1 = 0, j2 = 0;
  };

  // Seconds per pass: the mean over at least three passes and a fifth of a second. A conversion
  // pass starts from empty output folders, emptied outside the time.
  double Time(const std::function<void()>& pass, bool emptyOutputs = false) {
    using Clock = std::chrono::steady_clock;
    double total = 0;
    int passes = 0;
    while (passes < 3 || total < 0.2) {
      if (emptyOutputs) out_.Empty();
      const auto start = Clock::now();
      pass();
      total += std::chrono::duration<double>(Clock::now() - start).count();
      ++passes;
    }
    return total / passes;
  }

  static double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }

  const Corpus& corpus_;
  OutputFolders out_;
  std::vector<std::string> contents_;
};

}  // namespace

int main(int argc, char** argv) {
  // The allocator as vantix-convert sets it up; the floor runs with it as well.
  vantix::platform::KeepFreedMemoryForReuse();
  benchmark::Initialize(&argc, argv);
  // What the benchmark library did not take: folders to measure besides the corpus.
  std::vector<Corpus> corpora;
  const char* env = std::getenv("VANTIX_CORPUS");
  corpora.push_back(
      Corpus::Load("corpus", env && *env ? fs::path(env) : fs::path(VANTIX_CORPUS_DIR)));
  int rounds = 7;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::atoi(argv[i] + 9);
      continue;
    }
    if (argv[i][0] == '-') {
      std::fprintf(stderr, "convert_bench: unknown option %s\n", argv[i]);
      return 1;
    }
    const fs::path folder = fs::absolute(argv[i]).lexically_normal();
    std::string label = (folder.has_filename() ? folder : folder.parent_path()).filename().string();
    if (label.empty()) label = "root";
    corpora.push_back(Corpus::Load(label + "#" + std::to_string(i), folder));
  }
  for (const Corpus& corpus : corpora) {
    const Corpus* c = &corpus;
    const std::string tail = "/" + corpus.label;
    // A benchmark of this corpus once for each thread or job count.
    const auto onOneAndTwo = [&tail, c](const std::string& name,
                                        void (*run)(benchmark::State&, const Corpus&)) {
      benchmark::RegisterBenchmark((name + tail).c_str(),
                                   [c, run](benchmark::State& s) { run(s, *c); })
          ->Arg(1)
          ->Arg(2)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    };
    onOneAndTwo("BM_ParseCorpus", BM_ParseCorpus);
    benchmark::RegisterBenchmark(("BM_ConvertCorpus" + tail).c_str(),
                                 [c](benchmark::State& s) { BM_ConvertCorpus(s, *c); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    onOneAndTwo("BM_ConvertCorpusBatch", BM_ConvertCorpusBatch);
    onOneAndTwo("BM_PlanCorpus", BM_PlanCorpus);
    for (int flush : {0, 1}) {
      benchmark::RegisterBenchmark(("BM_CopyCorpus" + tail).c_str(),
                                   [c](benchmark::State& s) { BM_CopyCorpus(s, *c); })
          ->Arg(flush)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Corpus& corpus : corpora) reporter.PrintRatios(corpus);
  for (const Corpus& corpus : corpora) {
    if (rounds > 0 && corpus.messages > 0) AlternatingRounds(corpus).Run(rounds);
  }
  benchmark::Shutdown();
  return 0;
}
