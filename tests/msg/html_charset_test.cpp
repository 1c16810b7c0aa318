/*
 * Table-driven test of MetaCharset and WithMetaCharset: each row pairs an HTML string with the
 * charset the first should report and the text the second should return after swapping the charset
 * value for "utf-8". Expected charsets are lowercased ("ISO-8859-2" gives "iso-8859-2") and empty
 * when no tag carries one. Rewrites keep the tag's own case, quotes and blanks, and change every
 * tag's value, not just the first one found.
 */
#include "msg/html_charset.h"

#include <gtest/gtest.h>

#include <string>

namespace vantix::msg {
namespace {

// The name field becomes the test-name suffix through the lambda in the instantiation, so each
// name must be unique and contain only letters, digits and underscores.
struct MetaCase {
  const char* name;
  std::string html;
  std::string charset;    // what MetaCharset finds
  std::string rewritten;  // WithMetaCharset(html, "utf-8")
};

class MetaCharsetTable : public ::testing::TestWithParam<MetaCase> {};

TEST_P(MetaCharsetTable, FindsAndReplacesTheTagsCharset) {
  const MetaCase& c = GetParam();
  EXPECT_EQ(MetaCharset(c.html), c.charset);
  EXPECT_EQ(WithMetaCharset(c.html, "utf-8"), c.rewritten);
}

// Many <meta> tags without a charset, then the one that has it.
std::string ManyMetas() {
  std::string html = "<html><head>";
  for (int i = 0; i < 2000; ++i) html += "<meta name=\"k" + std::to_string(i) + "\" content=x>";
  // The body's "charset=big5" lies outside any tag, so the found charset stays koi8-r and the
  // rewrite must leave big5 alone.
  return html + "<meta charset=\"koi8-r\"></head><body>charset=big5</body></html>";
}

std::string ManyMetasRewritten() {
  std::string html = ManyMetas();
  // The first "koi8-r" is the one in the last meta tag, since no earlier text contains it; 6 is
  // its length.
  html.replace(html.find("koi8-r"), 6, "utf-8");
  return html;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MetaCharsetTable,
    ::testing::Values(
        MetaCase{"html5", "<meta charset=\"ISO-8859-2\">x", "iso-8859-2",
                 "<meta charset=\"utf-8\">x"},
        MetaCase{"upper_case_tag", "<META CHARSET=Windows-1251>", "windows-1251",
                 "<META CHARSET=utf-8>"},
        MetaCase{"http_equiv",
                 "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">",
                 "gb2312",
                 "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"},
        MetaCase{"blanks_around_equals", "<meta charset = 'big5' />", "big5",
                 "<meta charset = 'utf-8' />"},
        // A charset after the tag's end belongs to the text, not to the tag.
        MetaCase{"charset_after_the_tag", "<meta name=a><p>charset=big5</p>", "",
                 "<meta name=a><p>charset=big5</p>"},
        MetaCase{"tag_cut_off", "<meta charset=euc-kr", "euc-kr", "<meta charset=utf-8"},
        MetaCase{"charset_without_value", "<meta charset=><meta charset=koi8-u>", "koi8-u",
                 "<meta charset=><meta charset=utf-8>"},
        MetaCase{"two_tags_both_rewritten", "<meta charset=big5><meta charset=gbk>", "big5",
                 "<meta charset=utf-8><meta charset=utf-8>"},
        MetaCase{"many_metas", ManyMetas(), "koi8-r", ManyMetasRewritten()}),
    [](const ::testing::TestParamInfo<MetaCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vantix::msg
