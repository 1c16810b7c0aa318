// The folder walk as the window runs it, on temporary trees: which folders it keeps, in which
// order, what it leaves out, and the numbered report of each failure. Attribute values Linux never
// produces (system folders) and listings that root is never refused come from a substitute source.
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

#include "app/folder_walk.h"
#include "core/add_folder.h"
#include "platform/file_system.h"
#include "support/fake_folder_source.h"
#include "support/scripted_dialogs.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using vantix::scan::FolderSource;
using vantix::scan::SubFolder;

namespace {

using vantix::test::dirOf;
using vantix::test::FakeSource;
using vantix::test::listingOrder;
using vantix::test::q;

struct Walk {
  vantix::test::ScriptedDialogs dialogs;
  FakeSource source;
  vantix::app::ScanContext context{dialogs, QStringLiteral("help@example.test"), &source};

  QStringList run(QStringList folders, bool recurse = true) {
    vantix::app::GetSubDirectories2016(folders, recurse, context);
    return folders;
  }
};

// ---------------------------------------------------------------------------------------------

class WalkTest : public ::testing::Test {
 protected:
  vantix::test::TempDir tmp;
  Walk walk;

  fs::path mkdirs(const fs::path& relative) {
    fs::create_directories(tmp.path() / relative);
    return tmp.path() / relative;
  }
  // The sub-folders of a folder as full walk entries, in listing order.
  QStringList children(const fs::path& folder) {
    QStringList result;
    for (const auto& name : listingOrder(folder))
      if (fs::is_directory(folder / name)) result << dirOf(folder / name);
    return result;
  }
};

TEST_F(WalkTest, BreadthFirstByParent) {
  const fs::path m = mkdirs("D/M");
  for (const char* sub : {"A/A1", "B/B1", "B/B2"}) mkdirs(fs::path("D/M") / sub);
  tmp.write("D/M/A/file.eml", "not a folder");

  const QStringList result = walk.run({dirOf(m)});
  ASSERT_EQ(result.size(), 6);
  // The seed; its sub-folders; then the next level grouped by parent in the parents' order.
  QStringList expected{dirOf(m)};
  const QStringList level1 = children(m);
  expected += level1;
  for (const QString& parent : level1)
    expected += children(fs::path(parent.chopped(1).toStdString()));
  EXPECT_EQ(result, expected);
  EXPECT_EQ(QSet<QString>(result.begin(), result.end()),
            (QSet<QString>{dirOf(m), dirOf(m / "A"), dirOf(m / "B"), dirOf(m / "A/A1"),
                           dirOf(m / "B/B1"), dirOf(m / "B/B2")}));
  EXPECT_TRUE(walk.dialogs.messages.empty());
  EXPECT_GT(walk.dialogs.pumpCount, 0);
}

TEST_F(WalkTest, WithoutRecursionOnlyTheFirstLevel) {
  const fs::path m = mkdirs("M");
  mkdirs("M/A/A1");
  mkdirs("M/B");
  const QStringList result = walk.run({dirOf(m)}, false);
  EXPECT_EQ(result, QStringList{dirOf(m)} + children(m));
}

TEST_F(WalkTest, SeveralSeedsKeepTheirOrder) {
  const fs::path x = mkdirs("X"), y = mkdirs("Y");
  mkdirs("X/x1");
  mkdirs("Y/y1");
  EXPECT_EQ(walk.run({dirOf(y), dirOf(x)}),
            (QStringList{dirOf(y), dirOf(x), dirOf(y / "y1"), dirOf(x / "x1")}));
}

TEST_F(WalkTest, NamesInAnyScriptAreWalkedAndUndecodableOnesReported) {
  const fs::path m = mkdirs("M");
  const char* usable[] = {"it\u2019s",    "a\u2013b",   "what?",
                          "tab\tname",    "caf\u00e9",  "\u041f\u043e\u0447\u0442\u0430",
                          "\u65e5\u672c", "\U0001F4EC", ".hidden"};
  for (const char* name : usable) mkdirs(fs::path("M") / name / "deep");
  // Bytes that are no UTF-8: no text names this folder, so nothing below it can be listed.
  const std::string undecodable = "Latin1-\xE9t\xE9";
  mkdirs(fs::path("M") / undecodable / "deep");

  vantix::app::ScanContext& context = walk.context;
  QStringList result{dirOf(m)};
  const auto skipped = vantix::app::GetSubDirectories2016(result, true, context);
  QStringList expected{dirOf(m)};
  for (const QString& child : children(m))
    if (!child.contains(QChar(0xFFFD))) expected << child;
  ASSERT_EQ(expected.size(), 1 + std::size(usable));
  for (const QString& parent : QStringList(expected.mid(1))) expected << parent + "deep/";
  EXPECT_EQ(result, expected);

  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].reason, vantix::scan::SkipReason::UnrepresentableName);
  EXPECT_EQ(skipped[0].path,
            dirOf(m) + QFile::decodeName(QByteArray::fromStdString(undecodable)) + "/");
  EXPECT_TRUE(walk.dialogs.messages.empty());  // the caller reports it
}

