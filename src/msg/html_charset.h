// The code page an HTML body is stored in, and keeping its <meta> charset in agreement with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantix::msg {

// Windows code page of a MIME charset label ("gb2312" -> 936, "koi8-r" -> 20866); 0 when the
// label is unknown or names an encoding a body cannot be stored in.
std::uint32_t CodepageOfCharset(std::string_view label);

// The charset a <meta charset=...> or <meta http-equiv="Content-Type" content="...;
// charset=..."> of the document names, lower case; empty when none.
std::string MetaCharset(std::string_view html);

// The document with the charset value of its <meta> tags replaced by `charset`.
std::string WithMetaCharset(std::string_view html, std::string_view charset);

struct StoredHtml {
  std::string bytes;       // the document encoded in `codepage`
  std::uint32_t codepage;  // what PidTagInternetCodepage says
};

// Encodes UTF-8 HTML for storage: in the mail's own charset (`charset`, else the one its meta
// tag names) when every character fits, else in UTF-8; the meta tag is made to name the
// charset the bytes are in.
StoredHtml EncodeHtmlForStorage(std::string_view utf8Html, std::string_view charset);

// The code page PidTagInternetCodepage gives a message whose body charset is `charset` and
// whose text is `utf8Text`: the charset's own, else 20127 for ASCII text and 65001 otherwise.
std::uint32_t CodepageForText(std::string_view charset, std::string_view utf8Text);

}  // namespace vantix::msg
