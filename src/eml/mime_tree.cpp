/*
 * Answers questions about one message's GMime tree: part types, which parts are attachments, the
 * root of a multipart/related, which parts are the text and HTML bodies, and the declared charset.
 * ChooseBody recurses through multiparts with IsBodyText, RelatedRoot and PartlessText, filling
 * the caller's BodyChoice. A multipart with no parts is handled as a leaf whose prologue and
 * epilogue are its text. DeclaredCharset walks the tree with an explicit stack instead of
 * recursion. The functions only read the tree and keep no state.
 */
#include "eml/mime_tree.h"

#include <string_view>
#include <vector>

#include "eml/gmime_handles.h"
#include "eml/header_values.h"
#include "eml/text_decode.h"
#include "mail/ascii.h"

namespace vantix::eml {

using mail::EqualsNoCase;
using mail::LowerAscii;

std::string MimeTypeOf(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (!type) return "application/octet-stream";
  GCharPtr mime(g_mime_content_type_get_mime_type(type));
  return mime ? LowerAscii(mime.get()) : std::string("application/octet-stream");
}

bool IsType(GMimeObject* object, const char* type, const char* subtype) {
  GMimeContentType* contentType = g_mime_object_get_content_type(object);
  return contentType && g_mime_content_type_is_type(contentType, type, subtype);
}

bool HasFileName(GMimeObject* object) {
  if (!GMIME_IS_PART(object)) return false;
  const char* name = g_mime_part_get_filename(GMIME_PART(object));
  return name && *name;
}

bool IsAttachmentPart(GMimeObject* object) {
  const char* disposition = g_mime_object_get_disposition(object);
  // Trimmed, so " attachment " still counts; a part without that disposition but with a file name,
  // even one marked inline, is an attachment too.
  if (disposition && EqualsNoCase(Trim(disposition), "attachment")) return true;
  return HasFileName(object);
}

bool IsBodyText(GMimeObject* object, const char* subtype) {
  return GMIME_IS_PART(object) && IsType(object, "text", subtype) && !IsAttachmentPart(object);
}

GMimeObject* RelatedRoot(GMimeMultipart* related) {
  const int count = g_mime_multipart_get_count(related);
  // An empty related has no root, so ChooseBody finds no body in it.
  if (count == 0) return nullptr;
  const char* start = g_mime_object_get_content_type_parameter(GMIME_OBJECT(related), "start");
  if (start && *start) {
    // Angles are stripped on both sides, so start="<a@x>" matches Content-ID "a@x".
    const std::string wanted = StripAngles(start);
    for (int i = 0; i < count; ++i) {
      GMimeObject* child = g_mime_multipart_get_part(related, i);
      const char* id = g_mime_object_get_content_id(child);
      if (id && wanted == StripAngles(id)) return child;
    }
  }
  return g_mime_multipart_get_part(related, 0);
}

namespace {

// Names a file in its Content-Disposition or Content-Type field, whatever the entity's kind.
bool NamesFile(GMimeObject* object) {
  // Reads the parameters directly rather than through g_mime_part_get_filename, which applies only
  // to leaf parts, so multiparts are covered too.
  const char* filename = g_mime_object_get_content_disposition_parameter(object, "filename");
  const char* name = g_mime_object_get_content_type_parameter(object, "name");
  return (filename && !Trim(filename).empty()) || (name && !Trim(name).empty());
}

bool DeclaredAttachment(GMimeObject* object) {
  const char* disposition = g_mime_object_get_disposition(object);
  return disposition && EqualsNoCase(Trim(disposition), "attachment");
}

}  // namespace

GMimeContentEncoding TransferEncodingOf(GMimeObject* object) {
  // Read from the raw header, because a multipart has no encoding of its own in GMime; an empty
  // value gives the default.
  const std::string value = HeaderRaw(object, "Content-Transfer-Encoding");
  return value.empty() ? GMIME_CONTENT_ENCODING_DEFAULT
                       : g_mime_content_encoding_from_string(std::string(Trim(value)).c_str());
}

bool IsPartlessLeaf(GMimeObject* object) {
  if (!GMIME_IS_MULTIPART(object) || g_mime_multipart_get_count(GMIME_MULTIPART(object)) != 0)
    return false;
  // A file name or attachment disposition decides before the encoding is looked at.
  if (NamesFile(object) || DeclaredAttachment(object)) return true;
  switch (TransferEncodingOf(object)) {
    case GMIME_CONTENT_ENCODING_BASE64:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
    case GMIME_CONTENT_ENCODING_UUENCODE:
      return true;
    default:
      return false;
  }
}

std::optional<std::string> ReadablePreamble(GMimeMultipart* multipart) {
  const char* prologue = g_mime_multipart_get_prologue(multipart);
  // A blank prologue is rejected before any charset decoding is done.
  if (!prologue || Trim(prologue).empty()) return std::nullopt;
  const std::string text = DecodeToUtf8(prologue, FromC(g_mime_object_get_content_type_parameter(
                                                      GMIME_OBJECT(multipart), "charset")));
  // The notice mail programs write for readers without MIME ("This is a multi-part message in
  // MIME format.", "This is an OpenPGP/MIME signed message ...") is short and speaks of MIME.
  const std::string_view trimmed = Trim(text);
  // For example, the 44-character "This is a multi-part message in MIME format." is dropped, while
  // a 500-character preamble that mentions MIME is kept.
  constexpr std::size_t kLongestNotice = 400;
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.size() <= kLongestNotice && LowerAscii(trimmed).find("mime") != std::string::npos)
    return std::nullopt;
  return text;
}

