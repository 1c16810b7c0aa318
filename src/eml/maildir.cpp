#include "eml/maildir.h"

#include <algorithm>
#include <cstdint>

#include "mail/unicode.h"

namespace vantix::eml {
namespace {

// Where a name's letters that are no flags end and its flags begin, in every spelling a file
// system allows.
constexpr std::string_view kFlagMarks[] = {":2,", ";2,", "!2,"};

// A file name as text, in UTF-16 code units: UTF-8 decoded, a byte that begins no UTF-8 sequence
// kept as U+DC00 plus the byte (so two names read alike only when they are alike).
std::u16string NameAsText(std::string_view name) {
  std::u16string text;
  text.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    const std::size_t length = mail::Utf8SequenceAt(name, i, cp);
    if (length == 0) {
      text.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(name[i])));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      text.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      text.push_back(static_cast<char16_t>(cp));
    }
    i += length;
  }
  return text;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether name `a` comes before `b` as text. ASCII names (what mail programs write) compare as
// bytes, which is the same order.
bool NameBefore(std::string_view a, std::string_view b) {
  if (IsAscii(a) && IsAscii(b)) return a < b;
  return NameAsText(a) < NameAsText(b);
}

}  // namespace

bool IsMaildir(const std::function<bool(std::string_view)>& holdsFolder) {
  return std::all_of(kMaildirMessageFolders.begin(), kMaildirMessageFolders.end(), holdsFolder);
}

bool IsMaildirOwnFolder(std::string_view name) {
  return name == "cur" || name == "new" || name == "tmp";
}

bool IsMaildirMessageName(std::string_view name) {
  return !name.starts_with('.');
}

bool MaildirMessageBefore(const MaildirFile& a, const MaildirFile& b) {
  if (a.name != b.name) return NameBefore(a.name, b.name);
  return !a.inNew && b.inNew;
}

std::optional<std::string_view> MaildirFlags(std::string_view fileName) {
  for (const std::string_view mark : kFlagMarks) {
    const std::size_t at = fileName.rfind(mark);
    if (at != std::string_view::npos) return fileName.substr(at + mark.size());
  }
  return std::nullopt;
}

std::optional<bool> MaildirReadState(std::string_view fileName, bool inNew) {
  if (const std::optional<std::string_view> flags = MaildirFlags(fileName))
    return flags->find('S') != std::string_view::npos;
  if (inNew) return false;
  return std::nullopt;
}

std::string MaildirFolderPart(std::string_view part) {
  // The base64 of modified UTF-7 writes ',' where base64 writes '/'.
  const auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
  };
  std::u16string out;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const auto c = static_cast<unsigned char>(part[i]);
    // Only printable ASCII stands for itself; anything else is no modified UTF-7.
    if (c < 0x20 || c > 0x7E) return std::string(part);
    if (c != '&') {
      out.push_back(c);
      continue;
    }
    const std::size_t end = part.find('-', i + 1);
    if (end == std::string_view::npos) return std::string(part);
    if (end == i + 1) {
      out.push_back(u'&');
      i = end;
      continue;
    }
    // UTF-16 code units, 16 bits each, from 6 bits a character; what is left over must be
    // fewer than 6 bits, all zero.
    std::uint32_t bits = 0;
    int count = 0;
    const std::size_t before = out.size();
    for (std::size_t k = i + 1; k < end; ++k) {
      const int value = sextet(part[k]);
      if (value < 0) return std::string(part);
      bits = (bits << 6) | static_cast<std::uint32_t>(value);
      count += 6;
      if (count >= 16) {
        count -= 16;
        out.push_back(static_cast<char16_t>((bits >> count) & 0xFFFF));
      }
    }
    if (count >= 6 || (bits & ((1u << count) - 1)) != 0 || out.size() == before)
      return std::string(part);
    for (std::size_t k = before; k < out.size(); ++k) {
      // ASCII is never encoded (printable ASCII stands for itself, control characters have no
      // place in a name); a surrogate must come in a pair, high then low.
      const char16_t unit = out[k];
      if (unit < 0x80) return std::string(part);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (k + 1 == out.size() || out[k + 1] < 0xDC00 || out[k + 1] > 0xDFFF)
          return std::string(part);
        ++k;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return std::string(part);
      }
    }
    i = end;
  }
  // Every surrogate is paired (checked above), so the units are whole characters.
  std::string utf8;
  for (std::size_t k = 0; k < out.size(); ++k) {
    char32_t cp = out[k];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (out[k + 1] - 0xDC00);
      ++k;
    }
    mail::AppendUtf8(utf8, cp);
  }
  return utf8;
}

std::vector<std::string> MaildirFolderPath(std::string_view name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    if (end > start) parts.push_back(MaildirFolderPart(name.substr(start, end - start)));
    start = end + 1;
  }
  return parts;
}

}  // namespace vantix::eml
