// The sample messages shipped beside the program: recording which files they are, loading them
// into the list, and the scrambled form in which the record is stored.
#pragma once

#include <QString>
#include <functional>

namespace vantix::app {
class SettingsStore;
class Dialogs;
}  // namespace vantix::app

namespace vantix::filelist {

class FileList;

// Records the full paths of the files in <programFolder>/Samples in the setting "Snapshot".
void RecordSampleFiles(const QString& programFolder, app::SettingsStore& settings,
                       const std::function<void()>& pumpEvents);

}  // namespace vantix::filelist
