// SPDX-License-Identifier: MIT
// The status row of a scan as the tests expect it: the name right-aligned
// in 14 columns, " Directory Number " and the file's number, "Line:" at
// column 59 and the line number right-aligned in 7 at column 65 (none
// when `line` is -1).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace vz::test {

inline std::string StatusRow(const std::string& name, int64_t number, int64_t line) {
  std::string row = name;
  if (row.size() < 14) row = std::string(14 - row.size(), ' ').append(row);
  row.append(" Directory Number ").append(std::to_string(number));
  row.resize(58, ' ');
  row += "Line:";
  if (line >= 0) {
    const std::string n = std::to_string(line);
    row.append(8 - std::min<size_t>(n.size(), 7), ' ').append(n);
  }
  return row;
}

}  // namespace vz::test
