// vantix-convert: converts .eml files into .msg files without the window.
//   vantix-convert [-o DIR] [-j N] FILE...
#include <unistd.h>
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "convert/batch.h"
#include "convert/paths.h"
#include "platform/native_path.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: vantix-convert [-o DIR] [-j N] FILE...\n");
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  // The arguments as given, byte for byte: a file name that is not UTF-8 stays its own name.
  QStringList args = vantix::platform::ArgumentsOf(argc, argv);

  QString outputFolder;
  int jobs = 1;
  QStringList files;
  for (qsizetype i = 0; i < args.size(); ++i) {
    QString arg = args[i];
    // Accept "-j4" and "-o/out" as well as "-j 4" and "-o /out".
    if ((arg.startsWith(QLatin1String("-j")) || arg.startsWith(QLatin1String("-o"))) &&
        arg.size() > 2) {
      args.insert(i + 1, arg.mid(2));
      arg.truncate(2);
    }
    if ((arg == QLatin1String("-o") || arg == QLatin1String("-j")) && i + 1 < args.size()) {
      if (arg == QLatin1String("-o")) {
        outputFolder = args[++i];
      } else {
        bool ok = false;
        jobs = args[++i].toInt(&ok);
        if (!ok || jobs < 1) return usage();
      }
    } else if (arg == QLatin1String("--")) {
      files << args.mid(i + 1);
      break;
    } else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
      return usage();
    } else {
      files << arg;
    }
  }
  if (files.isEmpty()) return usage();
  if (!outputFolder.isEmpty() && !vantix::convert::FolderExists(outputFolder)) {
    std::fprintf(stderr, "vantix-convert: %s: Folder does not exist.\n",
                 vantix::platform::EncodePath(outputFolder).constData());
    return 1;
  }

  const bool terminal = isatty(fileno(stderr));
  const auto total = static_cast<std::size_t>(files.size());
  std::size_t failed = 0;
  vantix::convert::ConvertBatch(
      files, outputFolder, jobs, [&](const vantix::convert::FileResult& r, std::size_t done) {
        if (terminal) std::fprintf(stderr, "\r\033[K");
        const QByteArray source = vantix::platform::EncodePath(r.source);
        if (!r.ok) {
          ++failed;
          std::fprintf(stderr, "vantix-convert: %s: %s\n", source.constData(),
                       qPrintable(r.reason));
        } else if (!r.notice.isEmpty()) {
          std::fprintf(stderr, "vantix-convert: %s: %s\n", source.constData(),
                       vantix::platform::EncodePath(r.notice).constData());
        }
        if (terminal)
          std::fprintf(stderr, "[%zu/%zu] %s", done, total,
                       qPrintable(vantix::convert::FileNameOfPath(r.source)));
      });
  if (terminal) std::fprintf(stderr, "\r\033[K");
  if (failed) std::fprintf(stderr, "vantix-convert: %zu of %zu files failed\n", failed, total);
  return failed ? 1 : 0;
}
