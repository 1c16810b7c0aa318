// Compressed RTF against the worked examples of the format description, round trips, damaged
// input, and the RTF bodies that wrap text and HTML.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "msg/rtf.h"

namespace vantix::msg {
namespace {

std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 3)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

struct Example {
  const char* name;
  std::string raw;
  std::string compressed;
};

// The two worked examples: literals only, and a run that references itself.
const Example kExamples[] = {
    {"literals", "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n",
     FromHex("2d 00 00 00 2b 00 00 00 4c 5a 46 75 f1 c5 c7 a7 03 00 0a 00 72 63 70 67 31 32 35 42 "
             "32 0a f3 20 68 65 6c 09 00 20 62 77 05 b0 6c 64 7d 0a 80 0f a0 ")},
    {"references", "{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}",
     FromHex("1a 00 00 00 1c 00 00 00 4c 5a 46 75 e2 d4 4b 51 41 00 04 20 57 58 59 5a 0d 6e 7d "
             "01 0e b0 ")},
};

TEST(CompressedRtf, DecodesTheWorkedExamples) {
  for (const auto& e : kExamples) EXPECT_EQ(DecompressRtf(e.compressed), e.raw) << e.name;
}

// The compressor tries one candidate per position (the last one seen with the same next three
// bytes), so it may pick other references than the worked examples do; the header, the size and
// the decoded text must agree. A run that references itself comes out byte for byte: the longest
// match, reaching into the bytes it produces, found in one step.
TEST(CompressedRtf, EncodesTheWorkedExamples) {
  for (const auto& e : kExamples) {
    const std::string packed = CompressRtf(e.raw);
    EXPECT_EQ(DecompressRtf(packed), e.raw) << e.name;
    EXPECT_EQ(packed.substr(4, 8), e.compressed.substr(4, 8)) << e.name;  // raw size, magic
    EXPECT_LE(packed.size(), e.compressed.size() + e.compressed.size() / 10) << e.name;
  }
  EXPECT_EQ(CompressRtf(kExamples[1].raw), kExamples[1].compressed);
}

TEST(CompressedRtf, CrcMatchesTheExampleHeader) {
  const std::string& c = kExamples[0].compressed;
  EXPECT_EQ(RtfCrc32(c.substr(16)), 0xA7C7C5F1u);
}

TEST(CompressedRtf, RoundTripsATable) {
  std::mt19937 gen(42);
  std::string random(20000, '\0');
  for (char& ch : random) ch = static_cast<char>(gen() & 0xFF);
  std::string longRepeats;
  for (int i = 0; i < 2000; ++i)
    longRepeats += "{\\pard line " + std::to_string(i % 37) + "\\par}\r\n";
  std::string prelude =
      "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss";
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"one byte", "{"},
      {"two bytes", "ab"},
      {"run of one byte", std::string(5000, 'a')},
      {"prelude text", prelude + prelude},
      {"repeats beyond the window", longRepeats},
      {"random bytes", random},
      {"NUL bytes", std::string(300, '\0') + "x" + std::string(300, '\0')},
  };
  for (const auto& [name, raw] : cases) {
    const std::string packed = CompressRtf(raw);
    EXPECT_EQ(DecompressRtf(packed), raw) << name;
  }
  EXPECT_LT(CompressRtf(longRepeats).size(), longRepeats.size() / 4);
  // A run of one byte is a literal and then references of the greatest length, 17 bytes each.
  EXPECT_LE(CompressRtf(std::string(5000, 'a')).size(),
            16 + (5000 / 17 + 2) * 2 + 5000 / 17 / 8 + 2);
}

// Every length up to a few words, from a small alphabet so matches of every length occur and end
// at every distance from the end of the input (matches are compared a word at a time where the
// input leaves room, byte by byte near its end), and matches that start in the dictionary's
// prelude and run on into the input.
TEST(CompressedRtf, RoundTripsEveryShortLength) {
  std::mt19937 gen(7);
  for (std::size_t length = 0; length <= 80; ++length) {
    for (const std::string alphabet : {"ab", "{\\rtf1 ", "xyz{}"}) {
      std::string raw;
      for (std::size_t i = 0; i < length; ++i) raw.push_back(alphabet[gen() % alphabet.size()]);
      EXPECT_EQ(DecompressRtf(CompressRtf(raw)), raw) << length << " " << alphabet;
      const std::string fromPrelude = "{\\rtf1\\ansi\\mac\\deff0\\deftab720" + raw;
      EXPECT_EQ(DecompressRtf(CompressRtf(fromPrelude)), fromPrelude) << length;
    }
  }
}

