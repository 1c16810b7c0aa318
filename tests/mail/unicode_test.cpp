// UTF-8 helpers that pass over runs of ASCII a word at a time: they must agree with decoding
// character by character wherever the other bytes fall within a word, at the text's end included.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "mail/unicode.h"

namespace vantix::mail {
namespace {

// Texts of every length up to a few words, ASCII with a NUL, a two- and a four-byte character,
// a byte that starts no sequence or a cut sequence at every position.
std::vector<std::string> MixedTexts() {
  const std::string pieces[] = {
      "a",    "Z",        "~",   std::string(1, '\0'), "\xC3\xA9", "\xF0\x9F\x98\x80",
      "\xE9", "\xE2\x82", "\x7F"};
  std::mt19937 gen(11);
  std::vector<std::string> texts;
  for (int n = 0; n < 400; ++n) {
    std::string text;
    const std::size_t ascii = gen() % 40;
    for (std::size_t i = 0; i < ascii; ++i) text.push_back(static_cast<char>('a' + gen() % 26));
    for (std::size_t k = gen() % 3; k > 0; --k) {
      text.insert(gen() % (text.size() + 1), pieces[gen() % std::size(pieces)]);
    }
    texts.push_back(text);
  }
  return texts;
}

TEST(Unicode, AsciiRunsAndUtf16LengthAgreeWithDecodingEachCharacter) {
  for (const std::string& text : MixedTexts()) {
    for (std::size_t from = 0; from <= text.size(); ++from) {
      std::size_t end = from;
      while (end < text.size() && text[end] != '\0' && static_cast<unsigned char>(text[end]) < 0x80)
        ++end;
      ASSERT_EQ(PlainAsciiEnd(text, from), end) << testing::PrintToString(text) << " " << from;
    }
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) units += NextUtf8(text, i) >= 0x10000 ? 2 : 1;
    EXPECT_EQ(Utf16Length(text), units) << testing::PrintToString(text);
  }
}

// UTF-16LE conversion widens ASCII runs eight bytes at a time: whole, and in pieces of limits that
// cut runs anywhere, it gives the units of decoding character by character, and every piece stops
// at the first character boundary at or past its limit.
TEST(Unicode, Utf16LeConversionAgreesWithDecodingEachCharacter) {
  for (const std::string& text : MixedTexts()) {
    std::string expected;
    for (std::size_t i = 0; i < text.size();) {
      char32_t cp = NextUtf8(text, i);
      auto put = [&expected](char32_t unit) {
        expected.push_back(static_cast<char>(unit & 0xFF));
        expected.push_back(static_cast<char>(unit >> 8));
      };
      if (cp >= 0x10000) {
        cp -= 0x10000;
        put(0xD800 + (cp >> 10));
        put(0xDC00 + (cp & 0x3FF));
      } else {
        put(cp);
      }
    }
    ASSERT_EQ(Utf8ToUtf16Le(text), expected) << testing::PrintToString(text);
    for (const std::size_t limit : {1, 2, 7, 15, 16, 17, 33}) {
      std::string joined;
      for (std::size_t i = 0; i < text.size();) {
        std::string piece;
        const std::size_t before = i;
        AppendUtf16Le(piece, text, i, limit);
        ASSERT_GT(i, before) << testing::PrintToString(text) << " limit " << limit;
        // Short of the limit only at the text's end; past it by less than one character.
        if (i < text.size()) {
          EXPECT_GE(piece.size(), limit);
        }
        EXPECT_LT(piece.size(), limit + 4);
        joined += piece;
      }
      EXPECT_EQ(joined, expected) << testing::PrintToString(text) << " limit " << limit;
    }
  }
}

}  // namespace
}  // namespace vantix::mail
