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
megabyte, so the scan keeps asking for frames and takes seconds.

Run: python3 tests/e2e/test_signals.py --binary build/vazeza
"""

import os
import shutil
import signal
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
    try:
        with open("/proc/%d/stat" % pid) as f:
            st = f.read()
    except OSError:
        return None
    fields = st[st.rfind(")") + 2:].split()
    if fields[0] in ("Z", "X"):
        return None
    return int(fields[11]) + int(fields[12])


class Base(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="vazeza-signals-")
        # Big enough that no machine scans it in the moment a test needs.
        cls.corpus = os.path.join(cls.base, "corpus")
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

    def session(self, binary=None, args=(), threads=None):
        env = {"TMPDIR": self.tmp}
        if threads is not None:
            env["VAZEZA_THREADS"] = str(threads)
        return Session(binary or tmuxlib.binary(), 80, 25, env=env, args=list(args))

    def no_work_files(self):
        for d in (self.corpus, self.small):
            self.assertFalse(os.path.exists(os.path.join(d, WORK_FILE)),
                             "a work file outlived the program in %s" % d)
        self.assertEqual(os.listdir(self.tmp), [])

    def scan_running(self, s):
        """Starts the long scan and returns once it is seen running."""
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
        with self.session() as s:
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
            self.assertEqual(s.wait_exit(timeout=5), 128 + sig)
            self.assertEqual(s.stty("after"), s.stty("before"))
            # The shell's screen is back: the marker, then the status line.
            s.wait_text("exited with %d" % (128 + sig), row=2)
            self.assertEqual(s.row(1), SHELL_MARKER)
            self.assertEqual(s.tmux("display-message", "-p", "-t", "main",
                                    "#{alternate_on}").strip(), "0")
        self.no_work_files()

    def test_sigterm_inside_a_line_of_gigabytes(self):
        # One line of 64 GiB (sparse, no line end): the scan shows its
        # progress and answers the signal while still inside that line.
        huge = os.path.join(self.base, "huge")
        os.makedirs(huge, exist_ok=True)
        with open(os.path.join(huge, "one.txt"), "wb") as f:
            f.truncate(64 << 30)
        with self.session() as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            start_search(s, huge + "/*.txt", "dos")
            s.wait_text("one.txt Directory Number 1", row=2)
            os.kill(pid, signal.SIGTERM)
            self.assertEqual(s.wait_exit(timeout=5), 128 + signal.SIGTERM)
            self.assertEqual(s.stty("after"), s.stty("before"))
        self.assertFalse(os.path.exists(os.path.join(huge, WORK_FILE)))
        self.assertEqual(os.listdir(self.tmp), [])

    def test_sigterm_stops_the_workers_of_a_scan(self):
        # A scan on one thread and on workers: seen running (the workers
        # and the writer with it), then ended; the work files go, the terminal is restored.
        for threads in (1, 2, 6):
            with self.subTest(threads=threads):
                with self.session(threads=threads) as s:
                    s.wait_bar()
                    pid = s.pid(name="vazeza")
                    self.small_result(s)
                    self.scan_running(s)
                    # The main thread, the workers and the one writing the
                    # work file behind the main thread.
                    s.wait_for(lambda: len(os.listdir("/proc/%d/task" % pid)) == 2 + threads
                               if threads > 1 else True, 5, "the workers running")
                    os.kill(pid, signal.SIGTERM)
                    self.assertEqual(s.wait_exit(timeout=5), 128 + signal.SIGTERM)
                    self.assertEqual(s.stty("after"), s.stty("before"))
                self.no_work_files()

    def test_signals_during_a_scan_and_at_a_question(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
            for during in ("scan", "question"):
                with self.subTest(signal=sig.name, during=during):
                    self.run_signal(sig, during)


class EndingSignalDuringSave(Base):
    def test_sigterm_during_a_save_keeps_the_earlier_file_and_leaves_no_new_one(self):
        # A result of two million records (loaded with L), saved with W over
        # an earlier file: held (SIGSTOP) once the new file is open, sent
        # SIGTERM and let go. The program ends with 143 at its next frame,
        # the earlier file as it was, no new file beside it.
        d = os.path.join(self.tmp, "save")
        os.mkdir(d)
        text = os.path.join(d, "lines.txt")
        with open(text, "wb") as f:
            f.write(b"a line of the result\r\n" * 2000000)
        target = os.path.join(d, "out.txt")
        for threads in (1, 4):
            with self.subTest(threads=threads):
                with open(target, "wb") as f:
                    f.write(b"earlier\r\n")
                before = sorted(os.listdir(d))
                with self.session(threads=threads) as s:
                    s.wait_bar()
                    pid = s.pid(name="vazeza")
                    s.send_text("L")
                    answer(s, "Enter file path for load: ", text)
                    s.wait_text("a line of the result", row=2, timeout=60)  # its first page
                    s.wait_idle(pid)
                    s.send_text("W")
                    answer(s, "Enter file path for save: ", target)
                    fd_dir = "/proc/%d/fd" % pid

                    def new_file_open():
                        for fd in os.listdir(fd_dir):
                            try:
                                where = os.readlink(os.path.join(fd_dir, fd))
                            except OSError:
                                continue
                            if where.startswith(os.path.join(d, ".out.txt")):
                                return True
                        return False

                    s.wait_for(new_file_open, 20, "the save's new file open")
                    os.kill(pid, signal.SIGSTOP)
                    os.kill(pid, signal.SIGTERM)
                    os.kill(pid, signal.SIGCONT)
                    self.assertEqual(s.wait_exit(timeout=10), 128 + signal.SIGTERM)
                    self.assertEqual(s.stty("after"), s.stty("before"))
                self.assertEqual(sorted(os.listdir(d)), before)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"earlier\r\n")
                self.assertEqual(os.listdir(self.tmp), ["save"])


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
        with self.session(launcher, [tmuxlib.binary()] if launcher else ()) as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            self.small_result(s)
            if during == "scan":
                self.scan_running(s)
            else:
                s.wait_idle(pid)
            start_ticks = cpu_ticks(pid)
            s.tmux("kill-session", "-t", "main")
            deadline = time.monotonic() + 5
            last = start_ticks
            while time.monotonic() < deadline:
                now = cpu_ticks(pid)
                if now is None:
                    break
                last = now
                time.sleep(0.05)
            else:
                os.kill(pid, signal.SIGKILL)
                self.fail("still running 5 s after its terminal was closed (%d ticks of CPU)"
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
    def screen_is_sane(self, s, cols, rows):
        text = s.text()
        self.assertEqual(len(text), rows)
        self.assertEqual(text[0][:80], BAR, "the bar was not drawn again")
        self.assertEqual(text[0][80:].strip(), "")
        return text

    def test_resize_during_a_scan_and_while_paging(self):
        with self.session() as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            self.small_result(s)
            self.scan_running(s)
            # Taller and wider mid-scan, then narrower than the status row.
            s.resize(100, 40)
            s.wait_for(lambda: s.size() == (100, 40), 5, "the new size")
            s.wait_for(lambda: s.text()[0][:80] == BAR and "Directory Number" in s.text()[1],
                       10, "the bar and the status row at 100 x 40")
            self.assertNotIn(HINT, "\n".join(s.text()), "the scan ended before the resize")
            s.resize(90, 30)
            os.kill(pid, signal.SIGWINCH)  # a second size change at once
            # The long scan ends by SIGTERM once the screen has been seen sane.
            s.wait_for(lambda: s.size() == (90, 30) and s.text()[0][:80] == BAR, 10,
                       "the bar at 90 x 30")
            text = self.screen_is_sane(s, 90, 30)
            self.assertIn("Directory Number", text[1])
            os.kill(pid, signal.SIGTERM)
            self.assertEqual(s.wait_exit(timeout=5), 128 + signal.SIGTERM)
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
            s.wait_for(lambda: s.size() == (80, 12), 5, "the new size")
            s.wait_idle(pid)
            text = self.screen_is_sane(s, 80, 12)
            self.assertEqual(text[2].rstrip(), "dos one")
            self.assertEqual(text[3].rstrip(), "dos two")
            s.resize(120, 50)
            s.wait_for(lambda: s.size() == (120, 50), 5, "the new size")
            s.wait_for(lambda: s.text()[0][:80] == BAR, 10, "the bar at 120 x 50")
            s.wait_idle(pid)
            text = self.screen_is_sane(s, 120, 50)
            self.assertEqual(text[3].rstrip(), "dos two")
            for y in range(5, 50):
                self.assertEqual(text[y].strip(), "", "row %d" % (y + 1))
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
