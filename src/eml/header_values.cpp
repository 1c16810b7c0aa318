/*
 * Header values are read from GMime objects through a few shared paths. FindHeader, RawValues and
 * UnfoldedRaw locate fields and unfold their raw text, preferring the stored input text that
 * OriginalRawValue gives over GMime's own raw value. HeaderText and HeaderRaw turn that into
 * decoded or as-written strings, while ConvertedParameter, FileNameOf and ConvertedText reparse
 * the raw bytes in the message's charset. Dates go through DateSeconds, which rewrites a trailing
 * zone name as a numeric offset, tries the fast UsualDateSeconds reader and only then GMime.
 * DeliveryReceivedDate feeds the Received fields through that chain.
 */
#include "eml/header_values.h"

#include <chrono>
#include <cstring>

#include "eml/field_reader.h"
#include "eml/gmime_handles.h"
#include "eml/header_scan.h"
#include "eml/long_fields.h"
#include "eml/message_input.h"
#include "eml/text_decode.h"
#include "mail/ascii.h"

namespace vantix::eml {

using mail::EqualsNoCase;
using mail::LowerAscii;

// Only space, tab, CR and LF count as blanks, so " a\r\n" gives "a". The result is a view into the
// argument, which must outlive it.
std::string_view Trim(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// One pair is removed only when both brackets are present: "<abc" stays as it is, and "< id >"
// gives "id" because the inside is trimmed again.
std::string StripAngles(std::string_view text) {
  text = Trim(text);
  if (text.size() >= 2 && text.front() == '<' && text.back() == '>') {
    text = Trim(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

std::string FromC(const char* text) {
  return text ? Utf8OrWindows1252(text) : std::string();
}

// Bytes are dropped, not replaced, and the trim runs after removal, so "\"a b\" " gives "a b".
// Bytes from 0x80 up are kept, so UTF-8 sequences pass through. The control-byte test must come
// before strchr, which would match a NUL against the string's terminator.
std::string SanitizeFileName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    if (std::strchr("\"/:<>|\\", c) != nullptr) continue;
    out.push_back(c);
  }
  return std::string(Trim(out));
}

// The type is compared exactly and with its case, so "Image/PNG" matches no entry and, not
// starting with "text/", gets "attachment.dat".
std::string SynthesizedName(const std::string& mimeType) {
  struct Known {
    const char* type;
    const char* name;
  };
  static constexpr Known kKnown[] = {
      {"text/calendar", "attachment.ics"},
      {"text/plain", "attachment.txt"},
      {"text/html", "attachment.html"},
      {"text/csv", "attachment.csv"},
      {"text/xml", "attachment.xml"},
      {"text/vcard", "attachment.vcf"},
      {"text/x-vcard", "attachment.vcf"},
      {"text/rfc822-headers", "attachment.txt"},
      {"message/rfc822", "message.eml"},
      {"message/delivery-status", "delivery-status.txt"},
      {"message/disposition-notification", "disposition-notification.txt"},
      {"application/pkcs7-signature", "smime.p7s"},
      {"application/x-pkcs7-signature", "smime.p7s"},
      {"application/pkcs7-mime", "smime.p7m"},
      {"application/x-pkcs7-mime", "smime.p7m"},
      {"application/pgp-signature", "signature.asc"},
      {"application/pgp-encrypted", "pgp-encrypted.asc"},
      {"application/pdf", "attachment.pdf"},
      {"application/zip", "attachment.zip"},
      {"application/json", "attachment.json"},
      {"application/xml", "attachment.xml"},
      {"application/ics", "attachment.ics"},
      {"application/octet-stream", "attachment.bin"},
      {"image/png", "image.png"},
      {"image/jpeg", "image.jpg"},
      {"image/jpg", "image.jpg"},
      {"image/gif", "image.gif"},
      {"image/bmp", "image.bmp"},
      {"image/webp", "image.webp"},
      {"image/svg+xml", "image.svg"},
      {"image/tiff", "image.tif"},
      {"audio/mpeg", "audio.mp3"},
      {"video/mp4", "video.mp4"},
  };
  // Linear scan in table order; the first entry whose type matches wins.
  for (const Known& known : kKnown) {
    if (mimeType == known.type) return known.name;
  }
  // Text types missing from the table, such as "text/markdown", still get a .txt name.
  if (mimeType.starts_with("text/")) return "attachment.txt";
  return "attachment.dat";
}

// Two passes. The first drops parenthesized comments, tracking nesting depth: a ')' at depth zero
// is kept as text, and an unclosed '(' drops the rest of the value. Tabs and line breaks become
// spaces. The second pass drops every space before or after any colon, so "10 : 20 :05 (x) +0100"
// gives "10:20:05 +0100" (with a double space left where the comment was).
std::string WithoutCommentsAndTimeBlanks(std::string_view raw) {
  std::string text;
  int depth = 0;
  for (char c : raw) {
    if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      text.push_back(c == '\t' || c == '\r' || c == '\n' ? ' ' : c);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') {
      // The search runs past a whole run of spaces, so each space of "a   :" sees the colon and is
      // dropped.
      const std::size_t next = text.find_first_not_of(' ', i);
      const bool beforeColon = next != std::string::npos && text[next] == ':';
      // Once a colon is written, every following space is skipped until another character lands
      // after it.
      const bool afterColon = !out.empty() && out.back() == ':';
      if (beforeColon || afterColon) continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// The returned view points into the stored input text or into GMime's header storage. It stays
// valid only while that storage lives.
std::optional<std::string_view> RawValueOf(GMimeHeader* header) {
  if (const std::string_view* original = OriginalRawValue(header)) return *original;
  const char* raw = g_mime_header_get_raw_value(header);
  return raw ? std::optional<std::string_view>(raw) : std::nullopt;
}

namespace {

// GMime's unfolding of a header's raw value (see RawValueOf); null when there is none.
GCharPtr UnfoldedRaw(GMimeHeader* header) {
  // The view may not end in a NUL, and g_mime_utils_header_unfold takes a C string, so the text is
  // copied first.
  if (const std::string_view* original = OriginalRawValue(header)) {
    const std::string text(*original);
    return GCharPtr(g_mime_utils_header_unfold(text.c_str()));
  }
  const char* raw = g_mime_header_get_raw_value(header);
  // A header without a raw value gives a null pointer; every caller here skips such a header.
  return GCharPtr(raw ? g_mime_utils_header_unfold(raw) : nullptr);
}

}  // namespace

// A strict reader for one layout, for example "Mon, 14 Dec 2026 04:52:05 +0100". Any deviation
// returns nothing, so that GMime reads the text instead.
std::optional<std::int64_t> UsualDateSeconds(std::string_view text) {
  FieldReader f(text);
  f.Blanks();
  // A weekday, when present, must be followed by a comma and blanks, or the whole text is refused.
  if (f.Name(kWeekdayNames) && !(f.Literal(",") && f.Blanks())) return std::nullopt;
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, zone = 0;
  if (!f.Digits(1, 2, &day) || !f.Blanks() || !f.Name(kMonthNames, &month) || !f.Blanks() ||
      !f.Digits(4, 4, &year) || !f.Blanks() || !f.Digits(2, 2, &hour) || !f.Literal(":") ||
      !f.Digits(2, 2, &minute))
    return std::nullopt;
  // Seconds are optional, but a ':' after the minutes must be followed by two digits.
  if (f.Literal(":") && !f.Digits(2, 2, &second)) return std::nullopt;
  if (!f.Blanks()) return std::nullopt;
  const bool east = f.Literal("+");
  if (!east && !f.Literal("-")) return std::nullopt;
  if (!f.Digits(4, 4, &zone)) return std::nullopt;
  f.Blanks();
  if (!f.Rest().empty()) return std::nullopt;
  // The month name's index counts from zero, hence the + 1.
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month) + 1},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  const int zoneHours = zone / 100;
  const int zoneMinutes = zone % 100;
  // date.ok() rejects days a month lacks, such as 31 Feb. The zone's hours and minutes are
  // range-checked separately: +0160 fails.
  if (year < 1970 || !date.ok() || hour > 23 || minute > 59 || second > 59 || zoneHours > 23 ||
      zoneMinutes > 59)
    return std::nullopt;
  // +0130 gives zoneHours 1 and zoneMinutes 30, an offset of 5400 seconds.
  const std::int64_t offset = (zoneHours * 60 + zoneMinutes) * 60;
  const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  // A zone east of UTC is ahead, so its offset is subtracted. 04:52 at +0100 is 03:52 UTC, and
  // 10:00 at -0500 is 15:00 UTC. "-0000" adds zero, the same as +0000.
  return days * 86400 + hour * 3600 + minute * 60 + second - (east ? offset : -offset);
}

namespace {

// The offset east of UTC, in minutes, that a zone name stands for, in any case: the names
// RFC 5322 keeps as obsolete zones. Its military letters are read as -0000 (time known, zone
// not), as that RFC says: their signs were once published reversed, so no reading of them holds.
std::optional<int> NamedZoneMinutes(std::string_view name) {
  struct Zone {
    std::string_view name;
    int minutes;
  };
  static constexpr Zone kZones[] = {
      {"UT", 0},        {"GMT", 0},       {"EST", -5 * 60}, {"EDT", -4 * 60}, {"CST", -6 * 60},
      {"CDT", -5 * 60}, {"MST", -7 * 60}, {"MDT", -6 * 60}, {"PST", -8 * 60}, {"PDT", -7 * 60}};
  for (const Zone& zone : kZones) {
    if (EqualsNoCase(name, zone.name)) return zone.minutes;
  }
  // Every single ASCII letter except j, in either case, reads as a zero offset. "z" gives 0, while
  // "j" gives nothing and the date text stays as given.
  if (name.size() == 1 && mail::IsAsciiAlpha(name.front()) && mail::AsciiLower(name.front()) != 'j')
    return 0;
  return std::nullopt;
}

// The date text with the zone name that ends it, after the time, written as its offset
// ("est" as "-0500"): both readings of a date then take the name in any case, and a military
// letter as -0000. Nothing when the text ends in no zone name.
std::optional<std::string> WithNumericZone(std::string_view text) {
  // The zone is the last blank-separated word and the time is the word before it. The rewrite
  // happens only when that word holds a ':', so "14 Dec 2026 EST" without a time is left alone. A
  // numeric zone such as "+0100" is not a name and also leaves the text unchanged.
  text = Trim(text);
  const std::size_t blank = text.find_last_of(" \t");
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view zone = text.substr(blank + 1);
  const std::string_view before = Trim(text.substr(0, blank));
  const std::size_t timeStart = before.find_last_of(" \t");
  const std::string_view time =
      timeStart == std::string_view::npos ? before : before.substr(timeStart + 1);
  if (time.find(':') == std::string_view::npos) return std::nullopt;
  const std::optional<int> minutes = NamedZoneMinutes(zone);
  if (!minutes) return std::nullopt;
  // "est" gives -300 minutes, magnitude 300. Its digits are 300/600=0, 300/60%10=5, 300%60/10=0
  // and 300%10=0, giving " -0500".
  const int magnitude = *minutes < 0 ? -*minutes : *minutes;
  // The rewritten text starts from the trimmed part before the zone, so trailing blanks of the
  // input are gone.
  std::string out(before);
  out += *minutes < 0 ? " -" : " +";
  out += static_cast<char>('0' + magnitude / 600);
  out += static_cast<char>('0' + magnitude / 60 % 10);
  out += static_cast<char>('0' + magnitude % 60 / 10);
  out += static_cast<char>('0' + magnitude % 10);
  return out;
}

}  // namespace

std::optional<std::int64_t> DateSeconds(const std::string& given) {
  // The reference binds either to the rewritten copy or to the argument; both live until the
  // function returns.
  const std::optional<std::string> numeric = WithNumericZone(given);
  const std::string& text = numeric ? *numeric : given;
  if (const std::optional<std::int64_t> usual = UsualDateSeconds(text)) return usual;
  // GMime returns a new GDateTime that this code must release, or null when it reads nothing.
  GDateTime* date = g_mime_utils_header_decode_date(text.c_str());
  if (!date) return std::nullopt;
  const std::int64_t seconds = g_date_time_to_unix(date);
  g_date_time_unref(date);
  return seconds;
}

// Header index 0 is the first field in the list's order, the topmost in the message. The loop
// stops at the first Received field whose date reads as after the epoch.
std::optional<std::int64_t> DeliveryReceivedDate(GMimeObject* object) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  if (!headers) return std::nullopt;
  const int count = g_mime_header_list_get_count(headers);
  // The topmost Received line is the last hop's, written where the mail was delivered; a line
  // further down comes from a relay on the way, whose clock may be wrong, and is read only when
  // the lines above it carry no readable date.
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    const char* name = g_mime_header_get_name(header);
    if (!name || !EqualsNoCase(name, "Received")) continue;
    const GCharPtr unfolded = UnfoldedRaw(header);
    if (!unfolded) continue;
    const std::string_view value(unfolded.get());
    // The date follows the last ';', so semicolons earlier in the field, in its from/by/for
    // clauses, are passed over.
    const std::size_t semicolon = value.rfind(';');
    if (semicolon == std::string_view::npos) continue;
    // Comments and blanks around colons are removed first, so "10 : 20 (EST)" reaches DateSeconds
    // as "10:20". A value left empty after that is skipped without parsing.
    const std::string cleaned = WithoutCommentsAndTimeBlanks(value.substr(semicolon + 1));
    if (std::string_view(Trim(cleaned)).empty()) continue;
    // GMime gives the epoch for text it cannot read as a date.
    const std::optional<std::int64_t> seconds = DateSeconds(cleaned);
    if (seconds && *seconds > 0) return seconds;
  }
  return std::nullopt;
}

GMimeHeader* FindHeader(GMimeObject* object, const char* name) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  // An object without a header list has no such header.
  return headers ? g_mime_header_list_get_header(headers, name) : nullptr;
}

