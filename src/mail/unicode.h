// UTF-8 and UTF-16LE conversion shared by the engines: property streams, directory names, decoded
// text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantix::mail {

// The length (1 to 4) of the valid UTF-8 sequence at text[i] (i < size), its code point in
// `cp`; 0 where none begins there (overlong forms, surrogates and values past U+10FFFF are none).
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i, char32_t& cp);
// Decodes the code point at utf8[i] (i < size) and moves i past it; an invalid sequence yields
// U+FFFD and moves i by one byte.
char32_t NextUtf8(std::string_view utf8, std::size_t& i);
// Where the run of ASCII other than NUL that starts at text[i] ends: the first byte from i on that
// is NUL or not ASCII, or the size. Most of any mail text is such a run, which this passes over a
// word at a time, so the callers decode characters only where there are other bytes.
std::size_t PlainAsciiEnd(std::string_view text, std::size_t i);
// Decodes UTF-8 into code points; each byte of an invalid sequence becomes U+FFFD.
std::vector<char32_t> DecodeUtf8(std::string_view utf8);
// Encodes one code point as UTF-8 (surrogates and out-of-range values become U+FFFD).
void AppendUtf8(std::string& out, char32_t cp);
// UTF-8 text as UTF-16LE bytes without a terminator.
std::string Utf8ToUtf16Le(std::string_view utf8);
// Appends the UTF-16LE form of utf8[i...] to `out`, whole characters only, until the text ends or
// `out` holds at least `limit` bytes; moves i past what was converted. A long text converts
// piece by piece this way without its whole UTF-16 form in memory.
void AppendUtf16Le(std::string& out, std::string_view utf8, std::size_t& i, std::size_t limit);
// UTF-16LE bytes as UTF-8; unpaired surrogates become U+FFFD, an odd trailing byte is dropped.
std::string Utf16LeToUtf8(std::string_view utf16le);
// Number of UTF-16 code units the UTF-8 text needs.
std::size_t Utf16Length(std::string_view utf8);

}  // namespace vantix::mail
