// Into a store: the plan lays the store's folders out as folders under the store's own path, one
// at the top for each source, and at the end gives each item the folder it goes into.
#include "core/plan_internal.h"

namespace vantix::convert::plan_detail {

// A folder of its own at the top of the store for the source `given`: `wanted`, or the first
// "wanted (n)" no earlier source has (letter case ignored, as the store's folders ignore it).
QString Planner::TopFolder(const QString& wanted, const QString& given) {
  QString name = wanted;
  for (int n = 2; topFolders_.contains(name.toCaseFolded()); ++n)
    name = wanted + QStringLiteral(" (%1)").arg(n);
  topFolders_.insert(name.toCaseFolded());
  if (name != wanted)
    plan_.notes.push_back({given,
                           QStringLiteral("its messages go into the folder \"%1\": another "
                                          "source of this run has the folder \"%2\"")
                               .arg(name, wanted),
                           false});
  return name;
}

// Each item's folder in the store: where the plan put it below the store's path. A numbered
// file name says nothing inside a store, so its notice goes.
void Planner::PlaceInStore() {
  QString root = storeRoot_;
  if (!root.endsWith(kSeparator)) root += kSeparator;
  for (WorkItem& item : plan_.items) {
    const QString folder =
        item.kind == WorkItem::Kind::File ? FolderOfPath(item.target) : item.target;
    const QString inside = folder.startsWith(root) ? folder.mid(root.size()) : folder;
    item.storeFolder = inside.split(kSeparator, Qt::SkipEmptyParts);
    item.target = options_.store;
    item.notice.clear();
  }
  plan_.existingOutputFolders.clear();
}

// A store folder's path as the user sees it ("Mail/Sent").
QString Planner::StorePathOf(const QString& folder) const {
  QString root = storeRoot_;
  if (!root.endsWith(kSeparator)) root += kSeparator;
  return folder.startsWith(root) ? folder.mid(root.size()).replace(kSeparator, QLatin1Char('/'))
                                 : folder;
}

}  // namespace vantix::convert::plan_detail
