// SPDX-License-Identifier: MIT
// The SVG pictures, read back: every cell's background rectangle, glyph and
// colours must stand at the cell's place, nothing else may be in the file,
// and the committed pictures must be what the program draws now.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "control/control.h"
#include "platform/console/console.h"
#include "platform/files/files.h"
#include "state/state.h"
#include "tools/screens/picture_script.h"
#include "tools/screens/svg_picture.h"

namespace vz::screens {
namespace {

// The PC colours as a VGA card shows them.
const char* const kVga[16] = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
};

// Sizes are in SVG user units. Fill keeps the text as written in the file, so it can be compared
// directly with a kVga entry.
struct Rect {
  int X, Y, W, H;
  std::string Fill;
};

// A non-empty Problem means parsing stopped early and the other members are incomplete, so it has
// to be checked before Leftover or the lists are used.
struct Parsed {
  std::vector<Rect> Backgrounds;
  std::vector<Rect> Cursors;
  // The key is the exact x and y written in the file, y being the baseline and not the top of the
  // cell.
  std::map<std::pair<int, int>, std::pair<std::string, std::string>>
      Glyphs;            // (x, y) -> glyph, fill
  std::string Leftover;  // whatever no pattern accounted for
  std::string Problem;
};

// One pass from left to right, with decoded output not looked at again: "&amp;lt;" becomes "&lt;"
// and not "<".
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
    bool done = false;
    for (const auto& [name, c] : kEntities) {
      const std::string n = name;
      // compare clamps the length at the end of s, so an entity cut short there does not match and
      // its bytes are copied as they are.
      if (s.compare(i, n.size(), n) == 0) {
        out += c;
        i += n.size();
        done = true;
        break;
      }
    }
    if (!done) out += s[i++];
  }
  return out;
}