// The window holds the last 4,095 positions: a repeat that far back is a reference, one a byte
// further is not (its slot is the one the decoder writes next, which would read as the end), and
// the dictionary wraps around many times over a long input.
TEST(CompressedRtf, ReferencesReachToTheEdgeOfTheWindow) {
  const std::string repeat = "<unique-marker-0123456789>";
  auto withGap = [&](std::size_t gap) {
    return repeat + std::string(gap - repeat.size(), 'z') + repeat;
  };
  std::size_t sizes[2] = {};
  for (std::size_t gap : {4094u, 4095u, 4096u, 4097u}) {
    const std::string raw = withGap(gap);
    const std::string packed = CompressRtf(raw);
    EXPECT_EQ(DecompressRtf(packed), raw) << gap;
    if (gap == 4095) sizes[0] = packed.size();
    if (gap == 4096) sizes[1] = packed.size();
  }
  EXPECT_LT(sizes[0] + 10, sizes[1]) << "the repeat 4,095 back is a reference, 4,096 back is not";

  std::mt19937 gen(3);
  std::string wraps;
  while (wraps.size() < 100000) {
    wraps += "{\\par line " + std::to_string(gen() % 5000) + "}";
    if (gen() % 7 == 0) wraps += std::string(gen() % 40, static_cast<char>('a' + gen() % 3));
  }
  EXPECT_EQ(DecompressRtf(CompressRtf(wraps)), wraps);
}

TEST(CompressedRtf, RejectsDamagedInput) {
  const std::string good = CompressRtf("{\\rtf1 some text, some text, some text}");
  std::string badCrc = good;
  badCrc[20] ^= 0x01;
  std::string badMagic = good;
  badMagic[8] = 'X';
  std::string hugeSize = good;
  hugeSize[0] = '\xFF';
  hugeSize[1] = '\xFF';
  std::string noEnd = good.substr(0, good.size() - 2);
  noEnd[0] = static_cast<char>(noEnd.size() - 4);  // consistent sizes, CRC fixed below
  const std::uint32_t crc = RtfCrc32(noEnd.substr(16));
  for (int i = 0; i < 4; ++i) noEnd[12 + i] = static_cast<char>(crc >> (8 * i));
  std::string wrongRawSize = good;
  wrongRawSize[4] = static_cast<char>(wrongRawSize[4] + 1);
  const std::pair<const char*, std::string> cases[] = {
      {"truncated header", good.substr(0, 10)},
      {"bad CRC", badCrc},
      {"bad magic", badMagic},
      {"size beyond data", hugeSize},
      {"no end marker", noEnd},
      {"raw size mismatch", wrongRawSize},
  };
  for (const auto& [name, data] : cases) EXPECT_THROW(DecompressRtf(data), RtfError) << name;
}

TEST(CompressedRtf, UncompressedFormIsReadToo) {
  std::string mela =
      std::string("\x0f\x00\x00\x00\x03\x00\x00\x00MELA\x00\x00\x00\x00", 16) + "abc";
  EXPECT_EQ(DecompressRtf(mela), "abc");
}

TEST(RtfBodies, TextIsEscapedAndMarked) {
  const std::string rtf = RtfFromText("a{b}c\\d\nÄ😀");
  EXPECT_NE(rtf.find("\\fromtext"), std::string::npos);
  EXPECT_NE(rtf.find("a\\{b\\}c\\\\d\\par"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\u196?"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\u-10179?\\u-8704?"), std::string::npos) << rtf;  // surrogate pair
}

TEST(RtfBodies, HtmlIsEncapsulated) {
  const std::string rtf =
      RtfFromHtml("<html><style>p {x}</style><p class=\"a\">T&amp;C</p>\n<br></html>");
  EXPECT_EQ(rtf.rfind("{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 ", 0), 0u);
  EXPECT_NE(rtf.find("{\\*\\htmltag64 <p class=\"a\">}"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("{\\*\\htmltag64 p \\{x\\}}"), std::string::npos) << rtf;  // style content
  EXPECT_NE(rtf.find("{\\*\\htmltag64 &amp;}\\htmlrtf &\\htmlrtf0 "), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("T{"), std::string::npos) << rtf;
  // Balanced braces outside escapes: the document is one group.
  int depth = 0;
  for (std::size_t i = 0; i < rtf.size(); ++i) {
    if (rtf[i] == '\\') {
      ++i;
      continue;
    }
    if (rtf[i] == '{') ++depth;
    if (rtf[i] == '}') --depth;
    ASSERT_GE(depth, rtf.size() - 1 == i ? 0 : 1) << "group closed early at " << i;
  }
  EXPECT_EQ(depth, 0);
}

}  // namespace
}  // namespace vantix::msg
