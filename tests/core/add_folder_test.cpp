// The file listing and the name tests of the folder walk's module, on temporary trees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <QFile>
#include <QSet>
#include <filesystem>
#include <map>
#include <vector>

#include "core/add_folder.h"
#include "platform/file_system.h"
#include "support/fake_folder_source.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using vantix::scan::FolderSource;
using vantix::scan::SubFolder;

namespace {

using vantix::test::dirOf;
using vantix::test::FakeSource;
using vantix::test::listingOrder;
using vantix::test::q;

// ---------------------------------------------------------------------------------------------

struct WildcardCase {
  const char16_t* name;
  const char16_t* pattern;
  bool matches;
};

TEST(MatchesWildcard, FollowsWindowsRules) {
  const WildcardCase cases[] = {
      {u"a.eml", u"*.eml", true},
      {u"A.EML", u"*.eml", true},  // case does not count
      {u"\u00C9T\u00C9.EML", u"\u00e9t\u00e9.eml", true},
      {u"a.eml.bak", u"*.eml", false},  // the extension must end the name
      {u"a.emlx", u"*.eml", false},
      {u"noext", u"*.*", true},  // "*.*" takes names without a point
      {u"a.b.c", u"*.*", true},
      {u".hidden", u"*.*", true},
      {u"noext", u"*.txt", false},
      {u"a.eml", u"*..eml", false},  // ".eml" typed as the extension: two points
      {u"a..eml", u"*..eml", true},
      {u"abc", u"a?c", true},
      {u"ac", u"a?c", false},
      {u"report", u"rep*.*", true},
      {u"x.txt", u"*.txt*", true},
      {u"", u"*.*", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        vantix::scan::MatchesWildcard(QString::fromUtf16(c.name), QString::fromUtf16(c.pattern)),
        c.matches)
        << QString::fromUtf16(c.name).toStdString() << " vs "
        << QString::fromUtf16(c.pattern).toStdString();
}

TEST(HasUnusableCharacters, RefusesOnlyWhatNoNameCanHold) {
  const std::pair<QString, bool> cases[] = {
      {u""_qs, false},
      {u"Mail 2021"_qs, false},
      {u"caf\u00e9"_qs, false},
      {u"it\u2019s"_qs, false},                             // typographic apostrophe
      {u"a\u2013b"_qs, false},                              // dash
      {u"\u0417\u0430\u043f\u0438\u0441\u0438"_qs, false},  // Cyrillic
      {u"\u65e5\u672c"_qs, false},                          // CJK
      {u"\U0001F600"_qs, false},                            // outside the basic plane
      {u"Zaż\u00f3łć"_qs, false},                           // Polish
      {u"what?"_qs, false},
      {u"tab\there"_qs, false},
      {QString(QChar(0xD800)) + u"x"_qs, true},        // lone high surrogate: no encoding has it
      {u"x"_qs + QChar(0xDC00), true},                 // lone low surrogate
      {QString(QChar(0xDC00)) + QChar(0xD800), true},  // the pair the wrong way round
      {u"nul"_qs + QChar(0), true},
      {u"a/b"_qs, true},
  };
  for (const auto& [name, unusable] : cases)
    EXPECT_EQ(vantix::scan::HasUnusableCharacters(name), unusable) << name.toStdString();
}

TEST(FolderListSeed, EndsWithExactlyOneSeparator) {
  EXPECT_EQ(vantix::scan::FolderListSeed("/"), "/");
  EXPECT_EQ(vantix::scan::FolderListSeed("/Mail"), "/Mail/");
  EXPECT_EQ(vantix::scan::FolderListSeed("/Mail/"), "/Mail/");
}

// ---------------------------------------------------------------------------------------------

TEST(FileIsAccessible, TrueOnlyForExistingRegularFiles) {
  vantix::test::TempDir tmp;
  const fs::path root = tmp.path();
  tmp.write("file.eml", "x");
  tmp.write("empty", "");
  tmp.write("locked.eml", "x");
  fs::permissions(root / "locked.eml", fs::perms::none);
  fs::create_directory(root / "folder");
  fs::create_symlink(root / "file.eml", root / "link-to-file");
  fs::create_symlink(root / "folder", root / "link-to-folder");
  fs::create_symlink(root / "gone", root / "dangling");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (root / "socket").string();
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  // A file another handle holds open stays accessible.
  QFile held(q(root / "file.eml"));
  ASSERT_TRUE(held.open(QIODevice::ReadWrite));

  const std::pair<fs::path, bool> cases[] = {
      {root / "file.eml", true},
      {root / "empty", true},
      {root / "locked.eml", true},  // opened without asking for any access
      {root / "link-to-file", true},
      {root / "folder", false},
      {root / "link-to-folder", false},
      {root / "dangling", false},
      {root / "missing.eml", false},
      {root / "fifo", false},
      {root / "socket", false},
      {"/dev/null", false},
      {"", false},
  };
  for (const auto& [path, accessible] : cases)
    EXPECT_EQ(vantix::scan::FileIsAccessible(q(path)), accessible) << path;
  ::close(sock);
}

// ---------------------------------------------------------------------------------------------

class ListFilesInFolderTest : public ::testing::Test {
 protected:
  vantix::test::TempDir tmp;
  fs::path root = tmp.path() / "Mail";

  void SetUp() override {
    for (const char* name : {"a.eml", "B.EML", "c.txt", "noext", ".hidden.eml", "x.eml.bak"})
      tmp.write(std::string("Mail/") + name, "x");
    fs::create_directories(root / "sub.eml");  // a folder whose name matches
    tmp.write("Mail/sub.eml/inner.eml", "x");
    ASSERT_EQ(::mkfifo((root / "pipe.eml").c_str(), 0600), 0);
  }

  // The expected names in listing order, given which names match.
  std::vector<std::string> expected(const std::set<std::string>& names) {
    std::vector<std::string> result;
    for (const auto& name : listingOrder(root))
      if (names.count(name)) result.push_back(name);
    return result;
  }
  static std::vector<std::string> toStd(const QStringList& list) {
    std::vector<std::string> result;
    for (const auto& s : list) result.push_back(s.toStdString());
    return result;
  }
};

TEST_F(ListFilesInFolderTest, PatternsTypedAsExtensions) {
  const std::pair<const char*, std::set<std::string>> cases[] = {
      {"*.*", {"a.eml", "B.EML", "c.txt", "noext", ".hidden.eml", "x.eml.bak"}},
      {"*.eml", {"a.eml", "B.EML", ".hidden.eml"}},
      {"*.txt", {"c.txt"}},
      {"*..eml", {}},
      {"*.doc", {}},
  };
  for (const auto& [pattern, names] : cases)
    EXPECT_EQ(toStd(vantix::scan::ListFilesInFolder(q(root), pattern)), expected(names)) << pattern;
}

// The walk keeps each folder's other entries from the one listing it makes; the files taken
// from there are those a listing of its own finds: same names, order, and what is known of each
// (links to files and to folders, a FIFO, hidden names, a name that matches a folder).
TEST_F(ListFilesInFolderTest, FilesFromTheWalksListingAreThoseOfAListingOfTheirOwn) {
  fs::create_symlink(root / "a.eml", root / "link.eml");
  fs::create_symlink(root / "sub.eml", root / "folderlink.eml");
  QStringList folders{dirOf(root)};
  vantix::scan::FolderListings listings;
  vantix::scan::WalkContext context;
  context.listings = &listings;
  vantix::scan::WalkFolders(folders, true, context);
  ASSERT_EQ(folders.size(), 2);
  EXPECT_EQ(listings.size(), 2);  // each folder listed once, by the walk
  auto described = [](const std::vector<vantix::scan::ListedFile>& files) {
    std::vector<std::string> out;
    for (const auto& file : files)
      out.push_back(file.name.toStdString() + (file.plain ? "+" : "-"));
    return out;
  };
  for (const QString& folder : folders) {
    for (const char* pattern : {"*.*", "*.eml"}) {
      const auto own = vantix::scan::ListFolderFiles(folder, pattern);
      EXPECT_EQ(described(vantix::scan::ListFolderFiles(folder, pattern, nullptr, &listings)),
                described(own))
          << folder.toStdString() << " " << pattern;
    }
  }
  // What the walk listed is what is used: a folder's files come from there, not from the disk.
  listings[dirOf(root)] = {{"only.eml", vantix::platform::EntryType::RegularFile}};
  EXPECT_EQ(described(vantix::scan::ListFolderFiles(q(root), "*.*", nullptr, &listings)),
            std::vector<std::string>{"only.eml+"});
}

TEST_F(ListFilesInFolderTest, TrailingSeparatorMakesNoDifference) {
  const QStringList without = vantix::scan::ListFilesInFolder(q(root), "*.*");
  EXPECT_EQ(vantix::scan::ListFilesInFolder(dirOf(root), "*.*"), without);
  EXPECT_EQ(without.size(), 6);
}

TEST_F(ListFilesInFolderTest, MissingFolderGivesNothing) {
  EXPECT_TRUE(vantix::scan::ListFilesInFolder(q(root / "nope"), "*.*").isEmpty());
  EXPECT_TRUE(vantix::scan::ListFilesInFolder(q(root / "a.eml"), "*.*").isEmpty());
}

TEST(ListFilesInFolder, ReturnsEveryOneOfManyMatches) {
  vantix::test::TempDir tmp;
  for (int i = 0; i < 150; ++i) tmp.write("m" + std::to_string(i) + ".eml", "x");
  for (int i = 0; i < 10; ++i) tmp.write("o" + std::to_string(i) + ".txt", "x");
  const QStringList names = vantix::scan::ListFilesInFolder(q(tmp.path()), "*.eml");
  EXPECT_EQ(names.size(), 150);
  EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), 150);
  EXPECT_EQ(vantix::scan::ListFilesInFolder(q(tmp.path()), "*.*").size(), 160);
}

