// SPDX-License-Identifier: MIT
// SVG pictures of the console grid: background runs as rectangles, glyph runs
// as texts with one x position per character, so the columns line up whatever
// the advance of the viewer's monospace font. The blink bit is drawn steady:
// a picture does not move.
#include "tools/screens/svg_picture.h"

#include <string>

namespace vz::screens {

namespace {

// Indexes must be 0 to 15. Lookups here go through a mask first, so no attribute can reach past
// the end.
constexpr std::string_view kPalette[16] = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
};

// Attribute 0x9E gives background 1 and foreground 14; bit 7 is left out.
int Background(uint8_t attr) { return (attr >> 4) & 0x07; }
int Foreground(uint8_t attr) { return attr & 0x0F; }

// Going byte by byte is sound for UTF-8, because the bytes of a multi-byte character are all 0x80
// or above and cannot equal one of the four escaped ones.
void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
}

// Background runs of one row.
void AppendRects(std::string& out, const ScreenShot& shot, int row) {
  int col = 1;
  while (col <= shot.Cols) {
    // Grows `end` to the last cell of the same background. Columns 1 to 3 alike give x 0 and width
    // 30, and the next run starts at column 4, so the runs cover the row without gap or overlap.
    const int bg = Background(shot.At(col, row).Attr);
    int end = col;
    while (end < shot.Cols && Background(shot.At(end + 1, row).Attr) == bg) ++end;
    out += "<rect x=\"" + std::to_string((col - 1) * kCellWidth) + "\" y=\"" +
           std::to_string((row - 1) * kCellHeight) + "\" width=\"" +
           std::to_string((end - col + 1) * kCellWidth) + "\" height=\"" +
           std::to_string(kCellHeight) + "\" fill=\"" + std::string(kPalette[bg]) + "\"/>\n";
    col = end + 1;
  }
}

// Glyph runs of one row: consecutive non-blank cells of one foreground.
void AppendTexts(std::string& out, const ScreenShot& shot, int row) {
  int col = 1;
  while (col <= shot.Cols) {
    if (IsBlankGlyph(shot.At(col, row).Ch)) {
      ++col;
      continue;
    }
    const int fg = Foreground(shot.At(col, row).Attr);
    int end = col;
    // The bound is tested first, since At does not check its column. A blank ends the run even if
    // its foreground is the same.
    while (end < shot.Cols && !IsBlankGlyph(shot.At(end + 1, row).Ch) &&
           Foreground(shot.At(end + 1, row).Attr) == fg) {
      ++end;
    }
    out += "<text x=\"";
    // One x per character: a run over columns 2 to 4 writes "10 20 30". The glyph loop below must
    // walk the same cells in the same order.
    for (int c = col; c <= end; ++c) {
      if (c > col) out += ' ';
      out += std::to_string((c - 1) * kCellWidth + kGlyphInset);
    }
    out += "\" y=\"" + std::to_string((row - 1) * kCellHeight + kBaseline) + "\" fill=\"" +
           std::string(kPalette[fg]) + "\">";
    for (int c = col; c <= end; ++c) AppendEscaped(out, Cp437Glyph(shot.At(c, row).Ch));
    out += "</text>\n";
    col = end + 1;
  }
}

}  // namespace

// The cells must be stored row by row, as ScreenShot::At computes its index from that order.
ScreenShot Capture(const Console& con) {
  ScreenShot shot;
  shot.Cols = con.Cols();
  shot.Rows = con.Rows();
  shot.Cells.reserve(static_cast<size_t>(shot.Cols) * shot.Rows);
  for (int row = 1; row <= shot.Rows; ++row) {
    for (int col = 1; col <= shot.Cols; ++col) shot.Cells.push_back(con.At(col, row));
  }
  shot.CursorCol = con.CursorCol();
  shot.CursorRow = con.CursorRow();
  return shot;
}

// Values outside 0 to 15 wrap: 17 gives colour 1.
std::string_view PcColourHex(int c) { return kPalette[c & 0x0F]; }

// Decides by the code point and not the byte, so any byte mapped to a space or no-break space
// counts as blank.
bool IsBlankGlyph(uint8_t b) {
  const char32_t cp = Cp437CodePoint(b);
  return cp == U' ' || cp == U'\u00A0';
}

std::string ScreenToSvg(const ScreenShot& shot, std::string_view title) {
  const std::string width = std::to_string(shot.Cols * kCellWidth);
  const std::string height = std::to_string(shot.Rows * kCellHeight);
  std::string out;
  out.reserve(64 * 1024);
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"" + height +
         "\" viewBox=\"0 0 " + width + " " + height +
         "\" font-family=\"'DejaVu Sans Mono', 'Liberation Mono', Consolas, Menlo, monospace\" "
         "font-size=\"" +
         std::to_string(kFontSize) + "\">\n";
  out += "<title>";
  AppendEscaped(out, title);
  out += "</title>\n";
  // SVG paints later elements over earlier ones, so all backgrounds come before the texts, and the
  // cursor comes last.
  for (int row = 1; row <= shot.Rows; ++row) AppendRects(out, shot, row);
  for (int row = 1; row <= shot.Rows; ++row) AppendTexts(out, shot, row);
  // A cursor outside the grid, such as the default 0, 0, is not drawn; the test also keeps At
  // within the cells.
  if (shot.CursorCol >= 1 && shot.CursorCol <= shot.Cols && shot.CursorRow >= 1 &&
      shot.CursorRow <= shot.Rows) {
    const int fg = Foreground(shot.At(shot.CursorCol, shot.CursorRow).Attr);
    // In row 1 the bar starts at y 17 and is 2 high, ending one unit above the foot of the cell.
    out += "<rect class=\"cursor\" x=\"" + std::to_string((shot.CursorCol - 1) * kCellWidth) +
           "\" y=\"" + std::to_string(shot.CursorRow * kCellHeight - 3) + "\" width=\"" +
           std::to_string(kCellWidth) + "\" height=\"2\" fill=\"" + std::string(kPalette[fg]) +
           "\"/>\n";
  }
  out += "</svg>\n";
  return out;
}

}  // namespace vz::screens
