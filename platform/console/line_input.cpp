// SPDX-License-Identifier: MIT
// Line input: the editable line's echo on the console.
//
// The echo rewrites the whole text from the cell where input began after
// every key, one cell per byte, and blanks what is left of a longer earlier
// text, so the screen always shows the line as it stands. The text wraps at
// the window's right edge and scrolls the window at its bottom like any
// output; every scroll moves the start cell up a row, which the echo tracks
// by position arithmetic (a start row above the window stands for text
// scrolled out of view).
//
// A console that is stopping (the program is to end) ends the input at
// once: no line was entered, and nothing more is echoed.
#include <algorithm>

#include "platform/console/console.h"

namespace vz {

namespace {

constexpr uint8_t kEnter = 13;

// The echo of one line being typed.
class Echo {
 public:
  explicit Echo(Console& con) : con_(con) { Restart(); }

  // Shows text with the cursor at the caret's cell.
  void Show(const std::string& text, int caret) {
    if (WindowChanged()) Restart();
    const int w = con_.WinWidth(), h = con_.WinHeight();
    const int n = static_cast<int>(std::max(text.size(), shown_));
    // Cells scrolled out above the window are not written again.
    int first = 0;
    if (sy_ < 1) first = std::max(0, (1 - sy_) * w - (sx_ - 1));
    if (first < n) {
      Goto(first);
      for (int i = first; i < n; ++i) {
        // Writing into the window's last cell scrolls it up a row.
        const bool scrolls = con_.WhereX() == w && con_.WhereY() == h;
        con_.WriteGlyph(i < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[i]) : ' ');
        if (scrolls) --sy_;
      }
    }
    shown_ = text.size();
    Goto(caret);
  }

  // Puts the cursor after the text and ends the line.
  void Finish(const std::string& text) {
    if (WindowChanged()) Restart();
    Goto(static_cast<int>(text.size()));
    con_.WriteLn();
  }

 private:
  // Cursor to the cell of byte i of the text; the window's first cell when
  // that cell has scrolled out of view.
  void Goto(int i) {
    const int w = con_.WinWidth();
    const int off = sx_ - 1 + i;
    const int row = sy_ + off / w;
    if (row < 1) {
      con_.GotoXY(1, 1);
    } else {
      con_.GotoXY(off % w + 1, row);
    }
  }

  // A resize (while waiting for a key) moves and clears the window, so the
  // echo starts afresh wherever the cursor now stands.
  bool WindowChanged() const {
    return con_.WinLeft() != left_ || con_.WinTop() != top_ || con_.WinWidth() != width_ ||
           con_.WinHeight() != height_;
  }

  void Restart() {
    sx_ = con_.WhereX();
    sy_ = con_.WhereY();
    shown_ = 0;
    left_ = con_.WinLeft();
    top_ = con_.WinTop();
    width_ = con_.WinWidth();
    height_ = con_.WinHeight();
  }

  Console& con_;
  int sx_ = 1, sy_ = 1;  // window-relative cell of the text's first byte
  size_t shown_ = 0;     // bytes of text on the screen now
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
};

}  // namespace

std::string ReadLine(Console& con) {
  LineEditor editor;
  Echo echo(con);
  while (!con.Stopping()) {
    const Key key = con.ReadKeyEvent();
    // A key handed out once the program is to end is none the user typed.
    if (con.Stopping()) break;
    if (editor.Feed(key) == LineEditor::Result::Done) {
      echo.Finish(editor.Text());
      return editor.Text();
    }
    echo.Show(editor.Text(), editor.Caret());
  }
  return {};
}

uint8_t ReadAnswer(Console& con) {
  const std::string line = ReadLine(con);
  return line.empty() ? kEnter : static_cast<uint8_t>(line[0]);
}

std::string ReadField(Console& con, size_t max) { return ReadLine(con).substr(0, max); }

}  // namespace vz
