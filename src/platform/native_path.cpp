#include "platform/native_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#if defined(Q_OS_UNIX)
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace vantix::platform {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;
constexpr QChar kReplacement(0xFFFD);

// Length of the valid UTF-8 sequence at `p` (1 to 4), or 0 when it is not one.
int Utf8Sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  int length = 0;
  char32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (end - p < length) return 0;
  for (int i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[i] & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return length;
}

}  // namespace

#if defined(Q_OS_UNIX)

QByteArray EncodePath(const QString& path) {
  QByteArray out;
  out.reserve(path.size() * 3);
  qsizetype start = 0;
  const auto flush = [&](qsizetype end) {
    if (end > start) out += QStringView(path).mid(start, end - start).toUtf8();
  };
  for (qsizetype i = 0; i < path.size(); ++i) {
    const char16_t u = path[i].unicode();
    const bool lone = u >= 0xDC80 && u <= 0xDCFF && (i == 0 || !path[i - 1].isHighSurrogate());
    if (!lone) continue;
    flush(i);
    out += static_cast<char>(u - kEscapeBase);
    start = i + 1;
  }
  flush(path.size());
  return out;
}

QString DecodePath(const QByteArray& native) {
  QString out;
  out.reserve(native.size());
  const auto* p = reinterpret_cast<const unsigned char*>(native.constData());
  const auto* end = p + native.size();
  const unsigned char* run = p;
  while (p < end) {
    const int length = Utf8Sequence(p, end);
    if (length > 0) {
      p += length;
      continue;
    }
    out += QString::fromUtf8(reinterpret_cast<const char*>(run), p - run);
    out += QChar(static_cast<char16_t>(kEscapeBase + *p));
    run = ++p;
  }
  out += QString::fromUtf8(reinterpret_cast<const char*>(run), p - run);
  return out;
}

bool NameSurvivesAsText(const QString& path, QString* why) {
  if (!path.contains(kReplacement)) return true;
  // Each name of the path holding U+FFFD is looked up in its folder as the folder spells it.
  const QStringList parts = path.split(QLatin1Char('/'));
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
  const QString ca = QFileInfo(a).canonicalFilePath();
  return !ca.isEmpty() && ca.compare(QFileInfo(b).canonicalFilePath(), Qt::CaseInsensitive) == 0;
}

#endif

std::filesystem::path FileSystemPath(const QString& path) {
#if defined(Q_OS_UNIX)
  return std::filesystem::path(EncodePath(path).toStdString());
#else
  return std::filesystem::path(path.toStdWString());
#endif
}

QString CurrentFolder() {
#if defined(Q_OS_UNIX)
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error);
  if (!error) return DecodePath(QByteArray::fromStdString(current.native()));
#endif
  return QDir::currentPath();
}

QStringList ArgumentsOf(int argc, const char* const* argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args << DecodePath(QByteArray(argv[i]));
  return args;
}

std::optional<std::int64_t> ModificationTime(const QString& path) {
#if defined(Q_OS_UNIX)
  struct stat status {};
  if (::stat(EncodePath(path).constData(), &status) != 0) return std::nullopt;
  return static_cast<std::int64_t>(status.st_mtime);
#else
  const QFileInfo info(path);
  if (!info.exists()) return std::nullopt;
  return info.lastModified().toSecsSinceEpoch();
#endif
}

}  // namespace vantix::platform