// When the stored input text exists, it is decoded whole; otherwise GMime's decoded value is used.
// Either way the result is converted to UTF-8 and trimmed.
std::string HeaderText(GMimeObject* object, const char* name) {
  GMimeHeader* header = FindHeader(object, name);
  if (header && OriginalRawValue(header)) {
    // GMime decoded only what was left of the field; decode its whole text.
    return std::string(Trim(DecodeEncodedWords(*OriginalRawValue(header))));
  }
  return header ? std::string(Trim(FromC(g_mime_header_get_value(header)))) : std::string();
}

std::string HeaderRaw(GMimeObject* object, const char* name) {
  GMimeHeader* header = FindHeader(object, name);
  const GCharPtr unfolded = header ? UnfoldedRaw(header) : nullptr;
  // FromC reads bytes that are not UTF-8 as windows-1252, so "as written" holds before that
  // conversion.
  return unfolded ? std::string(Trim(FromC(unfolded.get()))) : std::string();
}

// Every field is walked by index, since FindHeader gives only the first, and names are compared
// without case. A field whose unfolding yields null is skipped, so the result can be shorter than
// the number of such fields. FromC is not applied here, so the bytes remain for a charset decode
// later.
std::vector<std::string> RawValues(GMimeObject* object, const char* name) {
  std::vector<std::string> values;
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  const int count = headers ? g_mime_header_list_get_count(headers) : 0;
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    const char* headerName = g_mime_header_get_name(header);
    if (!headerName || !EqualsNoCase(headerName, name)) continue;
    const GCharPtr unfolded = UnfoldedRaw(header);
    if (unfolded) values.emplace_back(Trim(unfolded.get()));
  }
  return values;
}

