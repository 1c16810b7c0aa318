// Mailboxes from address headers: groups flattened, names written without angle brackets split
// from their address, undisclosed-recipient placeholders dropped, raw 8-bit names read in the
// message's charset.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gmime/gmime.h>

#include "mail/message.h"

namespace vantix::eml {

// An "undisclosed recipients" placeholder name.
bool IsUndisclosed(std::string_view name);

// Splits "Big Bug bb@bug.com" (an address written without angle brackets after a name) into
// the name and the address, which the address parser leaves as a name alone.
void SplitUnbracketedAddress(mail::Address& entry);

// Appends the mailboxes of the list, group members included, placeholders left out.
void FlattenAddresses(InternetAddressList* list, std::vector<mail::Address>& out);

// The mailboxes of the list, as FlattenAddresses gives them.
std::vector<mail::Address> Addresses(InternetAddressList* list);

// A From the address parser finds no mailbox in ("MAILER-DAEMON <>", "x@", "Name <local@>"):
// kept as it stands, the name alone when there is no usable address, so the sender still shows.
std::vector<mail::Address> LooseMailbox(const std::string& text);

// The mailboxes of an address header as the parser read them, unless raw 8-bit names in it are
// text in the message's charset: the parser reads those as windows-1252, so the header is then
// parsed again from its converted text.
std::vector<mail::Address> AddressesOf(GMimeObject* object, const char* name,
                                       InternetAddressList* parsed, std::string_view charset);

}  // namespace vantix::eml
