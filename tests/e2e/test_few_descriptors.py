# SPDX-License-Identifier: MIT
"""When the descriptors run out, S, L, W and H say so and E ends normally,
under the real vazeza in a real terminal started with prlimit --nofile of 4
to 7: S, L of a file that exists, W and H each either do their work or say
"Too many open files - reissue <S>pecify." (<L>oad., <W>rite., <H>elp.),
never that the work file could not be created, the file is not there, could
not be written or that the help file is missing;
with 4 (the terminal's three and the current directory) each says it. W
leaves no new file behind when it cannot finish. E shows the closing screen
and ends with status 0: the start directory is there, so there is no
runtime error.

Run: python3 tests/e2e/test_few_descriptors.py --binary build/vazeza
"""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import RETURN_LINE, Session  # noqa: E402

TOO_MANY = "Too many open files - reissue <%s>"
WRONG = ("File not found", "Work file could not be created", "File could not be written",
         "Help file could not be found", "Runtime error")
HELP_FIRST_LINE = "VAZEZA - find lines in text files"


@unittest.skipUnless(shutil.which("prlimit"), "no prlimit")
class FewDescriptors(unittest.TestCase):
    def test_messages_say_the_descriptors_ran_out(self):
        for nofile in (4, 5, 6, 7):
            with self.subTest(nofile=nofile):
                outcomes = self.run_with(nofile)
                if nofile == 4:
                    self.assertEqual(outcomes, {"S": "too many", "L": "too many", "W": "too many",
                                                "W /": "too many", "H": "too many"})

    def outcome(self, s, pid, letter, done):
        """Waits for the end of a command: "done" or "too many"."""
        too_many = TOO_MANY % letter

        def ended():
            screen = "\n".join(s.text())
            if too_many in screen:
                return "too many"
            if done(screen):
                return "done"
            return next((w for w in WRONG if w in screen), None)
        seen = s.wait_for(ended, what="the end of %s" % letter)
        s.wait_idle(pid)
        self.assertIn(seen, ("done", "too many"), "\n" + s.screen_dump())
        return seen

    def run_with(self, nofile):
        data = tempfile.mkdtemp(prefix="vazeza-nofile-")
        self.addCleanup(shutil.rmtree, data, True)
        with open(os.path.join(data, "a.txt"), "wb") as f:
            f.write(b"dos one\r\nother line\r\n")
        outcomes = {}
        with Session(shutil.which("prlimit"), 80, 25, cwd=data, env={"TMPDIR": data},
                     args=["--nofile=%d" % nofile, tmuxlib.binary()]) as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            s.wait_idle(pid)

            s.send_text("S")
            s.answer("Dirs to scan (e.g. C:\\DIR\\SUBDIR\\*.*): ", "*.txt")
            s.answer("Enter search target: ", "dos")
            s.answer("Restrict search to filename only (y,N) ?: ", "")
            s.answer("OK ? (y/N): ", "y")
            outcomes["S"] = self.outcome(s, pid, "S",
                                         lambda t: "Hit <F> to see lines returned by SEARCH" in t)

            s.send_text("L")
            s.answer("Enter file path for load: ", "a.txt")
            outcomes["L"] = self.outcome(s, pid, "L", lambda t: "other line" in t)

            # W by a path relative to the current directory and by one from
            # the root, which is walked a directory at a time.
            saved = []
            for key, path in (("W", "saved.txt"), ("W /", os.path.join(data, "from-root.txt"))):
                s.send_text("W")
                s.answer("Enter file path for save: ", path)
                outcomes[key] = self.outcome(s, pid, "W", lambda t: "Command? >" in t)
                if outcomes[key] == "done":
                    saved.append(os.path.basename(path))
                    with open(os.path.join(data, path), "rb") as f:
                        self.assertEqual(f.read(), b"dos one\r\nother line\r\n"
                                         if outcomes["L"] == "done" else b"")

            s.send_text("H")
            outcomes["H"] = self.outcome(s, pid, "H", lambda t: HELP_FIRST_LINE in t)

            s.send_text("E")
            s.wait_for(lambda: s.status() is not None or RETURN_LINE in s.text()[3],
                       what="the closing screen")
            self.assertIsNone(s.status(), "E ended without its closing screen:\n"
                              + s.screen_dump())
            s.wait_idle(pid)
            s.send_keys("Enter")
            self.assertEqual(s.wait_exit(), 0)
            self.assertNotIn("Runtime error", "\n".join(s.text()))
        self.assertEqual(sorted(os.listdir(data)), sorted(["a.txt"] + saved))
        return outcomes


if __name__ == "__main__":
    tmuxlib.main()