// The last field of the name is reparsed, after DecodeRawHeaderText reads its raw bytes in the
// given charset, with fresh parser options. A field name other than Content-Disposition is parsed
// as Content-Type. An empty charset, a missing field, a failed conversion or a missing parameter
// all give nothing.
std::optional<std::string> ConvertedParameter(GMimeObject* object, const char* field,
                                              const char* parameter, std::string_view charset) {
  if (charset.empty()) return std::nullopt;
  const std::vector<std::string> values = RawValues(object, field);
  if (values.empty()) return std::nullopt;
  const std::optional<std::string> text = DecodeRawHeaderText(values.back(), charset);
  if (!text) return std::nullopt;
  ParserOptionsPtr options = NewParserOptions();
  if (EqualsNoCase(field, "Content-Disposition")) {
    GObjectPtr<GMimeContentDisposition> disposition(
        g_mime_content_disposition_parse(options.get(), text->c_str()));
    const char* value = disposition
                            ? g_mime_content_disposition_get_parameter(disposition.get(), parameter)
                            : nullptr;
    if (value) return FromC(value);
  } else {
    GObjectPtr<GMimeContentType> type(g_mime_content_type_parse(options.get(), text->c_str()));
    const char* value = type ? g_mime_content_type_get_parameter(type.get(), parameter) : nullptr;
    if (value) return FromC(value);
  }
  return std::nullopt;
}

