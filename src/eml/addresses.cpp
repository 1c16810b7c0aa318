/*
 * Turns address headers into mail::Address lists. AddressesOf takes GMime's parsed list through
 * FlattenAddresses. When the message's charset converts some raw 8-bit value, it instead parses
 * the converted text again with ParseAddressList. NameByComments then gives a name to each
 * nameless mailbox from the "(comment)" written after its address. LooseMailbox keeps a From the
 * parser rejects, and FormatAddressList writes a list back out as header text.
 */
#include "eml/addresses.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "eml/eml_reader.h"
#include "eml/gmime_handles.h"
#include "eml/header_values.h"
#include "eml/message_input.h"
#include "eml/text_decode.h"
#include "mail/ascii.h"

namespace vantix::eml {

using mail::ContainsNoCase;

bool IsUndisclosed(std::string_view name) {
  // Both words must appear, in any case: "Undisclosed-Recipients" and "undisclosed recipient list"
  // match, while "recipients" alone does not.
  return ContainsNoCase(name, "undisclosed") && ContainsNoCase(name, "recipient");
}

void SplitUnbracketedAddress(mail::Address& entry) {
  const std::size_t at = entry.name.rfind('@');
  if (at == std::string::npos) return;
  std::size_t start = entry.name.find_last_of(" \t", at);
  start = start == std::string::npos ? 0 : start + 1;
  std::size_t end = entry.name.find_first_of(" \t", at);
  if (end == std::string::npos) end = entry.name.size();
  std::string address = entry.name.substr(start, end - start);
  while (!address.empty() && (address.front() == '<' || address.front() == '"'))
    address.erase(0, 1);
  while (!address.empty() && (address.back() == '>' || address.back() == '"')) address.pop_back();
  // A token that is empty, or that starts or ends with @ (such as "x@"), is no address, and the
  // entry is left as it was.
  if (address.empty() || address.front() == '@' || address.back() == '@') return;
  entry.name = std::string(Trim(entry.name.substr(0, start) + entry.name.substr(end)));
  entry.address = std::move(address);
}

namespace {

// A name read from a folded field, unfolded (RFC 5322 section 2.2.3): GMime keeps the line breaks
// of the field in the names it reads, quoted or not. The break goes; a tab right after it becomes
// a space, since folding programs put it where they broke the line at a space.
std::string Unfolded(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool afterBreak = false;
  for (char c : name) {
    // CR and LF only set the flag, so CRLF and a lone LF unfold alike; a space after the break is
    // kept unchanged.
    if (c == '\r' || c == '\n') {
      afterBreak = true;
      continue;
    }
    out.push_back(afterBreak && c == '\t' ? ' ' : c);
    afterBreak = false;
  }
  return out;
}

// The comments written after addresses that have no name in front of them, by address:
// "nsb (Nathaniel Borenstein)" and "user@host (Name)" name their mailboxes by the comment, as mail
// programs show them. A field that holds no such address adds nothing.
void CollectComments(std::string_view field,
                     std::vector<std::pair<std::string, std::string>>& out) {
  std::string bare;     // the element's text outside comments
  std::string comment;  // its last comment
  std::string current;
  bool named = false;  // the element has angle brackets or a quoted name
  int depth = 0;
  bool quoted = false;
  // Closes one comma-separated element. It records a pair only when the element had no quoted name
  // or angle brackets, and the address is one non-empty token with a non-empty comment. "nsb
  // (Nathaniel Borenstein)" gives ("nsb", "Nathaniel Borenstein").
  const auto finish = [&] {
    std::string_view address = Trim(bare);
    // A group's first member follows its name and colon; its last ends with a semicolon.
    if (const std::size_t colon = address.find(':'); colon != std::string_view::npos)
      address = Trim(address.substr(colon + 1));
    if (address.ends_with(';')) address = Trim(address.substr(0, address.size() - 1));
    const std::string_view text = Trim(comment);
    if (!named && !address.empty() && !text.empty() &&
        address.find_first_of(" \t") == std::string_view::npos)
      out.emplace_back(std::string(address), std::string(text));
    bare.clear();
    comment.clear();
    named = false;
  };
  for (std::size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    // Inside a quoted string, an escaped character is skipped so that an escaped quote cannot end
    // it; nothing quoted goes into bare.
    if (quoted) {
      if (c == '\\' && i + 1 < field.size()) {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (depth > 0) {
      if (c == '\\' && i + 1 < field.size()) {
        current.push_back(field[++i]);
      } else if (c == '(') {
        ++depth;
        current.push_back(c);
      } else if (c == ')') {
        if (--depth == 0) {
          comment = std::move(current);
          current.clear();
        } else {
          current.push_back(c);
        }
      } else {
        current.push_back(c);
      }
    } else if (c == '(') {
      // Depth starts at 1 here because this branch runs only outside any comment.
      depth = 1;
      current.clear();
    } else if (c == '"') {
      quoted = true;
      named = true;
    } else if (c == '<') {
      named = true;
    } else if (c == ',') {
      // Only commas outside quotes and comments reach this branch, so "(a, b)" does not split an
      // element.
      finish();
    } else {
      bare.push_back(c);
    }
  }
  // The last element has no comma after it.
  finish();
}

// Names each mailbox without a name by the comment written after its address, if there is one.
void NameByComments(GMimeObject* object, const char* name, std::vector<mail::Address>& addresses) {
  const bool unnamed = std::any_of(addresses.begin(), addresses.end(),
                                   [](const mail::Address& a) { return a.name.empty(); });
  // When every mailbox already has a name, the raw header values are never read.
  if (!unnamed) return;
  std::vector<std::pair<std::string, std::string>> comments;
  for (const std::string& value : RawValues(object, name)) {
    // A value without "(" cannot hold a comment and is not scanned.
    if (value.find('(') != std::string::npos) CollectComments(value, comments);
  }
  for (mail::Address& address : addresses) {
    if (!address.name.empty()) continue;
    for (const auto& [written, comment] : comments) {
      // Addresses match case-insensitively and the first matching comment wins. Encoded words in
      // the comment are decoded.
      if (!mail::EqualsNoCase(written, address.address)) continue;
      address.name = std::string(Trim(DecodeEncodedWords(comment)));
      break;
    }
  }
}

}  // namespace

void FlattenAddresses(InternetAddressList* list, std::vector<mail::Address>& out) {
  if (!list) return;
  // Groups hold lists that may hold groups again; walk them with an explicit, bounded stack.
  std::vector<std::pair<InternetAddressList*, int>> stack{{list, 0}};
  while (!stack.empty()) {
    InternetAddressList* current = stack.back().first;
    // The index is read and the frame advanced in one step. Both values are copied before
    // emplace_back, which may move the stack's storage.
    const int index = stack.back().second++;
    if (index >= internet_address_list_length(current)) {
      stack.pop_back();
      continue;
    }
    InternetAddress* address = internet_address_list_get_address(current, index);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      // A group met when 32 lists are already open is skipped, members and all, rather than
      // failing the read.
      if (stack.size() < 32) {
        stack.emplace_back(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), 0);
      }
      continue;
    }
    // Anything that is neither a group nor a mailbox is ignored.
    if (!INTERNET_ADDRESS_IS_MAILBOX(address)) continue;
    mail::Address entry;
    entry.name = std::string(Trim(Unfolded(FromC(internet_address_get_name(address)))));
    entry.address = std::string(
        Trim(FromC(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)))));
    // When GMime found no address, the name may hold one written without angle brackets.
    if (entry.address.empty()) SplitUnbracketedAddress(entry);
    // An entry without an address is kept only when its name is non-empty and is no
    // undisclosed-recipients placeholder.
    if (entry.address.empty() && (entry.name.empty() || IsUndisclosed(entry.name))) continue;
    out.push_back(std::move(entry));
  }
}

