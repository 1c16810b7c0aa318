// vantix-convert run as a child process, the way a user or a script runs it.
#pragma once

#include <QJsonObject>

#include <filesystem>
#include <string>
#include <vector>

namespace vantix::test {

struct CliRun {
  int exitCode = -1;  // -1 when it did not start, crashed or did not finish
  std::string out;
  std::string err;
};

// Runs vantix-convert in `cwd` with `args`, feeding `input` on standard input; standard error is
// a pipe, not a terminal.
CliRun RunConvert(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                  const std::string& input = {});

// The lines of `text`, without their line ends.
std::vector<std::string> Lines(const std::string& text);
// The lines of `text` that are not empty, without their line ends.
std::vector<std::string> NonEmptyLines(const std::string& text);

// The objects of a --json run's output, one a line.
std::vector<QJsonObject> JsonLines(const std::string& out);

}  // namespace vantix::test
