// The lean compound-file writer: trees written to files and read back by olefile (strict) and
// Apache POI, stream by stream and storage by storage; a .msg-shaped tree read by msgconvert,
// POI's message reader and olefile's message reading; and the trees the .msg writer makes of
// corpus messages, copied through the lean writer, read exactly as the originals.
// GLib headers first: Qt defines a word they use as a macro.
#include <gsf/gsf.h>
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "eml/eml_reader.h"
#include "mail/unicode.h"
#include "msg/cfb_writer.h"
#include "msg/gsf_ptr.h"
#include "msg/msg_writer.h"
#include "support/expected_values.h"
#include "support/msg_readers.h"
#include "support/test_support.h"

namespace vantix::msg {
namespace {

namespace fs = std::filesystem;

// {00020D0B-0000-0000-C000-000000000046}, the class of a message storage, as stored.
constexpr Clsid kMessageClsid = {0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// Its text form below has the first three groups' bytes in reverse of the stored order, as with
// kMessageClsid, so a reader that misread the layout would not match.
constexpr Clsid kOtherClsid = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                               0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
// Expected maps the Clsid pointers above to these texts, which olefile prints upper-case without
// braces; FromPoi brings POI's text to the same form.
const char* const kMessageClsidText = "00020D0B-0000-0000-C000-000000000046";
const char* const kOtherClsidText = "12345678-9ABC-DEF0-0123-456789ABCDEF";

// Bytes that differ from stream to stream and from one position to the next.
std::string Pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  std::uint32_t x = 2463534242u + seed * 7919u;
  for (char& c : s) {
    // Xorshift steps: each byte is the low byte of a fresh state, so neighbouring positions differ
    // and a misplaced sector shows up in the hash.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

using test::Sha256;

// One entry of a case's tree: a storage (with a class id or none) or a stream with bytes.
struct Entry {
  // Build splits at the last slash and looks the parent up, so a storage must come before any
  // entry inside it.
  std::string path;  // "a/b/c"
  bool storage = false;
  std::string data;
  // Points at kMessageClsid or kOtherClsid; Expected compares the pointer, not the bytes, so any
  // other Clsid would read as kOtherClsidText.
  const Clsid* clsid = nullptr;
  // A view keeps pointing at data, so the entries must outlive the tree's write; the parameterised
  // test keeps them for the whole test.
  bool borrowed = false;  // added without a copy (AddStreamView)
};

struct Case {
  std::string name;
  // Null leaves the root's class id unset, which the checks expect back as an empty text.
  const Clsid* rootClsid;
  std::function<std::vector<Entry>()> entries;
  bool difat = false;  // the FAT needs more than the header's 109 slots
};

// Storages carry no bytes; Build stamps each one with the same modified time, which the olefile
// check expects back.
Entry Storage(std::string path, const Clsid* clsid = nullptr) {
  return {std::move(path), true, {}, clsid};
}
Entry Stream(std::string path, std::size_t size, unsigned seed) {
  return {std::move(path), false, Pattern(size, seed), nullptr};
}
// Same bytes as Stream, but Build adds them with AddStreamView instead of a copy.
Entry Borrowed(std::string path, std::size_t size, unsigned seed) {
  return {std::move(path), false, Pattern(size, seed), nullptr, true};
}

std::vector<Entry> SmallStreams() {
  std::vector<Entry> e;
  unsigned seed = 1;
  // Sizes on both sides of the 64-byte mini sector and the 512-byte sector (shifts 6 and 9,
  // checked below), so empty, partial and exactly full sectors are all written.
  for (std::size_t size : {0u, 1u, 63u, 64u, 65u, 511u, 512u, 513u, 1000u})
    e.push_back(Stream("s" + std::to_string(size), size, seed++));
  e.push_back(Storage("Inner", &kOtherClsid));
  e.push_back(Stream("Inner/deep", 200, seed++));
  // An empty storage must still appear in both readers' storage lists.
  e.push_back(Storage("Inner/Empty"));
  return e;
}

std::vector<Entry> AroundCutoff() {
  // 4095 bytes stays under the 4096 mini cutoff checked below, and 4096 and above go to regular
  // sectors; the borrowed streams cover views on the regular side.
  return {Stream("a4095", 4095, 1), Borrowed("b4096", 4096, 2), Stream("c4097", 4097, 3),
          Borrowed("d8192", 8192, 5), Stream("small", 10, 4)};
}

// 300 siblings with names of every length from 1 to 31, mixed case and a few non-ASCII names,
// so the sibling tree is deep and the case-blind ordering matters.
std::vector<Entry> ManyChildren() {
  // This storage gets kMessageClsid while the case gives the root kOtherClsid.
  std::vector<Entry> e{Storage("Wide", &kMessageClsid)};
  for (unsigned i = 0; i < 296; ++i) {
    // Each name is padded with x or Y to 1 + i % 31 characters unless the number alone is longer,
    // e.g. i = 4 gives 'N4' padded to 'N4xxx' and i = 0 stays 'N0'.
    std::string name = (i % 2 ? "n" : "N") + std::to_string(i);
    while (name.size() < 1 + i % 31) name += static_cast<char>(i % 3 ? 'x' : 'Y');
    // 31 characters is the most the directory takes; the rejection test shows 32 fails.
    if (name.size() > 31) name.resize(31);
    // Every fifth name is an empty storage; stream sizes vary below 5000 bytes, so both mini and
    // regular sectors are used.
    e.push_back(i % 5 == 0 ? Storage("Wide/" + name) : Stream("Wide/" + name, i * 37 % 5000, i));
  }
  // Four non-ASCII names bring the count to 300 and make the case-blind ordering handle characters
  // beyond ASCII.
  for (const char* name : {"\xC3\xA9"
                           "clair",
                           "stra\xC3\x9F"
                           "e",
                           "\xCE\xA9mega", "\xF0\x9F\x93\xA7"})
    e.push_back(Stream(std::string("Wide/") + name, 33, 7));
  return e;
}

// More than 109 FAT sectors: the FAT needs sectors of the DIFAT.
std::vector<Entry> NeedsDifat() {
  // 8 MiB in 512-byte sectors is 16384 sectors; at 128 FAT entries per sector that takes 128 FAT
  // sectors, past the header's 109 slots.
  return {Borrowed("big", 8u << 20, 1), Stream("after", 5000, 2), Stream("tiny", 5, 3)};
}

std::vector<Entry> DeepStorages() {
  std::vector<Entry> e;
  std::string path;
  for (int depth = 0; depth < 12; ++depth) {
    // The path grows one level per step, so each storage's parent is already in Build's map;
    // stream sizes run 1, 101, up to 1101.
    path += (path.empty() ? "" : "/") + std::string("level") + std::to_string(depth);
    e.push_back(Storage(path, depth % 2 ? &kMessageClsid : nullptr));
    e.push_back(Stream(path + "/data", 100u * depth + 1, depth));
  }
  return e;
}

// Each case runs the whole parameterised test; difat is set only where the FAT outgrows the
// header.
const Case kCases[] = {
    {"empty_root", nullptr, [] { return std::vector<Entry>{}; }},
    {"small_streams", &kMessageClsid, SmallStreams},
    {"around_cutoff", nullptr, AroundCutoff},
    {"many_children", &kOtherClsid, ManyChildren},
    {"needs_difat", nullptr, NeedsDifat, true},
    {"deep_storages", &kMessageClsid, DeepStorages},
};

CfbTree Build(const Clsid* rootClsid, const std::vector<Entry>& entries) {
  CfbTree tree;
  if (rootClsid) tree.SetClsid(CfbTree::kRoot, *rootClsid);
  // Seeded with the root under the empty path; ids.at throws if an entry's parent was not listed
  // before it.
  std::map<std::string, CfbTree::NodeId> ids{{"", CfbTree::kRoot}};
  for (const Entry& e : entries) {
    const auto slash = e.path.rfind('/');
    // 'Inner/deep' gives parent 'Inner' and name 'deep'; a path with no slash belongs to the root.
    const std::string parent = slash == std::string::npos ? "" : e.path.substr(0, slash);
    const std::string name = slash == std::string::npos ? e.path : e.path.substr(slash + 1);
    if (e.storage) {
      ids[e.path] = tree.AddStorage(ids.at(parent), name);
      if (e.clsid) tree.SetClsid(ids[e.path], *e.clsid);
      tree.SetModifiedTime(ids[e.path], 133000000000000000ull);
    } else if (e.borrowed) {
      tree.AddStreamView(ids.at(parent), name, e.data);
    } else {
      tree.AddStream(ids.at(parent), name, e.data);
    }
  }
  return tree;
}

// Writes the tree through the streaming form; the one-buffer form must give the same bytes.
fs::path WriteTree(const CfbTree& tree, const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  // The sink gets the ofstream back as its opaque pointer and writes each chunk in the order
  // given.
  tree.Write(
      [](void* file, const std::uint8_t* data, std::size_t size) {
        static_cast<std::ofstream*>(file)->write(reinterpret_cast<const char*>(data),
                                                 static_cast<std::streamsize>(size));
      },
      &out);
  out.close();
  // Checked after close, so a failed write or close both show.
  EXPECT_TRUE(out.good());
  // The in-memory form must match FileSize and the streamed bytes, so both output paths are
  // checked each time a tree is written.
  const std::vector<std::uint8_t> bytes = tree.Serialize();
  EXPECT_EQ(bytes.size(), tree.FileSize());
  EXPECT_TRUE(test::readFile(path) == std::string(bytes.begin(), bytes.end()))
      << "streamed and buffered files differ";
  return path;
}

QJsonObject CfbDump(const fs::path& file) {
  const auto script = test::sourceDir() / "tests/tools/cfb_dump.py";
  const test::ProcessResult r =
      test::RunProgram("/usr/bin/python3", {script.string(), file.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // A failed run or bad JSON gives an empty object, whose field checks then fail.
  return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
}

std::string PoiClasspath(bool messages) {
  std::string cp;
  for (const char* jar : {"poi.jar", "poi-scratchpad.jar", "commons-collections4.jar",
                          "commons-math3.jar", "commons-compress.jar"}) {
    // poi-scratchpad is left out unless messages are read, so the plain dump runs on the core jars
    // alone.
    if (!messages && std::string(jar) == "poi-scratchpad.jar") continue;
    if (!cp.empty()) cp += ':';
    cp += std::string("/usr/share/java/") + jar;
  }
  return cp;
}

// The JSON lines a POI tool in tests/tools prints for `files` (one JVM for all of them).
std::vector<QJsonObject> PoiLines(const std::string& tool, bool messages,
                                  const std::vector<fs::path>& files) {
  // java runs the tool's source file directly, with the files as its arguments.
  std::vector<std::string> args = {"-cp", PoiClasspath(messages),
                                   (test::sourceDir() / "tests/tools" / tool).string()};
  for (const fs::path& file : files) args.push_back(file.string());
  const test::ProcessResult r = test::RunProgram("java", args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<QJsonObject> lines;
  std::istringstream in(r.out);
  // Only lines starting with '{' are kept, skipping other JVM output; callers rely on the lines
  // coming in the order of the files.
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line.front() == '{')
      lines.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
  return lines;
}

std::string Expected(const Clsid* clsid) {
  if (!clsid) return "";
  // Compares pointers: null gives the empty text the readers show for an unset class id.
  return clsid == &kMessageClsid ? kMessageClsidText : kOtherClsidText;
}
// POI prints an unset class id as zeros, olefile as an empty text.
std::string FromPoi(QString text) {
  // Braces are removed and the text upper-cased, so POI's form matches kMessageClsidText and
  // kOtherClsidText.
  text.remove('{').remove('}');
  return text == "00000000-0000-0000-0000-000000000000" ? "" : text.toUpper().toStdString();
}

class CfbWriterTable : public ::testing::TestWithParam<Case> {};

TEST_P(CfbWriterTable, IndependentReadersSeeEveryStreamAndStorage) {
  const Case& c = GetParam();
  const std::vector<Entry> entries = c.entries();
  test::TempDir dir;
  const fs::path file = WriteTree(Build(c.rootClsid, entries), dir.path() / (c.name + ".cfb"));

  std::map<std::string, std::string> streams;   // path -> "size sha256"
  std::map<std::string, std::string> storages;  // path -> class id text
  // Expected results come from the entries themselves, so olefile and POI are checked against the
  // same maps.
  for (const Entry& e : entries) {
    if (e.storage)
      storages[e.path] = Expected(e.clsid);
    else
      streams[e.path] = std::to_string(e.data.size()) + " " + Sha256(e.data);
  }

  // olefile, strict.
  const QJsonObject dump = CfbDump(file);
  const QJsonObject header = dump.value("header").toObject();
  // Version 3 with 512-byte sectors and 64-byte mini sectors; version 3 files leave the directory
  // sector count at 0.
  EXPECT_EQ(header.value("major").toInt(), 3);
  EXPECT_EQ(header.value("minor").toInt(), 0x3E);
  EXPECT_EQ(header.value("sector_shift").toInt(), 9);
  EXPECT_EQ(header.value("mini_sector_shift").toInt(), 6);
  EXPECT_EQ(header.value("mini_cutoff").toInt(), 4096);
  EXPECT_EQ(header.value("num_dir_sectors").toInt(), 0);
  // A FAT beyond 109 sectors and a nonzero DIFAT count are expected exactly when the case sets
  // difat, and neither otherwise.
  EXPECT_EQ(header.value("fat_sectors").toInt() > 109, c.difat);
  EXPECT_EQ(header.value("difat_sectors").toInt() > 0, c.difat);
  EXPECT_EQ(dump.value("root_clsid").toString().toStdString(), Expected(c.rootClsid));
  // The dump reports sibling order and red-black colouring problems in the directory; both lists
  // must be empty.
  EXPECT_TRUE(dump.value("order_problems").toArray().isEmpty())
      << QJsonDocument(dump.value("order_problems").toArray()).toJson().toStdString();
  EXPECT_TRUE(dump.value("red_black_problems").toArray().isEmpty())
      << QJsonDocument(dump.value("red_black_problems").toArray()).toJson().toStdString();
  std::map<std::string, std::string> oleStreams, oleStorages;
  for (const auto& v : dump.value("streams").toArray()) {
    const QJsonObject s = v.toObject();
    // size is the declared length and read the bytes actually read, so a broken sector chain shows
    // as a mismatch.
    EXPECT_EQ(s.value("size").toInteger(), s.value("read").toInteger());
    oleStreams[s.value("path").toString().toStdString()] =
        std::to_string(s.value("size").toInteger()) + " " +
        s.value("sha256").toString().toStdString();
  }
  for (const auto& v : dump.value("storages").toArray()) {
    const QJsonObject s = v.toObject();
    oleStorages[s.value("path").toString().toStdString()] =
        s.value("clsid").toString().toStdString();
    // Build stamped every storage with this time.
    EXPECT_EQ(s.value("modified").toString().toStdString(), "133000000000000000");
  }
  // Map equality catches missing, extra and differing entries alike.
  EXPECT_EQ(oleStreams, streams);
  EXPECT_EQ(oleStorages, storages);

  // Apache POI.
  const std::vector<QJsonObject> poi = PoiLines("PoiCfbDump.java", false, {file});
  ASSERT_FALSE(poi.empty());
  // The last line must report done, so a dump that stopped partway fails here.
  EXPECT_TRUE(poi.back().value("done").toBool());
  std::map<std::string, std::string> poiStreams, poiStorages;
  for (const QJsonObject& line : poi) {
    const std::string path = line.value("path").toString().toStdString();
    const QString kind = line.value("kind").toString();
    // The root line is checked on its own, since the storage maps hold only named storages.
    if (kind == "root")
      EXPECT_EQ(FromPoi(line.value("clsid").toString()), Expected(c.rootClsid));
    else if (kind == "storage")
      poiStorages[path] = FromPoi(line.value("clsid").toString());
    else if (kind == "stream")
      poiStreams[path] = std::to_string(line.value("size").toInteger()) + " " +
                         line.value("sha256").toString().toStdString();
  }
  EXPECT_EQ(poiStreams, streams);
  EXPECT_EQ(poiStorages, storages);
}

// Each instance is named after its case, so test names end in a name such as small_streams.
INSTANTIATE_TEST_SUITE_P(Trees, CfbWriterTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return p.param.name; });

// Names the directory cannot hold, and names that collide once upper-cased.
TEST(CfbWriter, RejectsNamesTheDirectoryCannotHold) {
  // The empty name, separators and reserved characters, a 32-character name and bytes that are not
  // valid UTF-8 must each throw when added.
  for (const char* bad :
       {"", "a/b", "a\\b", "a:b", "a!b", "0123456789012345678901234567890X", "\xFF\xFE"}) {
    CfbTree tree;
    EXPECT_THROW(tree.AddStream(CfbTree::kRoot, bad, "x"), CfbError) << bad;
  }
  CfbTree tree;
  EXPECT_NO_THROW(tree.AddStream(CfbTree::kRoot, "0123456789012345678901234567890", "x"));
  const auto stream = tree.AddStream(CfbTree::kRoot, "s", "x");
  // A stream cannot be a parent.
  EXPECT_THROW(tree.AddStream(stream, "child", "x"), CfbError);

  for (auto [a, b] :
       {std::pair{"Name", "nAME"}, std::pair{"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"}}) {
    CfbTree twins;
    twins.AddStream(CfbTree::kRoot, a, "1");
    twins.AddStorage(CfbTree::kRoot, b);
    // Names equal once upper-cased, the second pair non-ASCII, are accepted when added and
    // rejected only when the tree is serialized.
    EXPECT_THROW(twins.Serialize(), CfbError) << a << " / " << b;
  }
}

// A stream made while the tree is written gives the same file as the same bytes copied in, in
// memory and through a sink; one that makes more or fewer bytes than it announced fails the write.
TEST(CfbWriter, ProducedStreamsWriteAsCopiedOnes) {
  // 70000 bytes: past the cutoff and not a multiple of the 4099-byte pieces the producer hands
  // out.
  std::string data(70000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 300);
  auto build = [&](bool produced, std::uint64_t announced) {
    CfbTree tree;
    const auto dir = tree.AddStorage(CfbTree::kRoot, "dir");
    tree.AddStream(dir, "small", "abc");
    if (!produced) {
      tree.AddStream(dir, "big", data);
    } else {
      // The producer runs during the write; announced is the size given before any bytes are
      // produced.
      tree.AddStreamProducer(dir, "big", announced, [&](const CfbTree::Put& put) {
        // substr at the end yields a shorter last piece, so uneven chunking is covered.
        for (std::size_t i = 0; i < data.size(); i += 4099)
          put(std::string_view(data).substr(i, 4099));
      });
    }
    tree.AddStream(CfbTree::kRoot, "after", std::string(5000, 'z'));
    return tree;
  };
  const std::vector<std::uint8_t> copied = build(false, 0).Serialize();
  const CfbTree produced = build(true, data.size());
  EXPECT_EQ(produced.Serialize(), copied);
  std::vector<std::uint8_t> written;
  produced.Write(
      [](void* to, const std::uint8_t* bytes, std::size_t size) {
        static_cast<std::vector<std::uint8_t>*>(to)->insert(
            static_cast<std::vector<std::uint8_t>*>(to)->end(), bytes, bytes + size);
      },
      &written);
  EXPECT_EQ(written, copied);
  EXPECT_EQ(produced.FileSize(), copied.size());
  // An announced size one off in either direction makes the write throw.
  for (const std::uint64_t wrong : {data.size() - 1, data.size() + 1})
    EXPECT_THROW(build(true, wrong).Serialize(), CfbError) << wrong;
  CfbTree tree;
  // A producer announcing 4095 bytes, under the cutoff, is refused when added, before any write.
  EXPECT_THROW(tree.AddStreamProducer(CfbTree::kRoot, "short", 4095, [](const CfbTree::Put&) {}),
               CfbError);
}

// The smallest tree Outlook's readers take as a message: property stream, subject, a body
// larger than the mini-stream cutoff, and the named-property storage.
TEST(CfbWriter, MessageShapedTreeReadsAsAMessage) {
  const std::string subject = "Lean writer \xE2\x80\x94 subject";
  const std::string body = std::string(3000, 'b') + " end of body";
  const std::string subject16 = mail::Utf8ToUtf16Le(subject);
  const std::string body16 = mail::Utf8ToUtf16Le(body);
  // At least 4096 bytes of UTF-16 puts the body in regular sectors rather than the mini stream.
  ASSERT_GE(body16.size(), 4096u);

  // The top-level property stream starts with a 32-byte header left as zeros, followed by one
  // 16-byte entry per property.
  std::string props(32, '\0');
  auto u32 = [&props](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) props += static_cast<char>(v >> (8 * i));
  };
  for (auto [tag, size] :
       {std::pair{0x0037001Fu, subject16.size() + 2}, std::pair{0x1000001Fu, body16.size() + 2}}) {
    u32(tag);
    u32(6);
    u32(static_cast<std::uint32_t>(size));
    u32(0);
  }
  u32(0x001A001Fu);  // message class, written below
  u32(6);
  const std::string cls16 = mail::Utf8ToUtf16Le("IPM.Note");
  u32(static_cast<std::uint32_t>(cls16.size() + 2));
  u32(0);

  CfbTree tree;
  tree.SetClsid(CfbTree::kRoot, kMessageClsid);
  const auto nameid = tree.AddStorage(CfbTree::kRoot, "__nameid_version1.0");
  // Empty streams under the named-property storage, so readers that expect it find it.
  for (const char* name : {"__substg1.0_00020102", "__substg1.0_00030102", "__substg1.0_00040102"})
    tree.AddStream(nameid, name, {});
  tree.AddStream(CfbTree::kRoot, "__substg1.0_0037001F", subject16);
  tree.AddStream(CfbTree::kRoot, "__substg1.0_1000001F", body16);
  tree.AddStream(CfbTree::kRoot, "__substg1.0_001A001F", cls16);
  tree.AddStream(CfbTree::kRoot, "__properties_version1.0", props);
  test::TempDir dir;
  const fs::path file = WriteTree(tree, dir.path() / "lean.msg");

  const QJsonObject dump = test::OleDump(file);
  EXPECT_EQ(test::OleProp(dump.value("message").toObject(), "0037001F").toString().toStdString(),
            subject);
  EXPECT_EQ(test::OleProp(dump.value("message").toObject(), "1000001F").toString().toStdString(),
            body);

  // msgconvert's output is parsed as an .eml and must carry the same subject.
  EXPECT_EQ(test::ParseEml(test::MsgConvert(file)).subject, subject);

  const std::vector<QJsonObject> poi = PoiLines("PoiMsgDump.java", true, {file});
  ASSERT_EQ(poi.size(), 1u);
  // POI prints one record per file; ok false comes with the error text.
  EXPECT_TRUE(poi[0].value("ok").toBool()) << poi[0].value("error").toString().toStdString();
  EXPECT_EQ(poi[0].value("subject").toString().toStdString(), subject);
  EXPECT_NE(poi[0].value("text").toString().toStdString().find("end of body"), std::string::npos);
}

// Copies what libgsf's reader finds under `dir` into `tree` (class ids, streams' bytes).
void CopyTree(GsfInfile* dir, CfbTree& tree, CfbTree::NodeId parent) {
  const int n = gsf_infile_num_children(dir);
  for (int i = 0; i < n; ++i) {
    GPtr<GsfInput> child(gsf_infile_child_by_index(dir, i));
    const char* name = gsf_infile_name_by_index(dir, i);
    ASSERT_TRUE(child && name);
    // A count of zero or more marks a storage, so an empty storage is still copied as one.
    if (gsf_infile_num_children(GSF_INFILE(child.get())) >= 0) {
      const auto id = tree.AddStorage(parent, name);
      Clsid clsid{};
      // Only an id libgsf reports is set, so a storage without one stays unset.
      if (gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(child.get()), clsid.data()))
        tree.SetClsid(id, clsid);
      CopyTree(GSF_INFILE(child.get()), tree, id);
    } else {
      std::string data(static_cast<std::size_t>(gsf_input_size(child.get())), '\0');
      // An empty stream is added without a read.
      if (!data.empty()) {
        ASSERT_TRUE(
            gsf_input_read(child.get(), data.size(), reinterpret_cast<guint8*>(data.data())));
      }
      tree.AddStream(parent, name, data);
    }
  }
}

// Every eleventh corpus message (plain, multipart, attachments, embedded messages, odd
// charsets) converted by the .msg writer, then copied entry by entry into the lean writer: olefile
// reads the same header, directory, bytes and message from both files, and so does Apache POI.
TEST(CfbWriter, CorpusMessagesCopiedThroughTheLeanWriterReadTheSame) {
  if (!fs::is_directory(test::corpusDir())) GTEST_SKIP() << "no corpus at " << test::corpusDir();
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(test::corpusDir()))
    if (e.is_regular_file() && e.path().extension() == ".eml") files.push_back(e.path());
  // Sorted so picking every eleventh file chooses the same messages on every run.
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 20u);
  EnsureGsfInitialized();
  WriteOptions opt;
  opt.now = 1700000000;
  test::TempDir dir;
  std::vector<std::pair<fs::path, fs::path>> pairs;
  for (std::size_t i = 0; i < files.size(); i += 11) {
    std::string original;
    try {
      std::ifstream in(files[i], std::ios::binary);
      const std::string eml{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      original = WriteMsgBytes(
          eml::ReadEml(std::span(reinterpret_cast<const std::uint8_t*>(eml.data()), eml.size())),
          opt);
    } catch (const std::exception&) {
      continue;  // a message the converter refuses has no tree to copy
    }
    GPtr<GsfInput> in(gsf_input_memory_new(reinterpret_cast<const guint8*>(original.data()),
                                           static_cast<gsf_off_t>(original.size()), FALSE));
    GPtr<GsfInfile> root(gsf_infile_msole_new(in.get(), nullptr));
    ASSERT_TRUE(root) << files[i];
    CfbTree tree;
    Clsid clsid{};
    if (gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(root.get()), clsid.data()))
      tree.SetClsid(CfbTree::kRoot, clsid);
    CopyTree(root.get(), tree, CfbTree::kRoot);
    const std::string stem = std::to_string(i);
    const fs::path a = dir.path() / (stem + "-gsf.msg");
    std::ofstream(a, std::ios::binary)
        .write(original.data(), static_cast<std::streamsize>(original.size()));
    // The original bytes go to the -gsf file and the copy to -lean, paired for the checks below.
    pairs.emplace_back(a, WriteTree(tree, dir.path() / (stem + "-lean.msg")));
  }
  // Most picked messages must convert, so a converter refusing many of them still fails the test.
  ASSERT_GT(pairs.size(), 15u);

  std::vector<fs::path> both;
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(a.filename().string());
    // The whole olefile dump, header, directory, bytes and message, must be equal.
    EXPECT_EQ(test::OleDump(a), test::OleDump(b));
    both.push_back(a);
    both.push_back(b);
  }
  // One JVM reads all files in pair order, so records i and i + 1 belong to the same pair.
  const std::vector<QJsonObject> records = PoiLines("PoiMsgDump.java", true, both);
  ASSERT_EQ(records.size(), 2 * pairs.size());
  for (std::size_t i = 0; i < records.size(); i += 2) {
    QJsonObject a = records[i], b = records[i + 1];
    EXPECT_TRUE(b.value("ok").toBool()) << b.value("error").toString().toStdString();
    // The file name is the only field allowed to differ.
    a.remove("file");
    b.remove("file");
    EXPECT_EQ(a, b) << pairs[i / 2].first;
  }
}

}  // namespace
}  // namespace vantix::msg