std::vector<mail::Address> Addresses(InternetAddressList* list) {
  std::vector<mail::Address> out;
  FlattenAddresses(list, out);
  return out;
}

std::vector<mail::Address> LooseMailbox(const std::string& text) {
  mail::Address entry{std::string(Trim(text)), {}};
  // Blank text gives no mailbox at all.
  if (entry.name.empty()) return {};
  SplitUnbracketedAddress(entry);
  if (!entry.address.empty()) return {entry};
  // "MAILER-DAEMON <>" gives the name "MAILER-DAEMON". "<local@>", with nothing before it, gives
  // the name "local@", because the text in the brackets stands in when no name precedes them.
  const std::size_t open = entry.name.rfind('<');
  const std::size_t close = entry.name.rfind('>');
  if (open != std::string::npos && close != std::string::npos && close > open) {
    const std::string inside(Trim(std::string_view(entry.name).substr(open + 1, close - open - 1)));
    std::string name(Trim(std::string_view(entry.name).substr(0, open)));
    // A quoted name loses its quotes: "\"Ann\" <x@>" gives "Ann".
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
      name = std::string(Trim(std::string_view(name).substr(1, name.size() - 2)));
    if (!name.empty()) {
      entry.name = name;
    } else if (!inside.empty()) {
      entry.name = inside;
    }
  }
  // Any other text stays whole as the name. The address is empty on every path that reaches this
  // line.
  return {entry};
}

