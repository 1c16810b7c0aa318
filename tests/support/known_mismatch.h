// The mismatches a corpus test accepts between a reader's reading and what it compares with, each
// with its reason; every corpus test keeps its own table of them.
#pragma once

#include <span>
#include <sstream>
#include <string>
#include <string_view>

namespace vantix::test {

struct KnownMismatch {
  const char* file;  // relative to the corpus folder; "*": every file
  const char* field;
  const char* readers;  // the readers that see it, separated by commas; "*": every reader
  const char* reason;
};

// Whether the list of readers `readers` ("*" or "a,b") names `reader`.
inline bool ListsReader(std::string_view readers, std::string_view reader) {
  if (readers == "*") return true;
  std::stringstream list{std::string(readers)};
  for (std::string item; std::getline(list, item, ',');) {
    if (item == reader) return true;
  }
  return false;
}

// The entry of `known` that accepts a mismatch of `field` in `file` as `reader` reads it, or none.
inline const KnownMismatch* FindKnown(std::span<const KnownMismatch> known, const std::string& file,
                                      const std::string& reader, const std::string& field) {
  for (const KnownMismatch& k : known) {
    if ((std::string_view(k.file) == "*" || file == k.file) && field == k.field &&
        ListsReader(k.readers, reader))
      return &k;
  }
  return nullptr;
}

}  // namespace vantix::test
