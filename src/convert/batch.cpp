/*
 * Converts .eml files to .msg files, one at a time or as a batch spread over threads.
 * OutputPathFor picks each target, and ConvertFile refuses a target that is its own source, then
 * reads, parses and writes. ConvertBatch's workers share one atomic index, so each source is taken
 * once and written into its own slot. Reports go out one at a time under a mutex.
 */
#include "convert/batch.h"

#include <QFileInfo>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "convert/paths.h"
#include "eml/eml_reader.h"
#include "msg/msg_writer.h"
#include "platform/read_file.h"

namespace vantix::convert {

QString OutputPathFor(const QString& source, const QString& outputFolder) {
  const QString name = StripExtension(FileNameOfPath(source)) + QStringLiteral(".msg");
  const QString folder = outputFolder.isEmpty() ? FolderOfPath(source) : outputFolder;
  // A bare file name has no folder part: its output goes beside it, in the working folder.
  if (folder.isEmpty()) return name;
  return CollapseBackslashes(JoinPath(folder, name));
}

bool IsSameFile(const QString& a, const QString& b) {
  const QString ca = QFileInfo(a).canonicalFilePath();
  // A path that does not exist resolves to an empty canonical path, so a target not yet written
  // never counts as the source.
  return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

void ConvertFile(const QString& source, const QString& target) {
  // Checked before anything is read, so the source is never opened for a refused target.
  if (IsSameFile(source, target))
    throw std::runtime_error("The output file would replace its source: " + source.toStdString());
  const mail::Bytes bytes = platform::ReadRegularFile(source);
  mail::Message message = eml::ReadEml(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
  // The time a mail without any date is shown with.
  message.fileTime = QFileInfo(source).lastModified().toSecsSinceEpoch();
  msg::WriteMsgFile(message, std::filesystem::path(QFile::encodeName(target).toStdString()));
}

std::vector<FileResult> ConvertBatch(
    const QStringList& sources, const QString& outputFolder, int jobs,
    const std::function<void(const FileResult&, std::size_t done)>& onFile) {
  std::vector<FileResult> results(static_cast<std::size_t>(sources.size()));
  std::atomic<std::size_t> next{0};
  std::size_t done = 0;
  std::mutex reportMutex;

  auto worker = [&] {
    // Each post-increment hands out an index no other worker gets; an index at or past the end
    // stops that worker.
    for (std::size_t i = next++; i < results.size(); i = next++) {
      FileResult& result = results[i];
      result.source = sources[static_cast<qsizetype>(i)];
      result.target = OutputPathFor(result.source, outputFolder);
      try {
        ConvertFile(result.source, result.target);
        result.ok = true;
      } catch (const std::exception& e) {
        result.reason = QString::fromUtf8(e.what());
      }
      // Locked only after converting, so the conversions overlap while done and onFile stay
      // serialised.
      std::lock_guard lock(reportMutex);
      ++done;
      if (onFile) onFile(result, done);
    }
  };

  // For example, jobs 8 with 3 sources gives 3 workers; jobs 0, or no sources, gives 1.
  const int workers = std::max(1, std::min<int>(jobs, static_cast<int>(results.size())));
  std::vector<std::jthread> pool;
  // The calling thread is itself the last worker, so only workers minus 1 threads are started.
  for (int w = 1; w < workers; ++w) pool.emplace_back(worker);
  worker();
  return results;
}

}  // namespace vantix::convert
