// Helpers of the PST tests: a temporary folder per test, running the independent readers and the
// structural checker, reading files back.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "pst/ndb.h"
#include "support/shell.h"

namespace vantix::pst::testing {

namespace fs = std::filesystem;

// The source tree (the checker and reader scripts): from the test environment, else the tree
// this program was built from.
inline std::string SourceDir() {
  const char* dir = std::getenv("VANTIX_SOURCE_DIR");
  return dir && *dir ? dir : VANTIX_SOURCE_FALLBACK;
}

using vantix::test::Quote;
using vantix::test::Shell;

// `n` bytes that do not compress, the same for the same seed.
inline std::string Noise(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

inline std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Our structural checker on `file` (strict: leaked space counts too). Returns its output; sets
// `ok` to whether it passed. `flags` adds --dump or --json.
inline std::string Check(const fs::path& file, bool* ok, const std::string& flags = "") {
  int status = 0;
  const std::string out = Shell("python3 " + Quote(SourceDir() + "/tests/tools/pst_check.py") +
                                    " --strict " + flags + " " + Quote(file.string()) + " 2>&1",
                                &status);
  *ok = status == 0;
  return out;
}

// UTF-16LE of `text` in hex, as the pypff dump shows a string value.
inline std::string Utf16Hex(std::u16string_view text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (char16_t c : text) {
    for (unsigned byte : {static_cast<unsigned>(c & 0xFF), static_cast<unsigned>(c >> 8)}) {
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 15]);
    }
  }
  return out;
}

// Every property python3-pypff reads from `file`, one "PLACE TAG VALUE" line each (see
// tests/tools/pst_pypff_dump.py --flat).
inline std::string FlatProps(const fs::path& file) {
  int status = 0;
  const std::string out =
      Shell("/usr/bin/python3 " + Quote(SourceDir() + "/tests/tools/pst_pypff_dump.py") +
                " --flat " + Quote(file.string()) + " 2>&1",
            &status);
  EXPECT_EQ(status, 0) << out;
  return "\n" + out;
}

// Whether the flat dump has `tag` at `place`, and with the value `hex`.
inline bool HasProp(const std::string& flat, const std::string& place, const std::string& tag) {
  return flat.find("\n" + place + " " + tag + " ") != std::string::npos;
}
inline bool HasValue(const std::string& flat, const std::string& place, const std::string& tag,
                     const std::string& hex) {
  return flat.find("\n" + place + " " + tag + " " + hex + "\n") != std::string::npos;
}

// A fresh folder under the system's temporary folder for each test, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vantix-pst-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a node database named `name` with `fill` and returns the checker's dump of it (the
  // node database and its tables alone, no store); `ok` says whether it passed.
  template <typename Fill>
  std::string WriteDatabase(const char* name, Fill fill, bool* ok) {
    const fs::path file = dir_ / name;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    {
      vantix::pst::NodeDatabase db(fd);
      fill(db);
      std::array<std::uint32_t, 32> rgnid{};
      rgnid.fill(0x400);
      db.Finish(rgnid, 1);
    }
    ::close(fd);
    return Check(file, ok, "--dump --ndb");
  }

  fs::path dir_;
};

}  // namespace vantix::pst::testing