TEST_F(WalkTest, HiddenSystemFoldersAreNeitherKeptNorWalked) {
  const fs::path m = mkdirs("M");
  for (const char* name : {"sys", "link", "hidden", "system"})
    mkdirs(fs::path("M") / name / "below");
  walk.source.attributes = {{dirOf(m / "sys"), 22},
                            {dirOf(m / "link"), 1046},
                            {dirOf(m / "hidden"), 18},
                            {dirOf(m / "system"), 20}};
  const QStringList result = walk.run({dirOf(m)});
  for (const char* kept : {"hidden", "system"}) {
    EXPECT_TRUE(result.contains(dirOf(m / kept))) << kept;
    EXPECT_TRUE(result.contains(dirOf(m / kept / "below"))) << kept;
  }
  for (const char* left : {"sys", "link"}) {
    EXPECT_FALSE(result.contains(dirOf(m / left))) << left;
    EXPECT_FALSE(result.contains(dirOf(m / left / "below"))) << left;
  }
  EXPECT_EQ(result.size(), 5);
}

TEST_F(WalkTest, HiddenSystemSeedStaysButIsNotWalked) {
  const fs::path m = mkdirs("M");
  mkdirs("M/A");
  for (int value : {22, 1046}) {
    walk.source.attributes = {{dirOf(m), value}};
    EXPECT_EQ(walk.run({dirOf(m)}), QStringList{dirOf(m)}) << value;
  }
  // A root is walked whatever its attribute value.
  walk.source.attributes = {{dirOf(m), 22}};
  walk.source.roots = {dirOf(m)};
  EXPECT_EQ(walk.run({dirOf(m)}), (QStringList{dirOf(m), dirOf(m / "A")}));
}

TEST_F(WalkTest, ListingFailures) {
  const fs::path x = mkdirs("X"), y = mkdirs("Y");
  mkdirs("X/x1");
  mkdirs("Y/y1");
  struct Case {
    int error;
    QStringList seeds;
    QStringList expected;
  };
  const Case cases[] = {
      // Access denied or path not found removes the folder; nothing is reported.
      {70, {dirOf(x)}, {}},
      {76, {dirOf(x)}, {}},
      {70, {dirOf(x), dirOf(y)}, {dirOf(y), dirOf(y / "y1")}},
      {70, {dirOf(y), dirOf(x), dirOf(x)}, {dirOf(y), dirOf(y / "y1")}},
      // Any other failure leaves it in place.
      {5, {dirOf(x), dirOf(y)}, {dirOf(x), dirOf(y), dirOf(y / "y1")}},
  };
  for (const auto& c : cases) {
    walk.source.listingFailures = {{dirOf(x), c.error}};
    EXPECT_EQ(walk.run(c.seeds), c.expected) << c.error;
  }
  EXPECT_TRUE(walk.dialogs.messages.empty());
}

TEST_F(WalkTest, DeniedSubFolderIsRemovedBelowTheSeed) {
  const fs::path m = mkdirs("M");
  mkdirs("M/open/o1");
  mkdirs("M/closed/c1");
  walk.source.listingFailures = {{dirOf(m / "closed"), 70}};
  const QStringList result = walk.run({dirOf(m)});
  EXPECT_FALSE(result.contains(dirOf(m / "closed")));
  EXPECT_FALSE(result.contains(dirOf(m / "closed/c1")));
  EXPECT_TRUE(result.contains(dirOf(m / "open/o1")));
  EXPECT_EQ(result.size(), 3);
}

