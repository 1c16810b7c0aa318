// The one Windows-1252 table: every byte reads as one character and that character writes back
// as the same byte, and characters outside the code page have no byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "mail/windows1252.h"

namespace vantix::mail {
namespace {

TEST(Windows1252, EveryByteRoundTrips) {
  std::set<char32_t> seen;
  for (int byte = 0; byte < 256; ++byte) {
    const char32_t cp = Windows1252ToUnicode(static_cast<std::uint8_t>(byte));
    EXPECT_TRUE(seen.insert(cp).second) << "two bytes read as U+" << std::hex << unsigned(cp);
    EXPECT_EQ(Windows1252FromUnicode(cp), std::optional<std::uint8_t>(byte)) << std::hex << byte;
  }
}

TEST(Windows1252, Table) {
  struct Case {
    std::uint8_t byte;
    char32_t cp;
  };
  const Case cases[] = {
      {0x41, U'A'},   {0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160}, {0x8D, 0x008D},
      {0x8F, 0x008F}, {0x90, 0x0090}, {0x93, 0x201C}, {0x96, 0x2013}, {0x99, 0x2122},
      {0x9D, 0x009D}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Windows1252ToUnicode(c.byte), c.cp) << std::hex << int(c.byte);
    EXPECT_EQ(Windows1252FromUnicode(c.cp), c.byte) << std::hex << int(c.byte);
  }
  // C1 controls the code page replaces, and characters it lacks, have no byte.
  for (char32_t missing : {char32_t{0x80}, char32_t{0x8A}, char32_t{0x9F}, char32_t{0x100},
                           char32_t{0x20AD}, char32_t{0xD800}, char32_t{0x1F600}})
    EXPECT_FALSE(Windows1252FromUnicode(missing)) << std::hex << unsigned(missing);
}

}  // namespace
}  // namespace vantix::mail
