# SPDX-License-Identifier: MIT
"""The search command in a real terminal: S typed as a user types it, the
dialogue answered row by row, then the status row, the counts and the hint
on the screen, the result paged, and the work file gone after the end.

Run: python3 tests/e2e/test_search.py --binary build/vazeza
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import BAR, RETURN_LINE, Session  # noqa: E402

WORK_FILE = "R_#EV$2.W$K"
HINT = "Hit <F> to see lines returned by SEARCH"
SHADE = "\u2591\u2592\u2593\u2588\u2593\u2592\u2591"  # the shade run as glyphs


def status_row(name, number, line):
    """The status row: name right-aligned in 14, its number, "Line:" at
    column 59 and the line number right-aligned in 7 at column 65."""
    row = ("%14s Directory Number %d" % (name, number)).ljust(58) + "Line:"
    if line is not None:
        row += " %7d" % line
    return row


class Fixture:
    """A scratch directory of files to search."""

    def __init__(self, files):
        self.path = tempfile.mkdtemp(prefix="vazeza-search-e2e-")
        for name, content in files.items():
            full = os.path.join(self.path, name)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(content)

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)


class Search(unittest.TestCase):
    def setUp(self):
        self.fixture = Fixture({
            "a.txt": b"MS-DOS 5 manual\r\nnothing here\r\nthe dos prompt\r\n",
            "b.txt": b"no match\nat all\n",
            "c.log": b"dos in a log\r\n",
            "notes.txt": b"first\r\nGames for DOS\r\n",
        })
        self.addCleanup(self.fixture.cleanup)

    def answer(self, s, prompt, row, text):
        """Waits for a question on its screen row, then types the answer
        and Enter."""
        s.wait_text(prompt, row=row)
        if text:
            s.send_text(text)
        s.send_keys("Enter")

    def search(self, s, path, target, restrict="", first_row=2):
        s.send_text("S")
        s.wait_text("Current search path is unspecified", row=first_row)
        self.answer(s, "Dirs to scan (e.g. C:\\DIR\\SUBDIR\\*.*): ", first_row + 1, path)
        self.answer(s, "Enter search target: ", first_row + 2, target)
        self.answer(s, "Restrict search to filename only (y,N) ?: ", first_row + 3, restrict)
        self.answer(s, "OK ? (y/N): ", first_row + 4, "y")

    def end(self, s):
        s.send_text("E")
        s.wait_text(RETURN_LINE, row=4)
        s.wait_idle(s.pid())
        s.send_keys("Enter")
        self.assertEqual(s.wait_exit(), 0)

    def test_a_whole_search_as_typed(self):
        with Session(tmuxlib.binary(), 80, 25) as s:
            s.wait_bar()
            self.search(s, self.fixture.path + "/*.txt", "dos")
            s.wait_text(HINT, row=9)
            s.wait_idle(s.pid())
            self.assertEqual(s.row(1), BAR.rstrip())
            self.assertEqual(s.row(2), status_row("notes.txt", 3, 2))
            self.assertEqual(s.row(3), "3 Directories were scanned containing 7 lines.")
            self.assertEqual(s.row(4), "3 hits were found.")
            self.assertEqual(s.row(5), "")
            self.assertEqual(s.row(6), "Games for DOS")
            self.assertEqual(s.row(7), "")
            self.assertEqual(s.row(8), "")
            self.assertEqual(s.row(9), HINT)
            for y in range(10, 26):
                self.assertEqual(s.row(y), "", "row %d" % y)

            # The work file stands in the scanned directory.
            work = os.path.join(self.fixture.path, WORK_FILE)
            with open(work, "rb") as f:
                data = f.read()
            self.assertEqual(len(data), 9 * 81)  # 3 headers, 3 separators, 3 hits

            # F shows the result: headers and kept lines, never a separator.
            s.send_text("F")
            s.wait_text(SHADE + " Scanning Directory a.txt " + SHADE)
            s.wait_idle(s.pid())
            shown = [r.rstrip() for r in s.text()[1:]]
            kept = [r for r in shown if r]
            self.assertEqual(kept, [
                SHADE + " Scanning Directory a.txt " + SHADE,
                "MS-DOS 5 manual",
                "the dos prompt",
                SHADE + " Scanning Directory b.txt " + SHADE,
                SHADE + " Scanning Directory notes.txt " + SHADE,
                "Games for DOS",
            ])

            self.end(s)
            self.assertFalse(os.path.exists(work), "the work file outlived the program")

    def test_kept_path_and_current_directory_carry_over(self):
        with Session(tmuxlib.binary(), 80, 25) as s:
            s.wait_bar()
            self.search(s, self.fixture.path + "/a.txt", "prompt")
            s.wait_text(HINT, row=9)
            self.assertEqual(s.row(3), "1 Directories were scanned containing 3 lines.")

            # The path is offered again; "n" asks for a new one. A bare mask
            # now scans the directory the last search made current.
            s.send_text("S")
            s.wait_text("Current search path is " + self.fixture.path + "/a.txt", row=2)
            self.answer(s, "OK (y/N): ", 3, "n")
            self.answer(s, "Dirs to scan (e.g. C:\\DIR\\SUBDIR\\*.*): ", 5, "*.LOG")
            self.answer(s, "Enter search target: ", 6, "log")
            self.answer(s, "Restrict search to filename only (y,N) ?: ", 7, "")
            self.answer(s, "OK ? (y/N): ", 8, "y")
            s.wait_text(HINT, row=9)
            s.wait_idle(s.pid())
            self.assertEqual(s.row(2), status_row("c.log", 1, 1))
            self.assertEqual(s.row(3), "1 Directories were scanned containing 1 lines.")
            self.assertEqual(s.row(4), "1 hits were found.")
            self.assertEqual(s.row(6), "dos in a log")
            self.end(s)

    def test_failures_show_their_messages(self):
        # Started in the fixture, so the typed paths are relative to it.
        with Session(tmuxlib.binary(), 80, 25, cwd=self.fixture.path) as s:
            s.wait_bar()
            self.search(s, "missing\\*.txt", "dos")
            s.wait_text("Drive, Path or File does not exist - reissue <S>pecify.", row=2)
            s.wait_idle(s.pid())
            self.assertEqual(s.row(3), "Command ? >")
            self.assertEqual(s.cursor(), (13, 3))

            s.send_text("S")
            s.wait_text("Current search path is missing\\*.txt", row=2)
            self.answer(s, "OK (y/N): ", 3, "")
            self.answer(s, "Dirs to scan (e.g. C:\\DIR\\SUBDIR\\*.*): ", 5, "*.none")
            self.answer(s, "Enter search target: ", 6, "dos")
            self.answer(s, "Restrict search to filename only (y,N) ?: ", 7, "")
            self.answer(s, "OK ? (y/N): ", 8, "y")
            s.wait_text("Bad file or path specification - reissue <S>pecify.", row=3)
            s.wait_idle(s.pid())
            self.assertEqual(s.row(2), "")
            self.assertEqual(s.row(4), "Command ? >")
            self.assertFalse(os.path.exists(os.path.join(self.fixture.path, WORK_FILE)))
            self.end(s)

    def test_file_bytes_never_reach_the_terminal_raw(self):
        bad = Fixture({"esc.txt": b"dos \x1b[2J\x1b[31m red \xff\xfe\x07\r\n"})
        self.addCleanup(bad.cleanup)
        with Session(tmuxlib.binary(), 80, 25) as s:
            s.wait_bar()
            self.search(s, bad.path + "/*.txt", "DOS")
            s.wait_text(HINT, row=9)
            s.wait_idle(s.pid())
            # The escapes show as arrows and nothing cleared or recoloured the screen.
            self.assertEqual(s.row(6), "dos \u2190[2J\u2190[31m red \u00a0\u25a0")
            self.assertEqual(s.row(1), BAR.rstrip())
            self.assertEqual(s.row(3), "1 Directories were scanned containing 1 lines.")
            self.end(s)


if __name__ == "__main__":
    tmuxlib.main()
