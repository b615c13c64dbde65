// SPDX-License-Identifier: MIT
// The screen as the tests read it: rows as UTF-8 glyphs, and a readable
// dump of the whole grid (no test framework; golden files compare dumps in
// support.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/console/console.h"

namespace vz::test {

// Screen row y (1-based, screen coordinates) as UTF-8 glyphs, trailing blanks
// trimmed.
std::string ScreenRow(const Console& con, int y);
// Window row y (window-relative) from the window's left to right edge, as
// UTF-8 glyphs, trailing blanks trimmed.
std::string WindowRow(const Console& con, int y);
// All window rows, trimmed, without the trailing empty ones.
std::vector<std::string> WindowRows(const Console& con);
// Bytes of code page 437 as the screen shows them (their glyphs in UTF-8).
std::string Glyphs(std::string_view cp437);

// A readable dump of the whole screen: a header line with the size and the
// cursor, the characters row by row between bars, then the attributes row
// by row as one letter per cell with a legend mapping letters to attribute
// bytes.
std::string DumpScreen(const Console& con);

}  // namespace vz::test
