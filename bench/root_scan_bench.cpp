// One "Add All" scan of a whole real tree (the file system's root unless a folder is given),
// against `find FOLDER -name '*.eml'` over the same tree: how long each takes, how many files
// each finds, whether any file came twice, and what the walk left out.
//   build/bench/root_scan_bench [FOLDER]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QStringList>
#include <cstdio>
#include <string>

#include "app/folder_walk.h"
#include "core/add_folder.h"
#include "core/paths.h"
#include "pumping_dialogs.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/");

  PumpingDialogs dialogs;
  vantix::app::ScanContext context{dialogs, QStringLiteral("bench@example.test")};
  QElapsedTimer timer;
  timer.start();
  QStringList folders{vantix::scan::FolderListSeed(root)};
  const auto skipped = vantix::app::GetSubDirectories2016(folders, true, context);
  QStringList files;
  for (const QString& entry : std::as_const(folders)) {
    const QString folder = entry.chopped(1);
    for (const auto& file : vantix::scan::ListFolderFiles(folder, QStringLiteral("*.eml"), nullptr,
                                                          &context.listings)) {
      if (file.name.startsWith(QLatin1Char('~'))) continue;
      const QString path = folder + vantix::convert::kSeparatorText + file.name;
      try {
        if (vantix::scan::AcceptListedFile(path, file, context.Source()))
          files << vantix::convert::CollapseBackslashes(path);
      } catch (...) {
      }
    }
  }
  const double scanMs = timer.nsecsElapsed() / 1e6;
  const QSet<QString> distinct(files.begin(), files.end());

  timer.restart();
  const std::string command = "find '" + root.toStdString() + "' -name '*.eml' 2>/dev/null | wc -l";
  long found = -1;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%ld", &found) != 1) found = -1;
    ::pclose(pipe);
  }
  const double findMs = timer.nsecsElapsed() / 1e6;

  std::printf("walk of %s: %lld folders, %lld files (%lld distinct), %zu left out, %.0f ms\n",
              qPrintable(root), static_cast<long long>(folders.size()),
              static_cast<long long>(files.size()), static_cast<long long>(distinct.size()),
              skipped.size(), scanMs);
  std::printf("find: %ld names, %.0f ms; walk/find %.2f\n", found, findMs,
              findMs > 0 ? scanMs / findMs : 0.0);
  return files.size() == distinct.size() ? 0 : 1;
}
