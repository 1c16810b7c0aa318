// The plan of a run into one store: which folder of the store each message goes into, and how
// sources that want the same folder keep apart; and that a plan, into a store or into files, is
// the same whatever number of threads its files are looked at on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/plan.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vantix::test::TempDir;

const std::string kMail =
    "From: a@example.org\nSubject: s\nDate: Tue, 02 Mar 2021 10:15:00 +0100\n\nbody\n";
const std::string kSeparator = "From a@example.org Mon Jan  1 09:00:00 2024\n";

// Each planned message's store folder ("A/B"), counted.
std::map<std::string, int> Folders(const vantix::convert::Plan& plan) {
  std::map<std::string, int> folders;
  for (const auto& item : plan.items)
    ++folders[item.storeFolder.join(QLatin1Char('/')).toStdString()];
  return folders;
}

std::vector<std::string> Notes(const vantix::convert::Plan& plan) {
  std::vector<std::string> notes;
  for (const auto& note : plan.notes) notes.push_back(note.text.toStdString());
  return notes;
}

TEST(StorePlan, EachSourceGetsAFolderOfItsOwn) {
  TempDir temp;
  temp.write("a/Mail/x.eml", kMail);
  temp.write("a/Mail/deep/y.eml", kMail);
  temp.write("b/Mail/z.eml", kMail);                                     // the same name as a/Mail
  temp.write("c/mail", kSeparator + kMail + "\n" + kSeparator + kMail);  // letter case differs
  temp.write("Archive/w.eml", kMail);  // the name the loose files want
  temp.write("loose.eml", kMail);
  temp.write("single.eml", kSeparator + kMail);  // one message: a loose file, no folder
  temp.write("Box/cur/1:2,S", kMail);
  temp.write("Box/new/2", kMail);
  temp.write("Box/.Sent/cur/3:2,S", kMail);
  fs::create_directories(temp.path() / "Box/.Sent/new");
  temp.write("Box/.Work.Reports/cur/4:2,S", kMail);
  fs::create_directories(temp.path() / "Box/.Work.Reports/new");

  const QString root = QString::fromStdString(temp.path().string()) + QLatin1Char('/');
  QStringList sources;
  for (const char* s : {"a/Mail", "b/Mail", "c/mail", "Archive", "loose.eml", "single.eml", "Box"})
    sources << root + QLatin1String(s);
  vantix::convert::PlanOptions options;
  options.store = root + QStringLiteral("Archive.pst");
  const vantix::convert::Plan plan = vantix::convert::MakePlan(sources, options);

  EXPECT_EQ(Folders(plan), (std::map<std::string, int>{{"Mail", 1},
                                                       {"Mail/deep", 1},
                                                       {"Mail (2)", 1},
                                                       {"mail (3)", 2},
                                                       {"Archive", 1},
                                                       {"Archive (2)", 2},
                                                       {"Box", 2},
                                                       {"Box/Sent", 1},
                                                       {"Box/Work/Reports", 1}}));
  for (const auto& item : plan.items) {
    EXPECT_EQ(item.target, options.store);
    EXPECT_TRUE(item.notice.isEmpty()) << item.notice.toStdString();
  }
  EXPECT_EQ(Notes(plan),
            (std::vector<std::string>{
                "its messages go into the folder \"Mail (2)\": another source of this run has "
                "the folder \"Mail\"",
                "its messages go into the folder \"mail (3)\": another source of this run has "
                "the folder \"mail\"",
                "its messages go into the folder \"Archive (2)\": another source of this run has "
                "the folder \"Archive\""}));
  EXPECT_TRUE(plan.existingOutputFolders.isEmpty());
}

// Everything a plan says, one line per item, mailbox, note, source file and existing folder.
std::vector<std::string> Describe(const vantix::convert::Plan& plan) {
  std::vector<std::string> lines;
  for (const auto& item : plan.items) {
    std::ostringstream line;
    line << "item " << static_cast<int>(item.kind) << ' ' << item.source.toStdString() << " | "
         << item.shown.toStdString() << " | " << item.target.toStdString() << " | " << item.number
         << '/' << item.count << " mailbox " << item.mailbox << " range " << item.range.begin << '-'
         << item.range.end << ' ' << item.range.unquote << " modes " << item.newFileMode << ' '
         << item.folderMode << " | " << item.notice.toStdString() << " | "
         << item.storeFolder.join(QLatin1Char('/')).toStdString();
    lines.push_back(line.str());
  }
  for (const auto& box : plan.mailboxes) {
    std::ostringstream line;
    line << "mailbox " << box.path.toStdString() << ' ' << box.stamp.inode << ' ' << box.stamp.size
         << ' ' << box.stamp.modifiedNs;
    lines.push_back(line.str());
  }
  for (const auto& note : plan.notes)
    lines.push_back("note " + note.source.toStdString() + " | " + note.text.toStdString() +
                    (note.failure ? " | failure" : ""));
  for (const auto& [device, inode] : plan.sourceFiles)
    lines.push_back("source " + std::to_string(device) + ':' + std::to_string(inode));
  for (const QString& folder : plan.existingOutputFolders)
    lines.push_back("folder " + folder.toStdString());
  return lines;
}

