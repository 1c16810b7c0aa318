// Hostile and broken input: limits, garbage, truncation; address lists; charset decoding.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "eml/eml_reader.h"
#include "eml/text_decode.h"

namespace vantix::eml {
namespace {

mail::Message Read(const std::string& text, const ReadOptions& options = {}) {
  return ReadEml(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                 options);
}

// ---------------------------------------------------------------------------------------------
// Input that is no message at all

struct RejectCase {
  const char* name;
  std::string bytes;
  ReadErrorKind kind;
  const char* messageStart;
};

TEST(EmlInput, NonMessagesAreRejectedWithAReason) {
  const RejectCase cases[] = {
      {"empty", "", ReadErrorKind::EmptyFile, "empty file"},
      {"blank lines", "\r\n\n  \r\n\t\n", ReadErrorKind::EmptyFile, "empty file"},
      {"compound file", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'),
       ReadErrorKind::NotAMessage, "not an e-mail message"},
      {"NUL bytes", std::string(4096, '\0'), ReadErrorKind::NotAMessage, "not an e-mail message"},
      {"binary", std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x01", 18),
       ReadErrorKind::NotAMessage, "not an e-mail message"},
      {"prose", "Dear Sir,\nthis is just a letter.\n", ReadErrorKind::NotAMessage,
       "not an e-mail message"},
  };
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Read(c.bytes);
      ADD_FAILURE() << "no error";
    } catch (const ReadError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_EQ(std::string(error.what()).rfind(c.messageStart, 0), 0u) << error.what();
    }
  }
}

// Damaged messages still give what can be read; none of them may crash or throw.
TEST(EmlInput, DamagedMessagesAreReadBestEffort) {
  const struct {
    const char* name;
    std::string bytes;
    const char* subject;
  } cases[] = {
      {"headers only, no blank line", "Subject: only headers\r\nFrom: a@b.c", "only headers"},
      {"multipart without boundary",
       "Subject: nb\r\nContent-Type: multipart/mixed\r\n\r\n--x\r\n\r\nbody\r\n", "nb"},
      {"boundary never closed",
       "Subject: open\r\nContent-Type: multipart/mixed; boundary=z\r\n\r\n--z\r\nContent-Type: "
       "text/plain\r\n\r\ntext",
       "open"},
      {"NUL inside body", std::string("Subject: nul\r\n\r\nab\0cd\r\n", 23), "nul"},
      {"bad base64",
       "Subject: b64\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: "
       "base64\r\n\r\n!!!not base64***\r\n",
       "b64"},
      {"unknown charset",
       "Subject: cs\r\nContent-Type: text/plain; charset=x-nonsense\r\n\r\nCaf\xe9\r\n", "cs"},
      {"nested part without headers",
       "Subject: np\r\nContent-Type: multipart/mixed; "
       "boundary=q\r\n\r\n--q\r\n--q\r\n\r\n--q--\r\n",
       "np"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mail::Message m;
    ASSERT_NO_THROW(m = Read(c.bytes));
    EXPECT_EQ(m.subject, c.subject);
  }
}

TEST(EmlInput, UndeclaredEightBitBodyFallsBackToWindows1252) {
  const mail::Message m =
      Read("Subject: cs\r\nContent-Type: text/plain; charset=x-nonsense\r\n\r\nCaf\xe9 \x80\r\n");
  EXPECT_EQ(m.textBody, "Caf\u00e9 \u20ac\r\n");
}

TEST(EmlInput, DiagnosticsAreReported) {
  std::vector<Diagnostic> seen;
  ReadOptions options;
  options.onDiagnostic = [&](const Diagnostic& d) { seen.push_back(d); };
  Read(
      "Subject: Gr\xfc\xdf"
      "e\r\n\r\nx\r\n",
      options);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().description, "header holds unencoded 8-bit text");
}

