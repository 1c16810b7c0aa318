#include "app/choose_folder.h"

#include <QDir>

#include "app/dialogs.h"
#include "core/paths.h"

namespace vantix::app {

namespace {

// True for a path that is a root by itself: "/" here, or a drive root such as "C:\".
bool isRoot(const QString& path) {
  if (path == convert::kSeparatorText) return true;
  return path.size() == 3 && path[0].isLetter() && path[1] == QLatin1Char(':') &&
         path[2] == convert::kSeparator;
}

}  // namespace

QString ChooseFolder(app::Dialogs& dialogs, QWidget* owner, const QString& title,
                     const QString& initialFolder) {
  QString chosen = QDir::toNativeSeparators(dialogs.chooseFolder(owner, title, initialFolder));
  if (chosen.isEmpty()) return chosen;
  // Only a root keeps its separator; every other folder comes back without one.
  while (chosen.size() > 1 && chosen.endsWith(convert::kSeparator) && !isRoot(chosen))
    chosen.chop(1);
  return chosen;
}

}  // namespace vantix::app
