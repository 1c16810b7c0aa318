// The whole real-world corpus through vantix-convert, every .msg read back by three readers that
// are not ours (olefile, msgconvert, Apache POI) and compared field by field with the source as
// Python's email package reads it (tests/tools/corpus_compare.py).
//
// What is asserted:
//  - the converter never crashes: it exits 0 or 1, every failure line names a file and a reason;
//  - every .msg opens in all three readers;
//  - per reader and field, at least as many files match as match today (kFloors);
//  - every mismatch is a known one (kKnown), each with the reason it is accepted. Known entries
//    that no longer occur are printed so the list can shrink;
//  - part by part, nothing is lost: every leaf MIME part of the source (as Python reads it) is
//    found in the .msg as olefile reads it: a non-text part byte for byte as some attachment's
//    data, a text part in the plain or HTML body or in an attachment, an attached message as an
//    embedded message checked the same way inside. A part that is missing fails the test unless
//    kAllowedLosses names it with the reason.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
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

constexpr const char* kReaders[] = {"olefile", "msgconvert", "poi"};
constexpr const char* kFields[] = {
    "subject",          "sender",          "date", "recipients", "text", "html",
    "attachment_names", "attachment_bytes"};

// Files that match, per reader and field, out of the 224 messages of the corpus (measured when
// the known mismatches below were recorded). A lower count is a regression. (The text floors went
// down by one when the reference began to read a multipart without parts as text: the one
// message whose boundary Python cannot find but the converter can now differs in its text too.)
struct Floor {
  const char* reader;
  const char* field;
  int minimum;
};
constexpr Floor kFloors[] = {
    {"olefile", "subject", 223},
    {"olefile", "sender", 223},
    {"olefile", "date", 223},
    {"olefile", "recipients", 220},
    {"olefile", "text", 219},
    {"olefile", "html", 221},
    {"olefile", "attachment_names", 218},
    {"olefile", "attachment_bytes", 217},
    {"msgconvert", "subject", 224},
    {"msgconvert", "sender", 224},
    {"msgconvert", "date", 224},
    {"msgconvert", "recipients", 224},
    {"msgconvert", "text", 217},
    {"msgconvert", "html", 221},
    {"msgconvert", "attachment_names", 218},
    {"msgconvert", "attachment_bytes", 221},
    {"poi", "subject", 223},
    {"poi", "sender", 223},
    {"poi", "date", 224},
    {"poi", "recipients", 220},
    {"poi", "text", 219},
    {"poi", "html", 221},
    {"poi", "attachment_names", 218},
    {"poi", "attachment_bytes", 217},
};

