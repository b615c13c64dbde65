# SPDX-License-Identifier: MIT
"""Two copies of vazeza in one directory, in real terminals: the first makes
its work file there; the second, finding the name taken, makes its own in
the private place; then neither W nor L of the second copy may touch the
first copy's work file, which they refuse as the work file, and that file
stays exactly as it was until the first copy ends.

Run: python3 tests/e2e/test_two_copies.py --binary build/vazeza
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import Session  # noqa: E402

WORK_FILE = "R_#EV$2.W$K"


class TwoCopies(unittest.TestCase):
    def scratch(self, prefix):
        path = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def test_the_second_copy_never_writes_over_the_first_copys_work_file(self):
        data = self.scratch("vazeza-two-copies-")
        tmp_first = self.scratch("vazeza-two-copies-tmp1-")
        tmp_second = self.scratch("vazeza-two-copies-tmp2-")
        with open(os.path.join(data, "notes.txt"), "wb") as f:
            f.write(b"dos one\r\nother\r\ndos two\r\n")
        work = os.path.join(data, WORK_FILE)
        with Session(tmuxlib.binary(), cwd=data, env={"TMPDIR": tmp_first}) as first:
            first.wait_bar()
            first_pid = first.pid()
            first.search(first_pid, "*.txt", "dos")
            with open(work, "rb") as f:
                first_bytes = f.read()
            self.assertEqual(first_bytes[1:8], b"\xb0\xb1\xb2\xdb\xb2\xb1\xb0")
            self.assertEqual(os.listdir(tmp_first), [])

            with Session(tmuxlib.binary(), cwd=data, env={"TMPDIR": tmp_second}) as second:
                second.wait_bar()
                second_pid = second.pid()
                second.search(second_pid, "*.txt", "other")
                private = [n for n in os.listdir(tmp_second) if n.startswith("vazeza-")]
                self.assertEqual(len(private), 1, private)
                self.assertTrue(os.path.exists(os.path.join(tmp_second, private[0], WORK_FILE)))

                for command, prompt, reply in (
                        ("W", "Enter file path for save: ",
                         "File is the work file - reissue <W>rite."),
                        ("L", "Enter file path for load: ",
                         "File is the work file - reissue <L>oad.")):
                    for typed in (WORK_FILE, work, "r_#ev$2.w$k"):
                        with self.subTest(command=command, typed=typed):
                            second.send_text(command)
                            second.answer(prompt, typed)
                            second.wait_text(reply, row=3)
                            second.wait_text("Command ? >", row=4)
                            second.wait_idle(second_pid)
                            with open(work, "rb") as f:
                                self.assertEqual(f.read(), first_bytes)
                self.assertEqual(second.end(second_pid), 0)
            self.assertEqual(os.listdir(tmp_second), [])
            with open(work, "rb") as f:
                self.assertEqual(f.read(), first_bytes)
            self.assertEqual(first.end(first_pid), 0)
        self.assertFalse(os.path.exists(work))
        self.assertEqual(sorted(os.listdir(data)), ["notes.txt"])


if __name__ == "__main__":
    tmuxlib.main()