// ---------------------------------------------------------------------------------------------

TEST(AcceptScannedFile, LeavesOutExactlyHiddenPlusArchive) {
  vantix::test::TempDir tmp;
  const fs::path file = tmp.write("a.eml", "x");
  FakeSource source;
  const std::pair<int, bool> cases[] = {{34, false}, {35, true}, {38, true}, {2, true}, {32, true}};
  for (const auto& [value, accepted] : cases) {
    source.fileAttributes = {{q(file), value}};
    EXPECT_EQ(vantix::scan::AcceptScannedFile(q(file), source), accepted) << value;
  }
  // The real attributes: a hidden file is 34, made read-only it is 35.
  const fs::path hidden = tmp.write(".h.eml", "x");
  const FolderSource real;
  EXPECT_FALSE(vantix::scan::AcceptScannedFile(q(hidden), real));
  fs::permissions(hidden, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_TRUE(vantix::scan::AcceptScannedFile(q(hidden), real));
  EXPECT_FALSE(vantix::scan::AcceptScannedFile(q(tmp.path() / "missing.eml"), real));
}

}  // namespace

namespace {

// The listing's own file types decide what the accept test still has to look at: a plain file is
// taken as listed on the real file system, anything else (links, hidden names, a substitute
// source) goes through the full test, so both give the same answer.
TEST(ListFolderFiles, PlainFilesNeedNoSecondLook) {
  vantix::test::TempDir tmp;
  tmp.write("a.eml", "x");
  tmp.write(".h.eml", "x");
  fs::create_symlink(tmp.path() / "a.eml", tmp.path() / "link.eml");
  fs::create_symlink(tmp.path() / "gone.eml", tmp.path() / "dangling.eml");
  ASSERT_EQ(::mkfifo((tmp.path() / "pipe.eml").c_str(), 0600), 0);

  std::map<QString, bool> plain;
  for (const auto& file : vantix::scan::ListFolderFiles(q(tmp.path()), "*.eml"))
    plain[file.name] = file.plain;
  EXPECT_EQ(plain,
            (std::map<QString, bool>{{"a.eml", true}, {".h.eml", false}, {"link.eml", false}}));

  const FolderSource& real = vantix::scan::RealFileSystem();
  FakeSource fake;
  fake.fileAttributes = {{q(tmp.path() / "a.eml"), 34}};
  for (const auto& file : vantix::scan::ListFolderFiles(q(tmp.path()), "*.eml")) {
    const QString path = q(tmp.path() / file.name.toStdString());
    EXPECT_EQ(vantix::scan::AcceptListedFile(path, file, real),
              vantix::scan::AcceptScannedFile(path, real))
        << file.name.toStdString();
    EXPECT_EQ(vantix::scan::AcceptListedFile(path, file, fake),
              vantix::scan::AcceptScannedFile(path, fake))
        << file.name.toStdString();
  }
}

}  // namespace