// Which inline parts the HTML refers to: whole cid: ids (percent-encoded or not, any letter case),
// attribute values and CSS url()s; an id that is only a prefix of a referenced one does not count.
TEST(EmlInput, RenderedInBodyFollowsTheHtmlReferences) {
  const std::string text =
      "Subject: refs\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
      "--r\r\nContent-Type: text/html\r\n\r\n"
      "<table background='bg.gif'><tr><td style=\"background:url(CID:Pic%401)\">"
      "<img src=cid:logo@xbig></td></tr></table>\r\n"
      "--r\r\nContent-Type: image/gif\r\nContent-Location: bg.gif\r\n\r\nG\r\n"
      "--r\r\nContent-Type: image/gif\r\nContent-ID: <pic@1>\r\n\r\nP\r\n"
      "--r\r\nContent-Type: image/gif\r\nContent-ID: <logo@x>\r\n\r\nL\r\n"
      "--r\r\nContent-Type: image/gif\r\nContent-Location: other.gif\r\n\r\nO\r\n"
      "--r--\r\n";
  const mail::Message m = Read(text);
  ASSERT_EQ(m.attachments.size(), 4u);
  EXPECT_TRUE(m.attachments[0].renderedInBody);   // background='bg.gif'
  EXPECT_TRUE(m.attachments[1].renderedInBody);   // url(CID:Pic%401)
  EXPECT_FALSE(m.attachments[2].renderedInBody);  // only cid:logo@xbig is referenced
  EXPECT_FALSE(m.attachments[3].renderedInBody);  // other.gif is not referenced
}

// ---------------------------------------------------------------------------------------------
// Limits: each is a clear error, never exhaustion or a crash

std::string NestedMultiparts(int depth) {
  std::string text = "Subject: deep\r\n";
  for (int i = 0; i < depth; ++i) {
    text += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
            std::to_string(i) + "\r\n";
  }
  return text + "Content-Type: text/plain\r\n\r\ndeep text\r\n";
}

std::string NestedMessages(int depth) {
  std::string text = "Subject: level 0\r\n";
  for (int i = 1; i <= depth; ++i) {
    text += "Content-Type: message/rfc822\r\n\r\nSubject: level " + std::to_string(i) + "\r\n";
  }
  return text + "Content-Type: text/plain\r\n\r\ninnermost\r\n";
}

// Attached messages `depth` deep, each nesting `multiparts` multiparts around the next one: every
// message stays within the reader's own limits while the whole goes deeper than the parser follows.
std::string NestedMessagesOfMultiparts(int depth, int multiparts) {
  std::string text = "Subject: level 0\r\n";
  int boundary = 0;
  for (int i = 1; i <= depth; ++i) {
    for (int k = 0; k < multiparts; ++k, ++boundary) {
      text += "Content-Type: multipart/mixed; boundary=b" + std::to_string(boundary) +
              "\r\n\r\n--b" + std::to_string(boundary) + "\r\n";
    }
    text += "Content-Type: message/rfc822\r\n\r\nSubject: level " + std::to_string(i) + "\r\n";
  }
  return text + "Content-Type: text/plain\r\n\r\ninnermost\r\n";
}

std::string ManyParts(int count) {
  std::string text = "Subject: many\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n";
  for (int i = 0; i < count; ++i) text += "--m\r\nContent-Type: text/plain\r\n\r\nx\r\n";
  return text + "--m--\r\n";
}

std::string ManyRecipients(int count) {
  std::string text = "Subject: crowd\r\nTo: ";
  for (int i = 0; i < count; ++i) text += (i ? ", u" : "u") + std::to_string(i) + "@example.com";
  return text + "\r\n\r\nhi\r\n";
}

struct LimitCase {
  const char* name;
  std::string bytes;
  ReadOptions options;
  const char* reasonPart;  // a phrase of the error; nullptr when the input is within the limit
};

ReadOptions With(void (*set)(ReadOptions&)) {
  ReadOptions options;
  set(options);
  return options;
}