std::string FileNameOf(GMimeObject* object, std::string_view charset) {
  const char* field = "Content-Disposition";
  const char* parameter = "filename";
  // GMime's parsed parameters decide which field and parameter apply. Content-Type's name is used
  // only when no disposition filename was found.
  const char* name = g_mime_object_get_content_disposition_parameter(object, parameter);
  if (!name) {
    field = "Content-Type";
    parameter = "name";
    name = g_mime_object_get_content_type_parameter(object, parameter);
  }
  // Without a name from GMime, no charset reparse is tried, and the result is empty.
  if (!name) return {};
  if (std::optional<std::string> converted = ConvertedParameter(object, field, parameter, charset))
    return *converted;
  return FromC(name);
}

// Unlike ConvertedParameter, the first field of the name is used. Raw 8-bit bytes are read in the
// charset before encoded words are decoded, so a value mixing both reads in full.
std::optional<std::string> ConvertedText(GMimeObject* object, const char* name,
                                         std::string_view charset) {
  if (charset.empty()) return std::nullopt;
  const std::vector<std::string> values = RawValues(object, name);
  if (values.empty()) return std::nullopt;
  const std::optional<std::string> text = DecodeRawHeaderText(values.front(), charset);
  if (!text) return std::nullopt;
  return DecodeEncodedWords(*text);
}

