# SPDX-License-Identifier: MIT
"""Signals and a vanishing terminal while vazeza works, in a real terminal:
SIGTERM, SIGHUP, SIGINT and SIGQUIT during a scan and at a question of the
dialogue end the program with 128 + the signal's number, the terminal's modes as
they were, the shell's screen back and every work file gone; a terminal
closed under it (the tmux session killed) ends it within seconds without
spinning, also when SIGHUP cannot reach it; a resize during a scan and
while paging leaves a sane screen. A line of gigabytes does not hold any
of this off.

The scans that must still be running when the signal comes read large
sparse files (no disk space, but gigabytes to read) with a line end every
megabyte, and run under strace, which slows every read of one file of them
to a block per quarter second: the program goes on drawing and answering,
but however fast the machine, the scan cannot end for a minute or more (its
results are committed in order). The save that must be under way when its
signal comes is held by strace too: the program is stopped as its new file
is made.

Run: python3 tests/e2e/test_signals.py --binary build/vazeza
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import BAR, SHELL_MARKER, Session  # noqa: E402

WORK_FILE = "R_#EV$2.W$K"
HINT = "Hit <F> to see lines returned by SEARCH"
CLK_TCK = os.sysconf("SC_CLK_TCK")
SLOW_FILE = "big01.txt"  # the corpus's file whose reads strace slows
SLOW_READ_US = 250000  # the delay of each of its reads: 4096 blocks of 256 KiB


def make_sparse_corpus(path, files, gib):
    """`files` sparse files of `gib` GiB each, a CR LF ending every MiB."""
    os.makedirs(path, exist_ok=True)
    size, step = gib << 30, 1 << 20
    for i in range(files):
        with open(os.path.join(path, "big%02d.txt" % i), "wb") as f:
            f.truncate(size)
            for off in range(step - 2, size, step):
                f.seek(off)
                f.write(b"\r\n")


def answer(s, prompt, text):
    s.wait_text(prompt)
    if text:
        s.send_text(text)
    s.send_keys("Enter")


def start_search(s, path, target, first=True):
    """Types the S dialogue up to its last answer."""
    s.send_text("S")
    if first:
        s.wait_text("Current search path is unspecified", row=2)
    else:
        answer(s, "OK (y/N): ", "n")
    answer(s, "Dirs to scan (e.g. C:\\DIR\\SUBDIR\\*.*): ", path)
    answer(s, "Enter search target: ", target)
    answer(s, "Restrict search to filename only (y,N) ?: ", "")
    answer(s, "OK ? (y/N): ", "y")


def cpu_ticks(pid):
    """User and system time of a process in clock ticks; None once gone."""
    fields = tmuxlib.stat_fields(pid)
    if fields is None or fields[0] in ("Z", "X"):
        return None
    return int(fields[11]) + int(fields[12])


def strace_can_tamper():
    """True when strace can trace a child here, delay its calls and stop it."""
    if not shutil.which("strace"):
        return False
    try:
        return subprocess.run(["strace", "-f", "-o", "/dev/null", "-e", "trace=openat",
                               "-P", "/", "-e", "inject=openat:delay_enter=1:signal=SIGCHLD",
                               "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=60).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def write_launcher(path, calls, inject, name):
    """A launcher that runs its arguments under strace, which tampers
    (`inject`) with the `calls` that name `name`: by its path, by a
    descriptor open on it, or (for a directory) by a name relative to a
    descriptor of it."""
    with open(path, "w") as f:
        f.write('#!/bin/sh\nexec strace -f -o /dev/null -e trace=%s -P "%s" -e inject=%s:%s "$@"\n'
                % (calls, name, calls, inject))
    os.chmod(path, 0o755)
    return path


def go_on(pid):
    """SIGCONT for the program under test, if it is still there."""
    try:
        with open("/proc/%d/comm" % pid) as f:
            if f.read().strip() == "vazeza":
                os.kill(pid, signal.SIGCONT)
    except OSError:
        pass


class Base(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not strace_can_tamper():
            raise unittest.SkipTest("strace cannot trace, delay or stop the program here")
        cls.base = os.path.realpath(tempfile.mkdtemp(prefix="vazeza-signals-"))
        cls.corpus = os.path.join(cls.base, "corpus")
        cls.slow = os.path.join(cls.corpus, SLOW_FILE)
        make_sparse_corpus(cls.corpus, 16, 1)
        cls.small = os.path.join(cls.base, "small")
        os.mkdir(cls.small)
        with open(os.path.join(cls.small, "a.txt"), "wb") as f:
            f.write(b"dos one\r\ndos two\r\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.base, ignore_errors=True)

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vazeza-signals-tmp-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.tmp_launchers = tempfile.mkdtemp(prefix="vazeza-signals-launch-")
        self.addCleanup(shutil.rmtree, self.tmp_launchers, True)

    def session(self, binary=None, args=(), threads=None, slow=None):
        """The program (or a launcher of it) in tmux; slow: a file whose
        reads strace slows (see scan_running)."""
        env = {"TMPDIR": self.tmp}
        if threads is not None:
            env["VAZEZA_THREADS"] = str(threads)
        command = [binary or tmuxlib.binary()] + list(args)
        if slow:
            command.insert(0, write_launcher(os.path.join(self.tmp_launchers, "slow.sh"),
                                             "read,pread64,preadv2",
                                             "delay_enter=%d" % SLOW_READ_US, slow))
        return Session(command[0], 80, 25, env=env, args=command[1:])

    def no_work_files(self):
        for d in (self.corpus, self.small):
            self.assertFalse(os.path.exists(os.path.join(d, WORK_FILE)),
                             "a work file outlived the program in %s" % d)
        self.assertEqual(os.listdir(self.tmp), [])

    def scan_running(self, s):
        """Starts the long scan and returns once it is seen running. In a
        session with the slow file, it cannot end before a minute has gone
        by: the file's 4096 blocks take a quarter second each, and no more
        than 16 threads read them."""
        start_search(s, self.corpus + "/*.txt", "dos", first=False)
        s.wait_text("Directory Number", row=2)
        self.assertNotIn(HINT, "\n".join(s.text()), "the scan ended too soon")

    def small_result(self, s):
        """A finished scan, so a work file stands and is open."""
        start_search(s, self.small + "/*.txt", "dos")
        s.wait_text(HINT, row=9)
        self.assertTrue(os.path.exists(os.path.join(self.small, WORK_FILE)))


class EndingSignals(Base):
    def run_signal(self, sig, during):
        with self.session(slow=self.slow) as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            self.small_result(s)
            if during == "scan":
                self.scan_running(s)
            else:
                s.send_text("S")
                answer(s, "OK (y/N): ", "n")
                s.wait_text("Dirs to scan")
                s.wait_idle(pid)
            os.kill(pid, sig)
            self.assertEqual(s.wait_exit(timeout=15), 128 + sig)
            self.assertEqual(s.stty("after"), s.stty("before"))
            # The shell's screen is back: the marker, then the status line.
            s.wait_text("exited with %d" % (128 + sig), row=2)
            self.assertEqual(s.row(1), SHELL_MARKER)
            self.assertEqual(s.tmux("display-message", "-p", "-t", "main",
                                    "#{alternate_on}").strip(), "0")
        self.no_work_files()

    def test_sigterm_inside_a_line_of_gigabytes(self):
        # One line of 64 GiB (sparse, no line end), read a block a quarter
        # second: the scan shows its progress and answers the signal while
        # still inside that line.
        huge = os.path.join(self.base, "huge")
        os.makedirs(huge, exist_ok=True)
        with open(os.path.join(huge, "one.txt"), "wb") as f:
            f.truncate(64 << 30)
        with self.session(slow=os.path.join(huge, "one.txt")) as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            start_search(s, huge + "/*.txt", "dos")
            s.wait_text("one.txt Directory Number 1", row=2)
            os.kill(pid, signal.SIGTERM)
            self.assertEqual(s.wait_exit(timeout=15), 128 + signal.SIGTERM)
            self.assertEqual(s.stty("after"), s.stty("before"))
        self.assertFalse(os.path.exists(os.path.join(huge, WORK_FILE)))
        self.assertEqual(os.listdir(self.tmp), [])

    def test_sigterm_stops_the_workers_of_a_scan(self):
        # A scan on one thread and on workers: seen running (the workers
        # and the writer with it), then ended; the work files go, the terminal is restored.
        for threads in (1, 2, 6):
            with self.subTest(threads=threads):
                with self.session(threads=threads, slow=self.slow) as s:
                    s.wait_bar()
                    pid = s.pid(name="vazeza")
                    self.small_result(s)
                    self.scan_running(s)
                    # The main thread, the workers and the one writing the
                    # work file behind the main thread.
                    s.wait_for(lambda: len(os.listdir("/proc/%d/task" % pid)) == 2 + threads
                               if threads > 1 else True, 30, "the workers running")
                    os.kill(pid, signal.SIGTERM)
                    self.assertEqual(s.wait_exit(timeout=15), 128 + signal.SIGTERM)
                    self.assertEqual(s.stty("after"), s.stty("before"))
                self.no_work_files()

    def test_signals_during_a_scan_and_at_a_question(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
            for during in ("scan", "question"):
                with self.subTest(signal=sig.name, during=during):
                    self.run_signal(sig, during)


class EndingSignalDuringSave(Base):
    def test_sigterm_during_a_save_keeps_the_earlier_file_and_leaves_no_new_one(self):
        # A result of many batches of records (loaded with L), saved with W
        # over an earlier file. strace stops the program (SIGSTOP, every
        # thread) as its second open in the target's directory returns (the
        # first looks at the earlier file, lest it be the work file): the
        # save's new file is made and open, and the save is held there
        # however fast it would be. The program is sent SIGTERM and let go;
        # it ends with 143 at its next frame, the earlier file as it was, no
        # new file beside it.
        d = os.path.join(self.tmp, "save")
        os.mkdir(d)
        source = os.path.join(self.tmp, "source")
        os.mkdir(source)
        text = os.path.join(source, "lines.txt")
        with open(text, "wb") as f:
            f.write(b"a line of the result\r\n" * 200000)
        target = os.path.join(d, "out.txt")
        launcher = write_launcher(os.path.join(self.tmp_launchers, "stop.sh"), "openat",
                                  "signal=SIGSTOP:when=2", os.path.realpath(d))
        for threads in (1, 4):
            with self.subTest(threads=threads):
                with open(target, "wb") as f:
                    f.write(b"earlier\r\n")
                before = sorted(os.listdir(d))
                with self.session(launcher, [tmuxlib.binary()], threads=threads) as s:
                    s.wait_bar()
                    pid = s.pid(name="vazeza")
                    # Should the test fail while it is stopped, it goes on
                    # and ends with the tmux server.
                    self.addCleanup(go_on, pid)
                    s.send_text("L")
                    answer(s, "Enter file path for load: ", text)
                    s.wait_text("a line of the result", row=2, timeout=60)  # its first page
                    s.wait_idle(pid)
                    s.send_text("W")
                    answer(s, "Enter file path for save: ", target)

                    def held_with_new_file():
                        return (tmuxlib.process_state(pid) in ("T", "t")
                                and any(n.startswith(".out.txt") for n in os.listdir(d)))

                    s.wait_for(held_with_new_file, 60, "the program held, its new file made")
                    os.kill(pid, signal.SIGTERM)
                    os.kill(pid, signal.SIGCONT)
                    self.assertEqual(s.wait_exit(timeout=30), 128 + signal.SIGTERM)
                    self.assertEqual(s.stty("after"), s.stty("before"))
                self.assertEqual(sorted(os.listdir(d)), before)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"earlier\r\n")
                self.assertEqual(sorted(os.listdir(self.tmp)), ["save", "source"])


# Starts the program with SIGHUP blocked, a mask it inherits: then a closed
# terminal reaches it only as the end of its input.
_BLOCK_HUP = """import os, signal, sys
signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGHUP])
os.execv(sys.argv[1], sys.argv[1:])
"""


class TerminalClosed(Base):
    def run_closed(self, during, block_hup):
        launcher = None
        if block_hup:
            where = tempfile.mkdtemp(prefix="vazeza-signals-launch-")
            self.addCleanup(shutil.rmtree, where, True)
            launcher = os.path.join(where, "blockhup.py")
            with open(launcher, "w") as f:
                f.write("#!%s\n%s" % (sys.executable, _BLOCK_HUP))
            os.chmod(launcher, 0o755)
        with self.session(launcher, [tmuxlib.binary()] if launcher else (), slow=self.slow) as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            self.small_result(s)
            if during == "scan":
                self.scan_running(s)
            else:
                s.wait_idle(pid)
            start_ticks = cpu_ticks(pid)
            s.tmux("kill-session", "-t", "main")
            deadline = time.monotonic() + 15
            last = start_ticks
            while time.monotonic() < deadline:
                now = cpu_ticks(pid)
                if now is None:
                    break
                last = now
                time.sleep(0.05)
            else:
                os.kill(pid, signal.SIGKILL)
                self.fail("still running 15 s after its terminal was closed (%d ticks of CPU)"
                          % (last - start_ticks))
            # Ending costs next to nothing; a spin would cost a tick a
            # hundredth of a second.
            self.assertLess(last - start_ticks, CLK_TCK, "spun before ending")
        self.no_work_files()

    def test_closed_terminal_ends_the_program(self):
        for during in ("scan", "wait"):
            for block_hup in (False, True):
                with self.subTest(during=during, sighup_blocked=block_hup):
                    self.run_closed(during, block_hup)


class Resize(Base):
    @staticmethod
    def paged_at(s, cols, rows, shown, blank_from=None):
        """Waits for one look at the screen, judged whole, at cols x rows
        with the bar on top, the page's rows `shown` (row: text) and, from
        row `blank_from` on if given, blank rows; returns it. A size change
        clears the terminal and paints it afresh, so a single look may fall
        between the clearing and the painting."""
        def look():
            text = s.text()
            if s.size() != (cols, rows) or len(text) != rows:
                return None
            if text[0][:80] != BAR or text[0][80:].strip() != "":
                return None
            if any(text[y - 1].rstrip() != want for y, want in shown.items()):
                return None
            if blank_from and any(text[y - 1].strip() != "" for y in range(blank_from, rows + 1)):
                return None
            return text

        return s.wait_for(look, 30, "the bar and the page at %d x %d" % (cols, rows))

    def test_resize_during_a_scan_and_while_paging(self):
        with self.session(slow=self.slow) as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            self.small_result(s)
            self.scan_running(s)
            # Taller and wider mid-scan, then narrower than the status row.
            s.resize(100, 40)
            s.wait_for(lambda: s.size() == (100, 40), 30, "the new size")
            s.wait_for(lambda: s.text()[0][:80] == BAR and "Directory Number" in s.text()[1],
                       30, "the bar and the status row at 100 x 40")
            self.assertNotIn(HINT, "\n".join(s.text()), "the scan ended before the resize")
            s.resize(90, 30)
            os.kill(pid, signal.SIGWINCH)  # a second size change at once
            # The long scan ends by SIGTERM once the screen has been seen sane.
            # It goes on drawing meanwhile (a size change clears the terminal
            # and paints it afresh), so one look is judged whole, never a
            # second one that may fall between the clearing and the painting.
            def sane_mid_scan():
                text = s.text()
                return (text if s.size() == (90, 30) and len(text) == 30
                        and text[0][:80] == BAR and text[0][80:].strip() == ""
                        and "Directory Number" in text[1] else None)

            s.wait_for(sane_mid_scan, 30, "the bar and the status row at 90 x 30")
            os.kill(pid, signal.SIGTERM)
            self.assertEqual(s.wait_exit(timeout=15), 128 + signal.SIGTERM)
        self.no_work_files()

        # Paging: a page on screen, then the terminal shrinks and grows.
        with self.session() as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            self.small_result(s)
            s.send_text("F")
            s.wait_text("dos two", row=4)
            s.wait_idle(pid)
            s.resize(80, 12)
            s.resized(80, 12)
            s.wait_idle(pid)
            self.paged_at(s, 80, 12, {3: "dos one", 4: "dos two"})
            s.resize(120, 50)
            s.resized(120, 50)
            s.wait_idle(pid)
            self.paged_at(s, 120, 50, {4: "dos two"}, blank_from=6)
            # Paging goes on at the new height.
            s.send_text("B")
            s.wait_idle(pid)
            self.assertEqual(s.text()[3].rstrip(), "dos two")
            s.send_text("E")
            s.wait_text("Hit any key to return to DOS")
            s.wait_idle(pid)
            s.send_keys("Enter")
            self.assertEqual(s.wait_exit(), 0)
            self.assertEqual(s.stty("after"), s.stty("before"))
        self.no_work_files()


if __name__ == "__main__":
    tmuxlib.main()
