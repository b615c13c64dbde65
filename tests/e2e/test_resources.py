# SPDX-License-Identifier: MIT
"""Short of threads, memory or descriptors, under the real vazeza in a real
terminal: a search, a load and a save give byte for byte what one thread
gives, or one line of message with the result before kept whole; never a
crash. After E: exit status 0, the terminal as it was, no work file and no
private directory left.

The limits are staged for real with prlimit, and as another user (setpriv
to a user id of the run's own) where the limit binds only others than root
(the number of processes and threads). The result of a search or load is compared through
what W saves from it, against the same command run on one thread with no
limit. Needs prlimit (and root with setpriv for the thread limits);
skipped, never failed, without them.

Run: python3 tests/e2e/test_resources.py --binary build/vazeza
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import RETURN_LINE, Session  # noqa: E402

WORK_FILE = "R_#EV$2.W$K"
HINT = "Hit <F> to see lines returned by SEARCH"
SAVED = "Command? >"
# Another user, of this run alone: the number of processes and threads a
# limit counts is the user's on the whole machine, so a user shared with
# anything else running here (nobody, say) would make the count not the
# program's. An id far above any account's.
RUN_UID = 1900000000 + os.getpid() % 100000000
AS_OTHER = ["setpriv", "--reuid=%d" % RUN_UID, "--regid=%d" % RUN_UID, "--clear-groups"]
LIMIT_WAIT = 60.0  # seconds for a command under a tight limit


def have(program):
    return shutil.which(program) is not None


def text_block(lines, seed):
    """`lines` lines of text; "foo" starts one line in 97, "xyz" lies deep in
    one in 1013, so restricted and free searches keep different lines."""
    out = []
    for i in range(lines):
        n = (i * 7919 + seed) % 100003
        if n % 97 == 0:
            out.append(b"foo %d at the start\r\n" % i)
        elif n % 1013 == 0:
            out.append(b"line %d, far along, holds xyz\n" % i)
        else:
            out.append(b"line %d of plain words, nothing to see here at all\r\n" % i)
    return b"".join(out)


def text_file(path, block, times):
    with open(path, "wb") as f:
        for _ in range(times):
            f.write(block)


class Run:
    """One session of commands under a launcher, ending with E."""

    def __init__(self, test, launcher, cwd, env):
        self.test, self.launcher, self.cwd, self.env = test, launcher, cwd, env

    def __enter__(self):
        program = shutil.which(self.launcher[0]) or self.launcher[0]
        self.s = Session(program, 80, 25, cwd=self.cwd, env=self.env,
                         args=self.launcher[1:]).__enter__()
        try:
            self.s.wait_bar(timeout=LIMIT_WAIT)
            self.pid = self.s.pid(name="vazeza")
        except BaseException:
            self.s.close()
            raise
        return self

    def __exit__(self, *exc):
        return self.s.__exit__(*exc)

    def answer(self, prompt, text):
        self.s.wait_text(prompt, timeout=LIMIT_WAIT)
        if text:
            self.s.send_text(text)
        self.s.send_keys("Enter")

    def search(self, path, target, restrict=""):
        """S; the summary or the one message there is instead."""
        self.s.send_text("S")
        # A path typed before is offered first: not that one.
        dirs = "Dirs to scan (e.g. C:\\DIR\\SUBDIR\\*.*): "
        shown = self.s.wait_for(
            lambda: next((p for p in ("OK (y/N): ", dirs) if any(p.rstrip() in r for r in
                                                                 self.s.text())), None),
            LIMIT_WAIT, "the first question")
        if shown != dirs:
            self.answer("OK (y/N): ", "")
        self.answer(dirs, path)
        self.answer("Enter search target: ", target)
        self.answer("Restrict search to filename only (y,N) ?: ", restrict)
        self.answer("OK ? (y/N): ", "y")
        return self.settle()

    def load(self, path):
        self.s.send_text("L")
        self.answer("Enter file path for load: ", path)
        return self.settle()

    def save(self, path):
        self.s.send_text("W")
        self.answer("Enter file path for save: ", path)
        return self.settle()

    def settle(self):
        """What the screen shows once the program waits for a key again."""
        self.s.wait_idle(self.pid, timeout=LIMIT_WAIT)
        return "\n".join(row.rstrip() for row in self.s.text())

    def end(self):
        self.s.send_text("E")
        self.s.wait_text(RETURN_LINE, row=4, timeout=LIMIT_WAIT)
        self.s.wait_idle(self.pid, timeout=LIMIT_WAIT)
        self.s.send_keys("Enter")
        status = self.s.wait_exit(timeout=LIMIT_WAIT)
        self.test.assertEqual(status, 0, self.s.screen_dump())
        self.test.assertEqual(self.s.stty("after"), self.s.stty("before"))


@unittest.skipUnless(have("prlimit"), "needs prlimit")
class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="vazeza-resources-")
        os.chmod(cls.base, 0o755)
        # Ten files of 20 MB, so a scan reads them in pieces on every worker.
        cls.big = os.path.join(cls.base, "big")
        os.mkdir(cls.big)
        block = text_block(40000, 1)  # about 2 MB
        for k in range(10):
            text_file(os.path.join(cls.big, "part%02d.txt" % k), block[k:], 10)
        # 500 small files, more than any descriptor limit here.
        cls.small = os.path.join(cls.base, "small")
        os.mkdir(cls.small)
        for k in range(500):
            text_file(os.path.join(cls.small, "note%03d.txt" % k), text_block(30, k), 1)
        # A tiny directory: the result in use before a search that may fail.
        cls.tiny = os.path.join(cls.base, "tiny")
        os.mkdir(cls.tiny)
        with open(os.path.join(cls.tiny, "one.txt"), "wb") as f:
            f.write(b"foo alone\r\n")
        # A 60 MB file to load.
        cls.load_me = os.path.join(cls.base, "load.txt")
        text_file(cls.load_me, block, 30)
        for root, dirs, files in os.walk(cls.base):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o777)
            for f in files:
                os.chmod(os.path.join(root, f), 0o644)
        cls.refs = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.base, ignore_errors=True)

    def scratch(self):
        path = tempfile.mkdtemp(prefix="vazeza-resources-")
        os.chmod(path, 0o777)  # the other user works here too
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def session(self, launcher, threads=None, program=None):
        """A session of `program` (the one under test unless given) under
        `launcher`, in a scratch directory of its own, with a TMPDIR of its
        own that must be empty again at the end."""
        cwd, tmp = self.scratch(), self.scratch()
        env = {"TMPDIR": tmp}
        if threads is not None:
            env["VAZEZA_THREADS"] = str(threads)
        self.addCleanup(self.assert_nothing_left, tmp)
        return Run(self, launcher + [program or tmuxlib.binary()], cwd, env), cwd

    def assert_nothing_left(self, tmp):
        self.assertEqual(os.listdir(tmp), [])
        for d in (self.big, self.small, self.tiny, self.base):
            self.assertFalse(os.path.exists(os.path.join(d, WORK_FILE)), d)

    def reference(self, what):
        """What W saves after `what` on one thread with no limit."""
        if what not in self.refs:
            run, cwd = self.session([], threads=1)
            with run:
                self.do(run, what)
                run.save(os.path.join(cwd, "ref.txt"))
                run.end()
            with open(os.path.join(cwd, "ref.txt"), "rb") as f:
                self.refs[what] = f.read()
        return self.refs[what]

    def do(self, run, what):
        if what == "big":
            return run.search(self.big + "/*.txt", "foo|xyz", "y")
        if what == "small":
            return run.search(self.small + "/*.txt", "foo")
        if what == "tiny":
            return run.search(self.tiny + "/*.txt", "foo")
        return run.load(self.load_me)

    def check(self, launcher, what, threads=None, message=None, before=None,
              save_may_fail=False, program=None):
        """Runs `before` (when given) and `what` under `launcher`, then W.
        Either the whole result, or (where `message` is allowed) that one
        message and the result of `before` whole. With `save_may_fail`, W
        itself may be refused for want of descriptors (its message, and no
        file made); the screen then says how whole the result is."""
        want = self.reference(what)
        run, cwd = self.session(launcher, threads, program)
        with run:
            if before:
                self.do(run, before)
            screen = self.do(run, what)
            failed = message is not None and message in screen
            if not failed:
                self.assertNotIn("could not", screen)
                self.assertNotIn("memory", screen)
                if what in ("big", "small", "tiny"):
                    self.assertIn(HINT, screen)
                if what == "small":
                    self.assertIn("500 Directories were scanned", screen)
            out = os.path.join(cwd, "out.txt")
            saved = run.save(out)
            run.end()
        if save_may_fail and "Too many open files - reissue <W>rite." in saved:
            self.assertEqual(os.listdir(cwd), [])
            return failed
        self.assertIn(SAVED, saved)
        with open(out, "rb") as f:
            got = f.read()
        if failed:
            self.assertEqual(got, self.reference(before))
        else:
            self.assertTrue(got == want, "the result differs from one thread's")
        return failed

    # --- threads ---

    def program_for_other(self):
        """The program as the other user can start it: where its build lies in a
        directory only root may enter (a checkout in a private temporary
        directory), a copy of it in the test's own open directory."""
        def starts(program):
            return subprocess.run(AS_OTHER + ["prlimit", program, "--version"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  timeout=20).returncode == 0
        program = tmuxlib.binary()
        if not starts(program):
            copy = os.path.join(self.scratch(), "vazeza")
            shutil.copy(program, copy)
            os.chmod(copy, 0o755)
            program = copy
            if not starts(program):
                self.skipTest("another user cannot start the program here")
        return program

    @unittest.skipUnless(os.geteuid() == 0 and have("setpriv"), "needs root and setpriv")
    def test_no_thread_can_be_made(self):
        program = self.program_for_other()
        for nproc in (1, 2, 3, 4, 8):
            for threads in (None, 2):
                for what in ("big", "load"):
                    with self.subTest(nproc=nproc, threads=threads, what=what):
                        self.check(AS_OTHER + ["prlimit", "--nproc=%d" % nproc], what, threads,
                                   program=program)

    # --- memory ---

    def test_little_memory(self):
        for megabytes in (60, 100, 200, 400):
            with self.subTest(megabytes=megabytes, what="big"):
                self.check(["prlimit", "--as=%d" % (megabytes << 20)], "big",
                           message="Not enough memory - reissue <S>pecify.", before="tiny")

    def test_little_memory_for_a_load_and_a_save(self):
        # The load is whole or refused; the save of what is in use is whole,
        # or refused with the earlier file of that name left as it was and
        # nothing beside it.
        for megabytes in (150, 300):
            with self.subTest(megabytes=megabytes):
                run, cwd = self.session(["prlimit", "--as=%d" % (megabytes << 20)])
                out = os.path.join(cwd, "out.txt")
                with open(out, "wb") as f:
                    f.write(b"earlier\r\n")
                with run:
                    self.do(run, "tiny")
                    loaded = "Not enough memory - reissue <L>oad." not in self.do(run, "load")
                    saved = SAVED in run.save(out)
                    run.end()
                with open(out, "rb") as f:
                    got = f.read()
                self.assertEqual(os.listdir(cwd), ["out.txt"])
                if not saved:
                    self.assertEqual(got, b"earlier\r\n")
                else:
                    self.assertTrue(got == self.reference("load" if loaded else "tiny"))

    # --- descriptors ---

    def test_few_descriptors(self):
        for nofile in (16, 12, 8):
            with self.subTest(nofile=nofile, what="small"):
                self.check(["prlimit", "--nofile=%d" % nofile], "small")
        with self.subTest(nofile=8, what="load"):
            self.check(["prlimit", "--nofile=8"], "load", before="small")
        # One thread with one descriptor to read files with: every file read
        # (W needs two more, for the new file and its directory).
        with self.subTest(nofile=7, threads=1):
            self.check(["prlimit", "--nofile=7"], "small", threads=1, save_may_fail=True)
        # Fewer than one thread needs: the whole result or one message, never
        # a file counted as unreadable.
        for nofile in (6, 5):
            with self.subTest(nofile=nofile, threads=1):
                self.check(["prlimit", "--nofile=%d" % nofile], "small", threads=1,
                           message="Too many open files - reissue <S>pecify.", before="tiny",
                           save_may_fail=True)


if __name__ == "__main__":
    tmuxlib.main()
