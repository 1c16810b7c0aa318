// Converters lent by the thread's pool: a descriptor comes back in its initial state whatever the
// last conversion left it in, two converters held at once are distinct, and a name that cannot
// be opened stays unopenable.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "mail/iconv_pool.h"

namespace vantix::mail {
namespace {

// Converts without the closing null-input call, so a stateful charset stays in whatever shift
// state the text leaves it.
std::string ConvertLeavingState(PooledIconv& converter, std::string_view text) {
  std::string out(text.size() * 8 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  iconv(converter.get(), &in, &inLeft, &outPtr, &outLeft);
  out.resize(out.size() - outLeft);
  return out;
}

TEST(IconvPool, LentConverterStartsInTheInitialStateAfterAShiftedConversion) {
  {
    PooledIconv jis("ISO-2022-JP", "UTF-8");
    ASSERT_TRUE(jis.ok());
    // Japanese text switches ISO-2022-JP into its JIS X 0208 state and nothing switches it back.
    const std::string shifted = ConvertLeavingState(jis, "\xE6\x97\xA5\xE6\x9C\xAC");
    ASSERT_EQ(shifted.substr(0, 3), "\x1B$B");
  }
  PooledIconv again("ISO-2022-JP", "UTF-8");
  ASSERT_TRUE(again.ok());
  // In the initial state ASCII is written as itself, with no escape back to ASCII before it.
  EXPECT_EQ(ConvertLeavingState(again, "abc"), "abc");
}

TEST(IconvPool, ConvertersHeldAtOnceAreDistinctAndReturnToThePool) {
  iconv_t held[2] = {PooledIconv::Invalid(), PooledIconv::Invalid()};
  {
    PooledIconv outer("UTF-8", "ISO-8859-2");
    PooledIconv inner("UTF-8", "ISO-8859-2");
    ASSERT_TRUE(outer.ok() && inner.ok());
    EXPECT_NE(outer.get(), inner.get());
    held[0] = outer.get();
    held[1] = inner.get();
  }
  PooledIconv later("UTF-8", "ISO-8859-2");
  EXPECT_TRUE(later.get() == held[0] || later.get() == held[1]) << "a given-back one is lent again";
  EXPECT_EQ(ConvertLeavingState(later, "\xB1"), "\xC4\x85");  // ą
}

TEST(IconvPool, UnknownCharsetIsNotOpenedAndStaysUnknown) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    PooledIconv unknown("UTF-8", "x-no-such-charset");
    EXPECT_FALSE(unknown.ok());
  }
}

}  // namespace
}  // namespace vantix::mail
