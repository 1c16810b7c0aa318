// What an HTML body refers to (cid: URLs, attribute values, CSS url()s), so the parts it shows
// inline can be told from the attachments.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace vantix::eml {

// What an HTML body points at: the ids of its cid: URLs (lower case, %XX undone) and the values of
// its attributes and CSS url()s. Collected once, so matching each part costs a lookup rather than a
// scan of the whole body.
struct HtmlReferences {
  std::unordered_set<std::string> contentIds;
  std::unordered_set<std::string> urls;
};

HtmlReferences CollectReferences(std::string_view html);

}  // namespace vantix::eml
