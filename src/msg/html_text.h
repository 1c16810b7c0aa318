// Plain text derived from an HTML body, for messages that have no text part of their own.
#pragma once

#include <string>

namespace vantix::msg {

// Strips tags, scripts, styles and comments, decodes entities, turns block elements and
// <br> into line breaks and collapses white space the way a browser does (except in <pre>).
std::string HtmlToText(const std::string& html);

}  // namespace vantix::msg