// The headers are consulted in a fixed order. A later one is read only when the earlier ones give
// no recognized prefix, so "High (urgent)" settles it at the first step.
mail::Importance ImportanceOf(GMimeObject* object) {
  const std::string importance = LowerAscii(HeaderText(object, "Importance"));
  if (importance.starts_with("high")) return mail::Importance::High;
  if (importance.starts_with("low")) return mail::Importance::Low;
  if (importance.starts_with("normal")) return mail::Importance::Normal;
  const std::string priority = LowerAscii(HeaderText(object, "Priority"));
  if (priority.starts_with("urgent")) return mail::Importance::High;
  if (priority.starts_with("non-urgent")) return mail::Importance::Low;
  if (priority.starts_with("normal")) return mail::Importance::Normal;
  const std::string xPriority = HeaderText(object, "X-Priority");
  // Any nonempty X-Priority settles the result from its first character alone. "1 (Highest)" gives
  // High and "3 (Normal)" gives Normal, and any other character also gives Normal.
  // X-MSMail-Priority is then never read.
  if (!xPriority.empty()) {
    const char level = xPriority.front();
    if (level == '1' || level == '2') return mail::Importance::High;
    if (level == '4' || level == '5') return mail::Importance::Low;
    return mail::Importance::Normal;
  }
  const std::string msPriority = LowerAscii(HeaderText(object, "X-MSMail-Priority"));
  if (msPriority.starts_with("high")) return mail::Importance::High;
  if (msPriority.starts_with("low")) return mail::Importance::Low;
  return mail::Importance::Normal;
}

mail::Priority PriorityOf(GMimeObject* object) {
  // A prefix match: "urgent" does not match "non-urgent", so the order of the checks does not
  // matter.
  const std::string priority = LowerAscii(HeaderText(object, "Priority"));
  if (priority.starts_with("urgent")) return mail::Priority::Urgent;
  if (priority.starts_with("non-urgent")) return mail::Priority::NonUrgent;
  return mail::Priority::Normal;
}

mail::Sensitivity SensitivityOf(GMimeObject* object) {
  // Unlike the priority readers, the whole lowercased value must match, so "private; x" gives
  // Normal.
  const std::string sensitivity = LowerAscii(HeaderText(object, "Sensitivity"));
  if (sensitivity == "personal") return mail::Sensitivity::Personal;
  if (sensitivity == "private") return mail::Sensitivity::Private;
  if (sensitivity == "company-confidential" || sensitivity == "confidential") {
    return mail::Sensitivity::Confidential;
  }
  return mail::Sensitivity::Normal;
}

std::optional<std::string> EncodedWordFileName(GMimeObject* object) {
  GMimeHeader* disposition = FindHeader(object, "Content-Disposition");
  // The field is chosen the way FileNameOf chooses it: the disposition when GMime found a filename
  // parameter there, else the type's name. Nothing results when that header or its raw value is
  // missing.
  if (g_mime_object_get_content_disposition_parameter(object, "filename")) {
    const char* raw = disposition ? g_mime_header_get_raw_value(disposition) : nullptr;
    return raw ? EncodedWordParameter(raw, "filename") : std::nullopt;
  }
  GMimeHeader* type = FindHeader(object, "Content-Type");
  const char* raw = type ? g_mime_header_get_raw_value(type) : nullptr;
  return raw ? EncodedWordParameter(raw, "name") : std::nullopt;
}

}  // namespace vantix::eml
