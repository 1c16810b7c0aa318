/*
 * Forwards the msg writer's temporary-file naming, stale-file cleanup and creation-mask query
 * unchanged to the mail module's versions.
 */
#include "msg/temp_files.h"

#include "mail/output_file.h"

namespace vantix::msg {

std::string TempFileName(std::string_view suffix) {
  return mail::TempFileName(suffix);
}

int RemoveStaleTempFiles(const std::filesystem::path& folder) noexcept {
  return mail::RemoveAbandonedTempFiles(folder);
}

unsigned CreationMask() noexcept {
  return mail::CreationMask();
}

}  // namespace vantix::msg
