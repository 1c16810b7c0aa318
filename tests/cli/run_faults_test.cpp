// vantix-convert when the machine fails under it: the output folder read-only (as an ordinary
// user) or on a full disk, the file size limit reached, the process killed in the middle of a save,
// a source deleted or rewritten between listing and converting; and hostile sources through the
// whole program. Failures name the file and the reason; an earlier output stays whole until its
// replacement is complete; nothing lands outside the output folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/batch.h"
#include "support/gtest_msg_checks.h"
#include "support/messages.h"
#include "support/msg_readers.h"
#include "support/scratch_mount.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vantix::test::FileTree;
using vantix::test::MessageWithAttachment;
using vantix::test::PlainMessage;
using vantix::test::TempDir;

struct Exit {
  int code = -1;    // exit status, -1 when killed by a signal
  int signal = 0;   // the signal that ended it
  std::string err;  // standard error
};

// Runs `argv` in `cwd` as a child and waits; standard error is collected through a file.
// `beforeExec` runs in the child (privileges, limits); `whileRunning` in the parent, given the
// child's pid.
Exit Spawn(const std::vector<std::string>& argv, const fs::path& cwd,
           const std::function<void()>& beforeExec = {},
           const std::function<void(pid_t)>& whileRunning = {}) {
  char errName[] = "/tmp/vantix-stderr-XXXXXX";
  const int errFd = ::mkstemp(errName);
  if (errFd < 0) throw std::runtime_error("mkstemp failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(errFd, 2);
    const int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    if (::chdir(cwd.c_str()) != 0) ::_exit(125);
    if (beforeExec) beforeExec();
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (whileRunning) whileRunning(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Exit exit;
  if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
  exit.err = vantix::test::readFile(errName);
  ::close(errFd);
  ::unlink(errName);
  return exit;
}

std::string Converter() {
  return (vantix::test::binDir() / "vantix-convert").string();
}

bool HasLine(const std::string& err, const std::string& start, const std::string& part) {
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(start, 0) == 0 && line.find(part) != std::string::npos) return true;
  return false;
}

using vantix::test::ExpectReadable;
using vantix::test::ScratchMount;

// The source folder, an output folder holding an earlier out/big.msg, a big and a small source.
struct Scene {
  TempDir temp;
  fs::path in = temp.path() / "in";
  fs::path out = temp.path() / "out";
  Scene() {
    fs::create_directories(in);
    fs::create_directories(out);
    temp.write("in/big.eml", MessageWithAttachment("big", 1 << 20));
    temp.write("in/small.eml", PlainMessage("small"));
  }
  std::vector<std::string> Args() const {
    return {Converter(), "-o", out.string(), (in / "big.eml").string(),
            (in / "small.eml").string()};
  }
};

// ---------------------------------------------------------------------------------------------
// The disk fills up

TEST(RunFaults, FileSizeLimitFailsTheBigFileOnlyAndKeepsItsEarlierOutput) {
  Scene scene;
  scene.temp.write("out/big.msg", "previous output");
  // 256 KiB per file; the signal the limit raises is ignored so the write fails with EFBIG.
  const Exit exit = Spawn(scene.Args(), scene.temp.path(), [] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{256 << 10, 256 << 10};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(exit.code, 1) << exit.err;
  EXPECT_TRUE(
      HasLine(exit.err, "vantix-convert: " + (scene.in / "big.eml").string() + ": ", "larger than"))
      << exit.err;
  EXPECT_EQ(FileTree(scene.out), (std::vector<std::string>{"big.msg", "small.msg"}));
  EXPECT_EQ(vantix::test::readFile(scene.out / "big.msg"), "previous output");
  ExpectReadable(scene.out / "small.msg", "small");
}

TEST(RunFaults, FullDiskFailsTheBigFileOnlyAndKeepsItsEarlierOutput) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  Scene scene;
  ScratchMount mount(scene.out, "size=256k", 0);
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  scene.temp.write("out/big.msg", "previous output");
  // One worker: two saves at once would share the little space, and which of them finds the
  // disk full would depend on timing.
  std::vector<std::string> args = scene.Args();
  args.insert(args.begin() + 1, {"-j", "1"});
  const Exit exit = Spawn(args, scene.temp.path());
  EXPECT_EQ(exit.code, 1) << exit.err;
  EXPECT_TRUE(HasLine(exit.err, "vantix-convert: " + (scene.in / "big.eml").string() + ": ",
                      "the disk is full"))
      << exit.err;
  EXPECT_EQ(FileTree(scene.out), (std::vector<std::string>{"big.msg", "small.msg"}));
  EXPECT_EQ(vantix::test::readFile(scene.out / "big.msg"), "previous output");
  ExpectReadable(scene.out / "small.msg", "small");
}

// ---------------------------------------------------------------------------------------------
// The output folder cannot be written

TEST(RunFaults, ReadOnlyOutputFolderFailsEveryFileWithPermissionDenied) {
  Scene scene;
  scene.temp.write("out/big.msg", "previous output");
  fs::permissions(scene.out, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec);
  // Root writes anywhere; the run goes as "nobody", who can read the sources and the program.
  const bool asRoot = ::geteuid() == 0;
  if (asRoot) fs::permissions(scene.temp.path(), fs::perms::all);
  const Exit exit = Spawn(scene.Args(), scene.temp.path(), [asRoot] {
    if (!asRoot) return;
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
  });
  ASSERT_NE(exit.code, 126) << "could not become an ordinary user";
  EXPECT_EQ(exit.code, 1) << exit.err;
  for (const char* name : {"big", "small"}) {
    EXPECT_TRUE(HasLine(
        exit.err, "vantix-convert: " + (scene.in / name).string() + ".eml: ", "permission denied"))
        << exit.err;
  }
  EXPECT_NE(exit.err.find("2 of 2 files failed"), std::string::npos) << exit.err;
  EXPECT_EQ(FileTree(scene.out), std::vector<std::string>{"big.msg"});
  EXPECT_EQ(vantix::test::readFile(scene.out / "big.msg"), "previous output");
}

// ---------------------------------------------------------------------------------------------
// Killed in the middle of a save

// The process is killed as soon as its temporary file appears beside the target: the earlier
// output is untouched, the only trace is that hidden temporary file (a killed process cannot
// remove it), and the next run replaces the target with a whole .msg and removes that file, whose
// name says its writer no longer runs.
TEST(RunFaults, KilledDuringTheSaveLeavesTheEarlierOutputWhole) {
  TempDir temp;
  const fs::path out = temp.path() / "out";
  fs::create_directories(out);
  const std::size_t size = 48u << 20;
  const fs::path source = temp.write("in/huge.eml", MessageWithAttachment("huge", size));
  temp.write("out/huge.msg", "previous output");

  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, out.c_str(), IN_CREATE), 0);
  std::string created;
  const Exit exit =
      Spawn({Converter(), "-o", out.string(), source.string()}, temp.path(), {}, [&](pid_t pid) {
        // Waits for the first file created in the output folder, unless the
        // program ends (without being reaped here) before it makes one.
        for (int waited = 0; waited < 600; ++waited) {
          pollfd ready{watch, POLLIN, 0};
          if (::poll(&ready, 1, 1000) > 0) {
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = ::read(watch, buffer, sizeof buffer);
            ::kill(pid, SIGKILL);
            const auto* event = reinterpret_cast<const inotify_event*>(buffer);
            if (n > 0 && event->len) created = event->name;
            return;
          }
          siginfo_t info{};
          if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
              info.si_pid == pid)
            return;
        }
        ::kill(pid, SIGKILL);
      });
  ::close(watch);
  ASSERT_EQ(exit.signal, SIGKILL) << "finished before it was killed: " << exit.err;
  EXPECT_TRUE(
      std::regex_match(created, std::regex(R"(\.vantix-[0-9]+-[0-9]+-[A-Za-z0-9]{8}\.tmp)")))
      << created;
  EXPECT_EQ(vantix::test::readFile(out / "huge.msg"), "previous output");
  for (const std::string& name : FileTree(out)) {
    if (name != "huge.msg") {
      EXPECT_EQ(name, created) << "only the killed run's temporary file";
    }
  }

  const Exit again = Spawn({Converter(), "-o", out.string(), source.string()}, temp.path());
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(FileTree(out), std::vector<std::string>{"huge.msg"});
  const QJsonObject msg = vantix::test::OleDump(out / "huge.msg").value("message").toObject();
  EXPECT_EQ(vantix::test::OleProp(msg, "0037001F").toString(), "huge");
  const QJsonArray attachments = msg.value("attachments").toArray();
  ASSERT_EQ(attachments.size(), 1);
  EXPECT_EQ(attachments[0].toObject().value("sizes").toObject().value("37010102").toInt(),
            static_cast<int>(size));
}