std::string PartlessText(GMimeMultipart* multipart) {
  std::string text;
  if (const char* prologue = g_mime_multipart_get_prologue(multipart)) text = prologue;
  if (const char* epilogue = g_mime_multipart_get_epilogue(multipart); epilogue && *epilogue) {
    // The CRLF is added only when both the prologue and the epilogue have text.
    if (!text.empty()) text.append("\r\n");
    text.append(epilogue);
  }
  if (Trim(text).empty()) return {};
  const char* charset =
      g_mime_object_get_content_type_parameter(GMIME_OBJECT(multipart), "charset");
  // Without a charset parameter an empty label is passed, which DecodeToUtf8 reads as UTF-8,
  // falling back to windows-1252.
  return DecodeToUtf8(text, charset ? std::string_view(charset) : std::string_view());
}

bool ChooseBody(GMimeObject* object, BodyChoice& out) {
  if (!GMIME_IS_MULTIPART(object)) {
    if (IsBodyText(object, "plain")) {
      out.text = object;
      return true;
    }
    if (IsBodyText(object, "html")) {
      out.html = object;
      return true;
    }
    return false;
  }
  GMimeMultipart* multipart = GMIME_MULTIPART(object);
  const int count = g_mime_multipart_get_count(multipart);
  // The multipart itself becomes out.text, not a leaf part, so a caller reading it must use
  // PartlessText rather than part content.
  if (count == 0) {
    // Its text is the body, unless it stands for a file with a name (or is declared one).
    if (NamesFile(object) || DeclaredAttachment(object) || PartlessText(multipart).empty())
      return false;
    out.text = object;
    return true;
  }
  if (IsType(object, "multipart", "signed")) {
    // Only the first part is the signed content; the signature after it is never looked at.
    return count > 0 && ChooseBody(g_mime_multipart_get_part(multipart, 0), out);
  }
  if (IsType(object, "multipart", "related")) {
    GMimeObject* root = RelatedRoot(multipart);
    return root && ChooseBody(root, out);
  }
  if (IsType(object, "multipart", "alternative")) {
    // Alternatives come in increasing order of preference: keep the last HTML and the first text.
    bool found = false;
    for (int i = 0; i < count; ++i) {
      GMimeObject* child = g_mime_multipart_get_part(multipart, i);
      // Each child is searched into its own BodyChoice, so a later child cannot clear a text
      // already kept. For [text/plain, text/html], text comes from part 0 and html from part 1.
      BodyChoice sub;
      if (!ChooseBody(child, sub)) continue;
      found = true;
      if (sub.html) out.html = sub.html;
      if (sub.text && !out.text) out.text = sub.text;
    }
    return found;
  }
  // multipart/mixed and any other kind: the first entity that is not an attachment.
  for (int i = 0; i < count; ++i) {
    // The first child yielding any body wins; attachments fail IsBodyText and are passed over.
    if (ChooseBody(g_mime_multipart_get_part(multipart, i), out)) return true;
  }
  return false;
}

std::string DeclaredCharset(GMimeMessage* message) {
  std::vector<GMimeObject*> stack;
  if (GMimeObject* root = g_mime_message_get_mime_part(message)) stack.push_back(root);
  while (!stack.empty()) {
    GMimeObject* object = stack.back();
    stack.pop_back();
    if (GMIME_IS_MULTIPART(object)) {
      GMimeMultipart* multipart = GMIME_MULTIPART(object);
      // Children are pushed last first so they pop in document order, making the result the first
      // qualifying text part.
      for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i)
        stack.push_back(g_mime_multipart_get_part(multipart, i));
      continue;
    }
    if (!GMIME_IS_PART(object) || !IsType(object, "text", "*")) continue;
    const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
    const std::string_view name = charset ? Trim(charset) : std::string_view();
    // The name is returned trimmed but in its original case.
    if (!name.empty() && !EqualsNoCase(name, "us-ascii") && !EqualsNoCase(name, "ascii"))
      return std::string(name);
  }
  return {};
}

}  // namespace vantix::eml
