#include "pst/row_codec.h"

#include <algorithm>

#include "pst/bytes.h"

namespace vantix::pst {

TableRow RowFrom(std::uint32_t rowId, std::uint32_t version,
                 const std::vector<std::uint32_t>& columns, const std::vector<Property>& props) {
  TableRow row;
  row.rowId = rowId;
  row.version = version;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    for (const auto& p : props) {
      if (p.tag == columns[c]) {
        row.cells.emplace_back(static_cast<std::uint16_t>(c), p.value);
        break;
      }
    }
  }
  row.cells.shrink_to_fit();
  return row;
}

std::vector<std::uint32_t> WithTagsOf(std::vector<std::uint32_t> columns,
                                      const std::vector<std::vector<Property>>& sets) {
  for (const auto& set : sets) {
    for (const auto& p : set) {
      const std::uint16_t type = PropTypeOf(p.tag);
      if (type == kPtObject) continue;
      if (std::find(columns.begin(), columns.end(), p.tag) == columns.end()) {
        columns.push_back(p.tag);
      }
    }
  }
  return columns;
}

void PackRow(std::string& out, const TableRow& row) {
  PutU32(out, row.rowId);
  PutU32(out, row.version);
  PutU16(out, static_cast<std::uint16_t>(row.cells.size()));
  for (const auto& [column, value] : row.cells) {
    PutU16(out, column);
    PutU32(out, static_cast<std::uint32_t>(value.size()));
    out += value;
  }
}

void UnpackRow(std::string_view in, std::size_t& at, TableRow& row) {
  auto u16 = [&](std::size_t pos) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(in[pos]) |
                                      static_cast<unsigned char>(in[pos + 1]) << 8);
  };
  row.rowId = GetU32(in, at);
  row.version = GetU32(in, at + 4);
  const std::uint16_t cells = u16(at + 8);
  at += 10;
  row.cells.resize(cells);
  for (auto& [column, value] : row.cells) {
    column = u16(at);
    const std::uint32_t size = GetU32(in, at + 2);
    value.assign(in.substr(at + 6, size));
    at += 6 + size;
  }
}

}  // namespace vantix::pst
