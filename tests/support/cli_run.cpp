#include "support/cli_run.h"

#include <QJsonDocument>
#include <QProcess>
#include <QStringList>

#include <sstream>

#include "support/test_support.h"

namespace vantix::test {

CliRun RunConvert(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                  const std::string& input) {
  QProcess process;
  process.setWorkingDirectory(QString::fromStdString(cwd.string()));
  QStringList list;
  for (const std::string& a : args) list << QString::fromStdString(a);
  process.start(QString::fromStdString((binDir() / "vantix-convert").string()), list);
  CliRun run;
  if (!process.waitForStarted(30000)) return run;
  if (!input.empty()) process.write(input.data(), static_cast<qint64>(input.size()));
  process.closeWriteChannel();
  if (!process.waitForFinished(120000)) {
    process.kill();
    process.waitForFinished();
    run.err = "did not finish";
    return run;
  }
  run.out = process.readAllStandardOutput().toStdString();
  run.err = process.readAllStandardError().toStdString();
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> NonEmptyLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string& line : Lines(text)) {
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<QJsonObject> JsonLines(const std::string& out) {
  std::vector<QJsonObject> objects;
  for (const std::string& line : Lines(out))
    objects.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
  return objects;
}

}  // namespace vantix::test
