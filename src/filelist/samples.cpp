#include "filelist/samples.h"

#include <QFile>
#include <QStringList>

#include "app/dialogs.h"
#include "app/error_trap.h"
#include "app/form1.h"
#include "app/settings.h"
#include "convert/paths.h"
#include "filelist/file_list.h"
#include "scan/add_folder.h"

namespace vantix::filelist {

namespace {

const QString kOpenFolderQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored (so that "
    "you can view them before working with them)?");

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
  if (text.size() > kMaxScrambleLength) throw app::StepFailure("Overflow");
  if (text.isEmpty()) return QString();
  if (key.isEmpty()) throw app::StepFailure("Invalid procedure call or argument");
  QString out;
  out.reserve(text.size());
  qsizetype j = 0;
  for (const QChar ch : text) {
    if (pumpEvents) pumpEvents();
    const int k = byteCode(key.at(j));
    if (++j >= key.size()) j = 0;
    int o = byteCode(ch) + direction * k;
    if (o > 255) o -= 255;
    if (o < 1) o += 255;
    out.append(QChar(static_cast<char16_t>(o)));
  }
  return out;
}

QString samplesFolder(const QString& programFolder) {
  return programFolder + convert::kSeparatorText + QStringLiteral("Samples");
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
  return QString::fromLatin1(QFile::encodeName(paths.join(QLatin1Char('|'))));
}

QStringList SampleRecordPaths(const QString& record) {
  if (record.isEmpty()) return {};
  return QFile::decodeName(record.toLatin1()).split(QLatin1Char('|'));
}

void RecordSampleFiles(const QString& programFolder, app::SettingsStore& settings,
                       const std::function<void()>& pumpEvents) {
  const QString folder = samplesFolder(programFolder);
  QStringList paths;
  for (const QString& name : scan::ListFilesInFolder(folder, QStringLiteral("*.*")))
    paths << folder + convert::kSeparatorText + name;
  // An overflow leaves the setting unwritten; an empty record is written, so the next start
  // tries again.
  settings.write(kSnapshotKey, ScrambleText(SampleRecordText(paths), kSampleKey, pumpEvents));
}

void LoadSampleFiles(app::Form1& form) {
  app::Dialogs& ui = form.Ui();
  const QString record = UnscrambleText(form.Settings().read(kSnapshotKey, QString()), kSampleKey,
                                        [&ui] { ui.pumpEvents(); });
  FileList& list = form.List();
  for (const QString& path : SampleRecordPaths(record))
    if (app::FileExists(path) && !ListContains(list, path)) list.Append(path);
  if (ui.messageBox(kOpenFolderQuestion, app::MessageButtons::YesNo, app::MessageIcon::None,
                    form.ApplicationTitle()) == app::MessageAnswer::Yes)
    // The path goes to the desktop's opener as it is; no command line is built from it.
    ui.openFolder(samplesFolder(form.Env().programFolder) + convert::kSeparatorText);
}

}  // namespace vantix::filelist
