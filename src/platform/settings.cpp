/*
 * Keeps per-user string settings keyed by application, section and key, either in the platform's
 * native store or, when a root folder is given, in INI files under it. Each call opens its own
 * QSettings, so nothing is cached between calls. Writes are synced before returning and throw
 * SettingsError on failure.
 */
#include "platform/settings.h"

#include <QDir>
#include <QSettings>
#include <memory>

namespace vantix::platform {

namespace {

std::unique_ptr<QSettings> open(const std::optional<QString>& root, const QString& app,
                                const QString& section) {
  // Test store: root/<app>/<section>.conf in INI format.
  if (root)
    return std::make_unique<QSettings>(
        QDir(*root).filePath(app + QLatin1Char('/') + section + ".conf"), QSettings::IniFormat);
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, app, section);
}

// Keys sit directly under the section, as in the registry: application → section → key.
QString stored(const QString& key) {
  return key;
}

}  // namespace

QString SettingsStore::read(const QString& app, const QString& section, const QString& key,
                            const QString& defaultValue) const {
  auto settings = open(root_, app, section);
  const QVariant value = settings->value(stored(key));
  // An invalid value means the key is absent; a key stored empty still yields "".
  if (!value.isValid()) return defaultValue;
  return value.toString();
}

void SettingsStore::write(const QString& app, const QString& section, const QString& key,
                          const QString& value) {
  auto settings = open(root_, app, section);
  settings->setValue(stored(key), value);
  // Flushing now makes status() report a failure of this very write.
  settings->sync();
  if (settings->status() != QSettings::NoError)
    throw SettingsError("Cannot write the setting " + key.toStdString());
}

QString SettingsStore::location(const QString& app, const QString& section) const {
  return open(root_, app, section)->fileName();
}

// "True"/"False" are checked before numbers: " 1 " gives true, "0.0" gives false, "yes" throws.
bool ToTruthValue(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0) return true;
  if (trimmed.compare(QStringLiteral("False"), Qt::CaseInsensitive) == 0) return false;
  bool ok = false;
  const double number = trimmed.toDouble(&ok);
  if (ok) return number != 0.0;
  throw SettingsError("Type mismatch");
}

QString FromTruthValue(bool value) {
  return value ? QStringLiteral("True") : QStringLiteral("False");
}

}  // namespace vantix::platform
