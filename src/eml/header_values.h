// Header values as the reader takes them from GMime objects: decoded and raw text, the Received
// dates, the file names of parts, importance, priority and sensitivity; and the small text helpers
// the reader's files share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmime/gmime.h>

#include "mail/message.h"

namespace vantix::eml {

// The text without leading and trailing blanks and line breaks.
std::string_view Trim(std::string_view text);

// The text trimmed, without the angle brackets around it (message ids, content ids).
std::string StripAngles(std::string_view text);

// A C string from GMime as UTF-8 (windows-1252 where it is not UTF-8); empty for null.
std::string FromC(const char* text);

// Names a file from a header value: control characters and "/:<>|\ removed, blanks trimmed.
std::string SanitizeFileName(std::string_view name);

// A name for a part that carries none, from its MIME type.
std::string SynthesizedName(const std::string& mimeType);

// A date header without comments and without blanks around the colons of its time.
std::string WithoutCommentsAndTimeBlanks(std::string_view raw);

// The date a header's text gives, in seconds since the epoch, as GMime reads it; none when GMime
// reads nothing. The usual form is read here directly (see UsualDateSeconds). A zone name is read
// in any case, a military letter as -0000.
std::optional<std::int64_t> DateSeconds(const std::string& text);

// The date of the usual form alone, "[Mon, ]14 Dec 2026 04:52[:05] +0100" with blanks around
// it, every field in range; none for any other text, which GMime is left to read. Parsing a
// date through GMime costs more than the rest of a small message's header.
std::optional<std::int64_t> UsualDateSeconds(std::string_view text);

// When the mail was delivered: the date that ends the topmost Received line (after its last ';'),
// or where that line has no readable date, the first line below it that has one; or none.
std::optional<std::int64_t> DeliveryReceivedDate(GMimeObject* object);

// The first header of that name, or null.
GMimeHeader* FindHeader(GMimeObject* object, const char* name);

// A header's raw value (after the colon, through the final line break): GMime's, or for a field
// the parser read cut short (see long_fields.h), its text in the input. Nothing when there is none.
std::optional<std::string_view> RawValueOf(GMimeHeader* header);

// The header's value decoded (RFC 2047, unfolded), or empty.
std::string HeaderText(GMimeObject* object, const char* name);

// The header's value as written (unfolded only), or empty.
std::string HeaderRaw(GMimeObject* object, const char* name);

// The values of every header of that name, in order, as written (unfolded only, bytes untouched).
std::vector<std::string> RawValues(GMimeObject* object, const char* name);

// A parameter of the last Content-Disposition or Content-Type field, parsed again from the raw
// field when the message's charset reads raw 8-bit text in it; nothing otherwise.
std::optional<std::string> ConvertedParameter(GMimeObject* object, const char* field,
                                              const char* parameter, std::string_view charset);

// The file name a part carries: the Content-Disposition filename, else the Content-Type name,
// with raw 8-bit text in it read in the message's charset where that charset reads it.
std::string FileNameOf(GMimeObject* object, std::string_view charset);

// An unstructured header's text (RFC 2047 decoded), raw 8-bit text read in the message's charset
// where that charset reads it; nothing when there is no such text.
std::optional<std::string> ConvertedText(GMimeObject* object, const char* name,
                                         std::string_view charset);

// Importance, Priority, X-Priority or X-MSMail-Priority, the first one given.
mail::Importance ImportanceOf(GMimeObject* object);

// The Priority header.
mail::Priority PriorityOf(GMimeObject* object);

// The Sensitivity header.
mail::Sensitivity SensitivityOf(GMimeObject* object);

// A file name written as RFC 2047 encoded words in a parameter, decoded from the raw header: GMime
// decodes each word alone (a character split across two words is lost) and stops after a base64
// word that ends in padding. The disposition's file name comes first, as GMime takes it.
std::optional<std::string> EncodedWordFileName(GMimeObject* object);

}  // namespace vantix::eml
