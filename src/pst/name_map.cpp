#include "pst/name_map.h"

#include <algorithm>
#include <array>
#include <string>

#include "mail/unicode.h"
#include "pst/bytes.h"
#include "pst/ndb.h"
#include "pst/table_templates.h"

namespace vantix::pst {

namespace {

const std::array<std::uint8_t, 16> kPsMapi = {0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                              0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const std::array<std::uint8_t, 16> kPsPublicStrings = {
    0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const std::array<std::uint8_t, 16> kPsetidAppointment = {
    0x02, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const std::array<std::uint8_t, 16> kPsetidCommon = {0x08, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const std::array<std::uint8_t, 16> kPsInternetHeaders = {
    0x86, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

}  // namespace

// The names every store Outlook makes maps from the start, in the order a fresh store holds them
// (ids 0x8000 up): an appointment's busy status, recurrence, start and end, clip times and time
// zone; the content-class and puzzle Internet headers and the rights-management license; the
// Internet mail account's name and stamp; the private store's type; an item's side effects,
// attachment hint and reminder. Readers take a map without entries for a damaged one; a
// converted message that carries one of these names shares its id.
std::vector<PropertyName> DefaultNames() {
  std::vector<PropertyName> names;
  for (std::uint32_t lid : {0x8205, 0x8223, 0x8231, 0x8216, 0x820D, 0x820E, 0x8235, 0x8236, 0x8233})
    names.push_back({kPsetidAppointment, lid, {}});
  names.push_back({kPsInternetHeaders, 0, "content-class"});
  names.push_back({kPsPublicStrings, 0, "DRMLicense"});
  names.push_back({kPsInternetHeaders, 0, "x-cr-hashedpuzzle"});
  names.push_back({kPsInternetHeaders, 0, "x-cr-puzzleid"});
  names.push_back({kPsetidCommon, 0x8580, {}});
  names.push_back({kPsetidCommon, 0x8581, {}});
  names.push_back(
      {kPsPublicStrings, 0, "urn:schemas-microsoft-com:office:outlook#storetypeprivate"});
  for (std::uint32_t lid : {0x8510, 0x8514, 0x8503}) names.push_back({kPsetidCommon, lid, {}});
  return names;
}

std::uint64_t NameBytes(const PropertyName& name) {
  return 8 + 8 + 16 + 4 + 2 * name.name.size() + 4;
}

std::vector<Property> NameMapProperties(const std::vector<PropertyName>& names) {
  // The GUID stream holds the property sets beyond the two with fixed numbers; each entry names
  // a property by number or by the offset of its name in the string stream.
  std::vector<std::array<std::uint8_t, 16>> guids;
  std::string guidStream, entryStream, stringStream;
  std::vector<std::string> buckets(251);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const PropertyName& n = names[i];
    std::uint16_t guidIndex;
    if (n.guid == kPsMapi) {
      guidIndex = 1;
    } else if (n.guid == kPsPublicStrings) {
      guidIndex = 2;
    } else {
      auto it = std::find(guids.begin(), guids.end(), n.guid);
      if (it == guids.end()) {
        guids.push_back(n.guid);
        guidStream.append(reinterpret_cast<const char*>(n.guid.data()), 16);
        it = guids.end() - 1;
      }
      guidIndex = static_cast<std::uint16_t>(3 + (it - guids.begin()));
    }
    const bool isString = !n.name.empty();
    std::uint32_t id = n.lid;
    std::uint32_t hashKey = n.lid;
    if (isString) {
      const std::string utf16 = mail::Utf8ToUtf16Le(n.name);
      id = static_cast<std::uint32_t>(stringStream.size());
      PutU32(stringStream, static_cast<std::uint32_t>(utf16.size()));
      stringStream += utf16;
      while (stringStream.size() % 4) stringStream.push_back('\0');
      hashKey = Crc32(utf16);
    }
    const auto guidField = static_cast<std::uint16_t>((guidIndex << 1) | (isString ? 1 : 0));
    std::string entry;
    PutU32(entry, id);
    PutU16(entry, guidField);
    PutU16(entry, static_cast<std::uint16_t>(i));
    entryStream += entry;
    std::string hashed;
    PutU32(hashed, hashKey);
    PutU16(hashed, guidField);
    PutU16(hashed, static_cast<std::uint16_t>(i));
    buckets[(hashKey ^ guidField) % 251] += hashed;
  }
  std::vector<Property> props;
  props.push_back({PropTag(pid::kNameidBucketCount, kPtInteger32), Int32Value(251), {}});
  props.push_back({PropTag(pid::kNameidStreamGuid, kPtBinary), guidStream, {}});
  props.push_back({PropTag(pid::kNameidStreamEntry, kPtBinary), entryStream, {}});
  props.push_back({PropTag(pid::kNameidStreamString, kPtBinary), stringStream, {}});
  for (std::size_t b = 0; b < buckets.size(); ++b) {
    if (!buckets[b].empty()) {
      props.push_back({PropTag(static_cast<std::uint16_t>(pid::kNameidBucketBase + b), kPtBinary),
                       buckets[b],
                       {}});
    }
  }
  return props;
}

}  // namespace vantix::pst
