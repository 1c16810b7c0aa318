// Standard input and output as byte streams.
#pragma once

namespace vantix::platform {

// Makes standard input and output carry bytes unchanged (no line-end translation where the
// system would do it), for programs that exchange binary data through them.
void UseBinaryStandardStreams();

}  // namespace vantix::platform
