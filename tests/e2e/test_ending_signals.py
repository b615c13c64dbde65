# SPDX-License-Identifier: MIT
"""Every signal whose default action ends the process ends vazeza as SIGTERM
does, in a real terminal: SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
SIGXCPU, SIGIO, SIGPWR and the real-time signals, during a scan and at a
question of the dialogue, and SIGXCPU as a CPU time limit sends it (set
with prlimit on the running program once a long scan is seen under way,
one second beyond what it has used): exit status 128 + the
signal's number, the terminal's modes as they were, every work file gone and
the private directory with them. SIGPIPE and SIGXFSZ, which the program
ignores so that a broken pipe or a write past a file size limit fails as a
write, leave it running, as does a signal it was started with ignored.

The long scan reads large sparse files (no disk space, but gigabytes to
read) with a line end every megabyte; its directory holds a file of the
work file's name that is the user's, so the scan's work file is made in the
private directory, and that file is left as it was.

Run: python3 tests/e2e/test_ending_signals.py --binary build/vazeza
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from test_signals import make_sparse_corpus  # noqa: E402
from tmuxlib import SHELL_MARKER, Session  # noqa: E402

WORK_FILE = "R_#EV$2.W$K"
HINT = "Hit <F> to see lines returned by SEARCH"
USERS_OWN = b"the user's own\r\n"

OTHER_ENDING_SIGNALS = (signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM,
                        signal.SIGPROF, signal.SIGXCPU, signal.SIGIO, signal.SIGPWR,
                        signal.SIGRTMIN, signal.SIGRTMIN + 5, signal.SIGRTMAX)


def name_of(sig):
    try:
        return signal.Signals(sig).name
    except ValueError:
        return "SIGRTMIN+%d" % (sig - signal.SIGRTMIN)


class EndingSignals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="vazeza-ending-")
        # 64 GiB to read: no machine scans it in the moment a test needs,
        # nor within a second of CPU time.
        cls.corpus = os.path.join(cls.base, "corpus")
        make_sparse_corpus(cls.corpus, 16, 4)
        cls.small = os.path.join(cls.base, "small")
        os.mkdir(cls.small)
        with open(os.path.join(cls.small, "a.txt"), "wb") as f:
            f.write(b"dos one\r\ndos two\r\n")
        cls.taken = os.path.join(cls.base, "taken")
        shutil.copytree(cls.small, cls.taken)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.base, ignore_errors=True)

    def setUp(self):
        for d in (self.corpus, self.taken):
            with open(os.path.join(d, WORK_FILE), "wb") as f:
                f.write(USERS_OWN)

    def session(self, launcher=()):
        # A temporary directory of its own, so only this run's private
        # directory can stand in it.
        self.tmp = tempfile.mkdtemp(prefix="vazeza-ending-tmp-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        binary = tmuxlib.binary()
        if launcher:
            return Session(shutil.which(launcher[0]), 80, 25, env={"TMPDIR": self.tmp},
                           args=list(launcher[1:]) + [binary])
        return Session(binary, 80, 25, env={"TMPDIR": self.tmp})

    def search(self, s, path, first):
        s.send_text("S")
        if not first:
            s.answer("OK (y/N): ", "n")
        s.answer("Dirs to scan (e.g. C:\\DIR\\SUBDIR\\*.*): ", path)
        s.answer("Enter search target: ", "dos")
        s.answer("Restrict search to filename only (y,N) ?: ", "")
        s.answer("OK ? (y/N): ", "y")

    def small_result_then(self, s, second):
        """A finished scan (its work file in the small directory), then a
        scan of `second`, whose work file is made in the private directory."""
        self.search(s, self.small + "/*.txt", first=True)
        s.wait_text(HINT, row=9)
        self.assertTrue(os.path.exists(os.path.join(self.small, WORK_FILE)))
        self.search(s, second + "/*.txt", first=False)
        s.wait_text("Directory Number", row=2)
        self.assertEqual(len(os.listdir(self.tmp)), 1, "no private directory")

    def small_result_then_long_scan(self, s):
        self.small_result_then(s, self.corpus)
        self.assertNotIn(HINT, "\n".join(s.text()), "the scan ended too soon")

    def small_result_then_question(self, s, pid):
        self.small_result_then(s, self.taken)
        s.wait_text(HINT, row=9)
        s.send_text("S")
        s.answer("OK (y/N): ", "n")
        s.wait_text("Dirs to scan")
        s.wait_idle(pid)

    def assert_ended_by(self, s, sig):
        self.assertEqual(s.wait_exit(timeout=15), 128 + sig)
        self.assertEqual(s.stty("after"), s.stty("before"), "the terminal was left as it was")
        s.wait_text("exited with %d" % (128 + sig), row=2)
        self.assertEqual(s.row(1), SHELL_MARKER)
        self.assertEqual(s.tmux("display-message", "-p", "-t", "main",
                                "#{alternate_on}").strip(), "0")

    def assert_no_work_files(self):
        self.assertFalse(os.path.exists(os.path.join(self.small, WORK_FILE)),
                         "a work file outlived the program")
        self.assertEqual(os.listdir(self.tmp), [], "the private directory outlived the program")
        for d in (self.corpus, self.taken):
            with open(os.path.join(d, WORK_FILE), "rb") as f:
                self.assertEqual(f.read(), USERS_OWN)

    def test_other_ending_signals_during_a_scan_and_at_a_question(self):
        for sig in OTHER_ENDING_SIGNALS:
            for during in ("scan", "question"):
                with self.subTest(signal=name_of(sig), during=during):
                    with self.session() as s:
                        s.wait_bar()
                        pid = s.pid(name="vazeza")
                        if during == "scan":
                            self.small_result_then_long_scan(s)
                        else:
                            self.small_result_then_question(s, pid)
                        os.kill(pid, sig)
                        self.assert_ended_by(s, sig)
                    self.assert_no_work_files()

    @unittest.skipUnless(shutil.which("prlimit"), "no prlimit")
    def test_cpu_time_limit_during_a_long_scan(self):
        # The limit is set once the long scan is seen running: one more
        # second of CPU time, ten at most. The kernel then sends SIGXCPU, and
        # again every second until the tenth. (A limit set at the start
        # would race the scan: on many threads its second can pass before
        # the scan's screen is seen.)
        with self.session() as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            self.small_result_then_long_scan(s)
            used = cpu_seconds(pid)
            subprocess.run(["prlimit", "--pid", str(pid),
                            "--cpu=%d:%d" % (used + 1, used + 10)], check=True)
            self.assert_ended_by(s, signal.SIGXCPU)
        self.assert_no_work_files()

    def test_signals_it_ignores_leave_it_running(self):
        # SIGPIPE and SIGXFSZ always; SIGUSR2 when the program was started
        # with it ignored, as it then would not have ended it.
        with self.session(launcher=("sh", "-c", 'trap "" USR2; exec "$0"')) as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            self.search(s, self.small + "/*.txt", first=True)
            s.wait_text(HINT, row=9)
            s.wait_idle(pid)
            for sig in (signal.SIGPIPE, signal.SIGXFSZ, signal.SIGUSR2):
                os.kill(pid, sig)
            s.send_text("F")
            s.wait_text("dos two", row=4)
            self.assertEqual(s.end(pid), 0)
        self.assertFalse(os.path.exists(os.path.join(self.small, WORK_FILE)))


def cpu_seconds(pid):
    """The CPU time `pid` has used so far, in whole seconds, rounded up."""
    fields = tmuxlib.stat_fields(pid)
    ticks = int(fields[11]) + int(fields[12])  # utime and stime
    hz = os.sysconf("SC_CLK_TCK")
    return (ticks + hz - 1) // hz


if __name__ == "__main__":
    tmuxlib.main()