// Mismatches accepted for now. `readers` lists the readers that see it ("*" = all three).
// "CONVERTER FAULT" marks output that is wrong and should be fixed in the engines; the other
// entries are inputs so broken that the reference parse and the converter may both be
// defended, or limits of one reader.
constexpr KnownMismatch kKnown[] = {
    // --- Converter faults -------------------------------------------------------------------
    {"modern/issue250.eml", "attachment_bytes", "olefile,poi",
     "an empty attachment is stored without a data stream (zero-length streams are left out "
     "for older Outlook versions); these readers then report no data instead of zero bytes"},
    {"modern/m0027.eml", "attachment_bytes", "olefile,poi",
     "an empty attachment is stored without a data stream (zero-length streams are left out "
     "for older Outlook versions); these readers then report no data instead of zero bytes"},
    {"modern/m0124.eml", "attachment_bytes", "olefile,poi",
     "an empty attachment is stored without a data stream (zero-length streams are left out "
     "for older Outlook versions); these readers then report no data instead of zero bytes"},
    {"broken/error_emails__content_transfer_encoding_x_uuencode.eml", "attachment_bytes",
     "olefile,poi", "an empty (x-uuencode) attachment is stored without a data stream, as above"},
    {"modern/issue116.eml", "subject", "olefile,poi",
     "CONVERTER FAULT (minor): the NEC row-13 sign \"No.\" (0x2D62) in ISO-2022-JP becomes "
     "\"??\"; Python cannot decode the word at all, so the reference is the raw word"},
    {"broken/plain_emails__mix_caps_content_type.eml", "sender", "olefile,poi",
     "\"From: Big Bug bb@bug.com\" (no angle brackets): the converter reads \"Big Bug\" "
     "<bb@bug.com>, Python takes the whole text as one local part"},
    // --- Broken input the converter reads better than (or differently from) Python -----------
    {"modern/issue126.eml", "text", "*",
     "two Content-Type headers (text/plain, then multipart/mixed): the converter follows the "
     "last, Python the first"},
    {"modern/issue126.eml", "attachment_names", "*", "two Content-Type headers, as above"},
    {"modern/issue126.eml", "attachment_bytes", "*", "two Content-Type headers, as above"},
    {"broken/error_emails__multiple_content_types.eml", "text", "*",
     "two Content-Type headers (multipart/alternative, then text/plain): the converter follows "
     "the last, Python the first"},
    {"broken/error_emails__multiple_content_types.eml", "html", "*",
     "two Content-Type headers, as above"},
    {"broken/mime_emails__raw_email_with_binary_encoded.eml", "text", "*",
     "boundary parameter not quoted and holding \"=\": Python does not split the multipart and "
     "shows its whole text, the converter splits it"},
    {"broken/mime_emails__raw_email_with_binary_encoded.eml", "attachment_names", "*",
     "unsplit multipart, as above"},
    {"broken/mime_emails__raw_email_with_binary_encoded.eml", "attachment_bytes", "*",
     "boundary parameter not quoted and holding \"=\": Python does not split the multipart, the "
     "converter does"},
    {"broken/mime_emails__raw_email_with_illegal_boundary.eml", "text", "*",
     "illegal characters in the boundary: Python does not split the multipart, the converter "
     "does"},
    {"broken/mime_emails__raw_email_with_illegal_boundary.eml", "html", "*",
     "illegal boundary, as above"},
    {"broken/plain_emails__raw_email_bad_time.eml", "text", "*",
     "boundary Python cannot find (the converter can)"},
    {"broken/plain_emails__raw_email_bad_time.eml", "html", "*", "boundary, as above"},
    {"broken/mime_emails__raw_email4.eml", "attachment_bytes", "*",
     "malformed closing boundary (\"--mimepart_...-\"): the converter keeps it as the last "
     "part's content, Python drops it"},
    {"modern/issue133.eml", "attachment_names", "*",
     "unquoted filename=attach/01: Python stops at \"/\" (\"attach\"), the converter removes the "
     "\"/\" (\"attach01\")"},
    {"broken/attachment_emails__attachment_with_unquoted_name.eml", "attachment_names", "*",
     "unquoted file name with blanks: Python keeps the first word, the converter the whole name"},
    {"broken/attachment_emails__attachment_with_encoded_name.eml", "attachment_names", "*",
     "RFC 2231 name labelled iso-2022-jp holding byte 0x8A, which is no ISO-2022-JP: Python "
     "shows a replacement mark, the converter windows-1252 \"S-caron\""},
    {"broken/plain_emails__raw_email8.eml", "attachment_names", "*",
     "same name as attachment_with_encoded_name, as above"},
    {"broken/error_emails__missing_body.eml", "recipients", "olefile,poi",
     "\"To: undisclosed-recipient\" names nobody; the converter leaves it out on purpose"},
    {"broken/plain_emails__raw_email_multiple_from.eml", "recipients", "olefile,poi",
     "\"To: a@b c@d\" without a comma: the converter keeps both addresses, Python the first"},
    {"broken/plain_emails__raw_email_with_at_display_name.eml", "recipients", "olefile,poi",
     "display name holding \"@\": Python takes the name for the address"},
    {"broken/rfc2822__example13.eml", "recipients", "olefile,poi",
     "\"To    : Mary Smith\" followed by a line \"__\" that is neither a header nor a "
     "continuation: Python (after dropping the line) finds mary@example.net, the converter "
     "nobody"},
    // --- Reader limits ------------------------------------------------------------------------
    {"broken/attachment_emails__attachment_pdf_non_ascii.eml", "text", "msgconvert",
     "msgconvert prints the UTF-8 text of PidTagBody encoded twice (\"Wide character\")"},
    {"broken/attachment_emails__attachment_pdf_non_ascii_lf.eml", "text", "msgconvert",
     "msgconvert prints the UTF-8 text of PidTagBody encoded twice (\"Wide character\")"},
};

