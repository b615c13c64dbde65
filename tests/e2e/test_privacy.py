# SPDX-License-Identifier: MIT
"""The work file is its user's alone, under the real vazeza in a real
terminal: while the program holds a scan result and while it holds a load,
another user (setpriv to nobody) can read neither the work file in the
scanned directory nor the one in the private directory, and each is mode
0600 under the umask 000 and 022. The private directory is used when the
scanned directory holds a file of the work file's name that is the user's;
that file is left exactly as it was.

Needs root (to become another user); skipped, never failed, elsewhere.
Run: python3 tests/e2e/test_privacy.py --binary build/vazeza
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import RETURN_LINE, Session  # noqa: E402

WORK_FILE = "R_#EV$2.W$K"
HINT = "Hit <F> to see lines returned by SEARCH"
AS_NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def answer(s, prompt, text):
    s.wait_text(prompt)
    if text:
        s.send_text(text)
    s.send_keys("Enter")


def other_user_reads(path):
    """True when nobody can read `path`'s bytes."""
    return subprocess.run(AS_NOBODY + ["cat", path], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=20).returncode == 0


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
class Privacy(unittest.TestCase):
    def scratch(self):
        path = tempfile.mkdtemp(prefix="vazeza-privacy-")
        os.chmod(path, 0o755)  # open to all: only the work file's own mode may keep others out
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def test_no_other_user_reads_a_work_file(self):
        probe = self.scratch()
        with open(os.path.join(probe, "open.txt"), "w") as f:
            f.write("x")
        os.chmod(os.path.join(probe, "open.txt"), 0o644)
        if not other_user_reads(os.path.join(probe, "open.txt")):
            self.skipTest("cannot act as another user here")
        for mask in (0o000, 0o022):
            for taken in (False, True):
                with self.subTest(umask=oct(mask), place="private" if taken else "scanned"):
                    self.run_once(mask, taken)

    def run_once(self, mask, taken):
        data, tmp, base = self.scratch(), self.scratch(), self.scratch()
        with open(os.path.join(data, "notes.txt"), "wb") as f:
            f.write(b"salary one\r\nother\r\nsalary two\r\n")
        os.chmod(os.path.join(data, "notes.txt"), 0o600)
        if taken:
            with open(os.path.join(data, WORK_FILE), "wb") as f:
                f.write(b"the user's own\r\n")
            os.chmod(os.path.join(data, WORK_FILE), 0o644)
        launcher = os.path.join(base, "run.sh")
        with open(launcher, "w") as f:
            f.write('#!/bin/sh\numask %03o\nexec "$VZ"\n' % mask)
        os.chmod(launcher, 0o755)
        with Session(launcher, 80, 25, cwd=data,
                     env={"VZ": tmuxlib.binary(), "TMPDIR": tmp}) as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            s.send_text("S")
            answer(s, "Dirs to scan (e.g. C:\\DIR\\SUBDIR\\*.*): ", data + "/*.txt")
            answer(s, "Enter search target: ", "salary")
            answer(s, "Restrict search to filename only (y,N) ?: ", "")
            answer(s, "OK ? (y/N): ", "y")
            s.wait_text(HINT, row=9)
            s.wait_idle(pid)
            work = self.work_file(data, tmp, taken)
            self.assert_private(work)

            s.send_text("L")
            answer(s, "Enter file path for load: ", data + "/notes.txt")
            s.wait_text("salary two")
            s.wait_idle(pid)
            work = self.work_file(data, tmp, taken)
            self.assert_private(work)
            with open(work, "rb") as f:
                self.assertEqual(f.read()[1:11], b"salary one")

            s.send_text("E")
            s.wait_text(RETURN_LINE, row=4)
            s.wait_idle(pid)
            s.send_keys("Enter")
            self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(os.listdir(tmp), [])
        if taken:
            with open(os.path.join(data, WORK_FILE), "rb") as f:
                self.assertEqual(f.read(), b"the user's own\r\n")
        else:
            self.assertFalse(os.path.exists(os.path.join(data, WORK_FILE)))

    def work_file(self, data, tmp, taken):
        if not taken:
            return os.path.join(data, WORK_FILE)
        dirs = [n for n in os.listdir(tmp) if n.startswith("vazeza-")]
        self.assertEqual(len(dirs), 1, dirs)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(tmp, dirs[0])).st_mode), 0o700)
        return os.path.join(tmp, dirs[0], WORK_FILE)

    def assert_private(self, work):
        self.assertEqual(stat.S_IMODE(os.stat(work).st_mode), 0o600, work)
        self.assertFalse(other_user_reads(work), work)


if __name__ == "__main__":
    tmuxlib.main()
