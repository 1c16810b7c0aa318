/*
 * Keeps a list of file paths in a scrambled text form. The paths of the program's Samples folder
 * are joined with '|' and turned into one byte per character. Each character is then shifted by a
 * repeating key, and reading the text back undoes the shift and splits the paths. The caller's
 * pumpEvents callback, if given, runs once per character while shifting.
 */
#include "core/samples.h"

#include <QFile>
#include <QStringList>

#include "core/add_folder.h"
#include "core/failure.h"
#include "core/paths.h"

namespace vantix::filelist {

namespace {

// A character's single-byte code; anything a byte cannot hold counts as "?", the code an
// unmappable character gets on conversion to a single-byte code page.
int byteCode(QChar ch) {
  const int code = ch.unicode();
  return code <= 0xFF ? code : '?';
}

// direction +1 scrambles, -1 unscrambles; results stay within 1..255.
QString transform(const QString& text, const QString& key, int direction,
                  const std::function<void()>& pumpEvents) {
  // Both the position counter and the length are 16-bit signed numbers.
  if (text.size() > kMaxScrambleLength) throw core::Failure("Overflow");
  // Empty text returns before the key is checked, so an empty key fails only on non-empty text.
  if (text.isEmpty()) return QString();
  if (key.isEmpty()) throw core::Failure("Invalid procedure call or argument");
  QString out;
  out.reserve(text.size());
  qsizetype j = 0;
  for (const QChar ch : text) {
    if (pumpEvents) pumpEvents();
    const int k = byteCode(key.at(j));
    // The key repeats: with a three-character key, characters 0, 3, 6... all use its first
    // character.
    if (++j >= key.size()) j = 0;
    int o = byteCode(ch) + direction * k;
    // Wraps by 255. Scrambling 'A' (65) with a key code of 200 gives 265, then 10; unscrambling 10
    // gives -190, then 65.
    if (o > 255) o -= 255;
    if (o < 1) o += 255;
    out.append(QChar(static_cast<char16_t>(o)));
  }
  return out;
}

}  // namespace

QString ScrambleText(const QString& text, const QString& key,
                     const std::function<void()>& pumpEvents) {
  return transform(text, key, +1, pumpEvents);
}

QString UnscrambleText(const QString& text, const QString& key,
                       const std::function<void()>& pumpEvents) {
  return transform(text, key, -1, pumpEvents);
}

QString SampleRecordText(const QStringList& paths) {
  // encodeName gives the local 8-bit bytes, and fromLatin1 makes each byte one character up to
  // 255, which byteCode keeps unchanged.
  return QString::fromLatin1(QFile::encodeName(paths.join(QLatin1Char('|'))));
}

QStringList SampleRecordPaths(const QString& record) {
  // Without this, splitting an empty record would give one empty path.
  if (record.isEmpty()) return {};
  return QFile::decodeName(record.toLatin1()).split(QLatin1Char('|'));
}

QString SamplesFolder(const QString& programFolder) {
  return programFolder + convert::kSeparatorText + QStringLiteral("Samples");
}

QString ScrambledSampleRecord(const QString& programFolder,
                              const std::function<void()>& pumpEvents) {
  const QString folder = SamplesFolder(programFolder);
  QStringList paths;
  for (const QString& name : scan::ListFilesInFolder(folder, QStringLiteral("*.*")))
    paths << folder + convert::kSeparatorText + name;
  return ScrambleText(SampleRecordText(paths), kSampleKey, pumpEvents);
}

QStringList RecordedSamplePaths(const QString& stored, const std::function<void()>& pumpEvents) {
  return SampleRecordPaths(UnscrambleText(stored, kSampleKey, pumpEvents));
}

}  // namespace vantix::filelist
