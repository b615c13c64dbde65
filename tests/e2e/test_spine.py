# SPDX-License-Identifier: MIT
"""The real vazeza in a real terminal: the start-up screen and its colours,
keys that are no command, the end with its closing screen, signals, a lost
terminal, resizing, and refusing to start without a terminal.

Run: python3 tests/e2e/test_spine.py --binary build/vazeza
"""

import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import (BAR, BAR_LETTER_COLUMNS, BLACK, BLUE, BRIGHT_WHITE, RED, RETURN_LINE,  # noqa: E402
                     SHELL_MARKER, WHITE, Session)


def colour_layout_problems(cells, cols, rows, window_fg=BRIGHT_WHITE, window_bold=False):
    """What differs from the colour start-up screen (empty when nothing)."""
    problems = []
    if len(cells) != rows or any(len(r) != cols for r in cells):
        return ["pane is not %dx%d" % (cols, rows)]
    for x in range(1, cols + 1):
        c = cells[0][x - 1]
        if x <= 80:
            want_fg = RED if x in BAR_LETTER_COLUMNS else BLACK
            if (c.ch, c.fg, c.bg, c.reverse) != (BAR[x - 1], want_fg, WHITE, False):
                problems.append("bar column %d: %r" % (x, c))
        elif (c.ch, c.bg) != (" ", BLACK) or c.reverse:
            problems.append("row 1 beyond the bar, column %d: %r" % (x, c))
    for y in range(2, rows + 1):
        for x in range(1, cols + 1):
            c = cells[y - 1][x - 1]
            if (c.ch, c.fg, c.bg, c.bold, c.reverse, c.present) != (
                    " ", window_fg, BLUE, window_bold, False, True):
                problems.append("window cell (%d,%d): %r" % (x, y, c))
    return problems[:10]


def mono_layout_problems(cells, cols, rows):
    """What differs from the monochrome start-up screen: reverse bar letters
    on a bold bar, a reverse frame round the inner window, no colour. Bold
    does not show on a blank, so blanks that are not reverse may come back
    without it (or not at all, where the terminal cleared them)."""
    problems = []
    if len(cells) != rows or any(len(r) != cols for r in cells):
        return ["pane is not %dx%d" % (cols, rows)]
    for y in range(1, rows + 1):
        for x in range(1, cols + 1):
            c = cells[y - 1][x - 1]
            if y == 1:
                ch = BAR[x - 1] if x <= 80 else " "
                reverse = x in BAR_LETTER_COLUMNS
                bold = x <= 80 and not reverse
            else:
                ch = " "
                reverse = not (2 <= x <= cols - 2 and y <= rows - 4)
                bold = not reverse
            if ch == " " and not reverse:
                ok = not c.present or (c.ch == " " and not c.reverse)
            else:
                ok = c.present and (c.ch, c.reverse, c.bold) == (ch, reverse, bold)
            if not ok or c.fg is not None or c.bg is not None:
                problems.append("cell (%d,%d): %r" % (x, y, c))
    return problems[:10]


def same_screen(a, b):
    return [[c.key() for c in row] for row in a] == [[c.key() for c in row] for row in b]


class StartupScreen(unittest.TestCase):
    def check_colour(self, cols, rows, term, **kw):
        with Session(tmuxlib.binary(), cols, rows, term=term) as s:
            s.wait_bar()
            try:
                s.wait_for(lambda: not colour_layout_problems(s.cells(), cols, rows, **kw),
                           what="the colour layout")
            except tmuxlib.Timeout:
                problems = colour_layout_problems(s.cells(), cols, rows, **kw)
                self.fail("%s %dx%d: %s" % (term, cols, rows, "\n".join(problems)))
            s.wait_idle(s.pid())  # the frame whole, its cursor placed at its end
            self.assertEqual(s.cursor(), (1, 2))
            self.assertEqual(s.status(), None)

    def test_colour_80x25(self):
        self.check_colour(80, 25, "tmux-256color")

    def test_colour_100x40(self):
        self.check_colour(100, 40, "tmux-256color")

    def test_eight_colour_terminal_shows_bright_white_as_bold(self):
        self.check_colour(80, 25, "screen", window_fg=WHITE, window_bold=True)

    def test_xterm_bar_and_letters(self):
        # xterm clears with the background colour, which tmux does not report
        # cell by cell, so here only the bar's cells are checked.
        with Session(tmuxlib.binary(), 80, 25, term="xterm-256color") as s:
            s.wait_bar()
            s.wait_idle(s.pid())
            row = s.cells()[0]
            self.assertEqual("".join(c.ch for c in row).rstrip(), BAR.rstrip())
            for x in BAR_LETTER_COLUMNS:
                self.assertEqual((row[x - 1].fg, row[x - 1].bg), (RED, WHITE), x)
            self.assertEqual((row[5].fg, row[5].bg), (BLACK, WHITE))
            self.assertEqual(s.cursor(), (1, 2))
            self.assertTrue(all(s.row(y) == "" for y in range(2, 26)))

    def check_mono(self, cols, rows, **kw):
        with Session(tmuxlib.binary(), cols, rows, **kw) as s:
            s.wait_bar()
            try:
                s.wait_for(lambda: not mono_layout_problems(s.cells(), cols, rows),
                           what="the monochrome layout")
            except tmuxlib.Timeout:
                self.fail("\n".join(mono_layout_problems(s.cells(), cols, rows)))
            s.wait_idle(s.pid())
            self.assertEqual(s.cursor(), (2, 2))

    def test_no_color_gives_the_monochrome_scheme(self):
        self.check_mono(80, 25, term="tmux-256color", no_color="1")

    def test_terminal_without_colours_gives_the_monochrome_scheme(self):
        self.check_mono(100, 40, term="vt100")

    def test_empty_no_color_keeps_colour(self):
        with Session(tmuxlib.binary(), 80, 25, term="tmux-256color", no_color="") as s:
            s.wait_bar()
            s.wait_for(lambda: not colour_layout_problems(s.cells(), 80, 25),
                       what="the colour layout")


