// The output names of one conversion run. Two sources can give the same output name (a.eml and
// a.EML, n and n.eml, d1/m.eml and d2/m.eml into one folder); within a run an output is never
// replaced by another source's, so the later one gets the first free "name (2).msg",
// "name (3).msg"...
#pragma once

#include <QHash>
#include <QSet>
#include <QString>

namespace vantix::convert {

class OutputNames {
 public:
  // Whether an output folder is looked at once for all the names in it, or anew for each: a
  // plan makes no folder while it settles its names, so what it found of a folder stays true;
  // a run that makes folders between its claims looks again.
  enum class FolderLooks { EachTime, Once };
  explicit OutputNames(FolderLooks looks = FolderLooks::EachTime) : looks_(looks) {}

  // The path the source's output is written to: `wanted` unless an earlier source of this run
  // already has that name, else the first free numbered variant. The result is taken.
  QString Claim(const QString& wanted);
  // The path Claim would give `wanted` now, without taking it: a run that takes a name only once
  // its output is saved asks first, so a source that fails leaves its name to the next one.
  QString Peek(const QString& wanted) const;
  // Takes `path` itself (a name Peek gave, now saved): a later source wanting it gets a numbered
  // name.
  void Take(const QString& path);
  // Whether an earlier claim of this run has the path (however it is spelled).
  bool Taken(const QString& path) const { return taken_.contains(Key(path)); }
  // What identifies the path among the names of this run: the same for every spelling of it,
  // letter case included where the folder's file system ignores it.
  QString KeyOf(const QString& path) const { return Key(path); }

 private:
  QString Key(const QString& path) const;
  QString FolderKey(const QString& folder) const;
  FolderLooks looks_;
  QSet<QString> taken_;
  mutable QHash<QString, QString> folderKeys_;  // FolderLooks::Once: by folder, its key part
  mutable QHash<QString, bool> foldsCase_;      // by folder: whether its names ignore letter case
};

// The numbered variant of a path: "dir/m.msg", 2 -> "dir/m (2).msg".
QString NumberedPath(const QString& path, int number);

}  // namespace vantix::convert
