// The structure dump reads whatever it is given: damaged files end in DumpError, never a crash.
#include <gtest/gtest.h>

#include <random>

#include "msg/msg_dump.h"
#include "msg/msg_writer.h"
#include "msg/sample_messages.h"

namespace vantix::msg {
namespace {

std::string Dump(const std::string& bytes) {
  return DumpMsgStructure(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(MsgDump, DamagedFilesFailCleanly) {
  WriteOptions opt;
  opt.now = 1700000000;
  mail::Message m = test::TypicalMessage();
  auto inner = std::make_shared<mail::Message>(test::TypicalMessage());
  mail::Attachment wrap;
  wrap.embedded = inner;
  m.attachments.push_back(wrap);
  const std::string good = WriteMsgBytes(m, opt);
  ASSERT_NO_THROW(Dump(good));

  std::mt19937 gen(1234);
  int rejected = 0;
  int cases = 0;
  auto attempt = [&](const std::string& bytes) {
    ++cases;
    try {
      Dump(bytes);
    } catch (const DumpError&) {
      ++rejected;
    }
  };
  // Truncations at sector boundaries and odd places.
  for (std::size_t len : {std::size_t{0}, std::size_t{7}, std::size_t{511}, std::size_t{512},
                          std::size_t{1024}, good.size() / 2, good.size() - 1})
    attempt(good.substr(0, len));
  // Random byte changes, concentrated on the header and the directory.
  for (int round = 0; round < 300; ++round) {
    std::string bad = good;
    const int flips = 1 + static_cast<int>(gen() % 8);
    for (int k = 0; k < flips; ++k) {
      const std::size_t at = round % 2 ? gen() % 512 : gen() % bad.size();
      bad[at] = static_cast<char>(gen() & 0xFF);
    }
    attempt(bad);
  }
  attempt(std::string(4096, '\xFF'));
  attempt("not a compound file at all");
  EXPECT_GT(rejected, 0);
  EXPECT_EQ(cases, 309);
}

TEST(MsgDump, MissingFileIsAnError) {
  EXPECT_THROW(DumpMsgStructure(std::filesystem::path("/nonexistent/x.msg")), DumpError);
}

}  // namespace
}  // namespace vantix::msg
