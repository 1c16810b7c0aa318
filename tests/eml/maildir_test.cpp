// The Maildir format: what a message file's name says (flags, read state), the order of a
// Maildir's messages, Maildir++ folder names, and the read state decided for every kind of source.
#include "eml/maildir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eml/read_state.h"

namespace {

using vantix::eml::MaildirFile;

TEST(MaildirReadState, FromTheFlagsInTheFileName) {
  struct Case {
    std::string_view name;
    bool inNew;
    std::optional<bool> read;
  };
  for (const Case& c : {
           Case{"1700000000.M1.host:2,S", false, true},
           Case{"1700000000.M1.host:2,FRS", false, true},
           Case{"1700000000.M1.host:2,", false, false},
           Case{"1700000000.M1.host:2,RF", false, false},
           // Lower-case letters are a program's own keywords, not the seen flag.
           Case{"1700000000.M1.host:2,s", false, false},
           Case{"1700000000.M1.host;2,S", false, true},
           Case{"1700000000.M1.host!2,S", false, true},
           // The last mark counts: the host part may hold one of its own.
           Case{"1700000000.M1.a:2,S.host:2,", false, false},
           Case{"1700000000.M1.host", true, false},
           Case{"1700000000.M1.host:2,S", true, true},
           Case{"1700000000.M1.host", false, std::nullopt},
       }) {
    SCOPED_TRACE(std::string(c.name) + (c.inNew ? " in new" : " in cur"));
    EXPECT_EQ(vantix::eml::MaildirReadState(c.name, c.inNew), c.read);
  }
}

// Maildir++ folder names in IMAP's modified UTF-7 read as the names they stand for; a name that
// is no valid modified UTF-7 stays as it is.
TEST(MaildirFolderPart, ModifiedUtf7IsDecodedAndAnythingElseKept) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"&BBIERQQ+BDQETwRJBDgENQ-", "\u0412\u0445\u043e\u0434\u044f\u0449\u0438\u0435"},
      {"R&-D", "R&D"},
      {"&U,BTFw-", "\u53f0\u5317"},  // ',' is base64's '/'
      {"Caf&AOk- &ZeVnLIqe-", "Caf\u00e9 \u65e5\u672c\u8a9e"},
      {"&2D3eAA-", "\U0001F600"},  // a surrogate pair
      {"Sent", "Sent"},
      // Not modified UTF-7: kept.
      {"R&D", "R&D"},              // '&' without its '-'
      {"&BBJ-", "&BBJ-"},          // bits left over that are not zero
      {"&BB-", "&BB-"},            // too short for one character
      {"&AGE-", "&AGE-"},          // "a", which stands for itself
      {"&2D0-", "&2D0-"},          // half a surrogate pair
      {"&BBI/BDQ-", "&BBI/BDQ-"},  // '/' is no character of it
      {"Entw\u00fcrfe", "Entw\u00fcrfe"},
      {"Entw\xfc&AOk-", "Entw\xfc&AOk-"},  // a byte that is no text, kept with the rest
  };
  for (const auto& [name, shown] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(vantix::eml::MaildirFolderPart(name), shown);
  }
}

// A Maildir++ folder name is the path of folders it stands for, each part decoded.
TEST(MaildirFolderPath, PointsPartTheNameAndEmptyPartsAreLeftOut) {
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {".Sent", {"Sent"}},
      {".Work.Reports", {"Work", "Reports"}},
      {".&BBIERQQ+BDQETwRJBDgENQ-.R&D",
       {"\u0412\u0445\u043e\u0434\u044f\u0449\u0438\u0435", "R&D"}},
      {".Lists..Work.", {"Lists", "Work"}},
      {"Plain", {"Plain"}},
      {"...", {}},
  };
  for (const auto& [name, parts] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(vantix::eml::MaildirFolderPath(name), parts);
  }
}

// The messages of cur and new are one list ordered by name, as the names read as text (the order
// every listing of the walk has): a character past U+FFFF comes before U+E000 to U+FFFF, and a
// byte that is no UTF-8 between them. Of one name in both folders, cur's comes first.
TEST(MaildirMessageOrder, ByNameAsTextCurBeforeNew) {
  const std::vector<MaildirFile> expected = {
      {"1700000000.M1.host", true},
      {"1700000001.M2.host:2,S", false},
      {"1700000001.M2.host:2,S", true},
      {"1700000002.M3.h\xEA\xB0\x80", false},     // U+AC00
      {"1700000002.M3.h\xF0\x9F\x98\x80", true},  // U+1F600
      {"1700000002.M3.h\xE9", false},             // no UTF-8: U+DCE9
      {"1700000002.M3.h\xEF\x80\x80", false},     // U+F000
  };
  std::vector<MaildirFile> files(expected.rbegin(), expected.rend());
  std::sort(files.begin(), files.end(), vantix::eml::MaildirMessageBefore);
  ASSERT_EQ(files.size(), expected.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(files[i].name, expected[i].name);
    EXPECT_EQ(files[i].inNew, expected[i].inNew);
  }
}

// The read state of every kind of source, decided in one place: an mbox message by its header, a
// Maildir message by its file name and folder (never by its header), a file of its own not at all.
TEST(ReadState, EachKindOfSourceByWhatItsMailboxNotes) {
  using Kind = vantix::eml::MessageOrigin::Kind;
  struct Case {
    Kind kind;
    std::string_view message;
    std::string fileName;
    bool inNew;
    std::optional<bool> read;
  };
  for (const Case& c : {
           Case{Kind::File, "Status: RO\n\nbody\n", "a.eml", false, std::nullopt},
           Case{Kind::MboxMessage, "Status: RO\n\nbody\n", "", false, true},
           Case{Kind::MboxMessage, "Status: O\n\nbody\n", "", false, false},
           Case{Kind::MboxMessage, "Subject: x\n\nStatus: RO\n", "", false, std::nullopt},
           Case{Kind::MaildirMessage, "Status: O\n\nbody\n", "1.M1.host:2,S", false, true},
           Case{Kind::MaildirMessage, "Status: RO\n\nbody\n", "1.M1.host", true, false},
           Case{Kind::MaildirMessage, "Status: RO\n\nbody\n", "1.M1.host", false, std::nullopt},
       }) {
    SCOPED_TRACE(std::string(c.message) + " " + c.fileName);
    vantix::eml::MessageOrigin origin;
    origin.kind = c.kind;
    origin.bytes =
        std::span(reinterpret_cast<const std::uint8_t*>(c.message.data()), c.message.size());
    origin.fileName = c.fileName;
    origin.inNew = c.inNew;
    EXPECT_EQ(vantix::eml::ReadState(origin), c.read);
  }
}

}  // namespace