// Source parts the check cannot find in the .msg, each with the reason that is no loss of the
// converter's making. `part` is the part's number in the source ("1.2": second child of the top).
struct AllowedLoss {
  const char* file;
  const char* part;
  const char* reason;
};
constexpr AllowedLoss kAllowedLosses[] = {
    {"broken/mime_emails__raw_email_with_binary_encoded.eml", "1",
     "boundary parameter not quoted and holding \"=\": Python finds no part and takes the whole "
     "MIME text for one text part; the converter splits it and keeps every part"},
    {"broken/mime_emails__raw_email_with_illegal_boundary.eml", "1",
     "illegal characters in the boundary: Python finds no part, the converter keeps every part"},
    {"broken/plain_emails__raw_email_bad_time.eml", "1",
     "a boundary Python cannot find: Python finds no part, the converter keeps every part"},
    {"broken/error_emails__multiple_content_types.eml", "1.2",
     "two Content-Type headers (multipart/alternative, then text/plain): the converter follows "
     "the last and keeps the whole MIME text, the HTML part in it still encoded, as the text "
     "body"},
    {"modern/issue126.eml", "1",
     "two Content-Type headers (text/plain, then multipart/mixed): Python takes the whole body as "
     "one text; the converter follows the last and keeps the attachment, while the text before "
     "the first boundary is the multipart's preamble, which mail programs do not show"},
};

