// Hostile and broken input through the whole path, .eml bytes to a .msg file on disk: every case
// either converts best-effort or stops with a named reason at the stage that cannot cope. None may
// crash, hang or take memory out of proportion to its size. Big inputs are generated here, never
// stored. Every .msg written is opened by olefile and msgconvert as well.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QJsonArray>
#include <QJsonObject>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "eml/eml_reader.h"
#include "msg/msg_writer.h"
#include "support/msg_readers.h"
#include "support/test_support.h"

namespace vantix::eml {
namespace {

namespace fs = std::filesystem;

// Where the path from bytes to .msg ends.
enum class Stage { Converted, ReadRefused, WriteRefused };

// One row of the table. make builds the input only when RunCase calls it, stage is where the path
// must stop, and check runs only for converted rows, getting both the read model and olefile's
// JSON of the written file.
struct HostileCase {
  const char* name;
  std::function<std::string()> make;
  Stage stage;
  // When null, RunCase checks only the stage and not the error text; converted rows pass nullptr.
  const char* reason;  // a phrase of the error, for the refused ones
  // What must survive into the .msg (olefile's view of the message), for the converted ones.
  std::function<void(const mail::Message&, const QJsonObject& msg)> check;
};

// Joins times copies of piece: Repeat("g: ", 2) gives "g: g: ", and zero times gives an empty
// string. Reserving the final size first keeps the appends for the large inputs from reallocating.
std::string Repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A fixed seed makes std::mt19937 give the same sequence on every platform, since the standard
// fixes its algorithm, so a failing input can be rebuilt exactly. Each byte is the low 8 bits of
// one 32-bit output, so NULs and CRs occur too.
std::string RandomBytes(unsigned seed, std::size_t size) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// Builds a CRLF message with the fixed boundary "bnd". With parts {"P"} and closed it gives the
// header, then "--bnd\r\nP\r\n--bnd--\r\n"; when closed is false the closing delimiter is left
// out, which cuts the message off after its last part.
std::string Multipart(const std::string& subject, const std::vector<std::string>& parts,
                      bool closed = true) {
  // The empty line ending the top-level header puts the first "--bnd" at the start of the body, so
  // there is no preamble.
  std::string text = "From: a@example.com\r\nTo: b@example.com\r\nSubject: " + subject +
                     "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=bnd\r\n\r\n";
  // Each part is taken raw: callers supply its header, empty line and content, and the CRLF added
  // after it belongs to the delimiter that follows, not to the part's content.
  for (const std::string& part : parts) text += "--bnd\r\n" + part + "\r\n";
  return closed ? text + "--bnd--\r\n" : text;
}

// Builds an attachment part whose content is "data"; callers write the disposition parameters with
// their own quoting or RFC 2231 escapes.
std::string Attached(const std::string& disposition) {
  return "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; " +
         disposition + "\r\n\r\ndata";
}

QString Subject(const QJsonObject& msg) {
  // A property missing from the dump gives an empty string, so a lost subject fails the comparison
  // rather than crashing.
  return test::OleProp(msg, "0037001F").toString();
}

std::vector<QString> AttachmentNames(const QJsonObject& msg) {
  std::vector<QString> names;
  // Names keep the order of the dump's attachments array; a dump without that array gives an empty
  // vector.
  for (const QJsonValue& a : msg.value("attachments").toArray())
    names.push_back(test::OleProp(a.toObject(), "3707001F").toString());
  return names;
}

void ExpectSubject(const QJsonObject& msg, const char* subject) {
  // Converting to std::string makes gtest print both subjects readably; EXPECT rather than ASSERT
  // lets the rest of a check still run.
  EXPECT_EQ(Subject(msg).toStdString(), subject);
}

// The cases light enough for every build; see HugeInputs for the big ones.
std::vector<HostileCase> Cases() {
  // Appended after a last header line that has no line end: "Subject: x" + body gives "Subject:
  // x\r\n\r\nbody\r\n", whose content is "body\r\n".
  static const std::string body = "\r\n\r\nbody\r\n";
  // Rows run in this order, each with its own input and temp folder. The 20,000-word subject must
  // come out 40,000 characters, two per word, so the spaces between adjacent encoded words do not
  // reach the subject.
  return {
      {"random bytes",
       [] { return RandomBytes(7, 256 << 10); },
       Stage::ReadRefused,
       "not an e-mail message",
       {}},
      {"random bytes after a header",
       [] { return "Subject: noise\r\n\r\n" + RandomBytes(11, 256 << 10); }, Stage::Converted,
       nullptr,
       [](const mail::Message& m, const QJsonObject& msg) {
         ExpectSubject(msg, "noise");
         // Random content cannot be predicted, so only the presence of a text body is checked.
         EXPECT_TRUE(m.textBody.has_value());
       }},
      {"NUL inside the first header name",
       [] { return std::string("Sub\0ject: x\r\n\r\nbody\r\n", 21); },
       Stage::ReadRefused,
       "not an e-mail message",
       {}},
      {"CR-only line ends",
       [] { return std::string("Subject: old mac\rFrom: a@example.com\r\rbody\r"); },
       Stage::Converted, nullptr,
       [](const mail::Message& m, const QJsonObject& msg) {
         ExpectSubject(msg, "old mac");
         ASSERT_TRUE(m.from);
         EXPECT_EQ(m.from->address, "a@example.com");
         // A lone CR counts as a line end, and the body's own CR arrives as LF: "body\r" reads as
         // "body\n".
         EXPECT_EQ(m.textBody.value_or(""), "body\n");
       }},
      {"invalid quoted-printable",
       [] {
         // "=ZZ" is not hex, "=4" is cut short, "=E9" is valid, "=\r\n" is a soft break joining
         // two lines, and the final "=" is a soft break with nothing after it.
         return "Subject: qp\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                "bad =ZZ and =4 and caf=E9=\r\n and a soft break at the very end=";
       },
       Stage::Converted, nullptr,
       [](const mail::Message& m, const QJsonObject& msg) {
         ExpectSubject(msg, "qp");
         ASSERT_TRUE(m.textBody);
         // Invalid escapes stay as written; valid ones around them still decode.
         EXPECT_NE(m.textBody->find("=ZZ"), std::string::npos) << *m.textBody;
         // The test expects the byte 0xE9 to reach the body as é encoded in UTF-8.
         EXPECT_NE(m.textBody->find("caf\u00e9"), std::string::npos) << *m.textBody;
       }},
      {"base64 with garbage and no padding",
       [] {
         // The "***" and "!!" characters lie outside the base64 alphabet, and the last group lacks
         // its padding.
         return Multipart("b64", {"Content-Type: text/plain\r\n\r\nsee attached",
                                  "Content-Type: application/octet-stream; name=x.bin\r\n"
                                  "Content-Transfer-Encoding: base64\r\n\r\nQUJD***REVG\r\n!!R0g"});
       },
       Stage::Converted, nullptr,
       [](const mail::Message& m, const QJsonObject& msg) {
         ExpectSubject(msg, "b64");
         ASSERT_EQ(m.attachments.size(), 1u);
         const mail::Bytes& data = *m.attachments[0].data;
         // The first six decoded bytes must be "ABCDEF", so the noise characters are skipped
         // instead of ending the decode; what follows them is not checked.
         EXPECT_EQ(std::string(data.begin(), data.end()).substr(0, 6), "ABCDEF");
       }},
      {"truncated inside a base64 attachment",
       [] {
         // closed is false, so the input stops inside the base64 with no closing delimiter.
         return Multipart("cut",
                          {"Content-Type: text/plain\r\n\r\nhello",
                           "Content-Type: application/pdf; name=half.pdf\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQKJcfs\r\nj6IK"},
                          false);
       },
       Stage::Converted, nullptr,
       [](const mail::Message& m, const QJsonObject& msg) {
         ExpectSubject(msg, "cut");
         ASSERT_EQ(AttachmentNames(msg), std::vector<QString>{"half.pdf"});
         // 16 base64 characters decode to 12 bytes and the final 4 to 3, which makes 15.
         EXPECT_EQ(m.attachments[0].size(), 15u);  // what arrived, decoded
       }},
      {"truncated inside a part header",
       [] {
         // After the unclosed message comes another delimiter whose part header stops mid-value,
         // with no line end.
         return Multipart("cut header", {"Content-Type: text/plain\r\n\r\nhello"}, false) +
                "--bnd\r\nContent-Type: applica";
       },
       Stage::Converted, nullptr,
       [](const mail::Message& m, const QJsonObject& msg) {
         ExpectSubject(msg, "cut header");
         // The cut part neither replaces nor extends the first part's text, and the CRLF before
         // "--bnd" is not part of that text, so the body is "hello" exactly.
         EXPECT_EQ(m.textBody.value_or(""), "hello");
       }},
      {"missing end boundary",
       [] {
         return Multipart("open",
                          {"Content-Type: text/plain\r\n\r\nfirst",
                           "Content-Type: text/plain; name=a.txt\r\n\r\nsecond"},
                          false);
       },
       Stage::Converted, nullptr,
       [](const mail::Message& m, const QJsonObject& msg) {
         // The first text part becomes the body. The second is stored as an attachment named by
         // its name parameter even though the closing delimiter never comes.
         EXPECT_EQ(m.textBody.value_or(""), "first");
         EXPECT_EQ(AttachmentNames(msg), std::vector<QString>{"a.txt"});
       }},
      {"unknown charset in an encoded word",
       [] { return "Subject: =?x-no-such-charset?Q?caf=E9?=" + body; }, Stage::Converted, nullptr,
       [](const mail::Message&, const QJsonObject& msg) {
         // An unknown charset does not cause a refusal; the test expects é in the subject.
         EXPECT_EQ(Subject(msg), QString::fromUtf8("caf\u00e9"));
       }},
      {"boundary of 70,000 characters",
       [] {
         // 70,000 characters, quoted in the parameter and repeated in both delimiters.
         const std::string b(70000, 'q');
         return "Subject: long boundary\r\nContent-Type: multipart/mixed; boundary=\"" + b +
                "\"\r\n\r\n--" + b + "\r\nContent-Type: text/plain\r\n\r\ninside\r\n--" + b +
                "--\r\n";
       },
       Stage::Converted, nullptr,
       [](const mail::Message&, const QJsonObject& msg) {
         // Longer than the parser's line buffer: the parts cannot be told apart, the envelope
         // is still read.
         ExpectSubject(msg, "long boundary");
       }},
      {"20,000 encoded words in the subject",
       [] { return "Subject: " + Repeat("=?utf-8?Q?ab?= ", 20000) + body; }, Stage::Converted,
       nullptr,
       [](const mail::Message& m, const QJsonObject&) { EXPECT_EQ(m.subject.size(), 40000u); }},
      {"10,000 nested address groups",
       [] {
         // Opens 10,000 nested address groups with "g: " and closes them with 10,000 ';'. Only the
         // subject is checked, so the recipients may come out any way as long as the read ends.
         return "Subject: groups\r\nTo: " + Repeat("g: ", 10000) + "x@example.com" +
                std::string(10000, ';') + body;
       },
       Stage::Converted, nullptr,
       [](const mail::Message&, const QJsonObject& msg) { ExpectSubject(msg, "groups"); }},
      {"100,000 nested comments in From",
       [] {
         // 100,000 nested comments around nothing before the address; again only the subject is
         // checked.
         return "Subject: comments\r\nFrom: " + std::string(100000, '(') +
                std::string(100000, ')') + " a@example.com" + body;
       },
       Stage::Converted, nullptr,
       [](const mail::Message&, const QJsonObject& msg) { ExpectSubject(msg, "comments"); }},
      {"1,000 Content-Type parameters",
       [] {
         std::string params;
         for (int i = 0; i < 1000; ++i) params += "; p" + std::to_string(i) + "=v";
         // 1000 parameters still convert, and the single-part body keeps its trailing CRLF.
         return "Subject: params\r\nContent-Type: text/plain" + params + body;
       },
       Stage::Converted, nullptr,
       [](const mail::Message& m, const QJsonObject&) {
         EXPECT_EQ(m.textBody.value_or(""), "body\r\n");
       }},
      {"100,000 Content-Type parameters",
       [] {
         std::string params;
         // Each parameter is folded onto its own continuation line; 100,000 of them are refused
         // with the limit named in the error.
         for (int i = 0; i < 100000; ++i) params += ";\r\n p" + std::to_string(i) + "=v";
         return "Subject: params\r\nContent-Type: text/plain" + params + body;
       },
       Stage::ReadRefused,
       "more than 1000 parameters",
       {}},
      {"100,000 Content-Disposition parameters in an attached part",
       [] {
         std::string params;
         for (int i = 0; i < 100000; ++i) params += "; p" + std::to_string(i) + "=v";
         // The part has no Content-Type and an upper-case field name, so the limit must apply
         // whatever the field's case.
         return Multipart("part params",
                          {"Content-Type: text/plain\r\n\r\nbody",
                           "CONTENT-DISPOSITION: attachment" + params + "\r\n\r\nx"});
       },
       Stage::ReadRefused,
       "more than 1000 parameters",
       {}},
      {"100,000 parameters in a base64-encoded attached message",
       [] {
         std::string params;
         for (int i = 0; i < 100000; ++i) params += "; p" + std::to_string(i) + "=v";
         const QByteArray inner = QByteArray::fromStdString(
             "Subject: inner\r\nContent-Type: text/plain" + params + body);
         // The refusal shows the reader decodes a base64 attached message and applies the same
         // limit inside it.
         return Multipart("encoded", {"Content-Type: message/rfc822\r\n"
                                      "Content-Transfer-Encoding: base64\r\n\r\n" +
                                      inner.toBase64().toStdString()});
       },
       Stage::ReadRefused,
       "more than 1000 parameters",
       {}},
      {"file name in 900 RFC 2231 pieces",
       [] {
         std::string pieces;
         // RFC 2231 continuations filename*0 to filename*899, each "a", joined in order into 900
         // characters.
         for (int i = 0; i < 900; ++i) pieces += "; filename*" + std::to_string(i) + "=a";
         return Multipart("pieces", {"Content-Type: application/octet-stream\r\n"
                                     "Content-Disposition: attachment" +
                                     pieces + "\r\n\r\ndata"});
       },
       Stage::Converted, nullptr,
       [](const mail::Message& m, const QJsonObject& msg) {
         ASSERT_EQ(m.attachments.size(), 1u);
         EXPECT_EQ(m.attachments[0].fileName, std::string(900, 'a'));
         // The written .msg keeps all 900 characters of the name.
         EXPECT_EQ(AttachmentNames(msg).at(0).size(), 900);
       }},
      {"100,000 recipients across To, Cc and Bcc",
       [] {
         std::string text = "Subject: crowd\r\n";
         // Three fields of 33,334 addresses give 100,002 recipients, the count the error must
         // name.
         for (const char* field : {"To", "Cc", "Bcc"}) {
           text += std::string(field) + ": ";
           // Only the first address of a field has no leading comma.
           for (int i = 0; i < 33334; ++i) text += (i ? ", u" : "u") + std::to_string(i) + "@e.com";
           text += "\r\n";
         }
         return text + "\r\nhi\r\n";
       },
       Stage::ReadRefused,
       "100002 recipients",
       {}},
      {"3,000 recipients: read, but more than an item holds",
       [] {
         std::string to;
         for (int i = 0; i < 3000; ++i) to += (i ? ", u" : "u") + std::to_string(i) + "@e.com";
         // 3000 recipients are read, and the writer refuses them because the limit is 2048.
         return "Subject: many\r\nTo: " + to + body;
       },
       Stage::WriteRefused,
       "more than 2048 recipients",
       {}},
      {"2,050 attachments: read, but more than an item holds",
       [] {
         // 2050 identical image/png parts without names.
         return Multipart("attachments",
                          std::vector<std::string>(2050, "Content-Type: image/png\r\n\r\nx"));
       },
       Stage::WriteRefused,
       "more than 2048 attachments",
       {}},
      {"40 attached messages deep: read, but deeper than an item holds",
       [] {
         // Each round adds a message/rfc822 type to the header so far, then an empty line and the
         // next level's Subject. Level i's header therefore holds the type that attaches level
         // i+1, nesting 40 messages, and "innermost" is the deepest body.
         std::string text = "Subject: level 0\r\n";
         for (int i = 1; i <= 40; ++i)
           text +=
               "Content-Type: message/rfc822\r\n\r\nSubject: level " + std::to_string(i) + "\r\n";
         return text + "\r\ninnermost\r\n";
       },
       Stage::WriteRefused,
       "nested too deeply",
       {}},
      {"10,000 nested multiparts",
       [] {
         // Each level declares a multipart with boundary b<i>, then opens its only part with
         // "--b<i>", whose header is the next level's Content-Type. None is ever closed, and the
         // reader refuses the depth.
         std::string text = "Subject: deep\r\n";
         for (int i = 0; i < 10000; ++i) {
           text += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
                   std::to_string(i) + "\r\n";
         }
         return text + "Content-Type: text/plain\r\n\r\nx\r\n";
       },
       Stage::ReadRefused,
       "nested",
       {}},
  };
}

// Attachment names are data: separators, control characters and NULs are taken out, nothing is
// ever resolved as a path, and a name left empty is made up from the type.
TEST(HostileInputs, AttachmentNamesAreSanitisedData) {
  const std::string text = Multipart(
      "names",
      {"Content-Type: text/plain\r\n\r\nbody", Attached("filename=\"../../etc/passwd\""),
       Attached("filename=\"..\\\\..\\\\windows\\\\win.ini\""),
       Attached("filename=\"/abs/C:/x.txt\""), Attached("filename*=utf-8''nul%00after.txt"),
       Attached("filename*=utf-8''sep%2F%5Cand%0D%0Anewline.txt"),
       Attached(std::string("filename=\"ctl\x01\x1f\x7f\tchars.txt\"")),
       Attached("filename=\"=?utf-8?Q?enc=2F..=2Fword.txt?=\""),
       "Content-Type: image/png\r\nContent-Disposition: attachment; "
       "filename=\"///\"\r\n\r\ndata"});
  const mail::Message m =
      ReadEml(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // Separators, control characters and the tab are removed and the dots are kept, so
  // "../../etc/passwd" gives "....etcpasswd". The name stops at the decoded NUL ("nul"), the
  // encoded word is decoded before its "/" is removed, and "///" leaves nothing, so the name is
  // made from image/png.
  const std::vector<std::string> expected = {"....etcpasswd", "....windowswin.ini", "absCx.txt",
                                             "nul",           "sepandnewline.txt",  "ctlchars.txt",
                                             "enc..word.txt", "image.png"};
  // The text part is the body, and each of the eight parts with an attachment disposition gives
  // one attachment.
  ASSERT_EQ(m.attachments.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(m.attachments[i].fileName, expected[i]) << i;

  test::TempDir dir;
  const fs::path target = dir.path() / "out" / "names.msg";
  // The target's folder does not exist yet; it is created here so the writer is given an existing
  // folder.
  fs::create_directories(target.parent_path());
  msg::WriteMsgFile(m, target);
  // The .msg alone appears, in the folder it was asked for.
  std::vector<fs::path> files;
  // The whole temp folder is listed recursively, so any file made from an attachment name or left
  // behind by the writer would show up beside the target.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
    if (!entry.is_directory()) files.push_back(entry.path());
  EXPECT_EQ(files, std::vector<fs::path>{target});

  const QJsonObject msg = test::OleDump(target).value("message").toObject();
  const std::vector<QString> stored = AttachmentNames(msg);
  ASSERT_EQ(stored.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(stored[i].toStdString(), expected[i]);
    // Each stored character must be at least 0x20 and neither separator.
    for (const QChar c : stored[i]) EXPECT_TRUE(c >= QChar(0x20) && c != '/' && c != '\\') << i;
  }
  // msgconvert must see as many attachments as olefile does; only the first name is compared as
  // text.
  const test::EmlView eml = test::ParseEml(test::MsgConvert(target));
  ASSERT_EQ(eml.attachments.size(), expected.size());
  EXPECT_EQ(eml.attachments[0].fileName, "....etcpasswd");
}

// Runs one case through the reader and, when it reads, the writer into a file; checks where the
// path ends and, for a written .msg, what the independent readers see.
void RunCase(const HostileCase& c, bool withMsgConvert) {
  SCOPED_TRACE(c.name);
  const std::string bytes = c.make();
  // Declared outside the try so the model outlives it when the read succeeds.
  mail::Message m;
  try {
    m = ReadEml(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  } catch (const ReadError& e) {
    // A read refusal must be the row's expected stage, and the writer is never reached.
    EXPECT_EQ(c.stage, Stage::ReadRefused) << e.what();
    if (c.reason) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    return;
  }
  // ASSERT returns from RunCase only, so the remaining cases still run.
  ASSERT_NE(c.stage, Stage::ReadRefused) << "was read";

  // A new temp folder for each case lets the emptiness check below see only this write.
  test::TempDir dir;
  const fs::path target = dir.path() / "hostile.msg";
  try {
    msg::WriteMsgFile(m, target);
  } catch (const msg::WriteError& e) {
    EXPECT_EQ(c.stage, Stage::WriteRefused) << e.what();
    if (c.reason) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    // A refused write must leave no file, partial or temporary, in the folder.
    EXPECT_TRUE(fs::is_empty(dir.path())) << "a refused write leaves nothing";
    return;
  }
  // A row that expected the writer to refuse fails here if the file was written.
  ASSERT_EQ(c.stage, Stage::Converted) << "was written";
  const QJsonObject msg = test::OleDump(target).value("message").toObject();
  // Refused rows have no check; converted rows may also leave it empty.
  if (c.check) c.check(m, msg);
  if (withMsgConvert) {
    const test::EmlView eml = test::ParseEml(test::MsgConvert(target));
    // The subject is the one property compared between the two independent readers.
    EXPECT_EQ(QString::fromStdString(eml.subject), Subject(msg));
  }
}

TEST(HostileInputs, EachEndsConvertedOrWithANamedReason) {
  // Every light case also goes through msgconvert.
  for (const HostileCase& c : Cases()) RunCase(c, true);
}

// Peak memory of this process so far, in MiB.
long PeakRssMiB() {
  // ru_maxrss is the process's high-water mark and never drops, so each reading includes earlier
  // cases and earlier tests in this process. On Linux it counts KiB, hence the division by 1024.
  rusage usage{};
  // The result is not checked; the zero-filled usage reads as 0 if the call fails.
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// Tens of megabytes in one line or one header: converted, in memory proportional to the input.
TEST(HugeInputs, ConvertInBoundedMemory) {
  const std::vector<HostileCase> cases = {
      {"10 MB header line",
       [] {
         // 10u << 20 is 10,485,760 characters in one Subject line.
         return "From: a@example.com\r\nSubject: " + std::string(10u << 20, 'h') + "\r\n\r\nx\r\n";
       },
       Stage::Converted, nullptr,
       [](const mail::Message& m, const QJsonObject& msg) {
         EXPECT_EQ(m.subject.size(), 10u << 20);
         // The subject is ASCII, so its UTF-16 length equals its byte count.
         EXPECT_EQ(Subject(msg).size(), 10 << 20);
       }},
      {"200,000 header fields",
       [] {
         std::string text = "Subject: fields\r\n";
         for (int i = 0; i < 200000; ++i) text += "X-Field-" + std::to_string(i) + ": v\r\n";
         return text + "\r\nbody\r\n";
       },
       Stage::Converted, nullptr,
       [](const mail::Message& m, const QJsonObject& msg) {
         ExpectSubject(msg, "fields");
         // The last of the 200,000 fields must survive verbatim, CRLF included, in the transport
         // headers.
         EXPECT_NE(m.transportHeaders.find("X-Field-199999: v\r\n"), std::string::npos);
       }},
      {"50 MB body line",
       [] { return "Subject: one line\r\n\r\n" + std::string(50u << 20, 'y') + "\r\n"; },
       Stage::Converted, nullptr,
       [](const mail::Message& m, const QJsonObject& msg) {
         ExpectSubject(msg, "one line");
         // The body is the 50 MiB line plus its CRLF.
         EXPECT_EQ(m.textBody.value_or("").size(), (50u << 20) + 2);
         // At least 100 MiB: two bytes for each of the 50 MiB characters once stored as UTF-16.
         EXPECT_GE(msg.value("sizes").toObject().value("1000001F").toInt(), 100 << 20);
       }},
  };
  for (const HostileCase& c : cases) {
    // msgconvert is skipped for these inputs, and only the olefile dump is read.
    RunCase(c, false);
    // A generous bound: the input, the model, the UTF-16 and RTF forms and the written file's
    // buffers, not a copy per line or per header.
    EXPECT_LT(PeakRssMiB(), 2048) << c.name;
  }
}

}  // namespace
}  // namespace vantix::eml