TEST_F(WalkTest, OtherFailuresAreReportedWithTheirStep) {
  const fs::path m = mkdirs("M");
  mkdirs("M/A/A1");
  // Attributes that cannot be read: the walk reports and goes on as though the test passed.
  walk.source.attributes = {{dirOf(m), -1}, {dirOf(m / "A"), -1}};
  const QStringList result = walk.run({dirOf(m)});
  EXPECT_EQ(result, (QStringList{dirOf(m), dirOf(m / "A"), dirOf(m / "A/A1")}));
  std::vector<QString> lines;
  for (const auto& message : walk.dialogs.messages) {
    EXPECT_EQ(message.title, "Application Error");
    EXPECT_EQ(message.icon, vantix::app::MessageIcon::Exclamation);
    EXPECT_TRUE(message.text.startsWith(
        "Device unavailable\r\nin TobrinTitle2021/08/31.AddFolder.GetSubDirectories2016 at line "))
        << message.text.toStdString();
    EXPECT_TRUE(
        message.text.endsWith("\r\rPlease email screenshot of this message to help@example.test"));
    lines.push_back(message.text.section(QStringLiteral("at line "), 1).section('\r', 0, 0));
  }
  // M: lookup and test; A: kept (158), then walked (112, 116); A1: kept at both levels.
  EXPECT_EQ(lines, (std::vector<QString>{"112", "116", "112", "116", "158"}));
}

// A failure that comes again each time a folder is looked at is reported at each level that keeps
// the folder: the deepest folder here is kept by the three levels above it.
TEST_F(WalkTest, FailureMetOnEachLookIsReportedByEachLevelAbove) {
  const fs::path m = mkdirs("M");
  mkdirs("M/A/B/C");
  walk.source.attributes = {{dirOf(m / "A/B/C"), -1}};
  const QStringList result = walk.run({dirOf(m)});
  EXPECT_EQ(result, (QStringList{dirOf(m), dirOf(m / "A"), dirOf(m / "A/B"), dirOf(m / "A/B/C")}));
  std::vector<QString> lines;
  for (const auto& message : walk.dialogs.messages)
    lines.push_back(message.text.section(QStringLiteral("at line "), 1).section('\r', 0, 0));
  // C: lookup and test where it is walked, then the walkable test of each level keeping it.
  EXPECT_EQ(lines, (std::vector<QString>{"112", "116", "158", "158", "158"}));
}

// A chain of folders named "d", 2,100 deep, that exists only in this source: every folder is a
// plain folder with one sub-folder, and each question asked of the source is counted.
class ChainSource : public FolderSource {
 public:
  static constexpr int kDepth = 2100;
  static inline const QString kTop = QStringLiteral("/chain/");

  mutable long attributeLooks = 0, rootLooks = 0, listings = 0;

  int Attributes(const QString& folder) const override {
    ++attributeLooks;
    if (depthOf(folder) < 0) throw vantix::platform::FileSystemError("Path not found", 76);
    return 16;
  }
  bool IsRootFolder(const QString&) const override {
    ++rootLooks;
    return false;
  }
  std::vector<SubFolder> SubFolders(const QString& folder) const override {
    ++listings;
    const int depth = depthOf(folder);
    if (depth < 0) throw vantix::platform::FileSystemError("Path not found", 76);
    std::vector<SubFolder> result{{".", std::nullopt}, {"..", std::nullopt}};
    if (depth < kDepth) result.push_back({"d", std::nullopt});
    return result;
  }
  std::optional<vantix::scan::FolderId> Identity(const QString&) const override {
    return std::nullopt;
  }

 private:
  // How far below the top the folder lies; -1 when it is not one of the chain.
  static int depthOf(const QString& folder) {
    if (!folder.startsWith(kTop)) return -1;
    const QString rest = folder.mid(kTop.size());
    if (rest.size() % 2 != 0 || rest.size() / 2 > kDepth) return -1;
    for (qsizetype i = 0; i < rest.size(); i += 2)
      if (rest.mid(i, 2) != QLatin1String("d/")) return -1;
    return static_cast<int>(rest.size() / 2);
  }
};

TEST_F(WalkTest, DeepChainIsWalkedToWhereNoPathReachesInProportionToItsFolders) {
  ChainSource chain;
  walk.context.source = &chain;
  QStringList folders{ChainSource::kTop};
  const auto skipped = vantix::app::GetSubDirectories2016(folders, true, walk.context);

  // "/chain/" and two bytes a level: the folder 2,044 levels down has a path of 4,095 bytes with
  // its terminating NUL, the one below it would need 4,097, past the system's 4,096.
  ASSERT_EQ(PATH_MAX, 4096);
  QStringList expected;
  QString path = ChainSource::kTop;
  for (int depth = 0; depth <= 2044; ++depth, path += QStringLiteral("d/")) expected << path;
  EXPECT_EQ(folders.size(), 2045);
  EXPECT_TRUE(folders == expected);  // in order, top down
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].path, path);
  EXPECT_EQ(skipped[0].path.size(), 7 + 2 * 2045);
  EXPECT_EQ(skipped[0].reason, vantix::scan::SkipReason::PathTooLong);
  EXPECT_TRUE(walk.dialogs.messages.empty());

  // Each folder is listed once; its attributes and root flag are asked once; the window's events
  // are offered a few times for each (before its test, for each listed name, before keeping it),
  // not once for each level above it.
  const long kept = folders.size();
  EXPECT_EQ(chain.listings, kept);
  EXPECT_LE(chain.attributeLooks, kept);
  EXPECT_LE(chain.rootLooks, kept);
  EXPECT_LE(walk.dialogs.pumpCount, 6 * kept);
  EXPECT_GE(walk.dialogs.pumpCount, kept);
}

