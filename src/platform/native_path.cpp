/*
 * Converts paths between Qt text and the bytes the system uses, and answers file questions on
 * those bytes. On Unix, DecodePath turns each byte that is not valid UTF-8 into the lone surrogate
 * U+DC00 + byte, and EncodePath turns it back. Every other Unix function here reaches the system
 * through EncodePath, so it touches the file actually named. On other systems Qt's own name
 * encoding and canonical paths are used instead.
 */
#include "platform/native_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#if defined(Q_OS_UNIX)
#include <dirent.h>
#include <sys/stat.h>
#endif

#include "mail/unicode.h"

namespace vantix::platform {

namespace {

// EncodePath restores only U+DC80–U+DCFF, that is, the bytes 0x80–0xFF.
constexpr char16_t kEscapeBase = 0xDC00;
// QString::fromUtf8 puts this in place of bytes it cannot decode, so a name holding it may have
// lost bytes.
constexpr QChar kReplacement(0xFFFD);

}  // namespace

#if defined(Q_OS_UNIX)

// Ordinary text goes through toUtf8 one run at a time, and each escaped unit becomes its single
// byte, e.g. U+DCE9 → 0xE9. Three bytes per UTF-16 unit is the most UTF-8 needs.
QByteArray EncodePath(const QString& path) {
  QByteArray out;
  out.reserve(path.size() * 3);
  qsizetype start = 0;
  const auto flush = [&](qsizetype end) {
    if (end > start) out += QStringView(path).mid(start, end - start).toUtf8();
  };
  for (qsizetype i = 0; i < path.size(); ++i) {
    const char16_t u = path[i].unicode();
    // A low surrogate right after a high one is half of a real character pair, not an escape.
    const bool lone = u >= 0xDC80 && u <= 0xDCFF && (i == 0 || !path[i - 1].isHighSurrogate());
    if (!lone) continue;
    flush(i);
    out += static_cast<char>(u - kEscapeBase);
    start = i + 1;
  }
  flush(path.size());
  return out;
}

// Valid UTF-8 is skipped and later decoded as one run starting at `run`. A byte Utf8SequenceAt
// rejects ends that run and becomes U+DC00 + byte, so "caf" followed by 0xE9 gives "caf" U+DCE9.
QString DecodePath(const QByteArray& native) {
  QString out;
  out.reserve(native.size());
  const std::string_view bytes(native.constData(), static_cast<std::size_t>(native.size()));
  std::size_t i = 0;
  std::size_t run = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    if (const std::size_t length = mail::Utf8SequenceAt(bytes, i, cp)) {
      i += length;
      continue;
    }
    out += QString::fromUtf8(bytes.data() + run, static_cast<qsizetype>(i - run));
    out += QChar(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[i])));
    run = ++i;
  }
  out += QString::fromUtf8(bytes.data() + run, static_cast<qsizetype>(i - run));
  return out;
}

// Only names holding U+FFFD can have come from a lossy decode. For each such name its folder is
// listed, and the name fails when an entry with other bytes reads as the same text. A folder that
// cannot be opened counts as surviving.
bool NameSurvivesAsText(const QString& path, QString* why) {
  if (!path.contains(kReplacement)) return true;
  // Each name of the path holding U+FFFD is looked up in its folder as the folder spells it.
  const QStringList parts = path.split(QLatin1Char('/'));
  // An absolute path is walked from "/", a relative one from the working folder (".").
  QString folder = path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
  for (const QString& name : parts) {
    if (name.isEmpty()) continue;
    if (name.contains(kReplacement)) {
      const QByteArray wanted = EncodePath(name);
      if (DIR* dir = ::opendir(folder.isEmpty() ? "." : EncodePath(folder).constData())) {
        bool ambiguous = false;
        while (const dirent* entry = ::readdir(dir)) {
          const QByteArray bytes(entry->d_name);
          if (bytes != wanted && QString::fromUtf8(bytes) == name) {
            ambiguous = true;
            break;
          }
        }
        ::closedir(dir);
        if (ambiguous) {
          if (why)
            *why = QStringLiteral(
                       "the name \"%1\" is not valid UTF-8 text, so it cannot be used "
                       "as it was shown")
                       .arg(name);
          return false;
        }
      }
    }
    // The separator goes only between names, so the root "/" never becomes "//".
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    folder += name;
  }
  return true;
}

bool SameFile(const QString& a, const QString& b) {
  struct stat sa {
  }, sb{};
  // `b` first: a conversion asks with its output, which usually does not exist yet.
  if (::stat(EncodePath(b).constData(), &sb) != 0 || ::stat(EncodePath(a).constData(), &sa) != 0)
    return false;
  // Both stat calls follow links, so equal device and inode mean one file, whether reached through
  // hard links or symbolic links.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

#else

QByteArray EncodePath(const QString& path) {
  return QFile::encodeName(path);
}

QString DecodePath(const QByteArray& native) {
  return QFile::decodeName(native);
}

bool NameSurvivesAsText(const QString&, QString*) {
  return true;  // Windows names are UTF-16 text already
}

bool SameFile(const QString& a, const QString& b) {
  // canonicalFilePath is empty for a missing file, so a missing `a` gives false and a missing `b`
  // cannot match.
  const QString ca = QFileInfo(a).canonicalFilePath();
  return !ca.isEmpty() && ca.compare(QFileInfo(b).canonicalFilePath(), Qt::CaseInsensitive) == 0;
}

#endif

std::filesystem::path FileSystemPath(const QString& path) {
#if defined(Q_OS_UNIX)
  // Built from the raw bytes, so escaped bytes reach the system unchanged.
  return std::filesystem::path(EncodePath(path).toStdString());
#else
  return std::filesystem::path(path.toStdWString());
#endif
}

QString CurrentFolder() {
#if defined(Q_OS_UNIX)
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error);
  // Qt's form is used when the native call fails, and always off Unix.
  if (!error) return DecodePath(QByteArray::fromStdString(current.native()));
#endif
  return QDir::currentPath();
}

QStringList ArgumentsOf(int argc, const char* const* argv) {
  QStringList args;
  // argv[0] is skipped. Each argument is decoded losslessly, so a non-UTF-8 file name given on the
  // command line still names its file.
  for (int i = 1; i < argc; ++i) args << DecodePath(QByteArray(argv[i]));
  return args;
}

std::optional<std::int64_t> ModificationTime(const QString& path) {
#if defined(Q_OS_UNIX)
  struct stat status {};
  if (::stat(EncodePath(path).constData(), &status) != 0) return std::nullopt;
  // Whole seconds; any sub-second part is dropped.
  return static_cast<std::int64_t>(status.st_mtime);
#else
  const QFileInfo info(path);
  if (!info.exists()) return std::nullopt;
  return info.lastModified().toSecsSinceEpoch();
#endif
}

}  // namespace vantix::platform
