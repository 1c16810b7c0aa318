// A failed operation of the conversion core, carrying the description a user is shown. The core
// never reports anything itself: its callers decide how a failure reaches the user.
#pragma once

#include <QString>
#include <stdexcept>

namespace vantix::core {

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The description of the exception being handled (call inside a catch block): its own text,
// "Out of memory" for an allocation failure (never the library's raw text).
QString DescribeCurrentException();

}  // namespace vantix::core
