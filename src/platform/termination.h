// Ending the process without leaving the writer's temporary files behind.
#pragma once

namespace vantix::platform {

// From now on SIGINT, SIGTERM and SIGHUP first remove the temporary files of saves in progress,
// then end the process as the signal would have. A signal the process ignores stays ignored.
// Safe to call more than once.
void RemoveTempFilesOnSignals();

// Removes the temporary files of saves in progress and ends the process at once with `code`,
// running no further handler or destructor.
[[noreturn]] void EndProcessNow(int code);

}  // namespace vantix::platform
