# SPDX-License-Identifier: MIT
"""A work file whose directory is renamed while vazeza runs is still removed
at the end, under the real program in a real terminal: S makes the work file
in the scanned directory, the directory is moved elsewhere (and a new one of
the old name made, holding a file of the work file's name that is the
user's), then E, SIGTERM or SIGHUP ends the program. No work file is left in
the moved directory, and the user's file that took the old path is left as
it was.

Run: python3 tests/e2e/test_moved_directory.py --binary build/vazeza
"""
import os
import shutil
import signal
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import Session  # noqa: E402

WORK_FILE = "R_#EV$2.W$K"
USERS_OWN = b"the user's own\r\n"


class MovedDirectory(unittest.TestCase):
    def test_the_work_file_goes_wherever_its_directory_moved(self):
        for end in ("E", signal.SIGTERM, signal.SIGHUP):
            with self.subTest(end=end if end == "E" else end.name):
                self.run_with(end)

    def run_with(self, end):
        base = tempfile.mkdtemp(prefix="vazeza-moved-")
        self.addCleanup(shutil.rmtree, base, True)
        data, moved, tmp = (os.path.join(base, n) for n in ("data", "moved", "tmp"))
        os.mkdir(data)
        os.mkdir(tmp)
        with open(os.path.join(data, "a.txt"), "wb") as f:
            f.write(b"dos one\r\nother\r\n")
        with Session(tmuxlib.binary(), 80, 25, cwd=base, env={"TMPDIR": tmp}) as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            s.search(pid, data + "/*.txt", "dos")
            self.assertTrue(os.path.exists(os.path.join(data, WORK_FILE)))
            os.rename(data, moved)
            os.mkdir(data)
            with open(os.path.join(data, WORK_FILE), "wb") as f:
                f.write(USERS_OWN)
            s.send_text("F")
            s.wait_text("dos one", row=3)
            s.wait_idle(pid)
            if end == "E":
                self.assertEqual(s.end(pid), 0)
            else:
                os.kill(pid, end)
                self.assertEqual(s.wait_exit(), 128 + end)
        self.assertEqual(sorted(os.listdir(moved)), ["a.txt"], "a work file was left behind")
        with open(os.path.join(data, WORK_FILE), "rb") as f:
            self.assertEqual(f.read(), USERS_OWN)
        self.assertEqual(os.listdir(tmp), [])


if __name__ == "__main__":
    tmuxlib.main()
