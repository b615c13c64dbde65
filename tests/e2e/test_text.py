# SPDX-License-Identifier: MIT
"""Text beyond ASCII in a real terminal: names in UTF-8 typed with accents,
lines of UTF-8, UTF-16 and code page 437 files found and shown as a person
reads them.

Run: python3 tests/e2e/test_text.py --binary build/vazeza
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import RETURN_LINE, Session  # noqa: E402

HINT = "Hit <F> to see lines returned by SEARCH"
SHADE = "\u2591\u2592\u2593\u2588\u2593\u2592\u2591"


def status_row(name, number, line):
    row = ("%14s Directory Number %d" % (name, number)).ljust(58) + "Line:"
    if line is not None:
        row += " %7d" % line
    return row


def header(name):
    return SHADE + " Scanning Directory " + name + " " + SHADE


class Text(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vazeza-text-e2e-")
        self.addCleanup(shutil.rmtree, self.root, True)

    def write(self, rel, data):
        full = os.path.join(self.root.encode(), rel.encode() if isinstance(rel, str) else rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)

    def answer(self, s, prompt, text):
        s.wait_text(prompt)
        if text:
            s.send_text(text)
        s.send_keys("Enter")

    def search(self, s, path, target, restrict=""):
        s.send_text("S")
        self.answer(s, "Dirs to scan (e.g. C:\\DIR\\SUBDIR\\*.*): ", path)
        self.answer(s, "Enter search target: ", target)
        self.answer(s, "Restrict search to filename only (y,N) ?: ", restrict)
        self.answer(s, "OK ? (y/N): ", "y")
        s.wait_text(HINT, row=9)
        s.wait_idle(s.pid())

    def page(self, s, first, key="F"):
        """Pages with key once the row under the bar reads `first`; the
        rows shown, empty ones left out."""
        s.send_text(key)
        s.wait_text(first, row=2)
        s.wait_idle(s.pid())
        return [r.rstrip() for r in s.text()[1:] if r.rstrip()]

    def end(self, s):
        s.send_text("E")
        s.wait_text(RETURN_LINE, row=4)
        s.wait_idle(s.pid())
        s.send_keys("Enter")
        self.assertEqual(s.wait_exit(), 0)

    def test_names_with_accents_are_reached_and_shown(self):
        self.write("d\u00e9/\u00e9.txt", "M\u00fcller caf\u00e9\r\nother\r\n".encode())
        self.write("d\u00e9/plain.txt", b"nothing\r\n")
        de = os.path.join(self.root, "d\u00e9")
        with Session(tmuxlib.binary(), 80, 25) as s:
            s.wait_bar()
            # Typed with é (the terminal sends its UTF-8), matched by a mask.
            self.search(s, de + "/\u00e9*.TXT", "caf")
            self.assertEqual(s.row(2), status_row("\u00e9.txt", 1, 2))
            self.assertEqual(s.row(3), "1 Directories were scanned containing 2 lines.")
            self.assertEqual(s.row(4), "1 hits were found.")
            self.assertEqual(s.row(6), "M\u00fcller caf\u00e9")
            self.assertEqual(self.page(s, header("\u00e9.txt")), [header("\u00e9.txt"), "M\u00fcller caf\u00e9"])

            # W under a name typed with é makes that name in UTF-8.
            s.send_text("W")
            self.answer(s, "Enter file path for save: ", "n\u00e9.txt")
            s.wait_text("Command? >")
            s.wait_idle(s.pid())
            with open(os.path.join(de, "n\u00e9.txt"), "rb") as f:
                saved = f.read()
            self.assertEqual(saved.split(b"\r\n")[2], "M\u00fcller caf\u00e9".encode())
            # The header records the name in code page 437 (0x82 is é).
            self.assertIn(b" Scanning Directory \x82.txt ", saved.split(b"\r\n")[0])

            # L of the text file named with é.
            s.send_text("L")
            self.answer(s, "Enter file path for load: ", "\u00e9.TXT")
            s.wait_text("M\u00fcller caf\u00e9", row=2)
            s.wait_idle(s.pid())
            self.assertEqual(s.row(3), "other")
            self.end(s)

    def test_utf8_and_cp437_files_are_found_and_read_alike(self):
        self.write("utf8.txt", "Herr M\u00fcller\r\nein caf\u00e9\r\nna\u00efve caf\u00e9\r\n"
                   "plain\r\n".encode())
        self.write("dos.txt", b"Herr M\x81ller\r\nein caf\x82\r\nna\x8bve caf\x82\r\n")
        self.write("box.txt", b"\xda\xc4\xc4\xbf\r\n\xb3 caf\x82 \xb3\r\n\xc0\xc4\xc4\xd9\r\n")
        self.write("names.txt", "M\u00fcller        Berlin\r\nBerlin        M\u00fcller\r\n".encode())
        headers = {n: header(n) for n in ("box.txt", "dos.txt", "names.txt", "utf8.txt")}
        cases = [
            # target as typed, restriction, hits, the rows F shows
            ("m\u00fcller", "", 4, [
                headers["box.txt"], headers["dos.txt"], "Herr M\u00fcller", headers["names.txt"],
                "M\u00fcller        Berlin", "Berlin        M\u00fcller", headers["utf8.txt"],
                "Herr M\u00fcller"]),
            ("caf\u00e9&na\u00efve", "", 2, [
                headers["box.txt"], headers["dos.txt"], "na\u00efve caf\u00e9", headers["names.txt"],
                headers["utf8.txt"], "na\u00efve caf\u00e9"]),
            ("x|caf\u00e9", "", 5, [
                headers["box.txt"], "\u2502 caf\u00e9 \u2502", headers["dos.txt"], "ein caf\u00e9",
                "na\u00efve caf\u00e9", headers["names.txt"], headers["utf8.txt"], "ein caf\u00e9",
                "na\u00efve caf\u00e9"]),
            # The restriction counts 14 bytes: the name column, not the one after it.
            ("m\u00fcller", "y", 3, [
                headers["box.txt"], headers["dos.txt"], "Herr M\u00fcller", headers["names.txt"],
                "M\u00fcller        Berlin", headers["utf8.txt"], "Herr M\u00fcller"]),
        ]
        for target, restrict, hits, rows in cases:
            with self.subTest(target=target, restrict=restrict):
                with Session(tmuxlib.binary(), 80, 25) as s:
                    s.wait_bar()
                    self.search(s, self.root + "/*.txt", target, restrict)
                    self.assertEqual(s.row(3), "4 Directories were scanned containing 12 lines.")
                    self.assertEqual(s.row(4), "%d hits were found." % hits)
                    self.assertEqual(s.row(6), rows[-1])
                    self.assertEqual(self.page(s, rows[0]), rows)
                    self.end(s)

    def test_utf16_files_are_found_shown_and_loaded(self):
        def utf16(text, big):
            return (b"\xfe\xff" if big else b"\xff\xfe") + text.encode(
                "utf-16-be" if big else "utf-16-le")

        self.write("a_le.txt", utf16("Herr M\u00fcller\r\nein caf\u00e9\r\n"
                                     "smile \U0001F600 M\u00fcller\r\n", False))
        self.write("b_be.txt", utf16("M\u00fcller\nplain\n", True))
        self.write("c_utf8.txt", "Herr M\u00fcller\r\n".encode())
        self.write("d_dos.txt", b"Herr M\x81ller\r\n")
        # Larger than the pieces a file is read in: read whole by one worker.
        filler = "".join("line %d \u4e2d\u6587\r\n" % i for i in range(300000))
        self.write("e_big.txt", utf16(filler + "last M\u00fcller\r\n", False))
        names = ("a_le.txt", "b_be.txt", "c_utf8.txt", "d_dos.txt", "e_big.txt")
        rows = [header("a_le.txt"), "Herr M\u00fcller", "smile ? M\u00fcller",
                header("b_be.txt"), "M\u00fcller", header("c_utf8.txt"), "Herr M\u00fcller",
                header("d_dos.txt"), "Herr M\u00fcller", header("e_big.txt"), "last M\u00fcller"]
        saved = {}
        for threads in ("1", "4"):
            with self.subTest(threads=threads):
                with Session(tmuxlib.binary(), 80, 25, env={"VAZEZA_THREADS": threads}) as s:
                    s.wait_bar()
                    self.search(s, self.root + "/*.txt", "m\u00fcller")
                    self.assertEqual(s.row(2), status_row("e_big.txt", 5, 300001))
                    self.assertEqual(s.row(3), "5 Directories were scanned containing "
                                     "%d lines." % (3 + 2 + 1 + 1 + 300001))
                    self.assertEqual(s.row(4), "6 hits were found.")
                    self.assertEqual(s.row(6), "last M\u00fcller")
                    self.assertEqual(self.page(s, rows[0]), rows)
                    s.send_text("W")
                    self.answer(s, "Enter file path for save: ", "saved" + threads)
                    s.wait_text("Command? >")
                    s.wait_idle(s.pid())
                    with open(os.path.join(self.root, "saved" + threads), "rb") as f:
                        saved[threads] = f.read()
                    # L of a UTF-16 file shows its lines.
                    s.send_text("L")
                    self.answer(s, "Enter file path for load: ", "a_le.txt")
                    s.wait_text("Herr M\u00fcller", row=2)
                    s.wait_idle(s.pid())
                    self.assertEqual(s.row(3), "ein caf\u00e9")
                    self.assertEqual(s.row(4), "smile ? M\u00fcller")
                    self.end(s)
        # The saved results hold the UTF-16 files' lines in UTF-8, the same
        # at every thread count.
        self.assertEqual(saved["1"], saved["4"])
        lines = saved["1"].split(b"\r\n")
        self.assertEqual(lines[2:4], ["Herr M\u00fcller".encode(),
                                      "smile \U0001F600 M\u00fcller".encode()])
        self.assertEqual(lines[-2], "last M\u00fcller".encode())
        self.assertEqual(len(lines), 2 * len(names) + 6 + 1)


if __name__ == "__main__":
    tmuxlib.main()
