// The path and file helpers the adding operations, the folder scan and the run share.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/output_names.h"
#include "core/paths.h"
#include "core/pipeline.h"
#include "platform/native_path.h"

namespace {

using namespace vantix::convert;

struct Mapping {
  const char* input;
  const char* expected;
};

TEST(PathsTest, CollapseBackslashes) {
  const Mapping cases[] = {
      {"", ""},
      {"/home/a//b", "/home/a/b"},
      {"/home/a///b", "/home/a//b"},     // a run of three becomes two
      {"/home/a////b", "/home/a//b"},    // a run of four becomes two
      {"/home/a/////b", "/home/a///b"},  // a run of five becomes three
      {"//srv//x", "//srv/x"},           // the network prefix stays
      {"///srv/x", "//srv/x"},           // a longer leading run becomes the prefix
      {"////srv////x//", "//srv//x/"},
      {"//", "//"},
      {"/////", "//"},    // separators only: the prefix alone
      {"/", "/"},         // the root stays the root
      {"/a//b", "/a/b"},  // a single leading separator is the root here
      {"/tmp/out//x.msg", "/tmp/out/x.msg"},
      {"relative//name", "relative/name"},
      {"name.eml", "name.eml"},
      {"a//b//c", "a/b/c"},
  };
  for (const Mapping& c : cases)
    EXPECT_EQ(CollapseBackslashes(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected))
        << c.input;
}

TEST(PathsTest, FileNameFolderAndExtension) {
  struct Case {
    const char* path;
    const char* fileName;
    const char* folder;
  };
  const Case cases[] = {
      {"/Mail/a.eml", "a.eml", "/Mail/"},
      {"/dir/", "", "/dir/"},
      {"file.eml", "file.eml", ""},
      {"", "", ""},
      {"/", "", "/"},
      {"/a.eml", "a.eml", "/"},
      {"//srv/share/a.eml", "a.eml", "//srv/share/"},
      {"/Mail/back\\slash.eml", "back\\slash.eml", "/Mail/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileNameOfPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.fileName)) << c.path;
    EXPECT_EQ(FolderOfPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.folder)) << c.path;
  }
  const Mapping stripped[] = {
      {"", ""},         {"a.b.c.eml", "a.b.c"},         {"README", "README"},
      {".eml", ".eml"}, {"notes.txt", "notes"},         {"x.", "x"},
      {"..eml", "."},   {"Note.2021.eml", "Note.2021"}, {"A.EML", "A"},
  };
  for (const Mapping& c : stripped)
    EXPECT_EQ(StripExtension(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
}

TEST(PathsTest, OutputNamesOfSourcesBesideTheirSourceAndInAFolder) {
  // The output path the run forms: folder, stripped name, ".msg", joined and collapsed.
  auto beside = [](const QString& source) {
    return CollapseBackslashes(
        JoinPath(FolderOfPath(source), StripExtension(FileNameOfPath(source)) + ".msg"));
  };
  auto into = [](const QString& folder, const QString& source) {
    return CollapseBackslashes(JoinPath(folder, StripExtension(FileNameOfPath(source)) + ".msg"));
  };
  const Mapping besideCases[] = {
      {"/Mail/a.b.c.eml", "/Mail/a.b.c.msg"},
      {"/Mail/README", "/Mail/README.msg"},
      {"/Mail/.eml", "/Mail/.eml.msg"},
      {"/Mail/notes.txt", "/Mail/notes.msg"},
      {"/Mail/Note.2021.eml", "/Mail/Note.2021.msg"},
      {"//srv/share/a.eml", "//srv/share/a.msg"},
      {"/a.eml", "/a.msg"},
      {"/Mail/Old.MSG", "/Mail/Old.msg"},
  };
  for (const Mapping& c : besideCases)
    EXPECT_EQ(beside(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
  for (const char* folder : {"/Out", "/Out/", "/Out//"})
    EXPECT_EQ(into(QString::fromUtf8(folder), "/Mail/Note.2021.eml"), "/Out/Note.2021.msg")
        << folder;
  EXPECT_EQ(into("/", "/Mail/x.eml"), "/x.msg");
  EXPECT_EQ(JoinPath("/", "a.eml"), "/a.eml");
  EXPECT_EQ(JoinPath("/Mail", "a.eml"), "/Mail/a.eml");
  EXPECT_EQ(JoinPath("", "a.eml"), "/a.eml");
}

// One output name per file of a run, however its folder is reached: through a link, or by a
// name that is not UTF-8 (two such folders whose names read the same as text stay apart).
TEST(PathsTest, OutputNamesKnowAFolderByItsIdentity) {
  QTemporaryDir dir;
  const QByteArray root = QFile::encodeName(dir.path());
  for (const char* name : {"/real", "/caf\xE9", "/caf\xE8"})
    ASSERT_EQ(::mkdir((root + name).constData(), 0700), 0);
  ASSERT_EQ(::symlink((root + "/real").constData(), (root + "/link").constData()), 0);
  const auto in = [&](const QByteArray& folder) {
    return vantix::platform::DecodePath(root + folder + "/");
  };
  OutputNames names;
  EXPECT_EQ(names.Claim(OutputPathFor("/src/a.eml", in("/real"))), in("/real") + "a.msg");
  EXPECT_EQ(names.Claim(OutputPathFor("/src/a.eml", in("/link"))), in("/link") + "a (2).msg");
  EXPECT_EQ(names.Claim(OutputPathFor("/src/a.eml", in("/caf\xE9"))), in("/caf\xE9") + "a.msg");
  EXPECT_EQ(names.Claim(OutputPathFor("/src/a.eml", in("/caf\xE8"))), in("/caf\xE8") + "a.msg");
  // A bare name goes beside its source in the working folder.
  EXPECT_EQ(OutputPathFor("a.eml", QString()), "a.msg");
  for (const char* name : {"/caf\xE9", "/caf\xE8"}) ::rmdir((root + name).constData());
}

// A run that takes a name only once its output is saved: looking does not take, and a name taken
// is numbered for the next source that wants it.
TEST(PathsTest, OutputNamesPeekWithoutTakingAndTakeWhatWasSaved) {
  QTemporaryDir dir;
  const QString a = dir.filePath("a.msg");
  OutputNames names;
  EXPECT_EQ(names.Peek(a), a);
  EXPECT_EQ(names.Peek(a), a);  // a failed source looked, and took nothing
  names.Take(a);
  EXPECT_EQ(names.Peek(a), dir.filePath("a (2).msg"));
  names.Take(dir.filePath("a (2).msg"));
  EXPECT_EQ(names.Peek(a), dir.filePath("a (3).msg"));
  // Claim agrees with what Peek said, and takes it.
  EXPECT_EQ(names.Claim(a), dir.filePath("a (3).msg"));
  EXPECT_EQ(names.Peek(a), dir.filePath("a (4).msg"));
}

TEST(PathsTest, FolderExistsOnlyForDirectories) {
  QTemporaryDir dir;
  const QString file = dir.filePath("file.eml");
  QFile(file).open(QIODevice::WriteOnly);
  QFile::link(dir.path(), dir.filePath("link"));
  EXPECT_TRUE(FolderExists(dir.path()));
  EXPECT_TRUE(FolderExists(dir.path() + "/"));
  EXPECT_TRUE(FolderExists(dir.filePath("link")));  // links are followed
  EXPECT_TRUE(FolderExists("/"));
  EXPECT_FALSE(FolderExists(file));
  EXPECT_FALSE(FolderExists(dir.filePath("missing")));
  EXPECT_FALSE(FolderExists(""));
  EXPECT_FALSE(FolderExists(QString("bad") + QChar(0) + "name"));
}

// An older output is never deleted ahead of its replacement: a conversion that then fails would
// leave nothing. The save replaces it, read-only or not, once the new file is complete.
TEST(PathsTest, DeleteExistingFileKeepsTheOlderFileForTheSaveToReplace) {
  QTemporaryDir dir;
  const QString plain = dir.filePath("plain.msg");
  const QString readOnly = dir.filePath("ro.msg");
  for (const QString& path : {plain, readOnly}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("older output");
  }
  ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
  int pumps = 0;
  const auto pump = [&] { ++pumps; };
  DeleteExistingFile(plain, pump);
  DeleteExistingFile(readOnly, pump);
  for (const QString& path : {plain, readOnly}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    EXPECT_EQ(f.readAll(), QByteArray("older output"));
  }
  // Missing files, folders and empty paths are ignored without a word; events are still pumped.
  EXPECT_NO_THROW(DeleteExistingFile(dir.filePath("missing.msg"), pump));
  EXPECT_NO_THROW(DeleteExistingFile(dir.path(), pump));
  EXPECT_NO_THROW(DeleteExistingFile("", pump));
  EXPECT_TRUE(QFileInfo(dir.path()).isDir());
  EXPECT_EQ(pumps, 5);
}

}  // namespace
