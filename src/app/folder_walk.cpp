#include "app/folder_walk.h"

#include "app/dialogs.h"
#include "app/error_trap.h"

namespace vantix::app {

namespace {
const QString kWalkLocation =
    QStringLiteral("in TobrinTitle2021/08/31.AddFolder.GetSubDirectories2016 ");
}  // namespace

const scan::FolderSource& ScanContext::Source() const {
  return source ? *source : scan::RealFileSystem();
}

int WalkStepLine(scan::WalkStep step) {
  switch (step) {
    case scan::WalkStep::CheckExists:
      return 108;
    case scan::WalkStep::CheckPathLength:
      return 110;
    case scan::WalkStep::ReadAttributes:
      return 112;
    case scan::WalkStep::PumpEvents:
      return 114;
    case scan::WalkStep::CheckWalkable:
      return 116;
    case scan::WalkStep::Descend:
      return 150;
    case scan::WalkStep::CheckKept:
      return 154;
    case scan::WalkStep::PumpBeforeKeep:
      return 156;
    case scan::WalkStep::CheckKeptWalkable:
      return 158;
    case scan::WalkStep::Keep:
      return 160;
  }
  return 0;
}

std::vector<scan::SkippedFolder> GetSubDirectories2016(QStringList& folders, bool recurse,
                                                       ScanContext& context) {
  ErrorTrap trap(context.dialogs, kWalkLocation, context.supportEmail);
  scan::WalkContext walk;
  walk.pumpEvents = [&context] { context.dialogs.pumpEvents(); };
  walk.report = [&trap](const scan::WalkIssue& issue) {
    trap.report(WalkStepLine(issue.step), issue.reason);
  };
  walk.source = context.source;
  walk.listings = &context.listings;
  return scan::WalkFolders(folders, recurse, walk);
}

}  // namespace vantix::app
