// The window's folder walk down one chain of folders, 200, 1,000 and 2,100 deep (one-letter names,
// so that about 2,040 levels fit in a path): the time of one walk, the folders it keeps, and the
// events it offered per folder. A walk whose time grows faster than the depth shows here.
//   build/bench/deep_walk_bench [DEPTH...]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/folder_walk.h"
#include "core/add_folder.h"
#include "pumping_dialogs.h"

namespace fs = std::filesystem;

namespace {

// A chain of `depth` folders named "d" below root, each made through the one above it, since the
// deepest ones are past what a whole path may name.
void buildChain(const fs::path& root, int depth) {
  fs::create_directories(root);
  int parent = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth && parent >= 0; ++i) {
    ::mkdirat(parent, "d", 0755);
    const int child = ::openat(parent, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(parent);
    parent = child;
  }
  if (parent >= 0) ::close(parent);
}

// Removes the chain from its bottom up, each folder through the one above it (reached as ".."
// of the folder below): the deepest ones are past what a whole path may name.
void removeChain(const fs::path& root, int depth) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int reached = 0;
  for (; reached < depth && fd >= 0; ++reached) {
    const int child = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (child < 0) break;
    ::close(fd);
    fd = child;
  }
  for (; reached > 0 && fd >= 0; --reached) {
    const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = parent;
    if (fd >= 0) ::unlinkat(fd, "d", AT_REMOVEDIR);
  }
  if (fd >= 0) ::close(fd);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::vector<int> depths;
  for (int i = 1; i < argc; ++i) depths.push_back(std::atoi(argv[i]));
  if (depths.empty()) depths = {200, 1000, 2100};

  std::random_device seed;
  const fs::path base =
      fs::temp_directory_path() / ("vantix-deep-walk-" + std::to_string(seed() % 1000000000u));
  for (const int depth : depths) {
    const fs::path root = base / std::to_string(depth);
    buildChain(root, depth);
    PumpingDialogs dialogs;
    vantix::app::ScanContext context{dialogs, QStringLiteral("bench@example.test")};
    QStringList folders{vantix::scan::FolderListSeed(QString::fromStdString(root.string()))};
    QElapsedTimer timer;
    timer.start();
    const auto skipped = vantix::app::GetSubDirectories2016(folders, true, context);
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    std::printf(
        "depth %5d: %9.1f ms, %5lld folders kept, %zu left out, %ld reports, "
        "%.1f event offers per folder\n",
        depth, ms, static_cast<long long>(folders.size()), skipped.size(), dialogs.reports,
        static_cast<double>(dialogs.pumps) / static_cast<double>(folders.size()));
    std::fflush(stdout);
    removeChain(root, depth);
  }
  fs::remove_all(base);
  return 0;
}
