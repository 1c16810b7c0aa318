// Decoding uuencoded content.
#pragma once

#include <string>
#include <string_view>

#include "mail/message.h"

namespace vantix::eml {

// Decodes the lines after "begin <mode> <name>" up to the closing zero-length line or "end".
// Mail servers often strip the trailing blanks of a line, and a blank encodes zero bits, so a
// line shorter than its length character says is padded with zero bits rather than read on into
// the next line. Lines that are no data (the length character out of range) are skipped. Content
// without a "begin" line is no uuencode; its bytes are returned as they are.
mail::Bytes DecodeUuencode(std::string_view text);

// The file name the "begin <mode> <name>" line gives, as written; empty without one.
std::string UuencodedFileName(std::string_view text);

}  // namespace vantix::eml
