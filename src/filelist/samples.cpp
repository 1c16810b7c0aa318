#include "filelist/samples.h"

namespace vantix::filelist {

void RecordSampleFiles(const QString&, app::SettingsStore&, const std::function<void()>&) {}

}  // namespace vantix::filelist
