// The name-to-id map: the names of named properties a store maps to ids 0x8000 up, and the
// properties of the node that holds the map.
#pragma once

#include <cstdint>
#include <vector>

#include "pst/properties.h"

namespace vantix::pst {

// The names every store Outlook makes maps from the start, in the order a fresh store holds them
// (ids 0x8000 up).
std::vector<PropertyName> DefaultNames();

// What one name adds to the map's streams: its entry, its hash bucket entry, its GUID and its
// name.
std::uint64_t NameBytes(const PropertyName& name);

// The map's properties for `names` (name i has id 0x8000 + i): the bucket count, the GUID, entry
// and string streams, and the hash buckets that hold an entry.
std::vector<Property> NameMapProperties(const std::vector<PropertyName>& names);

}  // namespace vantix::pst
