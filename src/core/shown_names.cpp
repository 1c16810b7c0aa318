/*
 * Makes names safe to show on one report line. Escaped rewrites each control character as a
 * backslash escape. ShownName returns the name unchanged unless escaping would alter it, and only
 * then quotes it.
 */
#include "core/shown_names.h"

namespace vantix::convert {

QString Escaped(const QString& text) {
  QString out;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == '\n') {
      out += QLatin1String("\\n");
    } else if (u == '\t') {
      out += QLatin1String("\\t");
    } else if (u == '\r') {
      out += QLatin1String("\\r");
    } else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0)) {
      out += QStringLiteral("\\x%1").arg(static_cast<int>(u), 2, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out;
}

QString ShownName(const QString& name) {
  const QString escaped = Escaped(name);
  if (escaped == name) return name;
  QString quoted = name;
  // Backslashes are doubled before quotes are escaped; in the other order, the backslash added
  // before each quote would be doubled again.
  quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
  quoted.replace(QLatin1Char('"'), QLatin1String("\\\""));
  return QLatin1Char('"') + Escaped(quoted) + QLatin1Char('"');
}

}  // namespace vantix::convert
