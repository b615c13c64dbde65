// SPDX-License-Identifier: MIT
// The screen as the tests read it: see screen.h. A dump is plain text meant
// to be read in a diff: characters and attributes in two aligned blocks,
// attributes as letters with a legend.
#include "tests/support/screen.h"

#include <cstdint>
#include <cstdio>
#include <map>

namespace vz::test {

namespace {

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string GlyphRange(const Console& con, int row, int from, int to) {
  std::string out;
  for (int x = from; x <= to; ++x) out += Cp437Glyph(con.At(x, row).Ch);
  return out;
}

// Letters standing for attribute bytes in a dump, in order of use. '|' and
// '=' are left out: they frame the rows and the legend.
constexpr std::string_view kAttrLetters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    "!\"#$%&'()*+,-./:;<>?@[\\]^_`{}~";

}  // namespace

std::string ScreenRow(const Console& con, int y) {
  return TrimRight(GlyphRange(con, y, 1, con.Cols()));
}

std::string WindowRow(const Console& con, int y) {
  return TrimRight(GlyphRange(con, con.WinTop() + y - 1, con.WinLeft(), con.WinRight()));
}

std::vector<std::string> WindowRows(const Console& con) {
  std::vector<std::string> rows;
  for (int y = 1; y <= con.WinHeight(); ++y) rows.push_back(WindowRow(con, y));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

std::string Glyphs(std::string_view cp437) {
  std::string out;
  for (const unsigned char c : cp437) out += Cp437Glyph(c);
  return out;
}

std::string DumpScreen(const Console& con) {
  std::string out = "size " + std::to_string(con.Cols()) + "x" + std::to_string(con.Rows()) +
                    " cursor (" + std::to_string(con.CursorCol()) + "," +
                    std::to_string(con.CursorRow()) + ")\n";
  out += "chars:\n";
  for (int y = 1; y <= con.Rows(); ++y) {
    out += '|';
    out += GlyphRange(con, y, 1, con.Cols());
    out += "|\n";
  }

  std::vector<uint8_t> order;  // attribute bytes in order of first use
  std::map<uint8_t, char> letter;
  out += "attrs:\n";
  for (int y = 1; y <= con.Rows(); ++y) {
    out += '|';
    for (int x = 1; x <= con.Cols(); ++x) {
      const uint8_t a = con.At(x, y).Attr;
      auto it = letter.find(a);
      if (it == letter.end()) {
        const char l = order.size() < kAttrLetters.size() ? kAttrLetters[order.size()] : '?';
        it = letter.emplace(a, l).first;
        order.push_back(a);
      }
      out += it->second;
    }
    out += "|\n";
  }
  out += "legend:\n";
  for (uint8_t a : order) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", a);
    out += letter[a];
    out += '=';
    out += hex;
    out += '\n';
  }
  return out;
}

}  // namespace vz::test