TEST(EmlInput, LimitsGiveClearErrors) {
  const LimitCase cases[] = {
      {"depth within", NestedMultiparts(100), {}, nullptr},
      {"depth over", NestedMultiparts(101), {}, "nested more than 100 levels"},
      {"depth over the parser's own cap", NestedMultiparts(3000), {}, "nested"},
      {"embedded within", NestedMessages(50), {}, nullptr},
      {"embedded over", NestedMessages(51), {}, "more than 50 levels"},
      {"embedded far over", NestedMessages(2000), {}, "nested"},
      {"each message within, the whole past the parser's cap",
       NestedMessagesOfMultiparts(40, 30),
       {},
       "nested"},
      {"each message within, the whole within the parser's cap",
       NestedMessagesOfMultiparts(20, 10),
       {},
       nullptr},
      {"parts within", ManyParts(9999), {}, nullptr},
      {"parts over", ManyParts(10000), {}, "more than 10000 MIME parts"},
      {"recipients within", ManyRecipients(50000), {}, nullptr},
      {"recipients over", ManyRecipients(50001), {}, "recipients"},
      {"header block over", "Subject: " + std::string(3000, 'x') + "\r\n\r\nbody\r\n",
       With([](ReadOptions& o) { o.maxHeaderBytes = 2048; }), "header block is larger"},
      {"header block within", "Subject: " + std::string(1000, 'x') + "\r\n\r\nbody\r\n",
       With([](ReadOptions& o) { o.maxHeaderBytes = 2048; }), nullptr},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.reasonPart) {
      EXPECT_NO_THROW(Read(c.bytes, c.options));
      continue;
    }
    try {
      Read(c.bytes, c.options);
      ADD_FAILURE() << "no error";
    } catch (const ReadError& error) {
      EXPECT_EQ(error.kind(), ReadErrorKind::LimitExceeded);
      EXPECT_NE(std::string(error.what()).find(c.reasonPart), std::string::npos) << error.what();
    }
  }
}

TEST(EmlInput, DeepMessageWithinLimitsKeepsInnermostContent) {
  mail::Message m = Read(NestedMessages(50));
  const mail::Message* current = &m;
  for (int level = 1; level <= 50; ++level) {
    ASSERT_EQ(current->attachments.size(), 1u) << level;
    ASSERT_TRUE(current->attachments[0].embedded) << level;
    current = current->attachments[0].embedded.get();
  }
  EXPECT_EQ(current->subject, "level 50");
  EXPECT_EQ(current->textBody, "innermost\r\n");
}

// ---------------------------------------------------------------------------------------------
// Address lists