std::vector<fs::path> SortedEml(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".eml")
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(CorpusRoundTrip, EveryFieldSurvivesInThreeIndependentReaders) {
  const fs::path corpus = vantix::test::corpusDir();
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  const fs::path converter = vantix::test::binDir() / "vantix-convert";
  ASSERT_TRUE(fs::exists(converter)) << converter;
  vantix::test::TempDir temp;

  // Convert folder by folder into folders of their own: names repeat across folders.
  std::vector<std::pair<fs::path, fs::path>> pairs;  // source, written .msg
  std::size_t sources = 0;
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (entry.is_directory()) folders.push_back(entry.path());
  }
  std::sort(folders.begin(), folders.end());
  for (const fs::path& folder : folders) {
    const std::vector<fs::path> files = SortedEml(folder);
    if (files.empty()) continue;
    sources += files.size();
    const fs::path out = temp.path() / folder.filename();
    fs::create_directories(out);
    std::vector<std::string> args = {"-j", "2", "-o", out.string()};
    for (const fs::path& f : files) args.push_back(f.string());
    const ProcessResult run = RunProgram(converter.string(), args, 900000);
    ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 1)
        << "vantix-convert crashed or hung on " << folder << " (exit " << run.exitCode
        << "): " << run.err;
    std::set<std::string> failed;
    for (const std::string& line : NonEmptyLines(run.err)) {
      const std::string prefix = "vantix-convert: ";
      ASSERT_EQ(line.rfind(prefix, 0), 0u) << "unexpected output: " << line;
      // The summary line that ends every run.
      if (line.find(" files failed") != std::string::npos || line.ends_with(" file converted") ||
          line.ends_with(" files converted"))
        continue;
      const std::string rest = line.substr(prefix.size());
      const auto named = std::find_if(files.begin(), files.end(), [&](const fs::path& f) {
        return rest.rfind(f.string() + ": ", 0) == 0;
      });
      ASSERT_NE(named, files.end()) << "failure line names no source: " << line;
      EXPECT_GT(rest.size(), named->string().size() + 2) << "failure without a reason: " << line;
      failed.insert(named->string());
      std::printf("[ corpus   ] not converted: %s\n", line.c_str());
    }
    EXPECT_EQ(run.exitCode == 1, !failed.empty()) << run.err;
    for (const fs::path& f : files) {
      const fs::path msg = out / (f.stem().string() + ".msg");
      if (failed.count(f.string())) {
        EXPECT_FALSE(fs::exists(msg)) << "a failed conversion left " << msg;
      } else {
        ASSERT_TRUE(fs::exists(msg)) << "converted without an error but no " << msg;
        pairs.emplace_back(f, msg);
      }
    }
  }
  ASSERT_GT(sources, 0u);

  // Read everything back and compare.
  const fs::path pairsFile = temp.path() / "pairs.tsv";
  {
    std::ofstream list(pairsFile);
    for (const auto& [source, msg] : pairs) list << source.string() << '\t' << msg.string() << '\n';
  }
  const fs::path script = vantix::test::sourceDir() / "tests/tools/corpus_compare.py";
  const ProcessResult compared = RunProgram(
      "/usr/bin/python3", {script.string(), "--jobs", "2", "--pairs", pairsFile.string()}, 1800000);
  ASSERT_EQ(compared.exitCode, 0) << compared.err;
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray::fromStdString(compared.out), &error);
  ASSERT_TRUE(document.isObject()) << error.errorString().toStdString() << "\n" << compared.err;
  const QJsonObject summary = document.object();

  // The numbers, for the record.
  const QJsonObject readers = summary.value("readers").toObject();
  std::printf("[ corpus   ] %zu messages, %zu converted; files matching per field:\n", sources,
              pairs.size());
  std::printf("[ corpus   ] %-18s", "field");
  for (const char* reader : kReaders) std::printf(" %10s", reader);
  std::printf("\n[ corpus   ] %-18s", "opened");
  for (const char* reader : kReaders)
    std::printf(" %10d", readers.value(reader).toObject().value("opened").toInt());
  std::printf("\n");
  for (const char* field : kFields) {
    std::printf("[ corpus   ] %-18s", field);
    for (const char* reader : kReaders) {
      std::printf(" %10d",
                  readers.value(reader).toObject().value("fields").toObject().value(field).toInt());
    }
    std::printf("\n");
  }

  EXPECT_EQ(summary.value("files").toInt(), static_cast<int>(pairs.size()));
  EXPECT_EQ(static_cast<int>(pairs.size()), static_cast<int>(sources))
      << "files of the corpus were not converted";
  for (const QJsonValue& failure : summary.value("source_failures").toArray()) {
    ADD_FAILURE() << "the reference parse failed: "
                  << QJsonDocument(failure.toObject()).toJson().toStdString();
  }
  for (const QJsonValue& failure : summary.value("open_failures").toArray()) {
    ADD_FAILURE() << "a reader could not open a .msg: "
                  << QJsonDocument(failure.toObject()).toJson().toStdString();
  }
  for (const char* reader : kReaders) {
    EXPECT_EQ(readers.value(reader).toObject().value("opened").toInt(),
              static_cast<int>(pairs.size()))
        << reader;
  }
  for (const Floor& floor : kFloors) {
    const int matches = readers.value(floor.reader)
                            .toObject()
                            .value("fields")
                            .toObject()
                            .value(floor.field)
                            .toInt();
    EXPECT_GE(matches, floor.minimum) << floor.reader << " / " << floor.field;
  }

  const std::string corpusPrefix = corpus.string() + "/";
  std::set<const KnownMismatch*> seen;
  for (const QJsonValue& value : summary.value("mismatches").toArray()) {
    const QJsonObject m = value.toObject();
    std::string file = m.value("file").toString().toStdString();
    if (file.rfind(corpusPrefix, 0) == 0) file = file.substr(corpusPrefix.size());
    const std::string reader = m.value("reader").toString().toStdString();
    const std::string field = m.value("field").toString().toStdString();
    if (const KnownMismatch* known = FindKnown(kKnown, file, reader, field)) {
      seen.insert(known);
      continue;
    }
    ADD_FAILURE() << "new mismatch: " << file << " [" << reader << "] " << field
                  << "\n  expected: " << m.value("expected").toString().toStdString()
                  << "\n  got:      " << m.value("got").toString().toStdString();
  }
  for (const KnownMismatch& known : kKnown) {
    if (!seen.count(&known)) {
      std::printf("[ corpus   ] known mismatch no longer seen (remove it from the list): %s %s\n",
                  known.file, known.field);
    }
  }

  // Part by part.
  const QJsonObject parts = summary.value("parts").toObject();
  std::printf("[ corpus   ] part by part: %d of %d files without a lost part (%d leaf parts)\n",
              parts.value("files_without_loss").toInt(), parts.value("files").toInt(),
              parts.value("leaves").toInt());
  EXPECT_EQ(parts.value("files").toInt(), static_cast<int>(pairs.size()));
  std::set<const AllowedLoss*> allowed;
  for (const QJsonValue& value : summary.value("lost_parts").toArray()) {
    const QJsonObject lost = value.toObject();
    std::string file = lost.value("file").toString().toStdString();
    if (file.rfind(corpusPrefix, 0) == 0) file = file.substr(corpusPrefix.size());
    const std::string part = lost.value("part").toString().toStdString();
    const auto entry =
        std::find_if(std::begin(kAllowedLosses), std::end(kAllowedLosses),
                     [&](const AllowedLoss& a) { return file == a.file && part == a.part; });
    if (entry != std::end(kAllowedLosses)) {
      allowed.insert(&*entry);
      continue;
    }
    ADD_FAILURE() << "part lost: " << file << " part " << part << ": "
                  << lost.value("what").toString().toStdString();
  }
  for (const AllowedLoss& entry : kAllowedLosses) {
    if (!allowed.count(&entry)) {
      std::printf("[ corpus   ] allowed loss no longer seen (remove it from the list): %s %s\n",
                  entry.file, entry.part);
    }
  }
}

}  // namespace
