/*
 * On Windows, switches stdin and stdout to binary mode; elsewhere it does nothing.
 */
#include "platform/standard_streams.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <cstdio>
#endif

namespace vantix::platform {

void UseBinaryStandardStreams() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

}  // namespace vantix::platform