class Keys(unittest.TestCase):
    def test_keys_that_are_no_command_change_nothing(self):
        with Session(tmuxlib.binary(), 80, 25) as s:
            s.wait_bar()
            pid = s.pid()
            s.wait_idle(pid)
            before, cursor = s.cells(), s.cursor()
            presses = [("text", "1"), ("keys", "Enter"), ("keys", "C-c"), ("keys", "C-z"),
                       ("keys", "C-\\"), ("keys", "DC"), ("keys", "Up"), ("keys", "C-F8"),
                       ("keys", "F1"), ("keys", "Escape"), ("text", "x?#"), ("keys", "Tab"),
                       ("keys", "BSpace"), ("keys", "Home"), ("keys", "IC"), ("text", "é")]
            for kind, what in presses:
                if kind == "text":
                    s.send_text(what)
                else:
                    s.send_keys(what)
                s.wait_idle(pid)
                self.assertIsNone(s.status(), "the program ended on %r" % what)
                self.assertTrue(same_screen(s.cells(), before),
                                "the screen changed on %r:\n%s" % (what, s.screen_dump()))
                self.assertEqual(s.cursor(), cursor, what)

    def run_end(self, end_key, any_key):
        with Session(tmuxlib.binary(), 80, 25) as s:
            s.wait_bar()
            s.send_text(end_key)
            s.wait_text(RETURN_LINE, row=4)
            s.wait_idle(s.pid())  # the closing screen waits for its key
            rows = [s.row(y) for y in range(1, 26)]
            self.assertEqual(rows[0], "")
            self.assertIn("Vazeza", rows[1])
            self.assertIn("Vazeza", rows[2])
            self.assertEqual(rows[3], RETURN_LINE)
            self.assertTrue(all(r == "" for r in rows[4:]), rows)
            self.assertEqual(s.cursor(), (1, 5))
            self.assertIsNone(s.status())
            s.send_keys(any_key)
            self.assertEqual(s.wait_exit(), 0)
            self.assertEqual(s.stty("after"), s.stty("before"))
            # The shell's screen is back: the line printed before the program
            # started, then the wrapper's report, and nothing of the program.
            s.wait_text("exited with 0", row=2)
            self.assertEqual(s.row(1), SHELL_MARKER)
            text = "\n".join(s.text())
            self.assertNotIn("Specify", text)
            self.assertNotIn("Hit any key", text)

    def test_e_ends_after_the_closing_screen(self):
        self.run_end("e", "x")

    def test_upper_case_e_and_a_key_without_a_character(self):
        self.run_end("E", "Up")

    def test_start_directory_gone_at_the_end(self):
        base = tempfile.mkdtemp(prefix="vazeza-e2e-start-")
        start = os.path.join(base, "start")
        os.mkdir(start)
        try:
            with Session(tmuxlib.binary(), 80, 25, cwd=start) as s:
                s.wait_bar()
                s.wait_idle(s.pid())
                os.rmdir(start)
                s.send_text("e")
                self.assertEqual(s.wait_exit(), 3)
                self.assertEqual(s.stty("after"), s.stty("before"))
                # The message stands on the shell's screen, after the marker;
                # no closing screen was shown.
                s.wait_text("exited with 3", row=3)
                self.assertEqual(s.row(1), SHELL_MARKER)
                self.assertEqual(s.row(2), "Runtime error 003 at %s." % start)
                self.assertNotIn("Hit any key", "\n".join(s.text()))
        finally:
            shutil.rmtree(base, ignore_errors=True)


class Signals(unittest.TestCase):
    def run_signal(self, sig, closing_screen=False):
        with Session(tmuxlib.binary(), 80, 25) as s:
            s.wait_bar()
            if closing_screen:
                s.send_text("e")
                s.wait_text(RETURN_LINE, row=4)
            pid = s.pid()
            s.wait_idle(pid)
            os.kill(pid, sig)
            self.assertEqual(s.wait_exit(), 128 + sig)
            self.assertEqual(s.stty("after"), s.stty("before"))
            s.wait_text("exited with %d" % (128 + sig), row=2)
            self.assertEqual(s.row(1), SHELL_MARKER)
            self.assertNotIn("Specify", "\n".join(s.text()))

    def test_sigterm(self):
        self.run_signal(signal.SIGTERM)

    def test_sighup(self):
        self.run_signal(signal.SIGHUP)

    def test_sigint(self):
        self.run_signal(signal.SIGINT)

    def test_sigterm_on_the_closing_screen(self):
        self.run_signal(signal.SIGTERM, closing_screen=True)