TEST(EmlInput, AddressListsParseAndFormat) {
  const struct {
    const char* header;
    const char* formatted;
  } cases[] = {
      {"a@b.c", "a@b.c"},
      {"\"Doe, John\" <john@example.com>, jane@example.com",
       "\"Doe, John\" <john@example.com>, jane@example.com"},
      {"Team: x@example.com, \"Y\" <y@example.com>;", "x@example.com, \"Y\" <y@example.com>"},
      {"undisclosed-recipients:;", ""},
      {"Empty:;, z@example.com", "z@example.com"},
      {"=?utf-8?b?SsO8cmdlbg==?= <j@example.de>", "\"J\u00fcrgen\" <j@example.de>"},
      {"\"Say \\\"hi\\\"\" <q@example.com>", "\"Say \\\"hi\\\"\" <q@example.com>"},
      {"John Smith <john@example.com> (work)", "\"John Smith\" <john@example.com>"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(FormatAddressList(ParseAddressList(c.header)), c.formatted);
  }
}

// ---------------------------------------------------------------------------------------------
// Charset decoding

TEST(TextDecode, DecodesDeclaredAndUndeclaredCharsets) {
  const struct {
    const char* name;
    std::string bytes;
    const char* charset;
    const char* expected;
  } cases[] = {
      {"utf-8 kept",
       "Gr\xc3\xbc\xc3\x9f"
       "e",
       "utf-8", "Gr\u00fc\u00dfe"},
      {"no charset, UTF-8", "\xe2\x82\xac", "", "\u20ac"},
      {"no charset, 8-bit", "\x80 caf\xe9", "", "\u20ac caf\u00e9"},
      {"UTF-8 with a stray byte", "ok \xc3\xa9 \xff", "utf-8", "ok \u00e9 \u00ff"},
      {"latin-1 read as windows-1252", "\x93q\x94 \xe9", "ISO-8859-1", "\u201cq\u201d \u00e9"},
      {"latin-1 label on UTF-8 text", "DISCOVER\xc3\x86", "iso-8859-1", "DISCOVER\u00c6"},
      {"undefined windows-1252 byte", "\x81", "windows-1252", "\u0081"},
      {"koi8-r", "\xf0\xd2\xc9\xd7\xc5\xd4", "koi8-r", "\u041f\u0440\u0438\u0432\u0435\u0442"},
      {"shift_jis", "\x93\xfa\x96\x7b", "Shift_JIS", "\u65e5\u672c"},
      {"iso-2022-jp", "\x1b$BF|K\\\x1b(B", "iso-2022-jp", "\u65e5\u672c"},
      {"gb2312", "\xc4\xe3\xba\xc3", "gb2312", "\u4f60\u597d"},
      {"invalid sequence in charset", "\xc4\xe3\xff\xba\xc3", "gb2312", "\u4f60\ufffd\u597d"},
      {"cut-off sequence at end", "\xc4\xe3\xba", "gb2312", "\u4f60\ufffd"},
      {"unknown charset", "caf\xe9", "x-no-such-charset", "caf\u00e9"},
      {"shift_jis label, vendor character", "\x87\x40", "shift_jis", "\u2460"},
      {"gb2312 label, GBK character", "\x81\x40", "GB2312", "\u4e02"},
      {"ks_c_5601-1987", "\xc7\xd1", "ks_c_5601-1987", "\ud55c"},
      {"NUL dropped", std::string("a\0b", 3), "utf-8", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeToUtf8(c.bytes, c.charset), c.expected);
  }
}

TEST(TextDecode, RejectsMalformedUtf8) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"plain", true},
      {"\xf0\x9f\x8e\x89", true},
      {"\xc0\xaf", false},          // overlong "/"
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe2\x82", false},          // cut off
      {"\x80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
  }
}

// Valid UTF-8 passes whole (NUL dropped) and every byte that starts no sequence reads as
// windows-1252, wherever it falls in the word-at-a-time scan of the ASCII around it.
TEST(TextDecode, Utf8OrWindows1252KeepsValidTextAndReadsTheRestAsWindows1252) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"plain ascii text longer than a word", "plain ascii text longer than a word"},
      {"caf\xC3\xA9 in UTF-8, and more text after it",
       "caf\xC3\xA9 in UTF-8, and more text after it"},
      {"caf\xE9 in windows-1252, and more text after it",
       "caf\xC3\xA9 in windows-1252, and more text after it"},
      {std::string("NUL\0 is dropped\0", 17), "NUL is dropped"},
      {"\x93quoted\x94 \xF0\x9F\x98\x80 \xE2\x82",
       "\xE2\x80\x9Cquoted\xE2\x80\x9D \xF0\x9F\x98\x80 \xC3\xA2\xE2\x80\x9A"},
      {"12345678\x80", "12345678\xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8OrWindows1252(c.bytes), c.text) << c.bytes;
}

