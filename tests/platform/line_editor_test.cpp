// SPDX-License-Identifier: MIT
// Line input: the editor fed keys, and ReadLine's echo on the console (in
// place from where input began, wrapping and scrolling like any output), and
// its end when the console is stopping.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/console/console.h"
#include "tests/support/support.h"

namespace vz {
namespace {

using test::ParseKeys;
using test::ScreenRow;
using test::ScriptedHost;
using test::WindowRow;
using test::WindowRows;

// ---------------------------------------------------------------------------
// The editor alone

struct EditCase {
  const char* keys;
  std::string text;
  int caret;
};

TEST(LineEditor, EditingKeys) {
  const std::vector<EditCase> cases = {
      {"abc", "abc", 3},
      {"abc<Left><Left>X", "aXbc", 2},
      {"abc<Home>X", "Xabc", 1},
      {"abc<Home><End>X", "abcX", 4},
      {"abc<Left><BS>", "ac", 1},
      {"abc<Home><BS>", "abc", 0},
      {"abc<Home><Del>", "bc", 0},
      {"abc<Left><Del>", "ab", 2},
      {"abc<Del>", "abc", 3},
      {"abc<Esc>", "", 0},
      {"abc<Left><Esc>d", "d", 1},
      {"<Left><BS><Del>", "", 0},
      {"ab<Right><Right>c", "abc", 3},
      {"ab<Home><Right>X", "aXb", 2},
      {"a<F1><Up><Down><PgDn><PgUp><Ins>b", "ab", 2},
      {"<Tab><x0A><x01><x07><xFF><x1A>", "\t\n\x01\x07\xff\x1a", 6},
  };
  for (const auto& c : cases) {
    LineEditor e;
    for (const Key& k : ParseKeys(c.keys)) {
      EXPECT_EQ(e.Feed(k), LineEditor::Result::Editing) << c.keys;
    }
    EXPECT_EQ(e.Text(), c.text) << c.keys;
    EXPECT_EQ(e.Caret(), c.caret) << c.keys;
  }
}

TEST(LineEditor, EnterEndsTheLineAndKeepsIt) {
  LineEditor e;
  for (const Key& k : ParseKeys("ok")) e.Feed(k);
  EXPECT_EQ(e.Feed({13, 0}), LineEditor::Result::Done);
  EXPECT_EQ(e.Text(), "ok");
}

TEST(LineEditor, HoldsAtMost126Bytes) {
  LineEditor e;
  for (int i = 0; i < 130; ++i) e.Feed({'x', 0});
  EXPECT_EQ(e.Text(), std::string(126, 'x'));
  EXPECT_EQ(e.Caret(), 126);
  e.Feed({0, KeyHome});
  e.Feed({'y', 0});  // full: refused wherever the caret is
  EXPECT_EQ(e.Text(), std::string(126, 'x'));
  EXPECT_EQ(e.Caret(), 0);
  e.Feed({0, KeyDel});
  e.Feed({'y', 0});
  EXPECT_EQ(e.Text(), std::string("y").append(125, 'x'));
}

// ---------------------------------------------------------------------------
// ReadLine and its echo

// Records the cursor (screen coordinates) and the given screen row at every
// wait for a key, so tests can see the echo while the line is being typed.
struct WatchingHost : ScriptedHost {
  WatchingHost(std::string_view keys, int row) : ScriptedHost(keys) {
    on_wait = [this, row](Console& con) {
      cursors.emplace_back(con.CursorCol(), con.CursorRow());
      rows.push_back(ScreenRow(con, row));
    };
  }
  std::vector<std::pair<int, int>> cursors;
  std::vector<std::string> rows;
};

TEST(ReadLine, EchoesInPlaceAndEndsWithALineEnd) {
  WatchingHost host("hi<Left>X\r", 3);
  Console con(40, 10, true, &host);
  con.Window(1, 2, 40, 10);
  con.GotoXY(1, 2);
  con.Write("Path > ");
  EXPECT_EQ(ReadLine(con), "hXi");
  EXPECT_EQ(host.rows, (std::vector<std::string>{"Path >", "Path > h", "Path > hi", "Path > hi",
                                                 "Path > hXi"}));
  EXPECT_EQ(host.cursors,
            (std::vector<std::pair<int, int>>{{8, 3}, {9, 3}, {10, 3}, {9, 3}, {10, 3}}));
  // Enter puts the cursor after the text, then CR LF.
  EXPECT_EQ(con.WhereX(), 1);
  EXPECT_EQ(con.WhereY(), 3);
  EXPECT_EQ(host.Remaining(), 0u);
}

// The program is to end: ReadLine returns at once with no line, echoing
// neither the key handed out with the end nor a line end; a console that
// is stopping already waits for no key at all.
TEST(ReadLine, ReturnsAtOnceWhenTheConsoleIsStopping) {
  ScriptedHost host("abc\r");
  host.on_wait = [&host](Console&) {
    if (host.waits == 3) host.end_signal = 15;
  };
  Console con(40, 5, true, &host);
  con.Write("> ");
  EXPECT_EQ(ReadLine(con), "");
  EXPECT_EQ(host.waits, 3);
  EXPECT_EQ(ScreenRow(con, 1), "> ab");
  EXPECT_EQ(con.WhereX(), 5);
  EXPECT_EQ(con.WhereY(), 1);
  // Stopping already: no wait, nothing echoed.
  EXPECT_EQ(ReadLine(con), "");
  EXPECT_EQ(host.waits, 3);
  EXPECT_EQ(ScreenRow(con, 1), "> ab");
  EXPECT_EQ(host.Remaining(), 1u);
}

TEST(ReadLine, ShorterTextBlanksWhatIsLeftOfTheLonger) {
  ScriptedHost host("abcdef<Home><Del><Del><End><BS>\r");
  Console con(40, 5, true, &host);
  con.Write("> ");
  con.Write("     tail");
  con.GotoXY(3, 1);
  EXPECT_EQ(ReadLine(con), "cde");
  // "abcdef" reached the 't'; the cells it took beyond "cde" are blank again.
  EXPECT_EQ(ScreenRow(con, 1), "> cde   ail");
}

TEST(ReadLine, EscClearsTheEchoedText) {
  WatchingHost host("hello<Esc>ok\r", 1);
  Console con(40, 5, true, &host);
  con.Write("? ");
  EXPECT_EQ(ReadLine(con), "ok");
  EXPECT_EQ(host.rows[6], "?");
  EXPECT_EQ(host.cursors[6], (std::pair<int, int>{3, 1}));
  EXPECT_EQ(ScreenRow(con, 1), "? ok");
}

TEST(ReadLine, EchoUsesTheCurrentAttribute) {
  ScriptedHost host("ab\r");
  Console con(20, 5, true, &host);
  con.TextBackground(Blue);
  con.TextColor(Yellow);
  ReadLine(con);
  EXPECT_EQ(con.At(1, 1), (Cell{'a', 0x1E}));
  EXPECT_EQ(con.At(2, 1), (Cell{'b', 0x1E}));
}

TEST(ReadLine, ControlBytesEchoAsGlyphsInOneCellEach) {
  ScriptedHost typed("a<x07><x0A>b\r");
  Console con(20, 5, true, &typed);
  EXPECT_EQ(ReadLine(con), "a\x07\nb");
  EXPECT_EQ(ScreenRow(con, 1), "a•◙b");
  EXPECT_EQ(typed.bells, 0);
  EXPECT_EQ(con.WhereY(), 2);
}

TEST(ReadLine, WrapsAtTheWindowsRightEdge) {
  WatchingHost host("abcdefgh<Home>\r", 2);
  Console con(30, 8, true, &host);
  con.Window(11, 2, 20, 6);  // 10 x 5
  con.GotoXY(8, 1);
  EXPECT_EQ(ReadLine(con), "abcdefgh");
  EXPECT_EQ(WindowRow(con, 1), "       abc");
  EXPECT_EQ(WindowRow(con, 2), "defgh");
  EXPECT_EQ(ScreenRow(con, 2), std::string(17, ' ') + "abc");  // nothing outside the window
  EXPECT_EQ(ScreenRow(con, 3), std::string(10, ' ') + "defgh");
  // After Home the caret is back at the start cell, on the row above.
  EXPECT_EQ(host.cursors.back(), (std::pair<int, int>{18, 2}));
  // Enter ended the line after the text's last row.
  EXPECT_EQ(con.WhereX(), 1);
  EXPECT_EQ(con.WhereY(), 3);
}

TEST(ReadLine, ScrollsAtTheBottomAndTracksTheStart) {
  WatchingHost host("0123456789abcde<Home>X<Esc>\r", 3);
  Console con(10, 4, true, &host);
  con.GotoXY(1, 4);
  con.Write("base");
  con.Window(1, 1, 10, 3);
  con.Write("one\r\ntwo\r\n");
  EXPECT_EQ(con.WhereY(), 3);
  EXPECT_EQ(ReadLine(con), "");
  // After the 10th key the window had scrolled once.
  EXPECT_EQ(host.cursors[10], (std::pair<int, int>{1, 3}));
  EXPECT_EQ(host.rows[10], "");
  // Home went to the start, now one row higher.
  EXPECT_EQ(host.cursors[16], (std::pair<int, int>{1, 2}));
  // The insert rewrote the text from its start and pushed one byte on.
  EXPECT_EQ(host.rows[17], "9abcde");
  EXPECT_EQ(host.cursors[17], (std::pair<int, int>{2, 2}));
  // Esc blanked all of it; Enter then left the cursor on the row after.
  EXPECT_EQ(WindowRows(con), (std::vector<std::string>{"two"}));
  EXPECT_EQ(con.WhereX(), 1);
  EXPECT_EQ(con.WhereY(), 3);
  EXPECT_EQ(ScreenRow(con, 4), "base");  // the row below the window was never touched
}

TEST(ReadLine, AFullRowThenEnterLeavesAnEmptyRow) {
  ScriptedHost host("0123456789\r");
  Console con(10, 3, true, &host);
  con.GotoXY(1, 3);
  con.Write("x");
  con.GotoXY(1, 2);
  EXPECT_EQ(ReadLine(con), "0123456789");
  // The full row moved the cursor on to the last row at once, so the line
  // end scrolled the window.
  EXPECT_EQ(ScreenRow(con, 1), "0123456789");
  EXPECT_EQ(ScreenRow(con, 2), "x");
  EXPECT_EQ(ScreenRow(con, 3), "");
  EXPECT_EQ(con.WhereX(), 1);
  EXPECT_EQ(con.WhereY(), 3);
}

TEST(ReadLine, TextLongerThanTheWindowKeepsItsTailInView) {
  ScriptedHost host("abcdefghijkl<Home>X\r");
  Console con(5, 2, true, &host);
  EXPECT_EQ(ReadLine(con), "Xabcdefghijkl");
  // The text now runs Xabcd / efghi / jkl; Enter's line end scrolled once more.
  EXPECT_EQ(ScreenRow(con, 1), "jkl");
  EXPECT_EQ(ScreenRow(con, 2), "");
}

TEST(ReadLine, At126TheLineTakesNoMore) {
  ScriptedHost host(std::string(130, 'z') + "\r");
  Console con(80, 25, true, &host);
  EXPECT_EQ(ReadLine(con), std::string(126, 'z'));
  EXPECT_EQ(ScreenRow(con, 1), std::string(80, 'z'));
  EXPECT_EQ(ScreenRow(con, 2), std::string(46, 'z'));
  EXPECT_EQ(ScreenRow(con, 3), "");
  EXPECT_EQ(con.WhereY(), 3);
}

TEST(ReadLine, ResizeWhileTypingRestartsTheEchoWhereTheCursorStands) {
  // The host resizes the terminal before the third key; the layout's handler
  // clears the new screen as the program's own handler does.
  ScriptedHost host("abc\r");
  host.on_wait = [&host](Console& con) {
    if (host.waits == 3) con.Resize(12, 4);
  };
  Console con(20, 6, true, &host);
  con.SetResizeHandler([&] {
    con.Window(1, 2, con.Cols(), con.Rows());
    con.ClrScr();
  });
  con.Write("> ");
  EXPECT_EQ(ReadLine(con), "abc");
  EXPECT_EQ(ScreenRow(con, 2), "abc");
  EXPECT_EQ(con.WhereY(), 2);
}

TEST(ReadLine, WithoutAHostReadsAnEmptyLine) {
  Console con(80, 25, true, nullptr);
  con.Write("> ");
  EXPECT_EQ(ReadLine(con), "");
  EXPECT_EQ(con.WhereY(), 2);
}

TEST(ReadAnswer, FirstByteOrEnterForAnEmptyLine) {
  const std::vector<std::pair<const char*, int>> cases = {
      {"\r", 13}, {"y\r", 'y'}, {"Yes\r", 'Y'}, {"no\r", 'n'}, {"ab<Esc>\r", 13}, {" y\r", ' '},
  };
  for (auto [keys, want] : cases) {
    ScriptedHost host(keys);
    Console con(80, 25, true, &host);
    EXPECT_EQ(ReadAnswer(con), want) << keys;
  }
}

TEST(ReadField, KeepsAtMostMaxBytes) {
  const std::vector<std::tuple<const char*, size_t, std::string>> cases = {
      {"abcdefgh\r", 3, "abc"}, {"abc\r", 3, "abc"}, {"ab\r", 80, "ab"}, {"\r", 5, ""},
      {"abc\r", 0, ""},
  };
  for (const auto& [keys, max, want] : cases) {
    ScriptedHost host(keys);
    Console con(80, 25, true, &host);
    EXPECT_EQ(ReadField(con, max), want) << keys;
    // The whole line was echoed even where the field keeps less of it.
    EXPECT_EQ(host.Remaining(), 0u);
  }
  ScriptedHost host("abcdefgh\r");
  Console con(80, 25, true, &host);
  ReadField(con, 3);
  EXPECT_EQ(ScreenRow(con, 1), "abcdefgh");
}

}  // namespace
}  // namespace vz
