// The message component stand-in, called as the conversion run calls it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "core/cdo.h"
#include "platform/read_file.h"
#include "support/test_support.h"

namespace vantix::convert {
namespace {

// Builds the QString from the path's narrow string form, which is how the tests hand paths to the
// stream.
QString Native(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

// The run's own sequence: stream, type 2, load, flush, then the five fields in order.
TEST(Cdo, RunSequenceGivesTheFiveFields) {
  // An empty string means that field is expected to be empty. hasHtml is checked only for whether
  // HTMLBody is non-empty.
  const struct {
    const char* fixture;
    const char* bcc;
    const char* cc;
    const char* to;
    const char* subject;
    bool hasHtml;
  } cases[] = {
      {"eml/group_cc.eml", "\"Eve M\u00fcller\" <eve@example.com>",
       "\"Bob B.\" <bob@example.org>, carol@example.net, dave@example.net", "", "Group in Cc",
       false},
      {"eml/alternative.eml", "", "", "bob@example.org, \"Carol, C.\" <carol@example.net>",
       "Both bodies", true},
      {"eml/plain_only.eml", "", "", "\"Bob\" <bob@example.org>", "Plain text only", false},
      {"eml/charset_koi8_r.eml", "", "", "bob@example.org",
       "\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440", false},
  };
  // Each case uses a fresh message, so no fields carry over from the previous fixture.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    CdoMessage message;
    // The stream is reached by reference through the message. Only Flush makes the fields
    // readable, as the failure cases below show.
    CdoStream& stream = message.GetStream();
    stream.SetType(2);
    stream.LoadFromFile(Native(test::fixture(c.fixture)));
    stream.Flush();
    // Fields are read in the run's order: BCC, HTMLBody, CC, Subject, To.
    EXPECT_EQ(message.BCC(), QString::fromUtf8(c.bcc));
    EXPECT_EQ(message.HTMLBody().isEmpty(), !c.hasHtml);
    EXPECT_EQ(message.CC(), QString::fromUtf8(c.cc));
    EXPECT_EQ(message.Subject(), QString::fromUtf8(c.subject));
    EXPECT_EQ(message.To(), QString::fromUtf8(c.to));
  }
}

// SetType is not called here, so loading and flushing succeed without it.
TEST(Cdo, ParsedCarriesTheWholeMessage) {
  CdoMessage message;
  message.GetStream().LoadFromFile(Native(test::fixture("eml/inline_image.eml")));
  message.GetStream().Flush();
  EXPECT_EQ(message.HTMLBody().left(15), "<html><body><p>");
  // Parsed exposes the whole parsed message, including its attachments and plain text body, beyond
  // the five fields.
  EXPECT_EQ(message.Parsed().attachments.size(), 3u);
  EXPECT_EQ(message.Parsed().textBody, "Logo below.");
}

// Every failure is an exception with a description, raised at once.
TEST(Cdo, FailuresAreClearErrors) {
  test::TempDir dir;
  const auto fifo = dir.path() / "pipe.eml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto folder = dir.path() / "folder.eml";
  std::filesystem::create_directory(folder);
  const auto empty = dir.write("empty.eml", "");
  // A file that starts with a fixed 8-byte signature followed by 600 zero bytes. It must be
  // refused as not an e-mail message.
  const auto compound = dir.write(
      "item.eml", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'));
  const auto good = test::fixture("eml/plain_only.eml");

  // Each action must throw CdoError, and the error's what() must contain the phrase.
  const struct {
    const char* name;
    std::function<void()> action;
    const char* phrase;
  } cases[] = {
      {"type 1",
       [] {
         // SetType throws at once for any type other than 2, before anything is loaded.
         CdoMessage m;
         m.GetStream().SetType(1);
       },
       "only the text type (2)"},
      {"type 0",
       [] {
         CdoMessage m;
         m.GetStream().SetType(0);
       },
       "only the text type (2)"},
      {"FIFO",
       [&] {
         CdoMessage m;
         m.GetStream().LoadFromFile(Native(fifo));
       },
       "pipe (FIFO)"},
      {"folder",
       [&] {
         CdoMessage m;
         m.GetStream().LoadFromFile(Native(folder));
       },
       "is a folder"},
      {"device",
       [] {
         CdoMessage m;
         // /dev/zero is a character device, not a regular file.
         m.GetStream().LoadFromFile("/dev/zero");
       },
       "device"},
      {"missing",
       [&] {
         CdoMessage m;
         m.GetStream().LoadFromFile(Native(dir.path() / "no.eml"));
       },
       "does not exist"},
      {"empty path",
       [] {
         CdoMessage m;
         m.GetStream().LoadFromFile(QString());
       },
       "no path"},
      {"flush before load",
       [] {
         // Flush with nothing loaded is an error of its own, separate from a missing file.
         CdoMessage m;
         m.GetStream().Flush();
       },
       "No message file"},
      {"empty file",
       [&] {
         // The error names the file by its base name in quotes.
         CdoMessage m;
         m.GetStream().LoadFromFile(Native(empty));
         m.GetStream().Flush();
       },
       "\"empty.eml\": empty file"},
      {"compound file",
       [&] {
         CdoMessage m;
         m.GetStream().LoadFromFile(Native(compound));
         m.GetStream().Flush();
       },
       "not an e-mail message"},
      {"property before flush",
       [&] {
         // Loading alone does not make the fields readable.
         CdoMessage m;
         m.GetStream().LoadFromFile(Native(good));
         (void)m.Subject();
       },
       "has not been loaded"},
      {"HTMLBody on a new message",
       [] {
         CdoMessage m;
         (void)m.HTMLBody();
       },
       "has not been loaded"},
      {"properties after a failed flush",
       [&] {
         // A failed Flush after a good one leaves the message unloaded, so the earlier fields can
         // no longer be read.
         CdoMessage m;
         m.GetStream().LoadFromFile(Native(good));
         m.GetStream().Flush();
         m.GetStream().LoadFromFile(Native(empty));
         try {
           m.GetStream().Flush();
         } catch (const CdoError&) {
         }
         (void)m.To();
       },
       "has not been loaded"},
  };
  // If an action returns normally, the case fails. An exception of another type escapes the loop,
  // and gtest reports it as a failure of the whole test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.action();
      ADD_FAILURE() << "no error";
    } catch (const CdoError& error) {
      EXPECT_NE(std::string(error.what()).find(c.phrase), std::string::npos) << error.what();
    }
  }
}

TEST(ReadRegularFile, RefusesSocketsAndLargeFiles) {
  test::TempDir dir;
  const auto socketPath = dir.path() / "s.eml";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
  // Binding creates the socket as an entry on disk at that path, so ReadRegularFile finds it
  // there.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the exception
  // type.
  EXPECT_THROW(
      {
        try {
          platform::ReadRegularFile(Native(socketPath), 1000);
        } catch (const platform::ReadFileError& error) {
          EXPECT_NE(std::string(error.what()).find("socket"), std::string::npos) << error.what();
          throw;
        }
      },
      platform::ReadFileError);
  ::close(fd);

  // The limit is inclusive: a 2000-byte file is refused with a limit of 1999 and read in full with
  // a limit of 2000.
  const auto big = dir.write("big.eml", std::string(2000, 'x'));
  EXPECT_THROW(platform::ReadRegularFile(Native(big), 1999), platform::ReadFileError);
  EXPECT_EQ(platform::ReadRegularFile(Native(big), 2000).size(), 2000u);
}

// A file is read exactly, whatever its size against the first block the head check sees; the
// check sees that block, and is told the file is whole only when it is.
TEST(ReadRegularFile, ReadsEveryByteAndShowsTheHeadFirst) {
  test::TempDir dir;
  const std::size_t head = platform::kHeadBytes;
  // The sizes are chosen around the head block: empty, one byte, below, equal to and above
  // kHeadBytes, and several blocks plus a remainder.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, head - 1, head,
                                 head + 1, 3 * head + 17}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
      content[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    const auto file = dir.write("f" + std::to_string(size) + ".eml", content);
    std::size_t seen = 0;
    bool whole = false;
    // The callback gets the first block and a flag telling whether that block is the whole file.
    const platform::FileBytes bytes = platform::ReadRegularFile(
        Native(file), platform::kMaxMessageFileBytes,
        [&](std::span<const std::uint8_t> first, bool all) {
          seen = first.size();
          whole = all;
          EXPECT_EQ(std::string(first.begin(), first.end()), content.substr(0, first.size()));
        });
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
    EXPECT_EQ(seen, std::min(size, head));
    // A file of exactly kHeadBytes is seen in full, but it is not reported as whole, because size
    // < head is false.
    EXPECT_EQ(whole, size < head);
    // Without a limit or callback, the same bytes come back.
    const platform::FileBytes unchecked = platform::ReadRegularFile(Native(file));
    EXPECT_EQ(std::string(unchecked.begin(), unchecked.end()), content);
  }
}