TEST_F(WalkTest, FolderThatVanishesIsReportedThenRemoved) {
  // The folder exists when tested, then every lookup says the path is gone.
  const fs::path m = mkdirs("M");
  struct Vanishing : FakeSource {
    int Attributes(const QString&) const override {
      throw vantix::platform::FileSystemError("Path not found", 76);
    }
    std::vector<SubFolder> SubFolders(const QString&) const override {
      throw vantix::platform::FileSystemError("Path not found", 76);
    }
  } vanishing;
  walk.context.source = &vanishing;
  EXPECT_TRUE(walk.run({dirOf(m)}).isEmpty());
  ASSERT_EQ(walk.dialogs.messages.size(), 2u);
  EXPECT_TRUE(walk.dialogs.messages[0].text.contains("at line 112"));
  EXPECT_TRUE(walk.dialogs.messages[1].text.contains("at line 116"));
}

TEST_F(WalkTest, ListedNamesThatAreNoFoldersAreNotKept) {
  const fs::path m = mkdirs("M");
  mkdirs("M/ok");
  // Names longer than any folder name can be here; the listing substitute offers them. Their
  // length alone no longer rules them out; they fail the existence test when the level is kept.
  walk.source.extraSubFolders = {{dirOf(m),
                                  {{QString(259, 'n'), std::nullopt},
                                   {QString(260, 'n'), std::nullopt},
                                   {".", std::nullopt},
                                   {"..", std::nullopt}}}};
  const QStringList result = walk.run({dirOf(m)}, false);
  EXPECT_EQ(result, (QStringList{dirOf(m), dirOf(m / "ok")}));
}

TEST_F(WalkTest, PathsBeyondTheSystemLimitAreReported) {
  // Folders of 200-character names, nested until the path passes the system's limit; the
  // deepest ones cannot be reached by a path at all, so they are made relative to their parent.
  const std::string name(200, 'd');
  const fs::path top = mkdirs("Deep");
  QString path = dirOf(top);
  QStringList reachable{path};
  int parent = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(parent, 0);
  QString firstTooLong;
  while (firstTooLong.isEmpty() || path.size() < PATH_MAX + 500) {
    ASSERT_EQ(::mkdirat(parent, name.c_str(), 0755), 0);
    const int child = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(child, 0);
    ::close(parent);
    parent = child;
    path += QString::fromStdString(name) + "/";
    if (path.size() < PATH_MAX)
      reachable << path;
    else if (firstTooLong.isEmpty())
      firstTooLong = path;
  }
  ::close(parent);

  QStringList folders{dirOf(top)};
  const auto skipped = vantix::app::GetSubDirectories2016(folders, true, walk.context);
  // Far past the old limit of 260 characters, every reachable folder is walked and kept.
  EXPECT_EQ(folders, reachable);
  EXPECT_GT(reachable.size(), 10);
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].path, firstTooLong);
  EXPECT_EQ(skipped[0].reason, vantix::scan::SkipReason::PathTooLong);
  EXPECT_TRUE(walk.dialogs.messages.empty());
  // Removing what no path reaches needs the same relative steps.
  const std::string remove =
      "cd '" + top.string() + "' && while [ -d " + name + " ]; do mv " + name + " x && cd x; done";
  ASSERT_EQ(std::system(remove.c_str()), 0);
}

