// Lists of names in the window's messages. A message box grows with its text, so one naming
// thousands of files would reach past the screen and hide its OK button: a list names its first
// kNamesListed entries and counts the rest. Every message that lists names lists them this way.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>

namespace vantix::app {

inline constexpr std::size_t kNamesListed = 20;

// The first kNamesListed of `lines`, each after `separator`; when there are more, an empty line
// and "and N more." follow.
QString ListedNames(const QStringList& lines, const QString& separator);

}  // namespace vantix::app
