// "Add All EML File(s) In Folder" and dropping files and folders onto the list.
#include <QDir>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <optional>

#include "app/choose_folder.h"
#include "app/dialogs.h"
#include "app/error_trap.h"
#include "app/folder_walk.h"
#include "app/form1.h"
#include "app/listed_names.h"
#include "core/add_folder.h"
#include "core/file_list.h"
#include "core/paths.h"
#include "core/shown_names.h"
#include "platform/file_attributes.h"
#include "platform/settings.h"

namespace vantix::app {

namespace {

const QString kAddAllLocation = QStringLiteral("in Orvandel2021/08/31.Form1.PushButton4_Click ");
const QString kExtensionPrompt =
    QStringLiteral("Enter file extension to load:") + QStringLiteral("\r\r") +
    QStringLiteral("(* for all files, txt for all txt files, doc for all doc files, etc.)");

// The path of this machine's file that a dropped address names: "file:///path" and
// "file://localhost/path" both name /path. A file address with another host names a file of
// another machine, and any other address no file: neither names one here.
std::optional<QString> droppedLocalPath(const QUrl& url) {
  if (!url.isLocalFile()) return std::nullopt;
  QUrl local = url;
  if (!url.host().isEmpty()) {
    if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
      return std::nullopt;
    local.setHost(QString());
  }
  return QDir::toNativeSeparators(local.toLocalFile());
}

// True when the drag offers a list of files: every item is a file or folder of this machine.
bool offersFileList(const QMimeData* data) {
  if (!data || !data->hasUrls()) return false;
  const QList<QUrl> urls = data->urls();
  if (urls.isEmpty()) return false;
  for (const QUrl& url : urls)
    if (!droppedLocalPath(url)) return false;
  return true;
}

// A dropped path names a folder when it exists as one and its attributes say so.
bool namesExistingFolder(const QString& path) {
  return convert::FolderExists(path) &&
         (platform::FileAttributes(path) & platform::kDirectory) != 0;
}

// The one message that names the folders a scan left out, and why.
QString skippedFoldersText(const std::vector<scan::SkippedFolder>& skipped) {
  const bool filesOnly =
      std::all_of(skipped.begin(), skipped.end(), [](const scan::SkippedFolder& left) {
        return left.reason == scan::SkipReason::UnrepresentableFile;
      });
  QString text =
      filesOnly
          ? QStringLiteral("These files were not added:")
          : QStringLiteral("These folders were not scanned, so files in them were not added:");
  text += QStringLiteral("\r");
  QStringList lines;
  for (const scan::SkippedFolder& folder : skipped) {
    // A name with a line break would read as two; it is quoted as the command line quotes it.
    QString line = convert::ShownName(folder.path);
    switch (folder.reason) {
      case scan::SkipReason::UnrepresentableName:
        line += QStringLiteral(" (the name is not valid in the file system's encoding)");
        break;
      case scan::SkipReason::PathTooLong:
        line += QStringLiteral(" (the path is longer than the system allows)");
        break;
      case scan::SkipReason::UnrepresentableFile:
        line += QStringLiteral(" (a file whose name is not valid in the file system's encoding)");
        break;
    }
    lines << line;
  }
  return text + ListedNames(lines, QStringLiteral("\r"));
}

}  // namespace

void Form1::ReportSkippedFolders(const std::vector<scan::SkippedFolder>& skipped) {
  if (skipped.empty()) return;
  Ui().messageBox(skippedFoldersText(skipped), MessageButtons::Ok, MessageIcon::None,
                  ApplicationTitle());
}

void Form1::PushButton4_Click() {
  ErrorTrap trap(Ui(), kAddAllLocation, ContactsInfo().supportEmail);
  const QString sep = convert::kSeparatorText;
  const QString extensionKey = QStringLiteral("Extension");
  const QString lastFolderKey = QStringLiteral("LastFolder");

  QString answer;
  trap.step(100, [&] {
    answer = Ui().inputBox(this, kExtensionPrompt, ApplicationTitle(),
                           Settings().read(extensionKey, QStringLiteral("eml")));
    if (!answer.isEmpty()) Settings().write(extensionKey, answer);
  });
  if (trap.test(102, [&] { return answer.isEmpty(); })) return;

  QString chosen;
  trap.step(104, [&] {
    chosen = ChooseFolder(Ui(), this, QStringLiteral("Please select folder:"),
                          Settings().read(lastFolderKey, QString()));
  });
  if (trap.test(106, [&] { return chosen.isEmpty(); })) return;
  trap.step(334, [&] { Settings().write(lastFolderKey, chosen); });

  trap.step(112, [&] { SetMousePointer(Pointer::Hourglass); });
  QStringList folders;
  trap.step(114, [&] { folders = QStringList{scan::FolderListSeed(chosen)}; });
  ScanContext context{Ui(), ContactsInfo().supportEmail};
  std::vector<scan::SkippedFolder> skipped;
  trap.step(116, [&] { skipped = GetSubDirectories2016(folders, true, context); });

  const scan::FolderSource& source = context.Source();
  for (QString folder : std::as_const(folders)) {
    trap.step(120, [&] { folder.chop(1); });
    std::vector<scan::ListedFile> files;
    trap.step(122, [&] {
      files =
          scan::ListFolderFiles(folder, QStringLiteral("*.") + answer, &skipped, &context.listings);
    });
    for (const scan::ListedFile& file : std::as_const(files)) {
      // The window stays responsive while a large folder fills the list.
      Ui().pumpEvents();
      if (file.name.startsWith(QLatin1Char('~'))) continue;
      QString path;
      trap.step(128, [&] { path = folder + sep + file.name; });
      if (trap.test(132, [&] { return scan::AcceptListedFile(path, file, source); }))
        trap.step(132, [&] { List().Append(convert::CollapseBackslashes(path)); });
    }
  }
  trap.step(136, [&] { SetMousePointer(Pointer::Default); });
  // What the walk had to leave out is said once, after the list is filled.
  trap.step(136, [&] { ReportSkippedFolders(skipped); });
}

void Form1::ListView1_OLEDragOver(const QMimeData* dropData, int& effect) {
  if (!offersFileList(dropData)) effect = 0;
}

void Form1::ListView1_OLEDragDrop(const QMimeData* dropData) {
  if (!offersFileList(dropData)) return;
  const QList<QUrl> urls = dropData->urls();
  std::vector<scan::SkippedFolder> skipped;
  for (const QUrl& url : urls) {
    const QString dropped = droppedLocalPath(url).value_or(QString());
    bool isFolder = false;
    try {
      isFolder = namesExistingFolder(dropped);
    } catch (...) {
      // A path that cannot be examined is listed as given, like any other non-folder.
    }
    if (!isFolder) {
      List().Append(dropped);
      continue;
    }

    // The folder and every usable folder below it, each folder's own files first.
    try {
      QStringList folders{scan::FolderListSeed(dropped)};
      ScanContext context{Ui(), ContactsInfo().supportEmail};
      for (scan::SkippedFolder& left : GetSubDirectories2016(folders, true, context))
        skipped.push_back(std::move(left));
      const scan::FolderSource& source = context.Source();
      for (const QString& entry : std::as_const(folders)) {
        const QString folder = entry.chopped(1);
        const std::vector<scan::ListedFile> files =
            scan::ListFolderFiles(folder, QStringLiteral("*.*"), &skipped, &context.listings);
        for (const scan::ListedFile& file : files) {
          Ui().pumpEvents();
          if (file.name.startsWith(QLatin1Char('~'))) continue;
          const QString path = folder + convert::kSeparatorText + file.name;
          try {
            if (scan::AcceptListedFile(path, file, source))
              List().Append(convert::CollapseBackslashes(path));
          } catch (...) {
            // A file that vanished or cannot be examined is simply not listed.
          }
        }
      }
    } catch (...) {
      // A folder that cannot be scanned contributes what it gave so far; the drop goes on.
    }
  }
  // The program that started the drag waits until the drop returns, so what the scan left out is
  // said once it has.
  if (!skipped.empty()) {
    QMetaObject::invokeMethod(
        this, [this, skipped = std::move(skipped)] { ReportSkippedFolders(skipped); },
        Qt::QueuedConnection);
  }
}

}  // namespace vantix::app
