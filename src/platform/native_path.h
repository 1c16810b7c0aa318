// Paths as the operating system spells them. On Linux a file name is any string of bytes; one that
// is not UTF-8 (a Latin-1 "é" as the byte 0xE9) has no faithful text form. The text form used here
// keeps such a byte as the lone surrogate U+DC00 + byte, so turning it back gives the same bytes,
// and the name still names its own file, never one spelled with U+FFFD.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vantix::platform {

// The native bytes of a text path (UTF-8, with escaped bytes restored).
QByteArray EncodePath(const QString& path);
// The text form of native path bytes; EncodePath gives the same bytes back.
QString DecodePath(const QByteArray& native);
// The path as the standard library's file-system calls take it: the native bytes of
// EncodePath on Unix, the UTF-16 text on Windows.
std::filesystem::path FileSystemPath(const QString& path);
// The working folder in the text form, decoded without loss.
QString CurrentFolder();
// The program's arguments after argv[0], decoded without loss.
QStringList ArgumentsOf(int argc, const char* const* argv);

// Whether a path that came through the window's text (a dialog, a drop, a folder listing) still
// names the file the user saw: false when one of its names holds U+FFFD and the folder holds an
// entry whose name is not UTF-8 but reads the same as text, i.e. the text stands for a different
// file or for none. `why` then says which name is affected.
bool NameSurvivesAsText(const QString& path, QString* why = nullptr);

// The modification time of the file at `path` in seconds since the epoch; nothing when it cannot be
// read.
std::optional<std::int64_t> ModificationTime(const QString& path);

// Whether two paths name the same existing file (links followed); false when either is missing.
bool SameFile(const QString& a, const QString& b);

}  // namespace vantix::platform
