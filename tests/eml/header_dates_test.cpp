// Dates of the usual form are read without GMime; they must read exactly as GMime reads them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "eml/gmime_init.h"
#include "eml/header_values.h"

namespace vantix::eml {
namespace {

std::optional<std::int64_t> ThroughGMime(const std::string& text) {
  EnsureGMimeInitialized();
  GDateTime* date = g_mime_utils_header_decode_date(text.c_str());
  if (!date) return std::nullopt;
  const std::int64_t seconds = g_date_time_to_unix(date);
  g_date_time_unref(date);
  return seconds;
}

// Every date of the usual form that is read here must give GMime's seconds: the calendar (leap
// years, month ends, the century rules), the zones east and west, with and without seconds, a
// weekday that is wrong for the date.
TEST(HeaderDates, UsualFormReadsAsGMimeReadsIt) {
  const char* const weekdays[] = {"", "Mon, ", "Sun, ", "Thu, "};
  const char* const days[] = {"1", "01", "9", "28", "29", "30", "31"};
  const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "Jun", "Sep", "Dec"};
  const char* const years[] = {"1970", "1999", "2000", "2024", "2038", "2100", "2400"};
  const char* const times[] = {"00:00:00", "23:59:59", "12:30", "09:05:07"};
  const char* const zones[] = {"+0000", "-0000", "+0100", "-0800", "+0530", "+1400", "-1159"};
  std::size_t read = 0;
  for (const char* weekday : weekdays)
    for (const char* day : days)
      for (const char* month : months)
        for (const char* year : years)
          for (const char* time : times)
            for (const char* zone : zones) {
              const std::string text = std::string(" ") + weekday + day + " " + month + " " + year +
                                       " " + time + " " + zone;
              const std::optional<std::int64_t> usual = UsualDateSeconds(text);
              if (!usual) continue;
              ++read;
              ASSERT_EQ(usual, ThroughGMime(text)) << text;
            }
  // Every text above is of the usual form but the days a month does not have.
  EXPECT_GT(read, 30000u);
}

// Text of any other form is left to GMime, which reads it as before.
TEST(HeaderDates, OtherFormsAreLeftToGMime) {
  const std::vector<std::string> others = {
      "14 Dec 2026 04:52:05 GMT",       // a named zone
      "Mon, 14 Dec 26 04:52:05 +0000",  // a two-digit year
      "14 dec 2026 04:52:05 +0000",     // a month name not as usually written
      "Mon,14 Dec 2026 04:52:05 +0000",
      "31 Apr 2026 10:00:00 +0000",  // a day the month does not have
      "29 Feb 2100 10:00:00 +0000",
      "14 Dec 2026 24:00:00 +0000",
      "14 Dec 2026 23:60:00 +0000",
      "14 Dec 2026 23:59:60 +0000",  // a leap second
      "14 Dec 2026 04:52:05 +2500",
      "14 Dec 2026 04:52:05 +0000 extra",
      "14 Dec 1969 04:52:05 +0000",
      "2026-12-14T04:52:05Z",
      "",
  };
  for (const std::string& text : others) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(UsualDateSeconds(text));
    EXPECT_EQ(DateSeconds(text), ThroughGMime(text));
  }
  EXPECT_EQ(DateSeconds(" Mon, 14 Dec 2026 04:52:05 +0100 \t"), 1797220325);
}

// Zone names are read in any case, in the usual form and in the forms left to GMime (a two-digit
// year, no seconds); the military letters are -0000, the time as given. 14 Dec 2026 10:00:00 UTC
// is 1797242400.
TEST(HeaderDates, ZoneNamesAreReadInAnyCase) {
  const struct {
    const char* text;
    std::int64_t seconds;
  } cases[] = {
      {"Mon, 14 Dec 2026 10:00:00 est", 1797260400}, {"Mon, 14 Dec 2026 10:00:00 EST", 1797260400},
      {"Mon, 14 Dec 2026 10:00:00 Edt", 1797256800}, {"14 Dec 2026 10:00:00 cst", 1797264000},
      {"14 Dec 2026 10:00:00 cdt", 1797260400},      {"14 Dec 2026 10:00:00 mst", 1797267600},
      {"14 Dec 2026 10:00:00 mdt", 1797264000},      {"14 Dec 2026 10:00:00 pst", 1797271200},
      {"14 Dec 2026 10:00 pdt", 1797267600},         {"Mon, 14 Dec 26 10:00:00 est", 1797260400},
      {"14 Dec 2026 10:00:00 gmt", 1797242400},      {"14 Dec 2026 10:00:00 ut", 1797242400},
      {"14 Dec 2026 10:00:00 Z", 1797242400},        {"14 Dec 2026 10:00:00 a", 1797242400},
      {"14 Dec 2026 10:00:00 N", 1797242400},        {"14 Dec 2026 10:00:00 y", 1797242400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DateSeconds(c.text), c.seconds);
  }
}

}  // namespace
}  // namespace vantix::eml
