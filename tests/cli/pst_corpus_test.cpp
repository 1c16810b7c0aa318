// The whole real-world corpus into one PST and into .msg files, the PST read back by three readers
// that are not ours (python3-pypff, pffexport, readpst) and compared message by message with the
// .msg of the same message (tests/tools/pst_corpus_compare.py).
//
// What is asserted:
//  - both runs convert the same messages, and the PST passes our structural checker;
//  - every reader opens the store and lists the corpus's folder tree with its message counts, and
//    each message is found;
//  - per reader, every field it gives back (subject, sender, recipients, submit and delivery
//    times, plain and HTML bodies, attachments byte for byte, attached messages with their own
//    fields) equals the .msg's, unless kKnown names the mismatch with its reason; the RTF body is
//    the one field that differs by design: the .msg's is made from the mail's HTML or text, and
//    the store keeps those alone, as Outlook's stores keep received mail, so none is expected
//    there;
//  - part by part, every leaf MIME part of the source the .msg keeps is found in the PST as each
//    reader gives it back.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/known_mismatch.h"
#include "support/msg_readers.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vantix::test::FindKnown;
using vantix::test::KnownMismatch;
using vantix::test::NonEmptyLines;
using vantix::test::ProcessResult;
using vantix::test::RunProgram;

constexpr const char* kReaders[] = {"pypff", "pffexport", "readpst"};

// Differences accepted between a reader's reading of the PST and the .msg, each with its reason.
// `file` is relative to the corpus folder ("*": every file).
// "WRITER FAULT" marks what the store holds wrongly and should be fixed in the container; the
// other entries are limits of one reader, each shown by another reader giving the part whole.
#define READPST_EMPTY_ATTACHMENT(file)                                                             \
  {                                                                                                \
    file, "attachments", "readpst",                                                                \
        "readpst writes no attachment of zero bytes, though the store holds its empty data "       \
        "property (as an empty heap item; a null reference fares no better); pypff and pffexport " \
        "give it, empty"                                                                           \
  }
#define PFFEXPORT_SUBJECT(file, what)                                                 \
  {                                                                                   \
    file, "subject", "pffexport",                                                     \
        "pffexport writes the subject " what "; pypff reads the stored subject whole" \
  }
constexpr KnownMismatch kKnown[] = {
    // --- Reader limits ----------------------------------------------------------------------
    READPST_EMPTY_ATTACHMENT("broken/error_emails__content_transfer_encoding_x_uuencode.eml"),
    READPST_EMPTY_ATTACHMENT("modern/issue250.eml"),
    READPST_EMPTY_ATTACHMENT("modern/m0027.eml"),
    READPST_EMPTY_ATTACHMENT("modern/m0124.eml"),
    PFFEXPORT_SUBJECT("broken/attachment_emails__attachment_pdf.eml",
                      "with its characters outside the BMP garbled (U+1F389 as U+1EF8A)"),
    PFFEXPORT_SUBJECT("broken/attachment_emails__attachment_pdf_lf.eml",
                      "with its characters outside the BMP garbled (U+1F389 as U+1EF8A)"),
    PFFEXPORT_SUBJECT("broken/attachment_emails__attachment_pdf_non_ascii.eml",
                      "with its characters outside the BMP garbled (U+1F389 as U+1EF8A)"),
    PFFEXPORT_SUBJECT("broken/attachment_emails__attachment_pdf_non_ascii_lf.eml",
                      "with its characters outside the BMP garbled (U+1F389 as U+1EF8A)"),
};
#undef READPST_EMPTY_ATTACHMENT
#undef PFFEXPORT_SUBJECT

// Source parts a reader does not give back although the store holds them, each with its reason.
struct AllowedLoss {
  const char* file;
  const char* reader;
  const char* part;
  const char* reason;
};
// None at present: every part the .msg keeps is found in the store by each reader.
constexpr std::array<AllowedLoss, 0> kAllowedLosses{};

// The sources a run names in its failure lines ("vantix-convert: SOURCE: reason").
std::set<std::string> FailedSources(const std::string& err, const std::vector<fs::path>& files) {
  std::set<std::string> failed;
  for (const std::string& line : NonEmptyLines(err)) {
    for (const fs::path& f : files) {
      if (line.find(f.string() + ": ") != std::string::npos) failed.insert(f.string());
    }
  }
  return failed;
}

