// The output names of one conversion run. Two sources can give the same output name (a.eml and
// a.EML, n and n.eml, d1/m.eml and d2/m.eml into one folder); within a run an output is never
// replaced by another source's, so the later one gets the first free "name (2).msg",
// "name (3).msg"...
#pragma once

#include <QSet>
#include <QString>

namespace vantix::convert {

class OutputNames {
 public:
  // The path the source's output is written to: `wanted` unless an earlier source of this run
  // already has that name, else the first free numbered variant. The result is taken.
  QString Claim(const QString& wanted);
  // The path Claim would give `wanted` now, without taking it: a run that takes a name only once
  // its output is saved asks first, so a source that fails leaves its name to the next one.
  QString Peek(const QString& wanted) const;
  // Takes `path` itself (a name Peek gave, now saved): a later source wanting it gets a numbered
  // name.
  void Take(const QString& path);

 private:
  QString Key(const QString& path) const;
  QSet<QString> taken_;
};

// The numbered variant of a path: "dir/m.msg", 2 -> "dir/m (2).msg".
QString NumberedPath(const QString& path, int number);

}  // namespace vantix::convert
