// A table row as the store builds and keeps it: made from an object's properties by the table's
// columns, and packed into bytes while it waits for its table to be written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pst/ltp.h"
#include "pst/properties.h"

namespace vantix::pst {

// The cells of a row: each column's value from `props` (by tag), absent when it has none.
TableRow RowFrom(std::uint32_t rowId, std::uint32_t version,
                 const std::vector<std::uint32_t>& columns, const std::vector<Property>& props);

// Every tag of `sets` not yet among `columns`, appended in first-seen order.
std::vector<std::uint32_t> WithTagsOf(std::vector<std::uint32_t> columns,
                                      const std::vector<std::vector<Property>>& sets);

// A row packed for keeping: row id, version, cell count, then each cell as column, size and
// bytes.
void PackRow(std::string& out, const TableRow& row);

// Reads the row packed at `at` into `row` and moves `at` past it.
void UnpackRow(std::string_view in, std::size_t& at, TableRow& row);

}  // namespace vantix::pst