TEST(CorpusPst, EveryMessageReadsBackAsItsMsgHoldsItInThreeIndependentReaders) {
  const fs::path corpus = vantix::test::corpusDir();
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  const fs::path converter = vantix::test::binDir() / "vantix-convert";
  ASSERT_TRUE(fs::exists(converter)) << converter;
  vantix::test::TempDir temp;

  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (entry.is_regular_file() && entry.path().extension() == ".eml")
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  // The .msg files: below the output folder at each source's path relative to the corpus.
  const fs::path msgs = temp.path() / "msg";
  const ProcessResult msgRun =
      RunProgram(converter.string(), {"-j", "2", "-o", msgs.string(), corpus.string()}, 900000);
  ASSERT_TRUE(msgRun.exitCode == 0 || msgRun.exitCode == 1) << msgRun.err;
  const std::set<std::string> msgFailed = FailedSources(msgRun.err, files);

  // The PST: one folder named after the corpus folder, its subfolders below it.
  const fs::path pst = temp.path() / "corpus.pst";
  const ProcessResult pstRun =
      RunProgram(converter.string(), {"--pst", pst.string(), corpus.string()}, 900000);
  ASSERT_TRUE(pstRun.exitCode == 0 || pstRun.exitCode == 1) << pstRun.err;
  ASSERT_TRUE(fs::exists(pst)) << pstRun.err;
  EXPECT_EQ(FailedSources(pstRun.err, files), msgFailed)
      << "the two runs left out different messages:\n.msg: " << msgRun.err
      << "\n.pst: " << pstRun.err;

  const fs::path pairsFile = temp.path() / "pairs.tsv";
  std::size_t pairs = 0;
  {
    std::ofstream list(pairsFile);
    for (const fs::path& f : files) {
      if (msgFailed.count(f.string())) continue;
      const fs::path rel = fs::relative(f, corpus);
      const fs::path msg = msgs / rel.parent_path() / (f.stem().string() + ".msg");
      ASSERT_TRUE(fs::exists(msg)) << msg;
      std::string folder = corpus.filename().string();
      if (!rel.parent_path().empty()) folder += "/" + rel.parent_path().generic_string();
      list << folder << '\t' << f.string() << '\t' << msg.string() << '\n';
      ++pairs;
    }
  }

  // Our own structural checker walks the whole file.
  const fs::path checker = vantix::test::sourceDir() / "tests/tools/pst_check.py";
  const ProcessResult checked =
      RunProgram("/usr/bin/python3", {checker.string(), "--strict", pst.string()}, 900000);
  EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;

  const fs::path script = vantix::test::sourceDir() / "tests/tools/pst_corpus_compare.py";
  const ProcessResult compared =
      RunProgram("/usr/bin/python3",
                 {script.string(), "--pst", pst.string(), "--pairs", pairsFile.string(), "--work",
                  (temp.path() / "readers").string()},
                 1800000);
  ASSERT_EQ(compared.exitCode, 0) << compared.err;
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray::fromStdString(compared.out), &error);
  ASSERT_TRUE(document.isObject()) << error.errorString().toStdString() << "\n" << compared.err;
  const QJsonObject summary = document.object();
  const QJsonObject readers = summary.value("readers").toObject();

  // The figures, for the record.
  std::printf("[ corpus   ] %zu messages of %zu compared; messages matching per field:\n", pairs,
              files.size());
  std::printf("[ corpus   ] %-14s", "field");
  for (const char* reader : kReaders) std::printf(" %10s", reader);
  std::printf("\n");
  std::set<std::string> fields;
  for (const char* reader : kReaders) {
    for (const QString& f : readers.value(reader).toObject().value("fields").toObject().keys())
      fields.insert(f.toStdString());
  }
  for (const std::string& field : fields) {
    std::printf("[ corpus   ] %-14s", field.c_str());
    for (const char* reader : kReaders) {
      const QJsonValue v = readers.value(reader).toObject().value("fields").toObject().value(
          QString::fromStdString(field));
      if (v.isUndefined())
        std::printf(" %10s", "-");
      else
        std::printf(" %10d", v.toInt());
    }
    std::printf("\n");
  }
  for (const char* reader : kReaders) {
    const QJsonObject notGiven = readers.value(reader).toObject().value("not_given").toObject();
    for (const QString& field : notGiven.keys()) {
      std::printf("[ corpus   ] %s, %s: %s\n", reader, field.toUtf8().constData(),
                  notGiven.value(field).toString().toUtf8().constData());
    }
  }

  EXPECT_EQ(summary.value("messages").toInt(), static_cast<int>(pairs));
  for (const QJsonValue& failure : summary.value("source_failures").toArray())
    ADD_FAILURE() << "the reference parse failed: "
                  << QJsonDocument(failure.toObject()).toJson().toStdString();
  for (const char* reader : kReaders) {
    const QJsonObject r = readers.value(reader).toObject();
    EXPECT_TRUE(r.value("opened").toBool())
        << reader << " could not read the store: " << r.value("error").toString().toStdString();
    EXPECT_EQ(r.value("matched").toInt(), static_cast<int>(pairs)) << reader;
    const QJsonObject parts = r.value("parts").toObject();
    std::printf("[ corpus   ] %s, part by part: %d of %d messages without a part lost\n", reader,
                parts.value("without_loss").toInt(), parts.value("messages").toInt());
  }
  for (const QJsonValue& v : summary.value("folder_mismatches").toArray()) {
    const QJsonObject m = v.toObject();
    ADD_FAILURE() << m.value("reader").toString().toStdString() << " lists folder \""
                  << m.value("folder").toString().toStdString() << "\" with "
                  << (m.value("got").isNull() ? std::string("no such folder")
                                              : std::to_string(m.value("got").toInt()))
                  << " messages, expected " << m.value("expected").toInt();
  }
  for (const QJsonValue& v : summary.value("unmatched").toArray()) {
    const QJsonObject m = v.toObject();
    ADD_FAILURE() << m.value("reader").toString().toStdString() << " gives no message for "
                  << m.value("file").toString().toStdString();
  }

  const std::string corpusPrefix = corpus.string() + "/";
  const auto relative = [&](std::string file) {
    return file.rfind(corpusPrefix, 0) == 0 ? file.substr(corpusPrefix.size()) : file;
  };
  std::set<const KnownMismatch*> seen;
  for (const QJsonValue& v : summary.value("mismatches").toArray()) {
    const QJsonObject m = v.toObject();
    const std::string file = relative(m.value("file").toString().toStdString());
    const std::string reader = m.value("reader").toString().toStdString();
    const std::string field = m.value("field").toString().toStdString();
    if (const KnownMismatch* known = FindKnown(kKnown, file, reader, field)) {
      seen.insert(known);
      continue;
    }
    ADD_FAILURE() << "mismatch: " << file << " [" << reader << "] " << field
                  << "\n  .msg: " << m.value("expected").toString().toStdString()
                  << "\n  .pst: " << m.value("got").toString().toStdString();
  }
  for (const KnownMismatch& known : kKnown) {
    if (!seen.count(&known)) {
      std::printf(
          "[ corpus   ] known mismatch no longer seen (remove it from the list): %s %s %s\n",
          known.file, known.readers, known.field);
    }
  }
  std::set<const AllowedLoss*> allowed;
  for (const QJsonValue& v : summary.value("lost_parts").toArray()) {
    const QJsonObject lost = v.toObject();
    const std::string file = relative(lost.value("file").toString().toStdString());
    const std::string reader = lost.value("reader").toString().toStdString();
    const std::string part = lost.value("part").toString().toStdString();
    const auto entry = std::find_if(std::begin(kAllowedLosses), std::end(kAllowedLosses),
                                    [&](const AllowedLoss& a) {
                                      return file == a.file && reader == a.reader && part == a.part;
                                    });
    if (entry != std::end(kAllowedLosses)) {
      allowed.insert(&*entry);
      continue;
    }
    ADD_FAILURE() << "part lost in the PST: "
                  << relative(lost.value("file").toString().toStdString()) << " part "
                  << lost.value("part").toString().toStdString() << " ["
                  << lost.value("reader").toString().toStdString()
                  << "]: " << lost.value("what").toString().toStdString();
  }
  for (const AllowedLoss& entry : kAllowedLosses) {
    if (!allowed.count(&entry)) {
      std::printf("[ corpus   ] allowed loss no longer seen (remove it from the list): %s %s %s\n",
                  entry.file, entry.reader, entry.part);
    }
  }
}

}  // namespace