class Resize(unittest.TestCase):
    def test_layout_follows_the_terminal(self):
        with Session(tmuxlib.binary(), 80, 25) as s:
            s.wait_bar()
            for cols, rows in ((100, 40), (60, 20), (80, 25)):
                s.resize(cols, rows)

                def laid_out():
                    if s.size() != (cols, rows):
                        return False
                    cells = s.cells()
                    if cols >= 80:
                        return not colour_layout_problems(cells, cols, rows)
                    # Narrow: the bar is cut at the edge, the rest as ever.
                    row1 = "".join(c.ch for c in cells[0])
                    wide = [r + [tmuxlib.Cell(" ", None, None)] * (80 - cols)
                            for r in cells]
                    problems = colour_layout_problems(wide, 80, rows)
                    problems = [p for p in problems if "column" not in p or
                                int(p.split("column ")[1].split(":")[0]) <= cols]
                    return row1 == BAR[:cols] and not problems
                try:
                    s.wait_for(laid_out, what="the layout at %dx%d" % (cols, rows))
                except tmuxlib.Timeout:
                    self.fail("%dx%d:\n%s" % (cols, rows, "\n".join(
                        colour_layout_problems(s.cells(), cols, rows))))
            s.send_text("e")
            s.wait_text(RETURN_LINE, row=4)
            s.send_text("x")
            self.assertEqual(s.wait_exit(), 0)


class NoTerminal(unittest.TestCase):
    def assert_one_line(self, err):
        self.assertTrue(err.startswith(b"vazeza: "), err)
        self.assertTrue(err.endswith(b"\n"), err)
        self.assertEqual(err.count(b"\n"), 1, err)

    def test_not_a_terminal(self):
        r = subprocess.run([tmuxlib.binary()], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20,
                           env=dict(os.environ, TERM="xterm-256color"))
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"")
        self.assert_one_line(r.stderr)

    def test_output_not_a_terminal(self):
        master, slave = pty.openpty()
        try:
            r = subprocess.run([tmuxlib.binary()], stdin=slave, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=20,
                               env=dict(os.environ, TERM="xterm-256color"))
        finally:
            os.close(slave)
            os.close(master)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"")
        self.assert_one_line(r.stderr)

    def refused_in_a_terminal(self, term, named_in_message):
        with Session(tmuxlib.binary(), 80, 25, term=term, capture_stderr=True) as s:
            self.assertEqual(s.wait_exit(), 1)
            err = s.stderr().encode()
            self.assert_one_line(err)
            if named_in_message:
                self.assertIn(named_in_message.encode(), err)
            self.assertEqual(s.stty("after"), s.stty("before"))
            # Nothing reached the terminal: only the wrapper's two lines.
            s.wait_text("exited with 1", row=2)
            self.assertEqual(s.row(1), SHELL_MARKER)
            self.assertTrue(all(s.row(y) == "" for y in range(3, 26)))

    def test_unknown_terminal_type(self):
        self.refused_in_a_terminal("nonexistent-term", "nonexistent-term")

    def test_no_terminal_type(self):
        self.refused_in_a_terminal(None, "TERM")

    def test_terminal_that_cannot_place_the_cursor(self):
        self.refused_in_a_terminal("dumb", "dumb")


class LostTerminal(unittest.TestCase):
    """The terminal goes away under the program: it ends as on a hang-up."""

    def run_on_pty(self, controlling):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))

        def take_terminal():
            os.setsid()
            if controlling:
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm-256color",
               "LANG": "C.UTF-8"}
        p = subprocess.Popen([tmuxlib.binary()], stdin=slave, stdout=slave, stderr=slave,
                             preexec_fn=take_terminal, env=env)
        os.close(slave)
        try:
            seen = b""
            deadline = time.monotonic() + tmuxlib.DEFAULT_TIMEOUT
            while b"pecify Search" not in seen and time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 0.1)
                if ready:
                    seen += os.read(master, 65536)
            self.assertIn(b"pecify Search", seen)
        finally:
            os.close(master)
        try:
            status = p.wait(timeout=tmuxlib.DEFAULT_TIMEOUT)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            self.fail("the program did not end when its terminal went away")
        self.assertEqual(status, 128 + signal.SIGHUP)

    def test_terminal_closed_under_a_reader(self):
        # Not the controlling terminal: no signal comes, only the failed read.
        self.run_on_pty(controlling=False)

    def test_controlling_terminal_hung_up(self):
        self.run_on_pty(controlling=True)


if __name__ == "__main__":
    tmuxlib.main()
