#include "msg/html_charset.h"

#include "mail/ascii.h"
#include "mail/iconv_pool.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantix::msg {
namespace {

struct CharsetEntry {
  const char* label;
  std::uint32_t codepage;
};

// Labels as mail programs write them, mapped to the Windows code page a mail in that charset is
// stored with.
constexpr CharsetEntry kCharsets[] = {
    {"us-ascii", 20127},
    {"ascii", 20127},
    {"ansi_x3.4-1968", 20127},
    {"iso-8859-1", 28591},
    {"iso8859-1", 28591},
    {"iso_8859-1", 28591},
    {"latin1", 28591},
    {"latin-1", 28591},
    {"iso-8859-2", 28592},
    {"iso-8859-3", 28593},
    {"iso-8859-4", 28594},
    {"iso-8859-5", 28595},
    {"iso-8859-6", 28596},
    {"iso-8859-7", 28597},
    {"iso-8859-8", 28598},
    {"iso-8859-9", 28599},
    {"iso-8859-13", 28603},
    {"iso-8859-15", 28605},
    {"windows-1250", 1250},
    {"windows-1251", 1251},
    {"windows-1252", 1252},
    {"windows-1253", 1253},
    {"windows-1254", 1254},
    {"windows-1255", 1255},
    {"windows-1256", 1256},
    {"windows-1257", 1257},
    {"windows-1258", 1258},
    {"cp1250", 1250},
    {"cp1251", 1251},
    {"cp1252", 1252},
    {"koi8-r", 20866},
    {"koi8-u", 21866},
    {"gb2312", 936},
    {"gbk", 936},
    {"x-gbk", 936},
    {"cp936", 936},
    {"gb18030", 54936},
    {"big5", 950},
    {"cp950", 950},
    {"shift_jis", 932},
    {"shift-jis", 932},
    {"sjis", 932},
    {"x-sjis", 932},
    {"windows-31j", 932},
    {"cp932", 932},
    {"euc-jp", 51932},
    {"iso-2022-jp", 50220},
    {"euc-kr", 51949},
    {"ks_c_5601-1987", 949},
    {"cp949", 949},
    {"windows-874", 874},
    {"tis-620", 874},
    {"utf-8", 65001},
    {"utf8", 65001},
};

// The converter name for a code page; empty for UTF-8.
const char* IconvName(std::uint32_t codepage) {
  switch (codepage) {
    case 20127:
      return "ASCII";
    case 28591:
      return "ISO-8859-1";
    case 28592:
      return "ISO-8859-2";
    case 28593:
      return "ISO-8859-3";
    case 28594:
      return "ISO-8859-4";
    case 28595:
      return "ISO-8859-5";
    case 28596:
      return "ISO-8859-6";
    case 28597:
      return "ISO-8859-7";
    case 28598:
      return "ISO-8859-8";
    case 28599:
      return "ISO-8859-9";
    case 28603:
      return "ISO-8859-13";
    case 28605:
      return "ISO-8859-15";
    case 1250:
      return "WINDOWS-1250";
    case 1251:
      return "WINDOWS-1251";
    case 1252:
      return "WINDOWS-1252";
    case 1253:
      return "WINDOWS-1253";
    case 1254:
      return "WINDOWS-1254";
    case 1255:
      return "WINDOWS-1255";
    case 1256:
      return "WINDOWS-1256";
    case 1257:
      return "WINDOWS-1257";
    case 1258:
      return "WINDOWS-1258";
    case 20866:
      return "KOI8-R";
    case 21866:
      return "KOI8-U";
    case 936:
      return "GBK";
    case 54936:
      return "GB18030";
    case 950:
      return "BIG5";
    case 932:
      return "CP932";
    case 51932:
      return "EUC-JP";
    case 50220:
      return "ISO-2022-JP";
    case 51949:
      return "EUC-KR";
    case 949:
      return "CP949";
    case 874:
      return "CP874";
    default:
      return "";
  }
}

std::string Trimmed(std::string_view text) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Where the charset values of the document's <meta> tags lie: [begin, end) pairs. The charset is
// looked for inside the tag only, so a document of many other <meta> tags is read once.
std::vector<std::pair<std::size_t, std::size_t>> MetaCharsetSpans(std::string_view html) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    if (!mail::StartsWithNoCase(html.substr(at + 1), "meta")) continue;
    const std::size_t close = html.find('>', at);
    const std::size_t end = close == std::string_view::npos ? html.size() : close;
    const std::size_t key = mail::FindNoCase(html.substr(0, end), "charset", at);
    if (key == std::string_view::npos) continue;
    std::size_t p = key + 7;
    while (p < end && (html[p] == ' ' || html[p] == '\t')) ++p;
    if (p >= end || html[p] != '=') continue;
    ++p;
    while (p < end && (html[p] == ' ' || html[p] == '\t' || html[p] == '"' || html[p] == '\'')) ++p;
    std::size_t q = p;
    while (q < end && html[q] != '"' && html[q] != '\'' && html[q] != ';' && html[q] != ' ' &&
           html[q] != '\t' && html[q] != '/' && html[q] != '\r' && html[q] != '\n')
      ++q;
    if (q > p) spans.emplace_back(p, q);
  }
  return spans;
}

}  // namespace

std::uint32_t CodepageOfCharset(std::string_view label) {
  const std::string wanted = mail::LowerAscii(Trimmed(label));
  for (const CharsetEntry& entry : kCharsets)
    if (wanted == entry.label) return entry.codepage;
  return 0;
}

std::string MetaCharset(std::string_view html) {
  const auto spans = MetaCharsetSpans(html);
  if (spans.empty()) return {};
  return mail::LowerAscii(
      html.substr(spans.front().first, spans.front().second - spans.front().first));
}

std::string WithMetaCharset(std::string_view html, std::string_view charset) {
  std::string out;
  std::size_t done = 0;
  for (const auto& [begin, end] : MetaCharsetSpans(html)) {
    out.append(html.substr(done, begin - done));
    out.append(charset);
    done = end;
  }
  out.append(html.substr(done));
  return out;
}

StoredHtml EncodeHtmlForStorage(std::string_view utf8Html, std::string_view charset) {
  const std::string meta = MetaCharset(utf8Html);
  std::string label = mail::LowerAscii(Trimmed(charset));
  if (CodepageOfCharset(label) == 0) label = meta;
  const std::uint32_t codepage = CodepageOfCharset(label);
  const char* target = IconvName(codepage);
  if (codepage != 0 && codepage != 65001 && *target) {
    const std::string html = !meta.empty() && CodepageOfCharset(meta) != codepage
                                 ? WithMetaCharset(utf8Html, label)
                                 : std::string(utf8Html);
    // A character the charset cannot hold: stored as UTF-8 instead.
    const mail::PooledIconv converter(target, "UTF-8");
    if (std::optional<std::string> converted = mail::ConvertExactly(converter, html))
      return {std::move(*converted), codepage};
  }
  if (!meta.empty() && CodepageOfCharset(meta) != 65001)
    return {WithMetaCharset(utf8Html, "utf-8"), 65001};
  return {std::string(utf8Html), 65001};
}

std::uint32_t CodepageForText(std::string_view charset, std::string_view utf8Text) {
  const std::uint32_t codepage = CodepageOfCharset(charset);
  if (codepage != 0) return codepage;
  const bool ascii = std::all_of(utf8Text.begin(), utf8Text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? 20127 : 65001;
}

}  // namespace vantix::msg
