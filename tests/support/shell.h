// Shell commands of the tests (the independent readers, the checker scripts), header-only so that
// the PST container's tests, which link no test library, use them too.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace vantix::test {

// `s` as one word of a POSIX shell command, whatever it holds.
inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command; returns its standard output and sets `status` (when given) to its exit
// status, -1 when it did not exit.
inline std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int rc = ::pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// Runs a shell command; returns its standard output and standard error together.
inline std::string ShellWithErrors(const std::string& command, int* status) {
  return Shell(command + " 2>&1", status);
}

}  // namespace vantix::test
