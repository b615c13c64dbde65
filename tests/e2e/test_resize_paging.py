# SPDX-License-Identifier: MIT
"""Resizing the real terminal while results are on the screen.

At 80 x 40 a page holds 38 records; shrunk to 80 x 25 the page on the screen
is laid out again from its first record (23 of them), F then goes on right
after the last record shown and B shows that page again. A trip to 40
columns and back leaves the scan's summary as it was, every row whole, and
the dialogue too, in the colour scheme and the monochrome one.

Run: python3 tests/e2e/test_resize_paging.py --binary build/vazeza
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402

SHADES = b"\xb0\xb1\xb2\xdb\xb2\xb1\xb0"
LINES = [b"line %d about dos" % i for i in range(1, 101)]


class ResizePagingEndToEnd(unittest.TestCase):
    def setUp(self):
        self.data = tempfile.mkdtemp(prefix="vazeza-e2e-resize-")
        with open(os.path.join(self.data, "a.txt"), "wb") as f:
            f.write(b"\r\n".join(LINES) + b"\r\n")
        header = SHADES + b" Scanning Directory a.txt " + SHADES
        # The records a page shows: the header, then every line.
        self.shown = [r.decode("cp437") for r in [header] + LINES]

    def tearDown(self):
        shutil.rmtree(self.data, ignore_errors=True)

    def scan(self, s, pid):
        s.send_text("s")
        s.wait_text("Dirs to scan", row=3)
        s.send_text(os.path.join(self.data, "*.txt"))
        s.send_keys("Enter")
        s.wait_text("Enter search target: ")
        s.send_text("dos")
        s.send_keys("Enter")
        s.wait_text("Restrict search to filename only (y,N) ?: ")
        s.send_keys("Enter")
        s.wait_text("OK ? (y/N): ")
        s.send_text("y")
        s.send_keys("Enter")
        s.wait_text("Hit <F> to see lines returned by SEARCH")
        s.wait_idle(pid)

    def resize(self, s, pid, cols, rows):
        s.resize(cols, rows)
        s.resized(cols, rows)
        s.wait_for(lambda: s.text()[0][:min(cols, 80)] == tmuxlib.BAR[:min(cols, 80)], 30,
                   "the bar at %dx%d" % (cols, rows))
        s.wait_idle(pid)

    def page(self, s, rows):
        return [s.row(y) for y in range(2, rows + 1)]

    def wait_page(self, s, pid, rows, first, count):
        want = self.shown[first:first + count]
        want += [""] * (rows - 1 - len(want))
        s.wait_for(lambda: self.page(s, rows) == want, what="records %d-%d" % (first + 1,
                                                                            first + count))
        s.wait_idle(pid)

    def test_a_page_is_laid_out_again_and_paging_goes_on_after_it(self):
        with tmuxlib.Session(tmuxlib.binary(), 80, 40, cwd=self.data) as s:
            s.wait_bar()
            pid = s.pid()
            s.wait_idle(pid)
            self.scan(s, pid)
            s.send_text("f")
            self.wait_page(s, pid, 40, 0, 38)
            self.resize(s, pid, 80, 25)
            self.wait_page(s, pid, 25, 0, 23)
            s.send_text("f")
            self.wait_page(s, pid, 25, 23, 23)
            s.send_text("b")
            self.wait_page(s, pid, 25, 0, 23)
            # Taller again: the page on the screen grows from its first record.
            self.resize(s, pid, 80, 40)
            self.wait_page(s, pid, 40, 0, 38)
            s.send_keys("PgDn")
            self.wait_page(s, pid, 40, 38, 38)

    def test_every_new_size_lays_the_page_out_again_larger_too(self):
        # Lines of 53 to 72 characters: wrapped at 40 columns, whole at 80.
        lines = [b"wide %02d dos " % i + b"x" * (40 + i % 20) for i in range(1, 61)]
        data = tempfile.mkdtemp(prefix="vazeza-e2e-resize-wide-")
        self.addCleanup(shutil.rmtree, data, True)
        with open(os.path.join(data, "a.txt"), "wb") as f:
            f.write(b"\r\n".join(lines) + b"\r\n")
        header = SHADES + b" Scanning Directory a.txt " + SHADES
        records = [r.decode("cp437") for r in [header] + lines]
        for no_color in (None, "1"):
            mono = no_color is not None
            for small in ((40, 25), (80, 12)):
                with self.subTest(scheme="monochrome" if mono else "colour", small=small):
                    with tmuxlib.Session(tmuxlib.binary(), 80, 25, cwd=data,
                                         no_color=no_color) as s:
                        s.wait_bar()
                        pid = s.pid()
                        s.wait_idle(pid)
                        s.search(pid, os.path.join(data, "*.txt"), "dos")
                        s.send_text("f")
                        first = self.wait_laid_out(s, pid, records, 0, 80, 25, mono)
                        before, cells = s.text(), s.cells()
                        self.resize(s, pid, *small)
                        self.wait_laid_out(s, pid, records, 0, *small, mono)
                        # Back to the first size: the page as it was shown,
                        # and F goes on right after its last record.
                        self.resize(s, pid, 80, 25)
                        self.wait_laid_out(s, pid, records, 0, 80, 25, mono)
                        self.assertEqual(s.text(), before)
                        # As a person sees them: how the terminal erases a
                        # run of blanks may drop their bold.
                        self.assertEqual(tmuxlib.seen(s.cells()), tmuxlib.seen(cells))
                        s.send_text("f")
                        self.wait_laid_out(s, pid, records, first, 80, 25, mono)

    def wait_laid_out(self, s, pid, records, first, cols, rows, mono):
        """Waits for the page from records[first] laid out on the work
        window of a cols x rows screen (inside the frame on the monochrome
        scheme); returns where the next page starts."""
        left, width = (1, cols - 3) if mono else (0, cols)
        height = rows - 5 if mono else rows - 1
        shown, at = [], first
        while at < len(records):
            parts = [records[at][i:i + width] for i in range(0, len(records[at]), width)]
            if shown and len(shown) + len(parts) > height - 1:
                break
            shown += parts
            at += 1
        want = [(" " * left + r).rstrip() for r in shown]
        want += [""] * (rows - 1 - len(want))
        s.wait_for(lambda: self.page(s, rows) == want,
                   what="records %d-%d at %dx%d" % (first + 1, at, cols, rows))
        s.wait_idle(pid)
        return at

    def test_a_narrower_screen_and_back_leaves_the_summary_whole(self):
        with tmuxlib.Session(tmuxlib.binary(), 80, 25, cwd=self.data) as s:
            s.wait_bar()
            pid = s.pid()
            s.wait_idle(pid)
            self.scan(s, pid)
            before, cursor = s.text(), s.cursor()
            self.assertTrue(any("Line" in r for r in before), before)
            self.resize(s, pid, 40, 25)
            self.assertEqual(s.text(), [r[:40] for r in before])
            self.resize(s, pid, 80, 25)
            self.assertEqual(s.text(), before)
            self.assertEqual(s.cursor(), cursor)
            # And F still shows the first page.
            s.send_text("f")
            self.wait_page(s, pid, 25, 0, 23)

    def test_a_narrower_screen_and_back_leaves_the_dialogue_whole_in_both_schemes(self):
        # The typed path and the question after it reach past 40 columns; on
        # the monochrome scheme the frame of the narrow screen lies over
        # them, and moves off them again.
        path = "some-directory-name/*.txt"
        for no_color in (None, "1"):
            with self.subTest(scheme="colour" if no_color is None else "monochrome"):
                with tmuxlib.Session(tmuxlib.binary(), 80, 25, cwd=self.data,
                                     no_color=no_color) as s:
                    s.wait_bar()
                    pid = s.pid()
                    s.wait_idle(pid)
                    s.send_text("s")
                    s.wait_text("Dirs to scan", row=3)
                    s.send_text(path)
                    s.send_keys("Enter")
                    s.wait_text("Enter search target: ")
                    s.send_text("dos")
                    s.send_keys("Enter")
                    s.wait_text("Restrict search to filename only (y,N) ?: ")
                    s.wait_idle(pid)
                    before, cells = s.text(), s.cells()
                    self.assertIn(path, "\n".join(before))
                    self.resize(s, pid, 40, 25)
                    self.resize(s, pid, 80, 25)
                    self.assertEqual(s.text(), before)
                    # The redraw after a resize writes every blank; the first
                    # drawing may have erased runs of them instead, where the
                    # terminal description can: the same to the eye.
                    self.assertEqual(tmuxlib.seen(s.cells()), tmuxlib.seen(cells))


if __name__ == "__main__":
    tmuxlib.main()
