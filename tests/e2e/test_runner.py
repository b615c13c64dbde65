# SPDX-License-Identifier: MIT
"""The runner of these tests (tmuxlib.main) ends with one line that counts
the tests that ran, passed, failed and were skipped, and exits non-zero
when any failed. Each case runs a small module of made-up tests through
the runner and reads that line: tests skipped by their class's set-up
(as test_install.py's are against an installed binary) count as skipped,
never as a negative number passed; a test with a failing subtest counts
once; a failed set-up fails the tests it stands for. A file whose tests
were all skipped exits with the status ctest counts as skipped; a file
with no test at all fails.

Run: python3 tests/e2e/test_runner.py --binary build/vazeza
"""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

PASSING = """
class Passes(unittest.TestCase):
    def test_one(self):
        pass

    @unittest.expectedFailure
    def test_known_bug(self):
        self.fail("known")

    def test_skips_itself(self):
        self.skipTest("not here")


class SetUpSkips(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        raise unittest.SkipTest("no build beside the binary")

    def test_a(self):
        pass

    def test_b(self):
        pass
"""

FAILING = """
class Mixed(unittest.TestCase):
    def test_passes(self):
        pass

    def test_two_subtests_fail(self):
        for i in range(3):
            with self.subTest(i=i):
                self.assertEqual(i, 0)

    def test_errors(self):
        raise RuntimeError("broken")


class SetUpFails(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        raise RuntimeError("no stage")

    def test_a(self):
        pass

    def test_b(self):
        pass
"""

TEAR_DOWN_FAILS = """
class TearDownFails(unittest.TestCase):
    @classmethod
    def tearDownClass(cls):
        raise RuntimeError("left a file")

    def test_passes(self):
        pass
"""

NOTHING_RUNS = """
class AllSkipped(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        raise unittest.SkipTest("nothing to test here")

    def test_a(self):
        pass
"""

NO_TESTS = """
class Empty(unittest.TestCase):
    pass
"""


class ClosingLine(unittest.TestCase):
    def test_counts_every_verdict_once(self):
        # (tests, closing line, exit status)
        cases = [
            (PASSING, "2 ran, 2 passed, 0 failed, 3 skipped", 0),
            (FAILING, "5 ran, 1 passed, 4 failed, 0 skipped", 1),
            (TEAR_DOWN_FAILS, "1 ran, 1 passed, 0 failed, 0 skipped, 1 tear-down failed", 1),
            (NOTHING_RUNS, "0 ran, 0 passed, 0 failed, 1 skipped", tmuxlib.ALL_SKIPPED),
            (NO_TESTS, "0 ran, 0 passed, 0 failed, 0 skipped", 1),
        ]
        with tempfile.TemporaryDirectory(prefix="vazeza-runner-") as scratch:
            for i, (tests, line, status) in enumerate(cases):
                with self.subTest(line=line):
                    module = os.path.join(scratch, "test_made_up_%d.py" % i)
                    with open(module, "w") as f:
                        f.write("import sys\nimport unittest\n")
                        f.write("sys.path.insert(0, %r)\nimport tmuxlib\n" % HERE)
                        f.write(textwrap.dedent(tests))
                        f.write("\nif __name__ == '__main__':\n    tmuxlib.main()\n")
                    r = subprocess.run([sys.executable, module, "--binary", tmuxlib.binary()],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, timeout=60)
                    out = r.stdout.decode()
                    self.assertEqual(out.rstrip("\n").split("\n")[-1], line, out)
                    self.assertEqual(r.returncode, status, out)


if __name__ == "__main__":
    tmuxlib.main()
