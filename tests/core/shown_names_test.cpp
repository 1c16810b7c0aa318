// Names as reports show them: as they are, or quoted with their control characters escaped.
#include <gtest/gtest.h>

#include "core/shown_names.h"

namespace {

using vantix::convert::Escaped;
using vantix::convert::ShownName;

// Only a control character makes a name quoted; once it is quoted, quotes and backslashes are
// escaped too, and controls with no short form become \x plus two hex digits, so 0x1b gives \x1b
// and 0x7f gives \x7f.
TEST(ShownName, QuotesOnlyNamesWithControlCharacters) {
  const std::pair<QString, QString> cases[] = {
      {u"/Mail/a b.eml"_qs, u"/Mail/a b.eml"_qs},
      {u"/Mail/caf\u00e9 \"x\" \\y.eml"_qs, u"/Mail/caf\u00e9 \"x\" \\y.eml"_qs},
      {u"/Mail/a\nb.eml"_qs, u"\"/Mail/a\\nb.eml\""_qs},
      {u"/Mail/\t\r.eml"_qs, u"\"/Mail/\\t\\r.eml\""_qs},
      {u"/Mail/\"q\"\\\u001b.eml"_qs, u"\"/Mail/\\\"q\\\"\\\\\\x1b.eml\""_qs},
      {u"/Mail/\u007f\u0085.eml"_qs, u"\"/Mail/\\x7f\\x85.eml\""_qs},
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(ShownName(name), shown) << name.toStdString();
  // Escaped applies the same escaping without adding the surrounding quotes.
  EXPECT_EQ(Escaped(u"line 1\nline 2"_qs), u"line 1\\nline 2"_qs);
}

}  // namespace