// Base64 arrives in chunks of any size: whole, split anywhere in two, and byte by byte give the
// same bytes, including quanta cut by line breaks, stray characters, padding mid-text and none.
TEST(TextDecode, Base64DecodesTheSameHoweverTheTextIsSplit) {
  const struct {
    std::string encoded;
    std::string decoded;
  } cases[] = {
      {"SGVsbG8sIHdvcmxkIQ==", "Hello, world!"},
      {"SGVs\r\nbG8s IHdv*cmxk\tIQ", "Hello, world!"},
      {"SGVsbG8", "Hello"},  // final padding missing: every whole byte is kept
      {"SGk=SGk=", "HiHi"},  // concatenated padded blocks
      {"S=GVs", "\x19["},    // padding ends the quantum it stands in
      {"////", "\xff\xff\xff"},
  };
  for (const auto& c : cases) {
    std::string whole;
    Base64Decoder().Feed(c.encoded, whole);
    EXPECT_EQ(whole, c.decoded) << c.encoded;
    for (std::size_t cut = 0; cut <= c.encoded.size(); ++cut) {
      Base64Decoder decoder;
      std::vector<unsigned char> split;
      decoder.Feed(std::string_view(c.encoded).substr(0, cut), split);
      decoder.Feed(std::string_view(c.encoded).substr(cut), split);
      EXPECT_EQ(std::string(split.begin(), split.end()), c.decoded)
          << c.encoded << " cut at " << cut;
    }
    Base64Decoder decoder;
    std::string byByte;
    for (char ch : c.encoded) decoder.Feed(std::string_view(&ch, 1), byByte);
    EXPECT_EQ(byByte, c.decoded) << c.encoded;
  }
}

// The decoder reads whole quanta through tables and the rest a character at a time; whatever
// mix of alphabet characters, padding, line breaks, stray bytes and cut-off ends the text holds,
// it gives what a plain bit-by-bit reading gives, fed whole or in pieces.
TEST(TextDecode, Base64MatchesABitByBitReadingOfOddText) {
  const auto reference = [](std::string_view text) {
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const char ch : text) {
      if (ch == '=') {
        bits = 0;
        count = 0;
        continue;
      }
      const char* const alphabet =
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      const char* at = ch == '\0' ? nullptr : std::strchr(alphabet, ch);
      if (!at) continue;
      bits = (bits << 6) | static_cast<unsigned>(at - alphabet);
      count += 6;
      if (count >= 8) {
        count -= 8;
        out.push_back(static_cast<char>((bits >> count) & 0xFF));
        bits &= (1u << count) - 1;
      }
    }
    return out;
  };
  const std::string pieces[] = {"QUJD",
                                "ZGVm",
                                "+/9a",
                                "\r\n",
                                "=",
                                "==",
                                "Zg",
                                "Zm8",
                                "\x80",
                                "\xFF",
                                " ",
                                "*",
                                std::string(1, '\0'),
                                "A",
                                "\n"};
  const std::string fixed[] = {
      "",
      "QUJDRA",                // two characters past the last whole quantum
      "QUJDR",                 // one: no whole byte
      "QUJD\r\nREVG\r\nRw==",  // lines of quanta, padded end
      "QU\r\nJD",              // a quantum cut by a line break
      "QUJ=DREVG",             // padding inside a quantum
      "QUJD\xC3\xA9REVG",      // 8-bit bytes between quanta
      "Q\x00UJD",              // NUL inside a quantum
      "====QUJD",
      "//////////////////////8=",
  };
  std::vector<std::string> cases(std::begin(fixed), std::end(fixed));
  // Texts made of the pieces above in a fixed pseudo-random order.
  std::uint32_t state = 12345;
  for (int k = 0; k < 200; ++k) {
    std::string text;
    const int length = static_cast<int>(state % 40);
    for (int p = 0; p < length; ++p) {
      state = state * 1103515245u + 12345u;
      text += pieces[(state >> 16) % std::size(pieces)];
    }
    state = state * 1103515245u + 12345u;
    cases.push_back(text);
  }
  for (const std::string& text : cases) {
    const std::string expected = reference(text);
    std::vector<unsigned char> whole;
    Base64Decoder().Feed(text, whole);
    EXPECT_EQ(std::string(whole.begin(), whole.end()), expected) << text;
    // Split in three, so bits carried over meet whole quanta on both sides.
    for (std::size_t cut = 0; cut <= text.size(); cut += 3) {
      Base64Decoder decoder;
      std::string split;
      decoder.Feed(std::string_view(text).substr(0, cut), split);
      decoder.Feed(std::string_view(text).substr(cut, 5), split);
      if (cut + 5 < text.size()) decoder.Feed(std::string_view(text).substr(cut + 5), split);
      EXPECT_EQ(split, expected) << text << " cut at " << cut;
    }
  }
}

