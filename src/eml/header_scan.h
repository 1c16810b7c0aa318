// Reading pieces of header text that the MIME parser reads in a way mail programs do not.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantix::eml {

// The value of `parameter` (lower case, e.g. "filename") in a raw Content-Type or
// Content-Disposition value, when it is written as RFC 2047 encoded words (quoted or not; not
// allowed there, but common), decoded. The words are joined before their bytes are converted, so
// a character split across two words and the words after a padded base64 word survive. Nothing
// when the parameter is missing or holds no encoded word.
std::optional<std::string> EncodedWordParameter(std::string_view rawValue,
                                                std::string_view parameter);

// Where a header block is ended by a line of blanks: the offset of that line, when the line after
// it is neither a header field nor a continuation (so it can only be the body's first line).
std::optional<std::size_t> BlankLineEndingHeaders(std::string_view message);

// In a message without a single empty line: the offset of the first line, after the first, that is
// neither a header field nor a continuation (so it can only be the body's first line).
std::optional<std::size_t> BodyLineWithoutEmptyLine(std::string_view message);

// The offsets of the lines in front of which an empty line is missing: the lines that end the
// header block of the message, of a MIME part or of an attached message without one. Such a block
// ends at the first line that is neither a field nor a continuation when that line is a boundary
// line of an enclosing multipart, or when no field follows it before the block's empty line (or
// a boundary line): mail programs show that line as the first of the content, where GMime would
// read the content as header text. Lines of another kind followed by a field (a folded line that
// lost its indent) stay in the header block, which skips them. One pass over the lines; the
// content of every part is left as it is.
std::vector<std::size_t> UnendedHeaderBlocks(std::string_view message);

// Where the content after a header block starts: past the first empty line (CRLF or LF) at or
// after `from`; the end of the text when there is none.
std::size_t ContentStartAfter(std::string_view text, std::size_t from);

}  // namespace vantix::eml
