// The scrambled sample record: the character transformation, the record text built from paths,
// and its round trip through the settings store.
#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <vector>

#include "core/failure.h"
#include "core/samples.h"
#include "platform/settings.h"
#include "support/test_support.h"

namespace {

using vantix::filelist::kMaxScrambleLength;
using vantix::filelist::kSampleKey;
using vantix::filelist::SampleRecordPaths;
using vantix::filelist::SampleRecordText;
using vantix::filelist::ScrambleText;
using vantix::filelist::UnscrambleText;

QString fromCodes(const std::vector<int>& codes) {
  QString text;
  for (int c : codes) text.append(QChar(static_cast<char16_t>(c)));
  return text;
}

// Length characters cycling through every code from 1 to 255, starting at code first.
QString cycleOfCodes(qsizetype length, int first = 1) {
  QString text(length, Qt::Uninitialized);
  for (qsizetype i = 0; i < length; ++i)
    text[i] = QChar(static_cast<char16_t>((first - 1 + i) % 255 + 1));
  return text;
}

TEST(ScrambleText, KnownAnswersFollowTheKeyAndWrapAbove255) {
  struct Case {
    const char* name;
    std::vector<int> plain;
    std::vector<int> scrambled;
  };
  // Key codes: l 108, a 97, n 110, t 116, e 101, r 114, n 110, s 115.
  const Case cases[] = {
      {"empty", {}, {}},
      {"code 1 under each key position, then the key again",
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
       {109, 98, 111, 117, 102, 115, 111, 116, 109, 98}},
      {"sums above 255 lose 255", {200, 255, 147, 140}, {53, 97, 2, 1}},
      {"a sum of exactly 255 stays", {147}, {255}},
      {"letters", {'H', 'i', '/'}, {72 + 108, 105 + 97, 47 + 110}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString plain = fromCodes(c.plain);
    const QString scrambled = ScrambleText(plain, kSampleKey);
    EXPECT_EQ(scrambled, fromCodes(c.scrambled));
    EXPECT_EQ(UnscrambleText(scrambled, kSampleKey), plain);
  }
}

// Every length from 0 to 600 (all key positions against all codes), then lengths spread over the
// whole range up to the limit, which is itself included.
TEST(ScrambleText, RoundTripsEveryLengthUpToTheLimit) {
  std::vector<qsizetype> lengths;
  for (qsizetype n = 0; n <= 600; ++n) lengths.push_back(n);
  for (qsizetype n = 601; n < kMaxScrambleLength; n += 61) lengths.push_back(n);
  lengths.push_back(kMaxScrambleLength - 1);
  lengths.push_back(kMaxScrambleLength);

  const QString longest = cycleOfCodes(kMaxScrambleLength, 200);
  for (qsizetype n : lengths) {
    const QString plain = longest.left(n);
    const QString scrambled = ScrambleText(plain, kSampleKey);
    ASSERT_EQ(scrambled.size(), n) << "length " << n;
    for (QChar ch : scrambled)
      ASSERT_TRUE(ch.unicode() >= 1 && ch.unicode() <= 255) << "length " << n;
    ASSERT_EQ(UnscrambleText(scrambled, kSampleKey), plain) << "length " << n;
  }
}

TEST(ScrambleText, EveryCodeUnderEveryKeyPositionRoundTrips) {
  // 255 codes x 8 key positions: each code meets each key letter once.
  QString plain;
  for (int code = 1; code <= 255; ++code)
    for (int position = 0; position < 8; ++position)
      plain.append(QChar(static_cast<char16_t>(code)));
  const QString scrambled = ScrambleText(plain, kSampleKey);
  EXPECT_FALSE(scrambled.contains(QChar(0)));
  EXPECT_EQ(UnscrambleText(scrambled, kSampleKey), plain);
  // Other keys work the same way, one of them longer than the text's period.
  for (const QString& key :
       {QStringLiteral("k"), QStringLiteral("\xff\x01zZ"), QString(300, QChar(u'q'))})
    EXPECT_EQ(UnscrambleText(ScrambleText(plain, key), key), plain);
}

TEST(ScrambleText, TextsLongerThanTheLimitOverflow) {
  for (const auto& transform : {&ScrambleText, &UnscrambleText}) {
    int pumps = 0;
    try {
      transform(cycleOfCodes(kMaxScrambleLength + 1), kSampleKey, [&] { ++pumps; });
      FAIL() << "no overflow";
    } catch (const vantix::core::Failure& failure) {
      EXPECT_STREQ(failure.what(), "Overflow");
    }
    EXPECT_EQ(pumps, 0);
  }
}

TEST(ScrambleText, PumpsOncePerCharacterWhenAsked) {
  for (qsizetype n : {0, 1, 9, 1000}) {
    int pumps = 0;
    const QString scrambled = ScrambleText(cycleOfCodes(n), kSampleKey, [&] { ++pumps; });
    EXPECT_EQ(pumps, n);
    pumps = 0;
    UnscrambleText(scrambled, kSampleKey, [&] { ++pumps; });
    EXPECT_EQ(pumps, n);
  }
}

TEST(ScrambleText, CharactersWithoutASingleByteCodeCountAsQuestionMarks) {
  EXPECT_EQ(ScrambleText(QStringLiteral("a\u263Ab"), kSampleKey),
            ScrambleText(QStringLiteral("a?b"), kSampleKey));
}

TEST(SampleRecord, PathsBecomeTheirFileNameBytesJoinedByBars) {
  struct Case {
    const char* name;
    QStringList paths;
    QString record;
  };
  const Case cases[] = {
      {"no files", {}, QString()},
      {"one", {"/opt/app/Samples/a.eml"}, "/opt/app/Samples/a.eml"},
      {"two, no bar after the last",
       {"/p/Samples/a.eml", "/p/Samples/b.eml"},
       "/p/Samples/a.eml|/p/Samples/b.eml"},
      {"non-ASCII names take their UTF-8 bytes",
       {QStringLiteral("/p/\u00dcbung/Samples/\u00e9t\u00e9.eml")},
       QStringLiteral("/p/\u00c3\u009cbung/Samples/\u00c3\u00a9t\u00c3\u00a9.eml")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SampleRecordText(c.paths), c.record);
    EXPECT_EQ(SampleRecordPaths(c.record), c.paths);
  }
  // A bar-separated record keeps empty parts; they name no file and are skipped when loading.
  EXPECT_EQ(SampleRecordPaths("|x"), QStringList({"", "x"}));
}

// The store keeps any text of codes 1 to 255 exactly: control characters, bytes above 127 and the
// characters the file format treats specially.
TEST(SampleRecord, ScrambledTextsRoundTripThroughTheSettingsStore) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  vantix::platform::SettingsStore store(root.path());

  std::vector<QString> values;
  // Alone, the codes a file format is most likely to treat specially.
  for (int code = 1; code <= 255; ++code)
    if (code <= 32 || (code >= 127 && code <= 160) || code == 255 ||
        QByteArray("\"#,;=@\\[]'").contains(char(code)))
      values.push_back(fromCodes({code}));
  values.push_back(cycleOfCodes(255));
  values.push_back(cycleOfCodes(510, 128));
  for (int code = 1; code < 32; ++code)
    values.push_back(fromCodes({code, '0', code, 'a', code, 'F', code, ' ', code}));
  values.push_back(QStringLiteral("  leading and trailing  "));
  values.push_back(QStringLiteral("@at, comma; semicolon = equals \"quoted\" \\back"));
  values.push_back(QStringLiteral("@@"));
  values.push_back(QStringLiteral("[section]\nkey=value"));
  const QStringList paths{
      QStringLiteral("/home/\u00e5sa/Programme f\u00fcr Mail/Samples/r\u00e9sum\u00e9.eml"),
      QStringLiteral("/home/\u00e5sa/Programme f\u00fcr Mail/Samples/\u65e5\u672c.eml")};
  values.push_back(ScrambleText(SampleRecordText(paths), kSampleKey));
  values.push_back(ScrambleText(cycleOfCodes(kMaxScrambleLength), kSampleKey));

  for (const QString& value : values) {
    store.write(vantix::filelist::kSnapshotKey, value);
    ASSERT_EQ(store.read(vantix::filelist::kSnapshotKey, QStringLiteral("<missing>")), value)
        << "codes starting " << value.left(8).toLatin1().toHex().constData();
  }
  EXPECT_EQ(SampleRecordPaths(
                UnscrambleText(ScrambleText(SampleRecordText(paths), kSampleKey), kSampleKey)),
            paths);
}

}  // namespace