// A file may hold more than fstat said: it grew since, or, like the kernel's files, claims no
// size at all. Its bytes are read to the end all the same, and the head check still sees them.
TEST(ReadRegularFile, FileLargerThanItsStatedSizeIsReadToItsEnd) {
  // Counts the kernel files actually exercised. If none qualify on this machine, the test is
  // skipped.
  int tried = 0;
  for (const char* path : {"/proc/kallsyms", "/proc/self/mountinfo", "/proc/version"}) {
    struct stat info {};
    // Only regular files whose stat reports size 0 qualify, since those are the ones whose real
    // length exceeds the stated size.
    if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0) continue;
    std::ifstream in(path, std::ios::binary);
    const std::string expected{std::istreambuf_iterator<char>(in), {}};
    // A file that reads empty has nothing past its stated size, so it proves nothing here.
    if (expected.empty()) continue;
    SCOPED_TRACE(path);
    ++tried;
    std::size_t seen = 0;
    const platform::FileBytes bytes = platform::ReadRegularFile(
        Native(path), platform::kMaxMessageFileBytes,
        [&](std::span<const std::uint8_t> first, bool) { seen = first.size(); });
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
    EXPECT_EQ(seen, std::min(expected.size(), platform::kHeadBytes));
    // Past the limit it is refused, though fstat gave a size within it.
    if (expected.size() > 1) {
      // A limit one byte under the real length must be refused, although stat reported 0 bytes.
      EXPECT_THROW(platform::ReadRegularFile(Native(path), expected.size() - 1),
                   platform::ReadFileError);
    }
  }
  if (tried == 0) GTEST_SKIP() << "no kernel file without a stated size to read here";
}

}  // namespace
}  // namespace vantix::convert