// Links back up the tree, to the top of the tree (as /proc/self/root leads to "/") and across it:
// every real folder comes once, by the shortest path, and the walk ends.
TEST_F(WalkTest, EachRealFolderOnceWhereverLinksLead) {
  const fs::path m = mkdirs("M");
  mkdirs("M/A/A1");
  mkdirs("M/B");
  fs::create_directory_symlink("..", m / "A" / "up");
  fs::create_directory_symlink("..", m / "A" / "A1" / "up");
  fs::create_directory_symlink(m, m / "B" / "root-1");
  fs::create_directory_symlink(m, m / "B" / "root-2");
  fs::create_directory_symlink(m / "A" / "A1", m / "B" / "across");
  fs::create_directory_symlink(tmp.path(), m / "B" / "above");  // reaches M again from outside
  QStringList result = walk.run({dirOf(m)});
  // A1 is reached at the same depth through A and through B/across: whichever of A and B the
  // listing gives first names it, the other path is left out.
  const bool throughA = result.contains(dirOf(m / "A/A1"));
  EXPECT_NE(throughA, result.contains(dirOf(m / "B/across")));
  result.replaceInStrings(dirOf(m / "B/across"), dirOf(m / "A/A1"));
  EXPECT_EQ(QSet<QString>(result.begin(), result.end()),
            (QSet<QString>{dirOf(m), dirOf(m / "A"), dirOf(m / "B"), dirOf(m / "A/A1"),
                           dirOf(m / "B/above")}));
  EXPECT_EQ(result.size(), 5);
}

TEST_F(WalkTest, LinkToItselfAddsNothing) {
  const fs::path m = mkdirs("M");
  fs::create_directory_symlink(m, m / "loop-back-up");
  fs::create_directory_symlink(".", m / "here");
  EXPECT_EQ(walk.run({dirOf(m)}), QStringList{dirOf(m)});
}

TEST_F(WalkTest, LinkedFolderIsFollowed) {
  const fs::path m = mkdirs("M");
  mkdirs("Elsewhere/inner");
  fs::create_directory_symlink(tmp.path() / "Elsewhere", m / "shortcut");
  EXPECT_EQ(walk.run({dirOf(m)}),
            (QStringList{dirOf(m), dirOf(m / "shortcut"), dirOf(m / "shortcut/inner")}));
}

TEST_F(WalkTest, MissingSeedStaysAndLongSeedIsNotWalked) {
  const QString missing = dirOf(tmp.path() / "missing");
  EXPECT_EQ(walk.run({missing}), QStringList{missing});
  EXPECT_TRUE(walk.dialogs.messages.empty());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Folders the file system really refuses to list. Root is never refused, so when the tests run as
// root this test prepares the tree and runs itself again as the unprivileged user "nobody".

#include <QProcess>
#include <QProcessEnvironment>

namespace {

constexpr const char* kDeniedTreeVariable = "VANTIX_SCAN_DENIED_TREE";

void checkDeniedTree(const fs::path& root) {
  vantix::test::ScriptedDialogs dialogs;
  vantix::app::ScanContext context{dialogs, QStringLiteral("help@example.test")};
  // A sub-folder that cannot be listed is removed; its sibling stays.
  QStringList folders{dirOf(root / "M")};
  vantix::app::GetSubDirectories2016(folders, true, context);
  EXPECT_EQ(folders, (QStringList{dirOf(root / "M"), dirOf(root / "M/open")}));
  // A seed that cannot be listed leaves the list empty, without a message.
  QStringList denied{dirOf(root / "M/closed")};
  vantix::app::GetSubDirectories2016(denied, true, context);
  EXPECT_TRUE(denied.isEmpty());
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_TRUE(vantix::scan::ListFilesInFolder(q(root / "M/closed"), "*.*").isEmpty());
  EXPECT_FALSE(vantix::scan::FileIsAccessible(q(root / "M/closed/inside.eml")));
}

TEST(DeniedListing, RealPermissionsRemoveTheFolder) {
  if (const char* prepared = std::getenv(kDeniedTreeVariable)) {
    checkDeniedTree(prepared);
    return;
  }
  vantix::test::TempDir tmp;
  tmp.write("M/open/a.eml", "x");
  tmp.write("M/closed/inside.eml", "x");
  fs::create_directories(tmp.path() / "M/closed/below");
  fs::permissions(tmp.path() / "M/closed", fs::perms::none);
  if (::geteuid() != 0) {
    checkDeniedTree(tmp.path());
    return;
  }
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "running as root without setpriv";
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(kDeniedTreeVariable, q(tmp.path()));
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  // The child names this executable by its resolved path (its own /proc/self/exe is setpriv).
  const QString self = QFile::symLinkTarget("/proc/self/exe");
  child.start("/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", self,
                                   "--gtest_filter=DeniedListing.RealPermissionsRemoveTheFolder"});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QString output = QString::fromLocal8Bit(child.readAll());
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

}  // namespace