// Ended by SIGINT (Ctrl-C), SIGTERM or SIGHUP as soon as its temporary file appears: the program
// removes its own temporary file on the way out and ends as the signal says; the earlier output
// stays whole and nothing else is left.
TEST(RunFaults, EndedBySignalDuringTheSaveRemovesItsTemporaryFile) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir temp;
    const fs::path out = temp.path() / "out";
    fs::create_directories(out);
    const fs::path source = temp.write("in/huge.eml", MessageWithAttachment("huge", 48u << 20));
    temp.write("out/huge.msg", "previous output");
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, out.c_str(), IN_CREATE), 0);
    bool sent = false;
    const Exit exit = Spawn(
        {Converter(), "-o", out.string(), source.string()}, temp.path(),
        [] {
          // As from an interactive shell: none of the three signals ignored.
          for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
        },
        [&](pid_t pid) {
          for (int waited = 0; waited < 600; ++waited) {
            pollfd ready{watch, POLLIN, 0};
            if (::poll(&ready, 1, 1000) > 0) {
              sent = ::kill(pid, signal) == 0;
              return;
            }
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid)
              return;
          }
        });
    ::close(watch);
    ASSERT_TRUE(sent) << "finished before the signal: " << exit.err;
    EXPECT_EQ(exit.signal, signal) << exit.err;
    EXPECT_EQ(FileTree(out), std::vector<std::string>{"huge.msg"});
    EXPECT_EQ(vantix::test::readFile(out / "huge.msg"), "previous output");
  }
}

