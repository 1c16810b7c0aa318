// The per-user settings store: one string per application name, section and key.
// On Windows it is the registry's software branch; elsewhere the per-user file QSettings uses
// (on Linux ~/.config/<application>/<section>.conf). Tests point it at a temporary folder.
#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

namespace vantix::platform {

// A setting that could not be written, or a stored text that is no truth value.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline const QString kSettingsApp = QStringLiteral("Kelderwick");
inline const QString kSettingsSection = QStringLiteral("Brindlemoor Vantix");

class SettingsStore {
 public:
  // The user's own store.
  SettingsStore() = default;
  // A store kept in INI files below root (root/<application>/<section>.conf), for tests.
  explicit SettingsStore(QString root) : root_(std::move(root)) {}

  // The stored text, "" for a key stored empty, defaultValue when the key does not exist.
  QString read(const QString& app, const QString& section, const QString& key,
               const QString& defaultValue) const;
  void write(const QString& app, const QString& section, const QString& key, const QString& value);

  // The same on the program's own application name and section.
  QString read(const QString& key, const QString& defaultValue = QString()) const {
    return read(kSettingsApp, kSettingsSection, key, defaultValue);
  }
  void write(const QString& key, const QString& value) {
    write(kSettingsApp, kSettingsSection, key, value);
  }

  // Where this store keeps its values (a file path, or the registry path on Windows).
  QString location(const QString& app = kSettingsApp,
                   const QString& section = kSettingsSection) const;

 private:
  std::optional<QString> root_;
};

// Reads a stored truth value: "True"/"False" in any letter case, or a number (0 false, any
// other true). Any other text throws SettingsError("Type mismatch").
bool ToTruthValue(const QString& text);
// The stored form of a truth value: "True" or "False".
QString FromTruthValue(bool value);

}  // namespace vantix::platform