namespace {

std::vector<mail::Address> ParsedAddressesOf(GMimeObject* object, const char* name,
                                             InternetAddressList* parsed,
                                             std::string_view charset) {
  // Without a charset, GMime's parse is used as it stands.
  if (!charset.empty()) {
    std::vector<std::string> values = RawValues(object, name);
    bool converted = false;
    for (std::string& value : values) {
      // Only values the charset actually converts count. If none converts, GMime's parse is kept.
      if (std::optional<std::string> read = DecodeRawHeaderText(value, charset)) {
        value = std::move(*read);
        converted = true;
      }
    }
    if (converted) {
      std::vector<mail::Address> out;
      for (const std::string& value : values) {
        // Each occurrence of the header is parsed on its own, and the results are appended in
        // order.
        std::vector<mail::Address> addresses = ParseAddressList(value);
        out.insert(out.end(), std::make_move_iterator(addresses.begin()),
                   std::make_move_iterator(addresses.end()));
      }
      return out;
    }
  }
  return Addresses(parsed);
}

}  // namespace

std::vector<mail::Address> AddressesOf(GMimeObject* object, const char* name,
                                       InternetAddressList* parsed, std::string_view charset) {
  std::vector<mail::Address> out = ParsedAddressesOf(object, name, parsed, charset);
  // Comment names fill gaps whichever path produced the list.
  NameByComments(object, name, out);
  return out;
}

std::vector<mail::Address> ParseAddressList(const std::string& text) {
  ParserOptionsPtr options = NewParserOptions();
  // The list handle frees GMime's list when the function returns; the addresses are copied out
  // first.
  GObjectPtr<InternetAddressList> list(internet_address_list_parse(options.get(), text.c_str()));
  return Addresses(list.get());
}

std::string FormatAddressList(const std::vector<mail::Address>& addresses) {
  std::string out;
  for (const mail::Address& address : addresses) {
    if (!out.empty()) out.append(", ");
    // A mailbox without a name is written as the bare address, with no angle brackets.
    if (address.name.empty()) {
      out.append(address.address);
      continue;
    }
    // A name is always quoted, with its quotes and backslashes escaped. {Big "B", b@x} becomes
    // "Big \"B\"" <b@x>.
    std::string quoted = "\"";
    for (char c : address.name) {
      if (c == '"' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    quoted.push_back('"');
    out.append(quoted);
    // A name without an address is written as the quoted name alone.
    if (!address.address.empty()) out.append(" <" + address.address + ">");
  }
  return out;
}

}  // namespace vantix::eml
