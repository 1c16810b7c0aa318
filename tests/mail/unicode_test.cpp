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

}  // namespace
}  // namespace vantix::mail
