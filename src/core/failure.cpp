/*
 * Maps the exception being handled to the text a user is shown.
 */
#include "core/failure.h"

#include <exception>
#include <new>

namespace vantix::core {

QString DescribeCurrentException() {
  try {
    // Rethrows the active exception so its type can be matched below.
    throw;
  } catch (const std::bad_alloc&) {
    return QStringLiteral("Out of memory");
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unexpected failure");
  }
}

}  // namespace vantix::core
