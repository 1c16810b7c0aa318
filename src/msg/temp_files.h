// The temporary files the writer has open, kept in a fixed table so that a signal handler can
// remove them when the process is ended in the middle of a save.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "mail/temp_file_table.h"

namespace vantix::msg {

// The name of a temporary file: ".vantix-<process id>-<its start time>-<suffix>.tmp"
// (mail::TempFileName).
std::string TempFileName(std::string_view suffix);

// Removes the temporary files in `folder` left by writers that no longer run (a process ended by
// SIGKILL or a power cut): only those whose lock, held by their writer for their whole life, can
// be taken (mail::RemoveAbandonedTempFiles). Returns how many were removed.
int RemoveStaleTempFiles(const std::filesystem::path& folder) noexcept;

// The process's file-creation mask, read without changing it where the system allows.
unsigned CreationMask() noexcept;

// The table a signal handler clears (mail/temp_file_table.h), shared with the .pst writer.
using mail::ForgetTempFile;
using mail::RememberTempFile;
using mail::RemoveTempFilesNow;

}  // namespace vantix::msg
