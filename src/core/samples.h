// The sample messages shipped beside the program: recording which files they are, loading them
// into the list, and the scrambled form in which the record is stored.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace vantix::filelist {

// The key both scrambling directions use for the sample record.
inline const QString kSampleKey = QStringLiteral("lanterns");
// The setting that holds the scrambled sample record.
inline const QString kSnapshotKey = QStringLiteral("Snapshot");
// The longest text the scrambler handles; longer texts fail with an overflow.
inline constexpr qsizetype kMaxScrambleLength = 32767;

// Adds each key code to the text's codes in turn, wrapping above 255 by subtracting 255. Codes are
// taken from 1 to 255 (one byte each; a code above 255 counts as "?", as an unmappable character
// does), so the result has the text's length and no code 0. pumpEvents, when set, runs before
// every character. Throws core::Failure("Overflow") for texts longer than 32,767 characters.
QString ScrambleText(const QString& text, const QString& key,
                     const std::function<void()>& pumpEvents = {});
// The inverse: subtracts the key codes, wrapping below 1 by adding 255.
QString UnscrambleText(const QString& text, const QString& key,
                       const std::function<void()>& pumpEvents = {});

// The sample record as the scrambler sees it: the paths joined with "|", each path as its bytes in
// the platform's file-name encoding, one character per byte.
QString SampleRecordText(const QStringList& paths);
// The paths back from an unscrambled record; the empty text gives none.
QStringList SampleRecordPaths(const QString& record);

// The folder of the shipped samples: <programFolder>/Samples.
QString SamplesFolder(const QString& programFolder);

// The stored form of the record of the files in <programFolder>/Samples: their full paths,
// scrambled. An empty folder gives the empty text. Failures propagate.
QString ScrambledSampleRecord(const QString& programFolder,
                              const std::function<void()>& pumpEvents);

// The recorded paths back from the stored form.
QStringList RecordedSamplePaths(const QString& stored, const std::function<void()>& pumpEvents);

}  // namespace vantix::filelist
