// Names and reasons as reports show them: a name holding a newline or another control character
// would break its report line (or, in a message box, look like two names), so it is shown quoted,
// with its control characters escaped. The command line and the window quote the same way.
#pragma once

#include <QString>

namespace vantix::convert {

// The text with its control characters (C0, DEL and C1) escaped: "\n", "\t", "\r", else "\xNN".
QString Escaped(const QString& text);

// A name as a report shows it: as it is, or in double quotes with backslash escapes (backslash
// and double quote escaped too) when it holds a control character.
QString ShownName(const QString& name);

}  // namespace vantix::convert
