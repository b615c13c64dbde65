# SPDX-License-Identifier: MIT
"""Files that grow while vazeza reads them, and ending signals in the middle
of a file, with the real program in a real terminal. Another process (the
read watch, tests/e2e/read_watch.py) stands before every read of the file:

- it grows the file by 64 MiB (a hole) before each read, so the file always
  holds more than its reader has read: a file empty at the open is read as
  far as it held when its reading began, and S (on one thread and on
  workers) and L end while the growing goes on;
- it sends SIGTERM to the program at its second read of a file, and counts
  the reads after: on one thread the program reads no further than the
  block it was in (answered within a block, in a file of short lines and
  in a line that never ends), and ends with 143, the terminal restored and
  no work file left.

Needs root (fanotify's permission events); skipped, never failed, without.

Run: python3 tests/e2e/test_growing_files.py --binary build/vazeza
"""

import os
import shutil
import signal
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from read_watch import ReadWatch, available  # noqa: E402
from tmuxlib import Session  # noqa: E402

WORK_FILE = "R_#EV$2.W$K"
HINT = "Hit <F> to see lines returned by SEARCH"
GROWTH = 64 << 20
WAIT = 60.0  # seconds: far more than any of these commands takes once mended


def answer(s, prompt, text):
    s.wait_text(prompt, timeout=WAIT)
    if text:
        s.send_text(text)
    s.send_keys("Enter")


def start_search(s, path, target):
    s.send_text("S")
    answer(s, "Dirs to scan (e.g. C:\\DIR\\SUBDIR\\*.*): ", path)
    answer(s, "Enter search target: ", target)
    answer(s, "Restrict search to filename only (y,N) ?: ", "")
    answer(s, "OK ? (y/N): ", "y")


def start_load(s, path):
    s.send_text("L")
    answer(s, "Enter file path for load: ", path)


@unittest.skipUnless(available(), "needs root and fanotify")
class GrowingFiles(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vazeza-growing-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.tmp = tempfile.mkdtemp(prefix="vazeza-growing-tmp-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        with open(os.path.join(self.dir, "a.txt"), "wb") as f:
            f.write(b"dos one\r\n")

    def session(self, threads):
        return Session(tmuxlib.binary(), 80, 25, cwd=self.dir,
                       env={"TMPDIR": self.tmp, "VAZEZA_THREADS": str(threads)})

    def no_work_files(self):
        self.assertFalse(os.path.exists(os.path.join(self.dir, WORK_FILE)))
        self.assertEqual(os.listdir(self.tmp), [])

    def test_a_file_growing_ahead_of_every_read_is_read_as_far_as_it_held(self):
        grows = os.path.join(self.dir, "grows.txt")
        for command in ("S", "L"):
            for threads in (1, 4):
                with self.subTest(command=command, threads=threads):
                    open(grows, "wb").close()  # empty at the open
                    with ReadWatch(grows, grow=GROWTH) as watch, self.session(threads) as s:
                        s.wait_bar()
                        pid = s.pid(name="vazeza")
                        if command == "S":
                            start_search(s, self.dir + "/*.txt", "dos")
                            s.wait_text(HINT, row=9, timeout=WAIT)
                            self.assertIn("2 Directories were scanned", "\n".join(s.text()))
                        else:
                            start_load(s, grows)
                        s.wait_idle(pid, timeout=WAIT)
                        # It ended while the file still grew at every read.
                        self.assertTrue(watch.alive())
                        self.assertGreater(os.path.getsize(grows), GROWTH)
                        self.assertEqual(s.end(pid), 0)
                    self.no_work_files()

    def test_an_ending_signal_is_answered_within_the_block_on_one_thread(self):
        # Short lines none of which is kept, so no result is due for a long
        # time; and a line that never ends (the growing hole).
        short = os.path.join(self.dir, "short.txt")
        with open(short, "wb") as f:
            f.write(b"a plain line of text, nothing to keep\r\n" * 90000)  # 3.4 MiB
        grows = os.path.join(self.dir, "grows.txt")
        for what, path, grow in (("short lines", short, 0), ("a line never ending", grows, GROWTH)):
            for command in ("S", "L"):
                with self.subTest(what=what, command=command):
                    if grow:
                        open(grows, "wb").close()
                    with ReadWatch(path, grow=grow, signal_at=2) as watch, \
                            self.session(1) as s:
                        s.wait_bar()
                        if command == "S":
                            start_search(s, path, "dos")
                        else:
                            start_load(s, path)
                        self.assertEqual(s.wait_exit(timeout=WAIT), 128 + signal.SIGTERM)
                        self.assertEqual(s.stty("after"), s.stty("before"))
                        reads, after = watch.stop()
                    self.assertGreaterEqual(reads, 2)
                    # The read the signal came in, and at most one more that
                    # a signal interrupting it makes again.
                    self.assertLessEqual(after, 1)
                    self.no_work_files()
                    if grow:
                        os.remove(grows)


if __name__ == "__main__":
    tmuxlib.main()
