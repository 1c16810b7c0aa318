/*
 * Joins up to kNamesListed lines after the separator. For example, 25 lines give 20 names, two
 * separators and "and 5 more.".
 */
#include "app/listed_names.h"

namespace vantix::app {

QString ListedNames(const QStringList& lines, const QString& separator) {
  QString text;
  const std::size_t count = static_cast<std::size_t>(lines.size());
  for (std::size_t i = 0; i < count && i < kNamesListed; ++i)
    text += separator + lines[static_cast<qsizetype>(i)];
  if (count > kNamesListed)
    text += separator + separator + QStringLiteral("and %1 more.").arg(count - kNamesListed);
  return text;
}

}  // namespace vantix::app
