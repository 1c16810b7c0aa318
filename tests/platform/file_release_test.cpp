// Older files let go in the background: a held file keeps its bytes after losing its name until
// released, every handle is closed once the releaser is done (none leaks, however few it may
// hold at once), and a file that is not there is simply not held.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_release.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

long OpenHandles() {
  long n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(FileRelease, HeldFileOutlivesItsNameUntilReleased) {
  vantix::test::TempDir tmp;
  const fs::path older = tmp.write("out/m.msg", std::string(9000, 'o'));
  const fs::path newer = tmp.write("out/.new", "new bytes");
  const long before = OpenHandles();
  {
    vantix::platform::FileReleaser releaser(4);
    const int held = releaser.Hold(older);
    ASSERT_GE(held, 0);
    fs::rename(newer, older);  // the older file loses its last name
    struct stat st {};
    ASSERT_EQ(::fstat(held, &st), 0);
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(st.st_size, 9000);
    releaser.Release(held);
    releaser.Wait();
    EXPECT_EQ(OpenHandles(), before);
    EXPECT_EQ(releaser.Hold(tmp.path() / "out/missing.msg"), -1);
    releaser.Release(-1);
  }
  EXPECT_EQ(OpenHandles(), before);
}

TEST(FileRelease, ManyFilesThroughFewPlacesLeaveNoHandleOpen) {
  vantix::test::TempDir tmp;
  const long before = OpenHandles();
  {
    vantix::platform::FileReleaser releaser(3, 2);  // at most two held at once
    for (int i = 0; i < 200; ++i) {
      const fs::path file = tmp.write("f" + std::to_string(i), "x");
      const int held = releaser.Hold(file);
      ASSERT_GE(held, 0);
      fs::remove(file);
      releaser.Release(held);
    }
  }  // the destructor waits for every close
  EXPECT_EQ(OpenHandles(), before);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// Several threads handing files over at once, more than may be held: each waiting for room is
// woken when a close makes some, and Wait returns once all are closed.
TEST(FileRelease, SeveralThreadsWaitingForRoomAreEachWoken) {
  vantix::test::TempDir tmp;
  const long before = OpenHandles();
  {
    vantix::platform::FileReleaser releaser(2, 2);
    std::vector<std::thread> producers;
    for (int t = 0; t < 3; ++t) {
      producers.emplace_back([&, t] {
        for (int i = 0; i < 300; ++i) {
          const fs::path file = tmp.path() / ("t" + std::to_string(t) + "-" + std::to_string(i));
          std::FILE* f = std::fopen(file.c_str(), "w");
          ASSERT_NE(f, nullptr);
          std::fclose(f);
          const int held = releaser.Hold(file);
          ASSERT_GE(held, 0);
          fs::remove(file);
          releaser.Release(held);
        }
      });
    }
    for (std::thread& producer : producers) producer.join();
    releaser.Wait();
    EXPECT_EQ(OpenHandles(), before);
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
