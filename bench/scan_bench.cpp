// Scanning a large folder tree: the walk plus the per-folder file listing, against `find` over
// the same tree. Two tree sizes, ten times apart, show how the scan grows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>

#include "app/folder_walk.h"
#include "core/add_folder.h"
#include "core/paths.h"
#include "pumping_dialogs.h"

namespace fs = std::filesystem;

namespace {

// A tree of 10 folders, each with 10 folders, each with `leaves` folders; 10 files in every folder.
struct Tree {
  fs::path root;
  long folders = 0;
  long files = 0;
};

void touch(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  ::write(fd, "x", 1);
  ::close(fd);
}

void fillFolder(const fs::path& folder, Tree& tree) {
  fs::create_directory(folder);
  ++tree.folders;
  for (int i = 0; i < 10; ++i) {
    touch(folder / ("message-" + std::to_string(i) + ".eml"));
    ++tree.files;
  }
}

Tree buildTree(const fs::path& root, int leaves) {
  Tree tree{root};
  fs::create_directories(root);
  for (int a = 0; a < 10; ++a) {
    const fs::path top = root / ("Year " + std::to_string(2010 + a));
    fillFolder(top, tree);
    for (int b = 0; b < 10; ++b) {
      const fs::path mid = top / ("Month " + std::to_string(b + 1));
      fillFolder(mid, tree);
      for (int c = 0; c < leaves; ++c) fillFolder(mid / ("Thread " + std::to_string(c)), tree);
    }
  }
  return tree;
}

long scanTree(const Tree& tree, PumpingDialogs& dialogs, bool accept) {
  vantix::app::ScanContext context{dialogs, QStringLiteral("bench@example.test")};
  dialogs.sinceCall.invalidate();
  QStringList folders{vantix::scan::FolderListSeed(QString::fromStdString(tree.root.string()))};
  vantix::app::GetSubDirectories2016(folders, true, context);
  long found = 0;
  for (const QString& entry : std::as_const(folders)) {
    const QString folder = entry.chopped(1);
    const auto files =
        vantix::scan::ListFolderFiles(folder, QStringLiteral("*.*"), nullptr, &context.listings);
    if (!accept) {
      dialogs.pumpEvents();
      found += static_cast<long>(files.size());
      continue;
    }
    // As the window fills its list: events are offered for every file.
    for (const vantix::scan::ListedFile& file : files) {
      dialogs.pumpEvents();
      const QString path = folder + vantix::convert::kSeparatorText + file.name;
      if (vantix::scan::AcceptListedFile(path, file, context.Source())) {
        benchmark::DoNotOptimize(vantix::convert::CollapseBackslashes(path));
        ++found;
      }
    }
  }
  dialogs.sinceCall.invalidate();
  return found;
}

// The processor time (user and system) the children waited for so far used, in milliseconds.
double childrenCpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

long findTree(const Tree& tree) {
  const std::string command = "find '" + tree.root.string() + "' -type f | wc -l";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run find");
  long count = 0;
  if (std::fscanf(pipe, "%ld", &count) != 1) count = -1;
  ::pclose(pipe);
  return count;
}

// Keeps the mean real time of each run, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> milliseconds;
  std::map<std::string, double> cpuMilliseconds;  // the scan's own, find's from its counter
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      milliseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
      const auto find = run.counters.find("find_cpu_ms");
      cpuMilliseconds[run.benchmark_name()] =
          find != run.counters.end() ? double(find->second) : run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);

  std::random_device seed;
  const fs::path base =
      fs::temp_directory_path() / ("vantix-scan-bench-" + std::to_string(seed() % 1000000000u));
  std::cout << "Building trees under " << base << " ...\n";
  const std::vector<std::pair<std::string, Tree>> trees = {
      {"1k", buildTree(base / "small", 9)},
      {"10k", buildTree(base / "large", 99)},
  };
  for (const auto& [label, tree] : trees)
    std::cout << label << ": " << tree.folders << " folders, " << tree.files << " files\n";

  PumpingDialogs dialogs;
  for (const auto& [label, tree] : trees) {
    const Tree* t = &tree;
    benchmark::RegisterBenchmark(("Scan/" + label).c_str(),
                                 [t, &dialogs](benchmark::State& state) {
                                   long found = 0;
                                   for (auto _ : state) found = scanTree(*t, dialogs, false);
                                   if (found != t->files)
                                     state.SkipWithError("scan found a different number of files");
                                   state.counters["files"] = static_cast<double>(found);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark(
        ("ScanAndAccept/" + label).c_str(),
        [t, &dialogs](benchmark::State& state) {
          long found = 0;
          for (auto _ : state) found = scanTree(*t, dialogs, true);
          if (found != t->files) state.SkipWithError("scan accepted a different number of files");
          state.counters["files"] = static_cast<double>(found);
        })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark(
        ("Find/" + label).c_str(),
        [t](benchmark::State& state) {
          long found = 0;
          const double cpuBefore = childrenCpuMs();
          for (auto _ : state) found = findTree(*t);
          if (found != t->files) state.SkipWithError("find counted a different number of files");
          state.counters["files"] = static_cast<double>(found);
          // find runs in a child process, whose processor time the CPU column does not count.
          state.counters["find_cpu_ms"] =
              (childrenCpuMs() - cpuBefore) / static_cast<double>(state.iterations());
        })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
  }

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  for (const auto& [label, tree] : trees) {
    const double scan = reporter.milliseconds["Scan/" + label + "/iterations:5"];
    const double accept = reporter.milliseconds["ScanAndAccept/" + label + "/iterations:5"];
    const double find = reporter.milliseconds["Find/" + label + "/iterations:5"];
    if (find > 0)
      std::printf(
          "%s: scan %.1f ms, scan+accept %.1f ms, find %.1f ms; scan/find %.2f, "
          "scan+accept/find %.2f\n",
          label.c_str(), scan, accept, find, scan / find, accept / find);
    // On a machine busy with other work the elapsed times mostly measure the waiting; the
    // processor time each side used does not.
    const double scanCpu = reporter.cpuMilliseconds["Scan/" + label + "/iterations:5"];
    const double acceptCpu = reporter.cpuMilliseconds["ScanAndAccept/" + label + "/iterations:5"];
    const double findCpu = reporter.cpuMilliseconds["Find/" + label + "/iterations:5"];
    if (findCpu > 0)
      std::printf(
          "%s processor time: scan %.1f ms, scan+accept %.1f ms, find %.1f ms; scan/find %.2f, "
          "scan+accept/find %.2f\n",
          label.c_str(), scanCpu, acceptCpu, findCpu, scanCpu / findCpu, acceptCpu / findCpu);
  }
  std::printf(
      "pump calls: %ld; events processed %ld times (at most every %d ms); longest gap "
      "between pump calls: %lld ms\n",
      dialogs.pumps, dialogs.eventPasses(), vantix::app::QtDialogs::kPumpIntervalMs,
      static_cast<long long>(dialogs.longestGapMs));
  std::error_code ignored;
  fs::remove_all(base, ignored);
  return 0;
}
