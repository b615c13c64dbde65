# SPDX-License-Identifier: MIT
"""A small stack size limit in a real terminal: started under `ulimit -s N`,
vazeza either runs (and E ends it with status 0) or says in one line on
standard error that the limit is too small and exits with status 1, having
written nothing to the terminal; it never ends by a signal. (Below about
16 KiB the host's dynamic loader fails before any of the program runs, so
16 is the smallest limit tried.)

Run: python3 tests/e2e/test_stack_limit.py --binary build/vazeza
"""

import os
import resource
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import SHELL_MARKER, Session  # noqa: E402

LIMITS_KIB = (16, 64, 96, 128, 255, 256, 1024, 8192)


class StackLimit(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="vazeza-e2e-stack-")
        self.addCleanup(shutil.rmtree, self.base, True)

    def launcher(self, kib):
        path = os.path.join(self.base, "stack-%d" % kib)
        with open(path, "w") as f:
            f.write('#!/bin/sh\nulimit -s %d || exit 97\nexec "$VZ"\n' % kib)
        os.chmod(path, 0o755)
        return path

    def test_it_runs_or_says_the_limit_is_too_small(self):
        hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
        ran = refused = 0
        for kib in LIMITS_KIB:
            if hard != resource.RLIM_INFINITY and kib * 1024 > hard:
                continue
            with self.subTest(limit_kib=kib):
                with Session(self.launcher(kib), env={"VZ": tmuxlib.binary()},
                             capture_stderr=True) as s:
                    s.wait_for(lambda: s.status() is not None or
                               tmuxlib.BAR.rstrip() in s.text()[0],
                               what="the program to start or to end")
                    if s.status() is None:
                        pid = s.pid(name="vazeza")
                        s.wait_idle(pid)
                        self.assertEqual(s.end(pid), 0)
                        self.assertEqual(s.stderr(), "")
                        ran += 1
                    else:
                        self.assertEqual(s.status(), 1, s.stderr())
                        lines = s.stderr().splitlines()
                        self.assertEqual(len(lines), 1, lines)
                        self.assertIn("stack size limit of %d KiB is too small" % kib, lines[0])
                        self.assertTrue(lines[0].startswith("vazeza: "), lines[0])
                        # Nothing reached the terminal: the marker, then the status.
                        s.wait_text("exited with 1", row=2)
                        self.assertEqual(s.row(1), SHELL_MARKER)
                        refused += 1
        # The small limits are refused, the usual ones run.
        self.assertGreater(refused, 0)
        self.assertGreater(ran, 0)


if __name__ == "__main__":
    tmuxlib.main()
