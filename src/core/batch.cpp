#include "core/batch.h"

#include <QFileInfo>
#include <atomic>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "core/output_names.h"
#include "core/paths.h"
#include "eml/eml_reader.h"
#include "msg/msg_writer.h"
#include "platform/memory.h"
#include "platform/native_path.h"
#include "platform/read_file.h"
#include "platform/termination.h"

namespace vantix::convert {

void ConvertFile(const QString& source, const QString& target) {
  ConvertFileUnless(source, target, {});
}

bool ConvertFileUnless(const QString& source, const QString& target,
                       const std::function<bool(std::span<const std::uint8_t> bytes)>& divert) {
  if (IsSameFile(source, target)) {
    throw std::runtime_error("The output file would replace its source: " +
                             platform::EncodePath(source).toStdString());
  }
  mail::Bytes bytes = ReadSourceFile(source);
  if (divert && divert(bytes)) return false;
  mail::Message message = ParseSource(bytes, source);
  mail::Bytes().swap(bytes);  // the parsed message holds what it needs
  SaveMessage(message, target);
  return true;
}

QString DescribeFailure(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e))
    return QStringLiteral("there is not enough memory to convert this file");
  if (dynamic_cast<const std::length_error*>(&e))
    return QStringLiteral("the file is too large to convert");
  return QString::fromUtf8(e.what());
}

std::vector<FileResult> ConvertBatch(
    const QStringList& sources, const QString& outputFolder, int jobs,
    const std::function<void(const FileResult&, std::size_t done)>& onFile) {
  platform::RemoveTempFilesOnSignals();
  std::vector<FileResult> results(static_cast<std::size_t>(sources.size()));
  OutputNames names;
  for (std::size_t i = 0; i < results.size(); ++i) {
    FileResult& result = results[i];
    result.source = sources[static_cast<qsizetype>(i)];
    const QString wanted = OutputPathFor(result.source, outputFolder);
    result.target = names.Claim(wanted);
    if (result.target != wanted) {
      result.notice = QStringLiteral(
                          "written as \"%1\": an earlier file of this run has the "
                          "output name \"%2\"")
                          .arg(FileNameOfPath(result.target), FileNameOfPath(wanted));
    }
  }
  std::atomic<std::size_t> next{0};
  std::size_t done = 0;
  std::mutex reportMutex;

  auto worker = [&] {
    for (std::size_t i = next++; i < results.size(); i = next++) {
      FileResult& result = results[i];
      try {
        ConvertFile(result.source, result.target);
        result.ok = true;
      } catch (const std::exception& e) {
        result.reason = DescribeFailure(e);
      }
      if (!result.ok) result.notice.clear();
      std::lock_guard lock(reportMutex);
      ++done;
      if (onFile) onFile(result, done);
    }
  };

  RunOnWorkers(std::min<int>(jobs, static_cast<int>(results.size())), worker);
  return results;
}

void RunOnWorkers(int workers, const std::function<void()>& worker) {
  std::vector<std::jthread> pool;
  for (int w = 1; w < workers; ++w) {
    pool.emplace_back([&] {
      platform::PrepareWorkerHeap();
      worker();
    });
  }
  worker();
}

}  // namespace vantix::convert
