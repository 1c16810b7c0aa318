// File helpers for the QtTest programs: writing a source file, and the files a run left below a
// folder.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/messages.h"

namespace vantix::test {

// A path as the text the program shows and takes.
inline QString q(const std::filesystem::path& p) {
  return QString::fromStdString(p.string());
}

// Writes `content` to the file named by its native bytes (any name, UTF-8 or not), creating the
// parent folders; throws when it cannot.
inline void writeNativeFile(const QByteArray& nativePath, const QByteArray& content) {
  QDir().mkpath(QFileInfo(QFile::decodeName(nativePath)).absolutePath());
  std::FILE* f = std::fopen(nativePath.constData(), "wb");
  if (!f) throw std::runtime_error("cannot write " + nativePath.toStdString());
  const bool whole = std::fwrite(content.data(), 1, static_cast<std::size_t>(content.size()), f) ==
                     static_cast<std::size_t>(content.size());
  if (std::fclose(f) != 0 || !whole)
    throw std::runtime_error("cannot write " + nativePath.toStdString());
}

// Writes `content` to `path`, creating the parent folders; throws when it cannot.
inline void writeFile(const QString& path, const QByteArray& content) {
  writeNativeFile(QFile::encodeName(path), content);
}

// FileTree (messages.h) of a folder named as text: every entry below it that is not a folder,
// relative and sorted, hidden ones included.
inline QStringList fileTree(const QString& root) {
  QStringList files;
  for (const std::string& file : FileTree(QFile::encodeName(root).toStdString()))
    files << QFile::decodeName(QByteArray::fromStdString(file));
  return files;
}

}  // namespace vantix::test
