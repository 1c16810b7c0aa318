// Independent readers of .msg files, run as separate programs: python3-olefile and msgconvert.
#pragma once

#include <filesystem>
#include <string>

namespace vantix::test {

// Placeholder: filled in with the reader helpers.

}  // namespace vantix::test
