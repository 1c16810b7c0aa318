// The MIME tree of one message: part types, which parts are attachments, the root of a
// multipart/related, which parts are the text and HTML bodies, and the charset the text declares.
#pragma once

#include <optional>
#include <string>

#include <gmime/gmime.h>

namespace vantix::eml {

struct BodyChoice {
  GMimeObject* text = nullptr;
  GMimeObject* html = nullptr;
};

// One entity of the tree, in document order.
struct Node {
  GMimeObject* object;
  bool inRelated;  // a non-root child of a multipart/related
  GMimeMultipart* parent = nullptr;
};

// The part's MIME type in lower case; application/octet-stream when it has none.
std::string MimeTypeOf(GMimeObject* object);

// Whether the part's Content-Type is type/subtype ("*" matches any).
bool IsType(GMimeObject* object, const char* type, const char* subtype);

// A leaf part that names a file.
bool HasFileName(GMimeObject* object);

// Declared an attachment, or named like a file.
bool IsAttachmentPart(GMimeObject* object);

// A text/<subtype> leaf that is not an attachment.
bool IsBodyText(GMimeObject* object, const char* subtype);

// The root of a multipart/related: the part its "start" parameter names, else the first part.
GMimeObject* RelatedRoot(GMimeMultipart* related);

// A multipart in which no part was found that still stands for a file: it names one, is declared
// an attachment, or carries a transfer encoding (base64, quoted-printable, uuencode). Such a
// "multipart" is a leaf whose content is decoded as any part's is.
bool IsPartlessLeaf(GMimeObject* object);

// The Content-Transfer-Encoding field of any entity, multiparts included (GMime reads it for
// leaf parts only); the default encoding when there is none.
GMimeContentEncoding TransferEncodingOf(GMimeObject* object);

// The text before the first part of a multipart, when it is more than the usual notice that the
// message is in MIME format: text a reader would otherwise never see. Nothing else.
std::optional<std::string> ReadablePreamble(GMimeMultipart* multipart);

// The text of a multipart in which no part was found (no boundary parameter, or a boundary that
// never occurs): GMime keeps it all as the prologue. Empty when it is only blank.
std::string PartlessText(GMimeMultipart* multipart);

// Finds the body parts below `object`. The tree's depth has been checked against the limit before,
// so this recursion is bounded.
bool ChooseBody(GMimeObject* object, BodyChoice& out);

// The charset the message's text declares: that of its first text part naming one other than
// US-ASCII (which says nothing about 8-bit bytes). Older mail programs write raw 8-bit header
// text in that charset. Attached messages are not looked into: each has a charset of its own.
std::string DeclaredCharset(GMimeMessage* message);

}  // namespace vantix::eml