// Forty sources converted again over their earlier outputs, the process ended once twenty new
// files wait under their temporary names: replacements wait for their batch's flush, so every
// earlier output is still whole. SIGTERM removes the waiting files on the way out; after SIGKILL
// they stay until the next run, which removes them (their writer no longer runs) and replaces
// every output, keeping its permissions.
TEST(RunFaults, EndedWhileReplacementsWaitLeavesEveryEarlierOutputWhole) {
  constexpr int kSources = 40;
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir temp;
    const fs::path out = temp.path() / "out";
    std::vector<std::string> args = {Converter(), "-j", "1", "-o", out.string()};
    for (int i = 0; i < kSources; ++i) {
      const std::string name = "m" + std::to_string(i);
      args.push_back(temp.write("in/" + name + ".eml", PlainMessage(name)).string());
      temp.write("out/" + name + ".msg", "previous " + name);
      fs::permissions(out / (name + ".msg"),
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // A waiting file stays open (its writer holds it), so the files made are counted: with one
    // worker, all but the last made are complete and waiting; one more is the run's question
    // whether the folder ignores letter case.
    ASSERT_GE(::inotify_add_watch(watch, out.c_str(), IN_CREATE), 0);
    bool sent = false;
    const Exit exit = Spawn(
        args, temp.path(), [] { ::signal(SIGTERM, SIG_DFL); },
        [&](pid_t pid) {
          int closed = 0;
          for (int waited = 0; waited < 600; ++waited) {
            pollfd ready{watch, POLLIN, 0};
            if (::poll(&ready, 1, 1000) > 0) {
              alignas(inotify_event) char buffer[8192];
              const ssize_t n = ::read(watch, buffer, sizeof buffer);
              for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                ++closed;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
              }
              if (closed >= kSources / 2 + 1) {
                sent = ::kill(pid, signal) == 0;
                return;
              }
              continue;
            }
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid)
              return;
          }
        });
    ::close(watch);
    ASSERT_TRUE(sent) << "finished before the signal: " << exit.err;
    EXPECT_EQ(exit.signal, signal) << exit.err;
    int waiting = 0;
    for (const std::string& name : FileTree(out)) {
      if (name.starts_with(".vantix-")) {
        ++waiting;
        continue;
      }
      EXPECT_EQ(vantix::test::readFile(out / name), "previous " + name.substr(0, name.size() - 4))
          << name;
    }
    if (signal == SIGKILL)
      EXPECT_GE(waiting, kSources / 2 - 1) << "the waiting files a killed run cannot remove";
    else
      EXPECT_EQ(waiting, 0);

    const Exit again = Spawn(args, temp.path());
    EXPECT_EQ(again.code, 0) << again.err;
    const std::vector<std::string> files = FileTree(out);
    EXPECT_EQ(files.size(), static_cast<std::size_t>(kSources));
    for (const std::string& name : files) {
      EXPECT_FALSE(name.starts_with(".vantix-")) << name;
      struct stat st {};
      ASSERT_EQ(::stat((out / name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
    }
    vantix::test::ExpectReadable(out / "m7.msg", "m7");
  }
}

// ---------------------------------------------------------------------------------------------
// Outputs that must not be lost or mistaken

// Sources whose output names meet in one folder: each later one gets the next numbered name and
// the run says so; a failing later source leaves the earlier output whole.
TEST(RunFaults, SourcesWithOneOutputNameNeverReplaceEachOther) {
  TempDir temp;
  fs::create_directories(temp.path() / "out");
  struct Source {
    const char* path;
    std::string bytes;
    const char* output;   // expected name in out/, nullptr when it fails
    const char* subject;  // of that output
  };
  const Source sources[] = {
      {"in/a.eml", PlainMessage("a lower"), "a.msg", "a lower"},
      {"in/a.EML", PlainMessage("a upper"), "a (2).msg", "a upper"},
      {"in/n", PlainMessage("n bare"), "n.msg", "n bare"},
      {"in/n.eml", PlainMessage("n eml"), "n (2).msg", "n eml"},
      {"d2/m.eml", PlainMessage("m good"), "m.msg", "m good"},
      {"d1/m.eml", "", nullptr, nullptr},  // empty: fails, and takes nothing from m.msg
  };
  std::vector<std::string> args = {Converter(), "-j", "2", "-o", "out"};
  for (const Source& s : sources) {
    temp.write(s.path, s.bytes);
    args.push_back(s.path);
  }
  const Exit exit = Spawn(args, temp.path());
  EXPECT_EQ(exit.code, 1) << exit.err;
  EXPECT_NE(exit.err.find("1 of 6 files failed"), std::string::npos) << exit.err;
  std::vector<std::string> expected;
  for (const Source& s : sources) {
    SCOPED_TRACE(s.path);
    if (!s.output) {
      EXPECT_TRUE(HasLine(exit.err, "vantix-convert: " + std::string(s.path) + ": ", "empty"))
          << exit.err;
      continue;
    }
    expected.push_back(s.output);
    ExpectReadable(temp.path() / "out" / s.output, s.subject);
    if (std::string(s.output).find("(2)") != std::string::npos) {
      EXPECT_TRUE(HasLine(exit.err, "vantix-convert: " + std::string(s.path) + ": ",
                          "written as \"" + std::string(s.output) + "\""))
          << exit.err;
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FileTree(temp.path() / "out"), expected);
}

// A name that is not UTF-8 (Latin-1 "é", the byte 0xE9) is used as given, for the source, the
// output folder and the output; a file whose name is that text read with U+FFFD is a different
// file and is left alone. A missing one is reported by its own bytes.
TEST(RunFaults, NamesThatAreNotUtf8AreUsedByteForByte) {
  TempDir temp;
  const std::string latin = "caf\xE9";
  const std::string replaced = "caf\xEF\xBF\xBD";  // U+FFFD
  temp.write("in/" + latin + ".eml", PlainMessage("latin one"));
  temp.write("in/" + replaced + ".eml", PlainMessage("decoy"));
  const std::string out = "out\xE9";
  fs::create_directories(temp.path() / out);
  const Exit exit =
      Spawn({Converter(), "-o", out, "in/" + latin + ".eml", "in/gone\xE9.eml"}, temp.path());
  EXPECT_EQ(exit.code, 1) << exit.err;
  EXPECT_TRUE(HasLine(exit.err, "vantix-convert: in/gone\xE9.eml: ", "does not exist")) << exit.err;
  EXPECT_EQ(FileTree(temp.path() / out), std::vector<std::string>{latin + ".msg"});
  // The readers are handed an ASCII link to it.
  fs::create_hard_link(temp.path() / out / (latin + ".msg"), temp.path() / "read.msg");
  ExpectReadable(temp.path() / "read.msg", "latin one");
}

// A folder walk keeps such names too: a file, a subfolder and an mbox whose names are not UTF-8
// are found, read and written under their own bytes (the mbox recognised as one).
TEST(RunFaults, FolderWalkKeepsNamesThatAreNotUtf8) {
  TempDir temp;
  temp.write("in/caf\xE9.eml", PlainMessage("latin one"));
  temp.write("in/sub\xE9/x.eml", PlainMessage("in a latin folder"));
  temp.write("in/box\xE9", "From a@example.com Mon Jan  1 09:30:00 2024\n" + PlainMessage("first") +
                               "\nFrom a@example.com Mon Jan  1 09:31:00 2024\n" +
                               PlainMessage("second"));
  fs::create_directories(temp.path() / "out");
  const Exit exit = Spawn({Converter(), "-o", "out", "in"}, temp.path());
  EXPECT_EQ(exit.code, 0) << exit.err;
  EXPECT_EQ(FileTree(temp.path() / "out"),
            (std::vector<std::string>{"box\xE9/1 - first.msg", "box\xE9/2 - second.msg",
                                      "caf\xE9.msg", "sub\xE9/x.msg"}));
  fs::create_hard_link(temp.path() / "out/sub\xE9/x.msg", temp.path() / "read.msg");
  ExpectReadable(temp.path() / "read.msg", "in a latin folder");
}

// Names up to the folder's limit of 255 bytes convert, into a new file and over an older one.
TEST(RunFaults, LongestLegalNamesConvertAndReplace) {
  for (const std::size_t length : {244u, 250u, 255u}) {
    SCOPED_TRACE(length);
    TempDir temp;
    const std::string stem(length - 4, 'x');
    const fs::path source = temp.write("in/" + stem + ".eml", PlainMessage("long"));
    for (const bool older : {false, true}) {
      fs::remove_all(temp.path() / "out");
      fs::create_directories(temp.path() / "out");
      if (older) temp.write("out/" + stem + ".msg", "previous output");
      const Exit exit = Spawn({Converter(), "-o", "out", source.string()}, temp.path());
      EXPECT_EQ(exit.code, 0) << exit.err;
      EXPECT_EQ(FileTree(temp.path() / "out"), std::vector<std::string>{stem + ".msg"});
      ExpectReadable(temp.path() / "out" / (stem + ".msg"), "long");
    }
  }
}

// A replaced output keeps its permissions: a private 0600 file stays private, a 0444 one stays
// read-only; a new file gets the usual 0666 less the umask.
TEST(RunFaults, ReplacedOutputKeepsItsPermissions) {
  TempDir temp;
  fs::create_directories(temp.path() / "out");
  struct Row {
    const char* name;
    int before;  // -1: no older file
    fs::perms after;
  };
  const Row rows[] = {
      {"private", 0600, fs::perms::owner_read | fs::perms::owner_write},
      {"readonly", 0444, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read},
      {"group", 0640, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
      {"new", -1,
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
           fs::perms::others_read},
  };
  std::vector<std::string> args = {Converter(), "-o", "out"};
  for (const Row& row : rows) {
    args.push_back(
        temp.write("in/" + std::string(row.name) + ".eml", PlainMessage(row.name)).string());
    if (row.before < 0) continue;
    const fs::path older = temp.write("out/" + std::string(row.name) + ".msg", "previous output");
    ASSERT_EQ(::chmod(older.c_str(), static_cast<mode_t>(row.before)), 0);
  }
  const Exit exit = Spawn(args, temp.path(), [] { ::umask(022); });
  EXPECT_EQ(exit.code, 0) << exit.err;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path msg = temp.path() / "out" / (std::string(row.name) + ".msg");
    EXPECT_EQ(fs::status(msg).permissions(), row.after);
    ExpectReadable(msg, row.name);
  }
}

// What is at an output's name is looked at once, never opened: a folder there fails that file
// with the reason and stays as it was; a FIFO is no file to keep, so the output takes its name
// without the run waiting on it; an older output is replaced.
TEST(RunFaults, WhatIsAtAnOutputNameDecidesItsSave) {
  TempDir temp;
  fs::create_directories(temp.path() / "out" / "folder.msg");
  ASSERT_EQ(::mkfifo((temp.path() / "out" / "fifo.msg").c_str(), 0600), 0);
  temp.write("out/older.msg", "previous output");
  std::vector<std::string> args = {Converter(), "-j", "1", "-o", "out"};
  for (const char* name : {"folder", "fifo", "older", "new"})
    args.push_back(temp.write("in/" + std::string(name) + ".eml", PlainMessage(name)).string());
  const Exit exit = Spawn(args, temp.path());
  EXPECT_EQ(exit.code, 1) << exit.err;
  EXPECT_TRUE(HasLine(exit.err, "vantix-convert: " + (temp.path() / "in/folder.eml").string(),
                      "a folder of that name exists"))
      << exit.err;
  EXPECT_TRUE(fs::is_directory(temp.path() / "out" / "folder.msg"));
  EXPECT_TRUE(fs::is_empty(temp.path() / "out" / "folder.msg"));
  for (const char* name : {"fifo", "older", "new"}) {
    SCOPED_TRACE(name);
    const fs::path msg = temp.path() / "out" / (std::string(name) + ".msg");
    EXPECT_TRUE(fs::is_regular_file(msg));
    ExpectReadable(msg, name);
  }
  EXPECT_EQ(FileTree(temp.path() / "out"),
            (std::vector<std::string>{"fifo.msg", "new.msg", "older.msg"}));
}

// A file is judged from its first megabyte: a huge one that is no message is refused as such
// without being read whole, and a message past the size limit gets a named limit, never a raw
// library text.
TEST(RunFaults, HugeFilesAreJudgedFromTheirStartWithClearReasons) {
  TempDir temp;
  fs::create_directories(temp.path() / "out");
  struct Row {
    const char* name;
    std::string start;   // the first bytes; the rest of the file is zeros
    std::uint64_t size;  // sparse, so nothing is written to disk
    const char* reason;
  };
  const Row rows[] = {
      {"zeros100m.eml", "", 100ull << 20, "not an e-mail message"},
      {"zeros2g.eml", "", 2ull << 30, "not an e-mail message"},
      {"text2g.eml", "just some text without a field\n", 2ull << 30, "not an e-mail message"},
      {"message600m.eml", "Subject: big\r\n\r\n", 600ull << 20, "larger than 512 MB"},
  };
  std::vector<std::string> args = {Converter(), "-o", "out"};
  for (const Row& row : rows) {
    const fs::path file = temp.write("in/" + std::string(row.name), row.start);
    fs::resize_file(file, row.size);
    args.push_back("in/" + std::string(row.name));
  }
  const Exit exit = Spawn(args, temp.path());
  EXPECT_EQ(exit.code, 1) << exit.err;
  for (const Row& row : rows) {
    EXPECT_TRUE(HasLine(exit.err, "vantix-convert: in/" + std::string(row.name) + ": ", row.reason))
        << row.name << "\n"
        << exit.err;
  }
  EXPECT_EQ(exit.err.find("std::"), std::string::npos) << exit.err;
  EXPECT_EQ(exit.err.find("bad_alloc"), std::string::npos) << exit.err;
  EXPECT_TRUE(FileTree(temp.path() / "out").empty());
}

// ---------------------------------------------------------------------------------------------
// Sources that change under the run

// With one worker the files go in list order, so the callback for the first file runs before
// the second and third are opened.
TEST(RunFaults, SourceDeletedOrRewrittenAfterListingIsReadAsItIsThen) {
  TempDir temp;
  const fs::path a = temp.write("in/a.eml", PlainMessage("a"));
  const fs::path gone = temp.write("in/gone.eml", PlainMessage("gone"));
  const fs::path changed = temp.write("in/changed.eml", PlainMessage("before"));
  const fs::path out = temp.path() / "out";
  fs::create_directories(out);
  const QStringList sources{QString::fromStdString(a.string()),
                            QString::fromStdString(gone.string()),
                            QString::fromStdString(changed.string())};
  const auto results = vantix::convert::ConvertBatch(
      sources, QString::fromStdString(out.string()), 1,
      [&](const vantix::convert::FileResult&, std::size_t done) {
        if (done != 1) return;
        fs::remove(gone);
        std::ofstream(changed, std::ios::binary | std::ios::trunc) << PlainMessage("after");
      });
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].ok);
  EXPECT_FALSE(results[1].ok);
  EXPECT_TRUE(results[1].reason.contains("does not exist")) << results[1].reason.toStdString();
  EXPECT_TRUE(results[2].ok) << results[2].reason.toStdString();
  EXPECT_EQ(FileTree(out), (std::vector<std::string>{"a.msg", "changed.msg"}));
  ExpectReadable(out / "changed.msg", "after");
}

// ---------------------------------------------------------------------------------------------
// Hostile sources through the whole program

TEST(RunFaults, HostileSourcesConvertOrFailByNameAndWriteOnlyIntoTheOutputFolder) {
  TempDir temp;
  fs::create_directories(temp.path() / "out");
  std::string embedded = "Subject: level 0\r\n";
  for (int i = 1; i <= 2000; ++i)
    embedded += "Content-Type: message/rfc822\r\n\r\nSubject: level " + std::to_string(i) + "\r\n";
  std::string deep = "Subject: deep\r\n";
  for (int i = 0; i < 10000; ++i) {
    deep += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
            std::to_string(i) + "\r\n";
  }
  struct Source {
    const char* name;
    std::string bytes;
    const char* reason;   // nullptr: converts
    const char* subject;  // of the .msg, when it converts
  };
  const Source sources[] = {
      {"blank-lead.eml", "\r\n\n\r\n" + PlainMessage("after blank lines"), nullptr,
       "after blank lines"},
      {"mbox.eml", "From someone@example.com Sat Jan  3 01:05:34 1996\n" + PlainMessage("mbox"),
       nullptr, "mbox"},
      {"names.eml",
       "Subject: names\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
       "Content-Type: text/plain\r\n\r\nbody\r\n--b\r\nContent-Disposition: attachment; "
       "filename=\"../../../escaped.txt\"\r\n\r\nx\r\n--b\r\nContent-Disposition: attachment; "
       "filename*=utf-8''%2Ftmp%2Fvantix-escaped%00.txt\r\n\r\ny\r\n--b--\r\n",
       nullptr, "names"},
      {"embedded.eml", embedded + "\r\nx\r\n", "nested", nullptr},
      {"deep.eml", deep + "Content-Type: text/plain\r\n\r\nx\r\n", "nested", nullptr},
      {"nul.eml", std::string(8192, '\0'), "not an e-mail message", nullptr},
  };
  std::vector<std::string> args = {Converter(), "-j", "2", "-o", "out"};
  for (const Source& s : sources) args.push_back("in/" + std::string(s.name));
  for (const Source& s : sources) temp.write("in/" + std::string(s.name), s.bytes);

  const Exit exit = Spawn(args, temp.path());
  EXPECT_EQ(exit.code, 1) << exit.err;
  std::vector<std::string> expected;
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    const std::string stem = fs::path(s.name).stem().string();
    if (s.reason) {
      EXPECT_TRUE(HasLine(exit.err, "vantix-convert: in/" + std::string(s.name) + ": ", s.reason))
          << exit.err;
      continue;
    }
    expected.push_back("out/" + stem + ".msg");
    ExpectReadable(temp.path() / "out" / (stem + ".msg"), s.subject);
  }
  EXPECT_NE(exit.err.find("3 of 6 files failed"), std::string::npos) << exit.err;
  for (const Source& s : sources) expected.push_back("in/" + std::string(s.name));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FileTree(temp.path()), expected);
  EXPECT_FALSE(fs::exists("/tmp/vantix-escaped.txt"));
  EXPECT_FALSE(fs::exists("/tmp/vantix-escaped"));
}