// Splits UTF-8 text into its characters.
std::vector<std::string> Utf8Chars(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0x41 takes 1 byte, 0xC3 takes 2, 0xE2 takes 3. This holds
    // only while i stands on the first byte of a character.
    const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// Works by elimination: the head, then the rectangles, then the texts are read and cut out of
// `rest`, so anything the writer adds that no pattern knows ends up in Leftover.
Parsed Parse(const std::string& svg) {
  Parsed p;
  std::string rest = svg;
  const std::regex head(
      R"re(^<svg xmlns="http://www\.w3\.org/2000/svg" width="(\d+)" height="(\d+)"[^>]*>\n<title>[^<]*</title>\n)re");
  std::smatch m;
  if (!std::regex_search(rest, m, head)) {
    p.Problem = "no svg head";
    return p;
  }
  // The suffix is converted to a temporary string before `rest` is overwritten. The matches in m
  // point into the old text and must not be used after this.
  rest = m.suffix();
  const std::regex rect(
      R"re(<rect (class="cursor" )?x="(\d+)" y="(\d+)" width="(\d+)" height="(\d+)" fill="(#[0-9A-F]{6})"/>\n)re");
  const std::regex text(
      R"re(<text x="([\d ]+)" y="(\d+)" fill="(#[0-9A-F]{6})">([^<]*)</text>\n)re");
  std::string left;
  // The iterator refers to `rest`, so the rectangles are removed after the loop and not during it.
  for (auto it = std::sregex_iterator(rest.begin(), rest.end(), rect); it != std::sregex_iterator();
       ++it) {
    const auto& r = *it;
    // Group 1 matches for the cursor bar alone, which keeps it out of the backgrounds; there it
    // would count as a second cover of its cell.
    Rect one{std::stoi(r[2]), std::stoi(r[3]), std::stoi(r[4]), std::stoi(r[5]), r[6]};
    (r[1].matched ? p.Cursors : p.Backgrounds).push_back(one);
  }
  rest = std::regex_replace(rest, rect, "");
  for (auto it = std::sregex_iterator(rest.begin(), rest.end(), text); it != std::sregex_iterator();
       ++it) {
    const auto& t = *it;
    std::vector<int> xs;
    std::istringstream in(t[1].str());
    for (int x; in >> x;) xs.push_back(x);
    // Entities are decoded before counting, since "&amp;" is five bytes in the file but takes one
    // x position.
    const std::vector<std::string> chars = Utf8Chars(Unescape(t[4]));
    if (chars.size() != xs.size()) {
      p.Problem = "a text has " + std::to_string(chars.size()) + " characters for " +
                  std::to_string(xs.size()) + " positions";
      return p;
    }
    const int y = std::stoi(t[2]);
    for (size_t i = 0; i < xs.size(); ++i) {
      // emplace refuses an existing key, so a glyph drawn twice at one place is reported instead
      // of replacing the first.
      if (!p.Glyphs.emplace(std::pair{xs[i], y}, std::pair{chars[i], t[3].str()}).second) {
        p.Problem = "two glyphs at one place";
        return p;
      }
    }
  }
  rest = std::regex_replace(rest, text, "");
  p.Leftover = rest;
  return p;
}

// Every cell of the shot, checked in the parsed picture.
::testing::AssertionResult PictureShows(const std::string& svg, const ScreenShot& shot) {
  const Parsed p = Parse(svg);
  if (!p.Problem.empty()) return ::testing::AssertionFailure() << p.Problem;
  if (p.Leftover != "</svg>\n") {
    return ::testing::AssertionFailure() << "unexpected content: " << p.Leftover.substr(0, 200);
  }
  size_t glyph_cells = 0;
  for (int row = 1; row <= shot.Rows; ++row) {
    for (int col = 1; col <= shot.Cols; ++col) {
      const Cell& cell = shot.At(col, row);
      const int left = (col - 1) * kCellWidth, top = (row - 1) * kCellHeight;
      // Counts the rectangles holding the cell's top left corner: 0 is a gap, 2 an overlap. Right
      // and bottom edges are exclusive, so a rectangle with x 0 and width 30 covers columns 1 to 3
      // (left 0, 10, 20) but not column 4.
      int covering = 0;
      std::string fill;
      for (const Rect& r : p.Backgrounds) {
        if (r.X <= left && left < r.X + r.W && r.Y <= top && top < r.Y + r.H) {
          ++covering;
          fill = r.Fill;
        }
      }
      const std::string where = "cell (" + std::to_string(col) + ", " + std::to_string(row) + ")";
      if (covering != 1) {
        return ::testing::AssertionFailure()
               << where << " lies under " << covering << " background rectangles";
      }
      // The mask drops the top attribute bit: 0x1F and 0x9F both expect background 1.
      if (fill != kVga[(cell.Attr >> 4) & 7]) {
        return ::testing::AssertionFailure() << where << " background " << fill;
      }
      const auto g = p.Glyphs.find({left + kGlyphInset, top + kBaseline});
      const std::string glyph(Cp437Glyph(cell.Ch));
      // Blank cells must have no glyph at all, and they stay out of glyph_cells.
      if (glyph == " " || glyph == "\u00A0") {
        if (g != p.Glyphs.end()) {
          return ::testing::AssertionFailure()
                 << where << " is blank but shows " << g->second.first;
        }
        continue;
      }
      ++glyph_cells;
      if (g == p.Glyphs.end()) return ::testing::AssertionFailure() << where << " shows nothing";
      if (g->second.first != glyph) {
        return ::testing::AssertionFailure()
               << where << " shows " << g->second.first << " for " << glyph;
      }
      if (g->second.second != kVga[cell.Attr & 15]) {
        return ::testing::AssertionFailure() << where << " foreground " << g->second.second;
      }
    }
  }
  // Each non-blank cell has found its own glyph by now, so equal counts prove that no further
  // glyph stands off the grid or between cells.
  if (p.Glyphs.size() != glyph_cells) {
    return ::testing::AssertionFailure()
           << p.Glyphs.size() << " glyphs for " << glyph_cells << " non-blank cells";
  }
  // Dividing y by the cell height ignores where in the cell the bar sits: in row 1 it is at y 17,
  // and 17 / 20 gives 0, the zero-based row.
  if (p.Cursors.size() != 1 || p.Cursors[0].X != (shot.CursorCol - 1) * kCellWidth ||
      p.Cursors[0].Y / kCellHeight != shot.CursorRow - 1) {
    return ::testing::AssertionFailure() << "the cursor is not drawn once in its cell";
  }
  return ::testing::AssertionSuccess();
}

// Draws the start-up screen directly, without the picture session, so the session's pictures can
// be held against it. The shot owns copies of the cells and outlives the console.
ScreenShot StartupShot(bool colour) {
  Console con(80, 25, colour, nullptr);
  FileSystem fs;
  State s(con, fs);
  DrawMenuBar(s);
  OpenWorkWindow(s);
  return Capture(con);
}

TEST(SvgPicture, StartupScreensShowEveryCell) {
  for (bool colour : {true, false}) {
    SCOPED_TRACE(colour ? "colour" : "monochrome");
    const ScreenShot shot = StartupShot(colour);
    EXPECT_TRUE(PictureShows(ScreenToSvg(shot, "start-up"), shot));
  }
}

// Every byte in every attribute: glyphs that need escaping ("<", "&", ">",
// '"'), the blanks (0x00, 0x20, 0xFF), the control bytes and the high half.
TEST(SvgPicture, EveryByteAndAttributeShows) {
  ScreenShot shot;
  shot.Cols = 32;
  shot.Rows = 8;
  // Fills the 32 x 8 grid row by row. As 7 is odd, i * 7 + 3 modulo 256 takes each attribute value
  // once: byte 0 gets 0x03, byte 255 gets 0xFC.
  for (int i = 0; i < 256; ++i) {
    shot.Cells.push_back(Cell{static_cast<uint8_t>(i), static_cast<uint8_t>((i * 7 + 3) & 0xFF)});
  }
  // The last cell of the grid, so the cursor is tested at the inclusive upper limit of both
  // coordinates.
  shot.CursorCol = 32;
  shot.CursorRow = 8;
  const std::string svg = ScreenToSvg(shot, "bytes <&> \"all\"");
  EXPECT_TRUE(PictureShows(svg, shot));
  EXPECT_NE(svg.find("<title>bytes &lt;&amp;&gt; &quot;all&quot;</title>"), std::string::npos);
}

// A file that cannot be opened gives an empty string, so a missing picture fails the comparison
// like an outdated one. Binary mode keeps line ends as stored.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The committed pictures are what the picture session draws today; when the
// program's screens change, `make pictures` draws them again.
TEST(PictureSession, CommittedPicturesMatchTheProgram) {
  std::vector<Picture> pictures;
  std::string error;
  ASSERT_TRUE(MakePictures(pictures, error)) << error;
  std::vector<std::string> names;
  for (const Picture& p : pictures) names.push_back(p.Name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"startup", "dialogue", "summary", "page", "startup-mono"}));
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.Name);
    const std::string svg = ScreenToSvg(p.Shot, p.Title);
    EXPECT_TRUE(PictureShows(svg, p.Shot));
    EXPECT_TRUE(ReadFile(std::string(VAZEZA_SCREENS_DIR) + "/" + p.Name + ".svg") == svg)
        << "docs/screens/" << p.Name << ".svg is out of date: run make pictures";
  }
  // The session's first pictures are the program's own start-up screens.
  ASSERT_EQ(pictures.size(), 5u);
  // Cells alone are compared here; the cursor position may differ. The fatal size check above
  // keeps the indexes 0 and 4 in range.
  EXPECT_TRUE(pictures[0].Shot.Cells == StartupShot(true).Cells);
  EXPECT_TRUE(pictures[4].Shot.Cells == StartupShot(false).Cells);
}

}  // namespace
}  // namespace vz::screens
