# SPDX-License-Identifier: MIT
"""Very little memory for the real vazeza in a real terminal (prlimit --as),
at limits from where it just starts up to where a search on one thread just
manages, each twice, on one thread and on sixteen:

- never a crash: S, W and L each end with their result or with their one
  "Not enough memory" line and the prompt; E then ends the program with 0,
  the terminal as it was; no work file, no private directory and nothing
  beside W's target is left;
- many threads do what one does: at a limit where one thread's search
  succeeds every time, sixteen threads' succeeds every time too (fewer at
  once, down to one, before giving up), and what W saves from it is what one
  thread saves with no limit.

Needs prlimit; skipped, never failed, without it. A limit at which the
program cannot even set up the terminal (it says so and exits with 1) is
passed over.

Run: python3 tests/e2e/test_little_memory.py --binary build/vazeza
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from test_resources import HINT, LIMIT_WAIT, SAVED, WORK_FILE, Run  # noqa: E402
from tmuxlib import Session  # noqa: E402

LIMITS_MIB = (8, 9, 10, 11, 12, 16, 24)
RUNS = 2
NO_MEMORY = "Not enough memory - reissue <%s>"


def lines_file(path, count, seed):
    with open(path, "wb") as f:
        for i in range(count):
            if (i + seed) % 10 == 0:
                f.write(b"line %d holds foo here\r\n" % i)
            else:
                f.write(b"line %d of plain words and nothing else\r\n" % i)


class Program(Run):
    """One run of the program under a limit (None: no limit), with the
    dialogues of the resource tests; it may refuse to start."""

    def __init__(self, test, limit, threads, cwd, tmp):
        launcher = [] if limit is None else ["prlimit", "--as=%d" % limit]
        super().__init__(test, launcher + [tmuxlib.binary()], cwd,
                         {"TMPDIR": tmp, "VAZEZA_THREADS": str(threads)})

    def start(self):
        """True once the menu bar shows; False when the program said it
        cannot start (status 1)."""
        program = shutil.which(self.launcher[0]) or self.launcher[0]
        self.s = Session(program, 80, 25, cwd=self.cwd, env=self.env, capture_stderr=True,
                         args=self.launcher[1:])
        self.s.start()
        bar = self.s.wait_for(lambda: "bar" if any("Specify" in r for r in self.s.text())
                              else ("ended" if self.s.status() is not None else None),
                              LIMIT_WAIT, "the menu bar or the end")
        if bar == "ended":
            self.test.assertEqual(self.s.status(), 1, self.s.screen_dump())
            self.test.assertIn("vazeza: ", self.s.stderr())
            return False
        self.pid = self.s.pid(name="vazeza")
        return True

    def close(self):
        self.s.close()


@unittest.skipUnless(shutil.which("prlimit"), "needs prlimit")
class LittleMemory(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="vazeza-memory-")
        cls.corpus = os.path.join(cls.base, "corpus")
        os.mkdir(cls.corpus)
        for k in range(20):
            lines_file(os.path.join(cls.corpus, "part%02d.txt" % k), 5000, k)
        cls.load_me = os.path.join(cls.base, "load.txt")
        lines_file(cls.load_me, 40000, 3)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.base, ignore_errors=True)

    def scratch(self):
        path = tempfile.mkdtemp(prefix="vazeza-memory-run-")
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def session(self, limit, threads, steps):
        """S, W, L, W under `limit`, then E. What each step gave: its
        result (the bytes W saved) or None where it said it had no memory;
        None for the whole run when the program could not start."""
        cwd, tmp = self.scratch(), self.scratch()
        p = Program(self, limit, threads, cwd, tmp)
        got = {}
        try:
            if not p.start():
                return None
            for step in steps:
                if step == "S":
                    screen = p.search(self.corpus + "/*.txt", "foo")
                    ok = HINT in screen
                    if not ok:
                        self.assertIn(NO_MEMORY % "S", screen)
                else:
                    screen = p.load(self.load_me)
                    ok = NO_MEMORY % "L" not in screen
                    self.assertNotIn("could not", screen)
                out = os.path.join(cwd, "out.txt")
                saved = p.save(out)
                if SAVED in saved:
                    with open(out, "rb") as f:
                        got[step] = f.read() if ok else None
                    os.remove(out)
                else:
                    self.assertIn(NO_MEMORY % "W", saved)
                    got[step] = None
                # Nothing beside the target, no work file anywhere but the
                # scanned directory's own while the program runs.
                self.assertEqual(sorted(os.listdir(cwd)), [], saved)
            p.end()
        finally:
            p.close()
        self.assertEqual(os.listdir(tmp), [])
        self.assertFalse(os.path.exists(os.path.join(self.corpus, WORK_FILE)))
        return got

    def test_never_a_crash_and_many_threads_do_what_one_does(self):
        want = self.session(None, 1, ("S", "L"))
        for mib in LIMITS_MIB:
            searched = {}
            for threads in (1, 16):
                for run in range(RUNS):
                    with self.subTest(mib=mib, threads=threads, run=run):
                        got = self.session(mib << 20, threads, ("S", "L"))
                        if got is None:
                            continue
                        for step in ("S", "L"):
                            if got[step] is not None:
                                self.assertTrue(got[step] == want[step],
                                                "%s differs from one thread's" % step)
                        searched.setdefault(threads, []).append(got["S"] is not None)
            with self.subTest(mib=mib, what="sixteen threads as one"):
                if searched.get(1) and all(searched[1]):
                    self.assertEqual(searched.get(16), [True] * RUNS)


if __name__ == "__main__":
    tmuxlib.main()