// A tree of every kind of source, each folder of several files so that threads share them: the
// plan on two or three threads is the plan on one, into files and into a store.
TEST(PlanThreads, PlanIsTheSameOnAnyNumberOfThreads) {
  TempDir temp;
  for (int i = 0; i < 24; ++i) temp.write("tree/m" + std::to_string(i) + ".eml", kMail);
  temp.write("tree/box.mbox", kSeparator + kMail + "\n" + kSeparator + kMail);
  temp.write("tree/two.eml", kSeparator + kMail + "\n" + kSeparator + kMail);  // a mailbox
  temp.write("tree/one.eml", kSeparator + kMail);  // a message after all
  temp.write("tree/notes.txt", "no mail");
  temp.write("tree/c.EML", kMail);  // both want c.msg: the later in name order is numbered
  temp.write("tree/c.eml", kMail);
  temp.write("tree/locked.eml", kMail);
  ::chmod((temp.path() / "tree/locked.eml").c_str(), 0);  // planned: its conversion says why
  ASSERT_EQ(::mkfifo((temp.path() / "tree/pipe.eml").c_str(), 0600), 0);  // never waited on
  fs::create_symlink(temp.path() / "tree/gone.eml", temp.path() / "tree/dangling.eml");
  for (int i = 0; i < 6; ++i) temp.write("tree/deep/d" + std::to_string(i) + ".eml", kMail);
  fs::create_directory_symlink(temp.path() / "tree/deep", temp.path() / "tree/again");
  temp.write("tree/Box/cur/1:2,S", kMail);
  temp.write("tree/Box/new/2", kMail);
  temp.write("tree/Box/new/.hidden", kMail);
  temp.write("tree/Box/stray.eml", kMail);
  temp.write("tree/Box/.Sent/cur/3:2,S", kMail);
  fs::create_directories(temp.path() / "tree/Box/.Sent/new");
  temp.write("tree/Box/plain/p.eml", kMail);
  temp.write("tree/Box/plain/inner.mbox", kSeparator + kMail + "\n" + kSeparator + kMail);

  const QString root = QString::fromStdString(temp.path().string()) + QLatin1Char('/');
  const QStringList sources{root + QStringLiteral("tree"), root + QStringLiteral("tree/deep")};
  for (const bool store : {false, true}) {
    vantix::convert::PlanOptions options;
    if (store) {
      options.store = root + QStringLiteral("out.pst");
    } else {
      options.outputFolder = root + QStringLiteral("out");
    }
    const std::vector<std::string> one = Describe(vantix::convert::MakePlan(sources, options));
    const auto has = [&](const std::string& part) {
      return std::any_of(one.begin(), one.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
      });
    };
    // What the tree holds: every message once, the FIFO and the dangling link left out.
    EXPECT_EQ(std::count_if(one.begin(), one.end(),
                            [](const std::string& line) { return line.rfind("item ", 0) == 0; }),
              24 + 2 + 2 + 1 + 2 + 1 + 6 + 2 + 1 + 1 + 2)
        << store;
    EXPECT_TRUE(has("locked.eml")) << store;
    EXPECT_FALSE(has("pipe.eml")) << store;
    EXPECT_FALSE(has("dangling.eml")) << store;
    EXPECT_TRUE(has("stray.eml | not converted")) << store;
    EXPECT_TRUE(has("tree/deep | already converted")) << store;
    for (const int jobs : {2, 3}) {
      options.jobs = jobs;
      EXPECT_EQ(Describe(vantix::convert::MakePlan(sources, options)), one)
          << jobs << " threads, store " << store;
    }
  }
  ::chmod((temp.path() / "tree/locked.eml").c_str(), 0600);
}

}  // namespace
