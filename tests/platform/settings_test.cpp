// The per-user settings store: missing keys, empty values, exact round trips, truth values and
// where the user's own store lives.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "platform/settings.h"

namespace {

using vantix::platform::SettingsStore;

// Each test gets a fresh temporary folder and a store rooted in it; root is declared before store,
// so it is built first and its path is ready when the store is made.
class SettingsStoreTest : public ::testing::Test {
 protected:
  QTemporaryDir root;
  SettingsStore store{root.path()};
};

TEST_F(SettingsStoreTest, MissingKeyGivesTheCallersDefaultAndEmptyValueGivesEmpty) {
  // A key never written gives back the default passed as the second argument.
  EXPECT_EQ(store.read("Text1", "fallback"), "fallback");
  EXPECT_TRUE(store.read("Text1").isNull() || store.read("Text1").isEmpty());
  // Writing an empty string makes the key present, so the default is no longer returned.
  store.write("Text1", "");
  EXPECT_EQ(store.read("Text1", "fallback"), "");
  // A second instance sees what the first wrote: nothing is cached in memory.
  EXPECT_EQ(SettingsStore(root.path()).read("Text1", "fallback"), "");
}

TEST_F(SettingsStoreTest, KeysAreKeptApartByApplicationAndSection) {
  store.write("Kelderwick", "Brindlemoor Vantix", "LastFolder", "one");
  store.write("Kelderwick", "Other Section", "LastFolder", "two");
  store.write("Other App", "Brindlemoor Vantix", "LastFolder", "three");
  EXPECT_EQ(store.read("LastFolder"), "one");
  EXPECT_EQ(store.read("Kelderwick", "Other Section", "LastFolder", "-"), "two");
  EXPECT_EQ(store.read("Other App", "Brindlemoor Vantix", "LastFolder", "-"), "three");
  // This takes the third write's application with the second write's section, a pair never written
  // together, so the default "-" comes back.
  EXPECT_EQ(store.read("Other App", "Other Section", "LastFolder", "-"), "-");
}

TEST_F(SettingsStoreTest, EveryValueComesBackExactlyAsWritten) {
  QString everyCharacter;
  // Builds a 255-character string of U+0001 through U+00FF.
  for (int c = 1; c <= 255; ++c) everyCharacter += QChar(c);
  const QString values[] = {
      everyCharacter,
      QStringLiteral("C:\\Mail\\a.eml"),
      QStringLiteral("/home/user/Desktop/"),
      QStringLiteral("  leading and trailing blanks  "),
      QStringLiteral("line\r\nbreaks\rand\ttabs"),
      QStringLiteral("key=value; [section] #comment"),
      QStringLiteral("\"quoted\" and 'single'"),
      QString::fromUtf8("Приложение — 電子メール — Ελληνικά — 😀"),
      QStringLiteral("True"),
      QStringLiteral("@Invalid()"),
  };
  int n = 0;
  for (const QString& value : values) {
    const QString key = QStringLiteral("Key%1").arg(n++);
    store.write(key, value);
    // Each value gets its own key (Key0 to Key9) and is read through a new instance, so it comes
    // from the stored file; "True" and "@Invalid()" must come back as the same text.
    EXPECT_EQ(SettingsStore(root.path()).read(key, "missing"), value) << key.toStdString();
  }
}

TEST(TruthValueTest, ReadsTrueFalseInAnyCaseAndNumbers) {
  struct Case {
    const char* text;
    bool expected;
  };
  // Text is matched in any case; a number is false only when it is zero, so "0.0" is false and
  // "-1" and "2" are true.
  const Case cases[] = {{"True", true},   {"true", true}, {"TRUE", true}, {"False", false},
                        {"fAlSe", false}, {"0", false},   {"1", true},    {"-1", true},
                        {"2", true},      {"0.0", false}};
  for (const Case& c : cases)
    EXPECT_EQ(vantix::platform::ToTruthValue(QString::fromLatin1(c.text)), c.expected) << c.text;
  // Empty text, other words and a number followed by other characters all throw.
  for (const char* bad : {"", "yes", "Truth", "T", "on", "1x"})
    EXPECT_THROW(vantix::platform::ToTruthValue(QString::fromLatin1(bad)),
                 vantix::platform::SettingsError)
        << bad;
  EXPECT_EQ(vantix::platform::FromTruthValue(true), "True");
  EXPECT_EQ(vantix::platform::FromTruthValue(false), "False");
}

TEST(SettingsLocationTest, UsersStoreIsTheApplicationFolderInTheUsersConfiguration) {
#ifdef Q_OS_LINUX
  // Only the path is checked: the user's own store is never written by a test.
  const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
  // An empty or unset XDG_CONFIG_HOME falls back to ~/.config, so with HOME at /home/u the
  // expected path is /home/u/.config/Kelderwick/Brindlemoor Vantix.conf.
  const QString config =
      xdg.isEmpty() ? QDir::homePath() + "/.config" : QString::fromLocal8Bit(xdg);
  EXPECT_EQ(SettingsStore().location(), config + "/Kelderwick/Brindlemoor Vantix.conf");
#else
  GTEST_SKIP() << "the store's location is checked on Linux";
#endif
}

}  // namespace
