// The module AddFolder's walk as the window runs it: the folder walk with the window's events
// pumped and each failure shown as the module's numbered error report.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "core/add_folder.h"

namespace vantix::app {

class Dialogs;

// What one walk needs from the window: the modal seam (error report and event pumping), the
// support address the report names, and optionally a replacement for the file system. The walk
// leaves in `listings` what it listed of each folder besides its sub-folders, from which the
// folders' files are then taken (scan::ListFolderFiles) without listing them again.
struct ScanContext {
  Dialogs& dialogs;
  QString supportEmail;
  const scan::FolderSource* source = nullptr;  // null: the real file system
  scan::FolderListings listings = {};

  const scan::FolderSource& Source() const;
};

// scan::WalkFolders, each failure reported at its line of the module's procedure.
std::vector<scan::SkippedFolder> GetSubDirectories2016(QStringList& folders, bool recurse,
                                                       ScanContext& context);

// The line of the procedure at which a step of the walk stands.
int WalkStepLine(scan::WalkStep step);

}  // namespace vantix::app