// ---------------------------------------------------------------------------------------------
// The report goes nowhere

// Three sources into out/ (or one store), one worker: the first report line written decides.
struct ReportScene {
  TempDir temp;
  ReportScene() {
    for (const char* name : {"a", "b", "c"})
      temp.write(std::string("in/") + name + ".eml", PlainMessage(name));
    fs::create_directories(temp.path() / "out");
  }
};

// Standard output a full disk, closed, or a pipe nobody reads: the first JSON line that cannot
// be written stops the run (a reader gone is no signal that kills it), the run says why on
// standard error and exits with 1; what was converted is whole, and no temporary file or half
// store is left. Without --json nothing goes to standard output, and nothing is lost.
TEST(RunFaults, AReportThatCannotBeWrittenStopsTheRunWithStatusOne) {
  struct Output {
    const char* name;
    std::function<void()> make;  // runs in the child, on its standard output
    const char* reason;          // as the system says it
  };
  const std::vector<Output> outputs = {
      {"FullDisk", [] { ::dup2(::open("/dev/full", O_WRONLY), 1); }, "No space left on device"},
      // Not taken over by a file the program opens (a .msg, its event source).
      {"Closed", [] { ::close(1); }, "Bad file descriptor"},
      {"NoReader",
       [] {
         int ends[2];
         if (::pipe(ends) != 0) ::_exit(125);
         ::dup2(ends[1], 1);
         ::close(ends[0]);
         ::close(ends[1]);
         ::signal(SIGPIPE, SIG_DFL);  // as a shell starts a program in a pipeline
       },
       "Broken pipe"},
  };
  for (const Output& output : outputs) {
    for (const bool store : {false, true}) {
      SCOPED_TRACE(std::string(output.name) + (store ? " into a store" : ""));
      ReportScene scene;
      std::vector<std::string> argv = {Converter(), "--json", "-j", "1"};
      if (store)
        argv.insert(argv.end(), {"--pst", "s.pst"});
      else
        argv.insert(argv.end(), {"-o", "out"});
      argv.push_back("in");
      const Exit exit = Spawn(argv, scene.temp.path(), output.make);
      EXPECT_EQ(exit.signal, 0);
      EXPECT_EQ(exit.code, 1) << exit.err;
      EXPECT_TRUE(HasLine(exit.err, "vantix-convert: standard output: Cannot write the report: ",
                          std::string(output.reason) + "; the run stopped"))
          << exit.err;
      std::vector<std::string> expected = {"in/a.eml", "in/b.eml", "in/c.eml"};
      if (!store) {
        // The first file converted before its line was lost; none after.
        expected.push_back("out/a.msg");
        ExpectReadable(scene.temp.path() / "out/a.msg", "a");
      }
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(FileTree(scene.temp.path()), expected);
    }
  }
  // The same output without --json: the report on standard error is whole.
  ReportScene scene;
  const Exit quiet = Spawn({Converter(), "-o", "out", "in"}, scene.temp.path(),
                           [] { ::dup2(::open("/dev/full", O_WRONLY), 1); });
  EXPECT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_TRUE(HasLine(quiet.err, "vantix-convert: 3 files converted", "")) << quiet.err;
  // Help that cannot be written fails too: a closed output, a full disk. A reader that has gone
  // having read what it wanted ("--help | grep -q ...") loses nothing: that is no failure.
  const Exit help = Spawn({Converter(), "--help"}, scene.temp.path(), [] { ::close(1); });
  EXPECT_EQ(help.code, 1) << help.err;
  const Exit full = Spawn({Converter(), "--help"}, scene.temp.path(),
                          [] { ::dup2(::open("/dev/full", O_WRONLY), 1); });
  EXPECT_EQ(full.code, 1) << full.err;
  const Exit gone = Spawn({Converter(), "--help"}, scene.temp.path(), [] {
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(125);
    ::close(ends[0]);
    ::dup2(ends[1], 1);
  });
  EXPECT_EQ(gone.code, 0) << gone.err;
  EXPECT_EQ(gone.err, "");
}