// Real mail that bends the rules: what readers of it expect to get back.
TEST(EmlInput, CommonRuleBendingIsReadAsMeant) {
  // An unbracketed address after a name, a date with a comment and blanks inside its time.
  const mail::Message loose = Read(
      "From: Big Bug bb@bug.com\r\nTo: x@y.example\r\n"
      "Date  : Fri, 21 Nov 1997 09(comment):   55  :  06 -0600\r\nSubject: s\r\n\r\nbody\r\n");
  ASSERT_TRUE(loose.from);
  EXPECT_EQ(loose.from->name, "Big Bug");
  EXPECT_EQ(loose.from->address, "bb@bug.com");
  EXPECT_EQ(loose.date, 880127706);

  // Base64 without its final padding keeps every whole byte ("AAAAAA" holds four), and
  // concatenated padded blocks decode one after the other.
  struct Case {
    const char* body;
    std::size_t size;
  };
  const Case cases[] = {
      {"AAAAAA", 4}, {"AAAAAAA", 5}, {"AAAA", 3}, {"AA==AAAA", 4}, {"QUJD\r\nREVG", 6}};
  for (const Case& c : cases) {
    const mail::Message m =
        Read(std::string("From: a@b.example\r\nMIME-Version: 1.0\r\n"
                         "Content-Type: multipart/mixed; boundary=X\r\n\r\n"
                         "--X\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
                         "--X\r\nContent-Type: application/octet-stream; name=a.bin\r\n"
                         "Content-Transfer-Encoding: base64\r\n\r\n") +
             c.body + "\r\n--X--\r\n");
    ASSERT_EQ(m.attachments.size(), 1u) << c.body;
    EXPECT_EQ(m.attachments[0].size(), c.size) << c.body;
  }
}

TEST(TextDecode, EncodedWordsInUnstructuredHeaders) {
  struct Case {
    const char* raw;
    const char* expected;
  };
  const Case cases[] = {
      // A padded base64 word followed by another word of the same charset: both survive.
      {" =?UTF-8?B?UsOpdW5pb24gZOKAmcOpcXVpcGUg4oCTIA==?= =?UTF-8?B?R3LDtsOfZQ==?=",
       "R\xC3\xA9union d\xE2\x80\x99\xC3\xA9quipe \xE2\x80\x93 Gr\xC3\xB6\xC3\x9F"
       "e"},
      // A character split across two words is joined at the byte level.
      {"=?utf-8?B?w6k=?= =?utf-8?B?4oI=?=\r\n =?utf-8?B?rA==?=", "\xC3\xA9\xE2\x82\xAC"},
      {"=?iso-8859-1?Q?Caf=E9_cr=E8me?=", "Caf\xC3\xA9 cr\xC3\xA8me"},
      {"Re: =?koi8-r?B?8NLJ18XU?= again",
       "Re: \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 again"},
      // Different charsets side by side, white space between them dropped.
      {"=?iso-8859-1?Q?a=E9?= =?utf-8?Q?=C3=BC?=", "a\xC3\xA9\xC3\xBC"},
      // Language suffix, lower-case encoding letter.
      {"=?UTF-8*en?q?hello_world?=", "hello world"},
      // Not encoded words: kept as they stand.
      {"=?utf-8?X?abc?= and =?broken", "=?utf-8?X?abc?= and =?broken"},
      {"plain \xE9t\xE9", "plain \xC3\xA9t\xC3\xA9"},
      {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeEncodedWords(c.raw), c.expected) << c.raw;
}

}  // namespace
}  // namespace vantix::eml
