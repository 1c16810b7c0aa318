/*
 * Raises the out-of-bounds failure and searches the list by entry text.
 */
#include "core/file_list.h"

#include "core/failure.h"

namespace vantix::filelist {

void ThrowOutOfBounds() {
  throw core::Failure("Index out of bounds");
}

bool ListContains(const FileList& list, const QString& path) {
  const int count = list.Count();
  // Runs through positions 1 to Count; an empty list returns false.
  for (int i = 1; i <= count; ++i)
    if (list.Text(i) == path) return true;
  return false;
}

}  // namespace vantix::filelist