// A list of names that cannot be read is not an empty list: a closed standard input under
// "--files-from -" stops the run before anything is converted.
TEST(RunFaults, AClosedListOnStandardInputIsAnErrorNotAnEmptyRun) {
  ReportScene scene;
  const Exit exit =
      Spawn({Converter(), "-o", "out", "--files-from", "-"}, scene.temp.path(), [] { ::close(0); });
  EXPECT_EQ(exit.code, 2) << exit.err;
  EXPECT_TRUE(HasLine(exit.err, "vantix-convert: -: ", "Cannot read the list of files."))
      << exit.err;
  EXPECT_FALSE(HasLine(exit.err, "vantix-convert: 0 files converted", "")) << exit.err;
}

// The process may make no more threads (a limit on the processes of its user, as "ulimit -u"
// sets): the folder's files are looked at, converted and stored on the threads it gets, down to
// the calling thread alone, and every output is complete. Root is not held to the limit, so
// the child runs as nobody.
TEST(RunFaults, ThreadsThatCannotBeMadeLeaveTheRunToTheThreadsThereAre) {
  // In the sanitizer build the leak checker needs a thread of its own as the program ends, which
  // the limit below refuses it; the program's own threads are what this test is about.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string before = sanitizer ? sanitizer : "";
  ::setenv("ASAN_OPTIONS", (before + (before.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
  struct Restore {
    const char* had;
    std::string value;
    ~Restore() {
      if (had)
        ::setenv("ASAN_OPTIONS", value.c_str(), 1);
      else
        ::unsetenv("ASAN_OPTIONS");
    }
  } restore{sanitizer, before};
  for (const rlim_t processes : {rlim_t{1}, rlim_t{3}}) {
    for (const bool store : {false, true}) {
      SCOPED_TRACE(std::to_string(processes) + (store ? " into a store" : ""));
      TempDir temp;
      fs::permissions(temp.path(), fs::perms::all);
      std::vector<std::string> names;
      for (int i = 0; i < 12; ++i) {
        names.push_back("m" + std::to_string(i));
        temp.write("in/" + names.back() + ".eml", PlainMessage(names.back()));
      }
      temp.write("in/box.mbox",
                 "From a@example.org Mon Jan  1 09:00:00 2024\n" + PlainMessage("b1") +
                     "\nFrom a@example.org Mon Jan  1 09:00:00 2024\n" + PlainMessage("b2"));
      fs::create_directories(temp.path() / "out");
      fs::permissions(temp.path() / "out", fs::perms::all);
      std::vector<std::string> argv = {Converter(), "-j", "8"};
      if (store)
        argv.insert(argv.end(), {"--pst", "s.pst"});
      else
        argv.insert(argv.end(), {"-o", "out"});
      argv.push_back("in");
      // Twice into out/: the second run replaces every output, which hands older files to
      // threads of their own.
      for (int run = 0; run < (store ? 1 : 2); ++run) {
        const Exit exit = Spawn(argv, temp.path(), [processes] {
          const rlimit limit{processes, processes};
          if (::geteuid() == 0 &&
              (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(125);
          if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(125);
        });
        EXPECT_EQ(exit.signal, 0) << exit.err;
        EXPECT_EQ(exit.code, 0) << exit.err;
        EXPECT_TRUE(HasLine(
            exit.err,
            store ? "vantix-convert: 14 messages converted" : "vantix-convert: 14 files converted",
            ""))
            << exit.err;
      }
      if (store) {
        const auto check = vantix::test::RunProgram(
            "/usr/bin/python3", {(vantix::test::sourceDir() / "tests/tools/pst_check.py").string(),
                                 "--strict", (temp.path() / "s.pst").string()});
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        continue;
      }
      for (const std::string& name : names)
        ExpectReadable(temp.path() / "out" / (name + ".msg"), name);
      ExpectReadable(temp.path() / "out/box/1 - b1.msg", "b1");
      ExpectReadable(temp.path() / "out/box/2 - b2.msg", "b2");
      EXPECT_EQ(FileTree(temp.path() / "out").size(), 14u);
    }
  }
}

}  // namespace
