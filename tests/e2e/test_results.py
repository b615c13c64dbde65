# SPDX-License-Identifier: MIT
"""Paging, save, load and help in the real terminal, typed as a user types them.

A search over a small directory fills more than one page; F, F and B page
through it, W saves it, L loads the saved file back, H shows the help text
and E ends the program, which removes its work file.
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402

SOURCE_DIR = tmuxlib.SOURCE_DIR

SHADES = b"\xb0\xb1\xb2\xdb\xb2\xb1\xb0"
WORK_FILE = "R_#EV$2.W$K"
PAGE = 23  # records on a page of an 80 x 25 colour screen


def header(name):
    return SHADES + b" Scanning Directory " + name.encode() + b" " + SHADES


class ResultsEndToEnd(unittest.TestCase):
    def setUp(self):
        self.data = tempfile.mkdtemp(prefix="vazeza-e2e-data-")
        self.files = {
            "a.txt": [b"line %d about DOS" % i if i % 2 else b"line %d plain" % i
                      for i in range(1, 61)],
            "b.txt": [b"nothing here", b"  dos with a blank in front", b"dos at the end"],
        }
        for name, lines in self.files.items():
            with open(os.path.join(self.data, name), "wb") as f:
                f.write(b"\r\n".join(lines) + b"\r\n")

    def tearDown(self):
        shutil.rmtree(self.data, ignore_errors=True)

    def expected_records(self):
        recs = []
        for name in sorted(self.files):
            recs += [header(name), b" "]
            recs += [l for l in self.files[name] if b"DOS" in l.upper()]
        return recs

    def screen_rows(self, s, first, count):
        return [s.row(y) for y in range(first, first + count)]

    def wait_page(self, s, pid, lines):
        """Waits for a page holding exactly `lines` under the menu bar."""
        want = [l.decode("cp437") for l in lines]
        want += [""] * (24 - len(want))
        s.wait_for(lambda: self.screen_rows(s, 2, 24) == want, what="the page %r" % want[:2])
        s.wait_idle(pid)

    def test_search_page_save_load_help_end(self):
        with tmuxlib.Session(tmuxlib.binary(), cwd=self.data) as s:
            s.wait_bar()
            pid = s.pid()
            s.wait_idle(pid)

            # S: the whole dialogue, then the scan.
            self.search(s, pid, os.path.join(self.data, "*.txt"), "dos")

            records = self.expected_records()
            shown = [r for r in records if not r.startswith(b" ")]
            pages = [shown[i:i + PAGE] for i in range(0, len(shown), PAGE)]
            self.assertEqual(len(pages), 2)

            # F, F: both pages; B: exactly the first again. PgDn acts as F.
            s.send_text("f")
            self.wait_page(s, pid, pages[0])
            s.send_keys("PgDn")
            self.wait_page(s, pid, pages[1])
            s.send_text("b")
            self.wait_page(s, pid, pages[0])

            # W: the whole result, one CR LF line per record.
            s.send_text("w")
            s.wait_text("Enter file path for save: ", row=2)
            s.send_text("saved.txt")
            s.send_keys("Enter")
            s.wait_text("Command? >", row=8)
            s.wait_idle(pid)
            self.assertEqual(s.row(7), "Processing record number %d" % len(records))
            self.assertEqual(s.cursor(), (12, 8))
            with open(os.path.join(self.data, "saved.txt"), "rb") as f:
                self.assertEqual(f.read(), b"".join(r + b"\r\n" for r in records))

            # After W the result stands at its end: F shows an empty window,
            # B the last page.
            s.send_text("f")
            self.wait_page(s, pid, [])
            s.send_keys("PgUp")
            self.wait_page(s, pid, pages[1])

            # L: the saved file back, showing its first page.
            s.send_text("l")
            s.wait_text("Enter file path for load: ", row=2)
            s.send_text("saved.txt")
            s.send_keys("Enter")
            self.wait_page(s, pid, pages[0])
            with open(os.path.join(self.data, WORK_FILE), "rb") as f:
                work = f.read()
            self.assertEqual(len(work), 81 * len(records))
            for i, r in enumerate(records):
                rec = work[81 * i:81 * (i + 1)]
                self.assertEqual(rec[0], len(r))
                self.assertEqual(rec[1:1 + len(r)], r)
                self.assertEqual(rec[1 + len(r):], b"\0" * (80 - len(r)))

            # H: the shipped help text (none in the start directory), which a
            # build puts beside the program and an install in its data directory.
            help_path = os.path.join(SOURCE_DIR, "data", "VAZEZA.HLP")
            with open(help_path, "rb") as f:
                help_lines = f.read().split(b"\r\n")[:-1]
            s.send_text("h")
            self.wait_page(s, pid, help_lines)
            # H did not move the result: F goes on after the loaded first page.
            s.send_text("f")
            self.wait_page(s, pid, pages[1])

            # E: the closing screen; the work file is gone.
            s.send_text("e")
            s.wait_text("Hit any key to return to DOS")
            s.send_text("x")
            self.assertEqual(s.wait_exit(), 0)
            self.assertFalse(os.path.exists(os.path.join(self.data, WORK_FILE)))

    def search(self, s, pid, path, target):
        """Runs the whole S dialogue for `target` in `path` and waits for the hint."""
        s.send_text("s")
        s.wait_text("Dirs to scan", row=3)
        s.send_text(path)
        s.send_keys("Enter")
        s.wait_text("Enter search target: ")
        s.send_text(target)
        s.send_keys("Enter")
        s.wait_text("Restrict search to filename only (y,N) ?: ")
        s.send_keys("Enter")
        s.wait_text("OK ? (y/N): ")
        s.send_text("y")
        s.send_keys("Enter")
        s.wait_text("Hit <F> to see lines returned by SEARCH", row=9)
        s.wait_idle(pid)

    def test_line_ends_in_names_keep_every_header_one_line(self):
        # Names holding a bell, a backspace, a line feed, a carriage return,
        # a Ctrl-Z, an escape sequence and other control bytes: each header
        # shows whole on one row of the page, is one line of the saved file
        # and holds no control byte a terminal showing that file would act
        # on, and the saved file loads to its end.
        names = sorted([b"bel\x07name.txt", b"bs\x08name.txt", b"cr\rname.txt", b"nl\nname.txt",
                        b"sub\x1aname.txt", b"esc\x1b[31mred.txt", b"osc\x1b]0;x\x07.txt",
                        b"soh\x01tab\tdel\x7f.txt"])
        data = tempfile.mkdtemp(prefix="vazeza-e2e-names-")
        self.addCleanup(shutil.rmtree, data, True)
        for name in names:
            with open(os.path.join(data.encode(), name), "wb") as f:
                f.write(b"dos\r\n")
        records = []
        for name in names:
            shown = bytes(b"?"[0] if c < 32 or c == 127 else c for c in name)
            records += [SHADES + b" Scanning Directory " + shown + b" " + SHADES, b" ", b"dos"]
        page = [r for r in records if not r.startswith(b" ")]

        with tmuxlib.Session(tmuxlib.binary(), cwd=data) as s:
            s.wait_bar()
            pid = s.pid()
            s.wait_idle(pid)
            self.search(s, pid, os.path.join(data, "*.txt"), "dos")
            self.assertEqual(s.row(3), "%d Directories were scanned containing %d lines."
                             % (len(names), len(names)))

            s.send_text("f")
            self.wait_page(s, pid, page)

            s.send_text("w")
            s.wait_text("Enter file path for save: ", row=2)
            s.send_text("saved.txt")
            s.send_keys("Enter")
            s.wait_text("Command? >", row=8)
            s.wait_idle(pid)
            with open(os.path.join(data, "saved.txt"), "rb") as f:
                saved = f.read()
            self.assertEqual(saved.split(b"\r\n"), records + [b""])
            self.assertEqual([c for c in saved.replace(b"\r\n", b"") if c < 32 or c == 127], [])

            s.send_text("l")
            s.wait_text("Enter file path for load: ", row=2)
            s.send_text("saved.txt")
            s.send_keys("Enter")
            self.wait_page(s, pid, page)
            with open(os.path.join(data, WORK_FILE), "rb") as f:
                work = f.read()
            self.assertEqual(len(work), 81 * len(records), "the load ended early")
            self.assertEqual(work[81 * (len(records) - 1) + 1:][:3], b"dos")

            s.send_text("e")
            s.wait_text("Hit any key to return to DOS")
            s.send_text("x")
            self.assertEqual(s.wait_exit(), 0)

    def test_help_missing_and_failures_at_the_cursor(self):
        # A copy of the binary alone: no help file beside it, none in the
        # start directory (the data directory compiled in may hold one, so
        # only run when it does not).
        alone = tempfile.mkdtemp(prefix="vazeza-e2e-bin-")
        try:
            exe = os.path.join(alone, "vazeza")
            shutil.copy(tmuxlib.binary(), exe)
            if os.path.exists("/usr/local/share/vazeza/VAZEZA.HLP") or \
                    os.path.exists("/usr/share/vazeza/VAZEZA.HLP"):
                self.skipTest("an installed help file would be found")
            with tmuxlib.Session(exe, cwd=self.data) as s:
                s.wait_bar()
                pid = s.pid()
                s.wait_idle(pid)
                s.send_text("l")
                s.wait_text("Enter file path for load: ", row=2)
                s.send_text("missing.txt")
                s.send_keys("Enter")
                s.wait_text("File not found - reissue <L>oad.", row=3)
                s.wait_text("Command ? >", row=4)
                s.wait_idle(pid)
                s.send_text("h")
                s.wait_text("started Vazeza - correct and reissue <H>elp", row=6)
                s.wait_idle(pid)
                self.assertEqual(s.row(4), "Command ? > Help file could not be found.")
                self.assertEqual(s.row(5),
                                 "It must be in the directory that you were in when you")
                self.assertEqual(s.row(7), "Command ? >")
                s.send_text("e")
                s.wait_text("Hit any key to return to DOS")
                s.send_text("x")
                self.assertEqual(s.wait_exit(), 0)
        finally:
            shutil.rmtree(alone, ignore_errors=True)


if __name__ == "__main__":
    tmuxlib.main()
