# SPDX-License-Identifier: MIT
"""The search from the command line (vazeza --search DIR/MASK --target TERM
[--restrict] [--output FILE]) against the full-screen program: the bytes it
writes, to a file and to standard output, are those that S then W save in a
real terminal on the same directory, at several thread counts. Then its
exit statuses (0 a hit, 1 none, 2 an error with the program's own message on
standard error), nothing partial left at FILE when it fails (an earlier file
whole, no temporary file), a closed output pipe (ended by SIGPIPE, quietly,
as grep is), the ending signals in the middle of the scan and of the save
(128 + the signal, no work file and no temporary file left), and standard
input never read.

Run: python3 tests/e2e/test_command_line_search.py --binary build/vazeza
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
from test_signals import make_sparse_corpus, strace_can_tamper  # noqa: E402
from tmuxlib import Session  # noqa: E402

WORK_FILE = "R_#EV$2.W$K"
HINT = "Hit <F> to see lines returned by SEARCH"
HEADER = b"\xb0\xb1\xb2\xdb\xb2\xb1\xb0"
WAIT = 30.0


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def make_corpus(d):
    """One directory of every kind of text the scan meets: CR LF and LF,
    code page 437 and UTF-8, a saved result whose headers pass through,
    long lines, a Ctrl-Z, an empty and a hidden file, a file large enough
    to be read in pieces, and a subdirectory that is never entered."""
    write(os.path.join(d, "a.txt"), b"hello dos\r\nnothing here\r\nDOS and GAME\r\nzeta\r\n")
    write(os.path.join(d, "b.TXT"), "M\u00fcller in UTF-8\nmore dos\ngame over\n".encode())
    write(os.path.join(d, "c.txt"), b"m\x81ller in code page 437\r\nfoo at the start\r\n")
    write(os.path.join(d, "saved.txt"),
          HEADER + b" Scanning Directory x.txt " + HEADER + b"\r\n \r\nkept dos line\r\n")
    write(os.path.join(d, "long.txt"),
          b"g" * 300 + b"dos\n" + b" " * 12 + b"foo at 13\nfoo" + b"x" * 200 + b"\n")
    write(os.path.join(d, "ctrlz.txt"), b"dos before\r\n\x1ados after\r\n")
    write(os.path.join(d, "empty.txt"), b"")
    write(os.path.join(d, ".hidden.txt"), b"hidden dos\n")
    write(os.path.join(d, "notes.dat"), b"dos in a dat file\n")
    write(os.path.join(d, "sub", "inner.txt"), b"dos inside\n")
    block = b"".join(b"line %d of plain words, game and zeta%s\r\n"
                     % (i, b" dos" if i % 37 == 0 else b"") for i in range(4000))
    write(os.path.join(d, "big.txt"), block * 40)  # about 7 MiB: several pieces


# (DIR/MASK below the corpus's parent, target as typed, restricted); the
# parent's path goes before it, since each S leaves the scanned directory
# current for the next.
SEARCHES = [
    ("data/*.txt", "dos", False),
    ("DATA\\*.TXT", "dos&game", False),
    ("data/*.*", "m\u00fcller|zeta", False),
    ("data/*.*", "foo", True),
    ("data/*.*", "nothing-at-all", False),
]


def cli(args, cwd, threads=None, stdin=subprocess.DEVNULL, env=None, prefix=(), **kw):
    e = {k: v for k, v in os.environ.items() if k != "TERM"}
    e.update(env or {})
    if threads is not None:
        e["VAZEZA_THREADS"] = str(threads)
    return subprocess.run(list(prefix) + [tmuxlib.binary()] + args, cwd=cwd, env=e, stdin=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, **kw)


def search_args(path, target, restrict, output=None):
    args = ["--search", path, "--target", target]
    if restrict:
        args.append("--restrict")
    if output is not None:
        args += ["--output", output]
    return args


def answer(s, prompt, text):
    s.wait_text(prompt)
    if text:
        s.send_text(text)
    s.send_keys("Enter")


def wait_until(predicate, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.001)


class Base(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="vazeza-cli-")
        cls.data = os.path.join(cls.base, "data")
        make_corpus(cls.data)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.base, ignore_errors=True)

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vazeza-cli-tmp-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def run_cli(self, args, threads=None, **kw):
        env = dict(kw.pop("env", {}), TMPDIR=self.tmp)
        return cli(args, self.base, threads, env=env, **kw)

    def assert_nothing_left(self, *dirs):
        for d in (self.data,) + dirs:
            self.assertNotIn(WORK_FILE, os.listdir(d), "a work file outlived the run in " + d)
        self.assertEqual(os.listdir(self.tmp), [], "the private directory outlived the run")


class SameAsTheScreen(Base):
    def screen_saves(self, threads):
        """Each search typed into S, then W to a file of its own, in the
        full-screen program; the saved bytes."""
        saved = []
        env = {"TMPDIR": self.tmp, "VAZEZA_THREADS": str(threads)}
        with Session(tmuxlib.binary(), 80, 25, cwd=self.base, env=env) as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            for i, (path, target, restrict) in enumerate(SEARCHES):
                path = self.base + "/" + path
                s.send_text("S")
                if i > 0:
                    answer(s, "OK (y/N): ", "n")
                answer(s, "Dirs to scan (e.g. C:\\DIR\\SUBDIR\\*.*): ", path)
                answer(s, "Enter search target: ", target)
                answer(s, "Restrict search to filename only (y,N) ?: ", "y" if restrict else "")
                answer(s, "OK ? (y/N): ", "y")
                s.wait_text(HINT, timeout=WAIT)
                s.wait_idle(pid)
                out = os.path.join(self.base, "screen-%d-%d.txt" % (threads, i))
                s.send_text("W")
                answer(s, "Enter file path for save: ", out)
                s.wait_text("Command? >", timeout=WAIT)
                s.wait_idle(pid)
                saved.append(read(out))
                os.unlink(out)
            self.assertEqual(s.end(pid), 0)
        return saved

    def test_byte_for_byte_what_s_then_w_save_at_several_thread_counts(self):
        for threads in (1, 2, 4, 16):
            screen = self.screen_saves(threads)
            for (path, target, restrict), want in zip(SEARCHES, screen):
                with self.subTest(threads=threads, path=path, target=target, restrict=restrict):
                    self.assertTrue(want.startswith(HEADER))
                    path = self.base + "/" + path
                    out = os.path.join(self.base, "line.txt")
                    r = self.run_cli(search_args(path, target, restrict, out), threads)
                    self.assertEqual(r.stderr, b"")
                    self.assertEqual(r.stdout, b"")
                    self.assertEqual(read(out), want)
                    os.unlink(out)
                    for stdout in ([], ["--output", "-"]):
                        r = self.run_cli(search_args(path, target, restrict) + stdout, threads)
                        self.assertEqual(r.stdout, want)
                    self.assertEqual(r.returncode, 1 if target == "nothing-at-all" else 0)
                    self.assert_nothing_left()


class Statuses(Base):
    def assert_refused(self, cases):
        """Each command line ends with status 2 and its one line on standard
        error, nothing on standard output and nothing left behind."""
        for args, line in cases:
            with self.subTest(args=args):
                r = self.run_cli(args)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stderr.decode(), "vazeza: " + line + "\n")
                self.assertEqual(r.stdout, b"")
                self.assert_nothing_left()

    def test_zero_for_a_hit_one_for_none(self):
        cases = [
            (["data/*.txt", "dos"], 0),
            (["data/a.txt", "game&dos"], 0),
            (["data/*.txt", "zebra"], 1),
            # Headers alone, and the lines of a saved result passed through,
            # are no kept line.
            (["data/saved.txt", "zebra"], 1),
            (["data/empty.txt", "dos"], 1),
            (["data/*.txt", "x&"], 1),
        ]
        for (path, target), status in cases:
            with self.subTest(path=path, target=target):
                r = self.run_cli(["--search", path, "--target", target])
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(r.stderr, b"")
                self.assertTrue(r.stdout.startswith(HEADER))
                if path == "data/saved.txt":
                    self.assertIn(b"\r\n" + HEADER + b" Scanning Directory x.txt ", r.stdout)
                self.assert_nothing_left()

    def test_two_for_an_error_with_the_programs_message(self):
        out = os.path.join(self.tmp, "out.txt")
        cases = [
            (["--search", "none/*.*", "--target", "dos", "--output", out],
             "Drive, Path or File does not exist - reissue <S>pecify."),
            (["--search", "data/*.xyz", "--target", "dos", "--output", out],
             "Bad file or path specification - reissue <S>pecify."),
            (["--search", "data/", "--target", "dos"],
             "Bad file or path specification - reissue <S>pecify."),
            (["--search", "data/*.txt", "--target", "dos", "--output", "missing/out.txt"],
             "File could not be written - reissue <W>rite."),
            (["--search", "data/*.txt", "--target", "dos", "--output", "data"],
             "File could not be written - reissue <W>rite."),
            (["--search", "data/*.txt", "--target", "dos", "--output", "data/" + WORK_FILE],
             "File is the work file - reissue <W>rite."),
        ]
        self.assert_refused(cases)
        self.assertFalse(os.path.exists(out))
        self.assertEqual(sorted(os.listdir(self.base)), ["data"])

    def test_two_for_arguments_that_do_not_go_together(self):
        cases = [
            (["--target", "dos"], "option '--target' needs --search (try --help)"),
            (["--output", "f.txt"], "option '--output' needs --search (try --help)"),
            (["--restrict"], "option '--restrict' needs --search (try --help)"),
            (["--search", "data/*.txt"], "option '--search' needs --target (try --help)"),
            (["--search", "data/*.txt", "--target"],
             "option '--target' needs a value (try --help)"),
            (["--search", "data/*.txt", "--target", "a", "--target", "b"],
             "option '--target' given twice (try --help)"),
            (["--search", "data/*.txt", "--target", "dos", "--colour"],
             "unknown argument '--colour' (try --help)"),
            (["--search", "data/*.txt", "--target", "\u2603"],
             "--target holds '\u2603', which code page 437 lacks"),
            (["--search", "data/*.txt", "--target", "x" * 81],
             "--target is longer than the 80 characters S takes"),
        ]
        self.assert_refused(cases)

    def test_entries_it_could_not_read_are_told_on_standard_error(self):
        # A file that opens but cannot be read: skipped and told, as row 4
        # tells it; the status is still the hits'.
        d = os.path.join(self.tmp, "skipped")
        write(os.path.join(d, "a.txt"), b"dos\r\n")
        os.symlink("/proc/self/mem", os.path.join(d, "mem.txt"))
        r = self.run_cli(["--search", d + "/*.txt", "--target", "dos"])
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stderr, b"vazeza: 1 Directories could not be read.\n")
        self.assertEqual(r.stdout,
                         HEADER + b" Scanning Directory a.txt " + HEADER + b"\r\n \r\ndos\r\n")
        shutil.rmtree(d)
        self.assert_nothing_left()

    def test_two_when_standard_output_cannot_be_written(self):
        line = b"vazeza: File could not be written - reissue <W>rite.\n"
        with open("/dev/full", "wb") as full:
            r = subprocess.run([tmuxlib.binary(), "--search", "data/*.txt", "--target", "dos"],
                               cwd=self.base, env=dict(os.environ, TMPDIR=self.tmp),
                               stdin=subprocess.DEVNULL, stdout=full, stderr=subprocess.PIPE,
                               timeout=WAIT)
        self.assertEqual((r.returncode, r.stderr), (2, line))
        # Standard output closed: no file the run opens may take its place.
        r = subprocess.run(["sh", "-c", '"$0" --search "data/*.txt" --target dos >&-',
                            tmuxlib.binary()], cwd=self.base,
                           env=dict(os.environ, TMPDIR=self.tmp), stdin=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=WAIT)
        self.assertEqual((r.returncode, r.stderr), (2, line))
        self.assert_nothing_left()

    def test_file_is_taken_from_the_start_directory_and_replaced_whole(self):
        write(os.path.join(self.base, "rel.txt"), b"earlier\r\n")
        os.chmod(os.path.join(self.base, "rel.txt"), 0o640)
        r = self.run_cli(["--search", "data/*.txt", "--target", "dos", "--output", "rel.txt"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.data, "rel.txt")))
        want = self.run_cli(["--search", "data/*.txt", "--target", "dos"]).stdout
        self.assertEqual(read(os.path.join(self.base, "rel.txt")), want)
        self.assertEqual(os.stat(os.path.join(self.base, "rel.txt")).st_mode & 0o777, 0o640)
        # A failed search leaves the earlier file whole.
        r = self.run_cli(["--search", "none/*.*", "--target", "dos", "--output", "rel.txt"])
        self.assertEqual(r.returncode, 2)
        self.assertEqual(read(os.path.join(self.base, "rel.txt")), want)
        os.unlink(os.path.join(self.base, "rel.txt"))
        self.assert_nothing_left()

    @unittest.skipUnless(shutil.which("prlimit"), "needs prlimit")
    def test_a_write_that_fails_half_way_leaves_the_earlier_file_whole(self):
        # Lines of 80 bytes: the work file (81 bytes a record) fits the file
        # size limit, the saved file (82 bytes a line) does not.
        d = os.path.join(self.tmp, "wide")
        lines = 20000
        write(os.path.join(d, "w.txt"), b"".join(b"dos %076d\n" % i for i in range(lines)))
        work_bytes = 81 * (lines + 2)
        limit = work_bytes + 8192
        out = os.path.join(self.base, "wide.txt")
        write(out, b"earlier\r\n")
        e = {k: v for k, v in os.environ.items() if k != "TERM"}
        e["TMPDIR"] = self.tmp
        r = subprocess.run(["prlimit", "--fsize=%d" % limit, tmuxlib.binary(), "--search",
                            d + "/*.txt", "--target", "dos", "--output", out],
                           env=e, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr.decode(),
                         "vazeza: File could not be written - reissue <W>rite.\n")
        self.assertEqual(read(out), b"earlier\r\n")
        self.assertEqual(sorted(os.listdir(self.base)), ["data", "wide.txt"])
        os.unlink(out)
        shutil.rmtree(d)
        self.assert_nothing_left()


class Pipes(Base):
    """The result read only in part: the run ends by SIGPIPE when the
    reader goes, with nothing on standard error and nothing left, also
    when it was started with SIGPIPE ignored."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.many = os.path.join(cls.base, "many")
        write(os.path.join(cls.many, "m.txt"), b"a dos line of the many\r\n" * 400000)

    def test_a_closed_pipe_ends_it_quietly(self):
        for ignored in (False, True):
            with self.subTest(sigpipe_ignored=ignored):
                e = {k: v for k, v in os.environ.items() if k != "TERM"}
                e["TMPDIR"] = self.tmp

                def start():
                    if ignored:
                        signal.signal(signal.SIGPIPE, signal.SIG_IGN)

                p = subprocess.Popen([tmuxlib.binary(), "--search", self.many + "/*.txt",
                                      "--target", "dos"], env=e, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     preexec_fn=start)
                self.assertTrue(p.stdout.read(100).startswith(HEADER))
                p.stdout.close()
                self.assertEqual(p.wait(timeout=WAIT), -signal.SIGPIPE)
                self.assertEqual(p.stderr.read(), b"")
                p.stderr.close()
                self.assertNotIn(WORK_FILE, os.listdir(self.many))
                self.assert_nothing_left()

    def test_head_in_the_shell(self):
        r = subprocess.run(["bash", "-c", '"$0" --search "$1" --target dos | head -n 3; '
                            'echo "${PIPESTATUS[0]}" >&2', tmuxlib.binary(),
                            self.many + "/*.txt"],
                           env=dict(os.environ, TMPDIR=self.tmp), stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=WAIT)
        self.assertEqual(r.stdout.count(b"\n"), 3)
        self.assertEqual(r.stderr, b"141\n")
        self.assertNotIn(WORK_FILE, os.listdir(self.many))
        self.assert_nothing_left()


class Signals(Base):
    """An ending signal in the middle of the scan or of the save ends the run
    with 128 + the signal's number, the work file and the new file gone.

    The scan and the save are held in their middle however fast the
    machine: the program runs under strace, which slows every read of one
    file (a file of the scan, or the work file the save reads) to a block a
    quarter second, so they cannot end for many seconds."""

    @classmethod
    def setUpClass(cls):
        if not strace_can_tamper():
            raise unittest.SkipTest("strace cannot trace or delay the program here")
        super().setUpClass()
        cls.sparse = os.path.join(cls.base, "sparse")
        make_sparse_corpus(cls.sparse, 16, 1)
        cls.hits = os.path.join(cls.base, "hits")
        write(os.path.join(cls.hits, "h.txt"), b"%078d\r\n" % 0 * 2500000)

    def start(self, path, target, threads, output=None, slow=None):
        """The program started; with `slow`, under strace, which slows the
        reads of that file (the tracer runs apart, -D, so the process started
        is the program)."""
        e = {k: v for k, v in os.environ.items() if k != "TERM"}
        e.update(TMPDIR=self.tmp, VAZEZA_THREADS=str(threads))
        args = [tmuxlib.binary(), "--search", path, "--target", target]
        if output is not None:
            args += ["--output", output]
        reads = "read,pread64,readv,preadv,preadv2"
        if slow is not None:
            args = ["strace", "-D", "-f", "-o", "/dev/null", "-e", "trace=" + reads,
                    "-P", os.path.realpath(slow), "-e", "inject=%s:delay_enter=250000" % reads
                    ] + args
        return subprocess.Popen(args, env=e, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def finish(self, p, sig):
        p.send_signal(sig)
        out, err = p.communicate(timeout=WAIT)
        self.assertEqual(p.returncode, 128 + sig)
        self.assertEqual(err, b"")
        return out

    def test_a_signal_in_the_scan(self):
        out = os.path.join(self.base, "out.txt")
        for sig, threads in ((signal.SIGTERM, 1), (signal.SIGINT, 4), (signal.SIGHUP, 2),
                             (signal.SIGQUIT, 16)):
            with self.subTest(signal=sig, threads=threads):
                p = self.start(self.sparse + "/*.txt", "dos", threads, out,
                               slow=os.path.join(self.sparse, "big01.txt"))
                wait_until(lambda: WORK_FILE in os.listdir(self.sparse), "the work file")
                self.assertIsNone(p.poll(), "the scan ended too soon")
                self.assertEqual(self.finish(p, sig), b"")
                self.assertNotIn(WORK_FILE, os.listdir(self.sparse))
                self.assertEqual(sorted(os.listdir(self.base)), ["data", "hits", "sparse"])
                self.assert_nothing_left()

    def test_a_signal_in_the_save_to_a_file(self):
        write(os.path.join(self.base, "out.txt"), b"earlier\r\n")
        p = self.start(self.hits + "/*.txt", "0", 1, os.path.join(self.base, "out.txt"),
                       slow=os.path.join(self.hits, WORK_FILE))

        def saving():
            return any(n.startswith(".out.txt.") for n in os.listdir(self.base))

        wait_until(lambda: saving() or p.poll() is not None, "the new file")
        self.assertTrue(saving(), "the save ended too soon")
        self.finish(p, signal.SIGTERM)
        self.assertEqual(sorted(os.listdir(self.base)), ["data", "hits", "out.txt", "sparse"])
        self.assertEqual(read(os.path.join(self.base, "out.txt")), b"earlier\r\n")
        os.unlink(os.path.join(self.base, "out.txt"))
        self.assertNotIn(WORK_FILE, os.listdir(self.hits))
        self.assert_nothing_left()

    def test_a_signal_while_the_output_pipe_is_full(self):
        # Nobody reads on after the first bytes: the save waits on the pipe.
        p = self.start(self.hits + "/*.txt", "0", 4)
        self.assertTrue(p.stdout.read(10).startswith(HEADER))
        self.finish(p, signal.SIGTERM)
        self.assertNotIn(WORK_FILE, os.listdir(self.hits))
        self.assert_nothing_left()


@unittest.skipUnless(shutil.which("prlimit"), "needs prlimit")
class LittleMemory(Base):
    """Short of memory, on eight threads: the result on standard output is
    one thread's byte for byte, or the no-memory message of S or W with
    status 2 after at most a first part of it. Across these limits the copy
    to standard output loses workers part way and goes on without them
    from the line it stood at (lines already out cannot be taken back)."""

    def test_the_copy_to_standard_output_stays_exact(self):
        many = os.path.join(self.base, "many")
        write(os.path.join(many, "m.txt"), b"a dos line of the many\r\n" * 400000)
        write(os.path.join(many, "n.txt"),
              b"".join(b"line %d dos %s\n" % (i, b"x" * (i % 60)) for i in range(300000)))
        args = ["--search", many + "/*.txt", "--target", "dos"]
        want = self.run_cli(args, threads=1).stdout
        self.assertTrue(want.startswith(HEADER))
        messages = {b"vazeza: Not enough memory - reissue <S>pecify.\n",
                    b"vazeza: Not enough memory - reissue <W>rite.\n"}
        whole = 0
        for megabytes in range(12, 33):
            with self.subTest(megabytes=megabytes):
                r = cli(args, self.base, 8, env={"TMPDIR": self.tmp},
                        prefix=["prlimit", "--as=%d" % (megabytes << 20)])
                if r.returncode == 0:
                    whole += 1
                    self.assertEqual(r.stdout, want)
                    self.assertEqual(r.stderr, b"")
                else:
                    self.assertEqual(r.returncode, 2)
                    self.assertIn(r.stderr, messages)
                    self.assertTrue(want.startswith(r.stdout))
                self.assertNotIn(WORK_FILE, os.listdir(many))
                self.assert_nothing_left()
        self.assertGreater(whole, 0, "no limit let the search through")


class StandardInput(Base):
    """Standard input is never read: a pipe kept open that never brings a
    byte, /dev/null, a terminal's absence, and bytes waiting that stay
    there."""

    def test_standard_input_is_not_read(self):
        want = self.run_cli(["--search", "data/*.txt", "--target", "dos"]).stdout
        self.assertTrue(want.startswith(HEADER))
        with open(os.devnull, "rb") as null:
            r = self.run_cli(["--search", "data/*.txt", "--target", "dos"], stdin=null)
            self.assertEqual((r.returncode, r.stdout), (0, want))
        rd, wr = os.pipe()
        try:
            os.write(wr, b"S\rE\r")
            r = self.run_cli(["--search", "data/*.txt", "--target", "dos"], stdin=rd)
            self.assertEqual((r.returncode, r.stdout), (0, want))
            # The pipe is still open for writing, and its bytes are still there.
            self.assertEqual(os.read(rd, 100), b"S\rE\r")
        finally:
            os.close(rd)
            os.close(wr)
        # In a terminal, too: the answer comes without a key.
        with Session(tmuxlib.binary(), 80, 25, cwd=self.base, capture_stderr=True,
                     env={"TMPDIR": self.tmp},
                     args=["--search", "data/*.txt", "--target", "dos", "--output",
                           os.path.join(self.tmp, "t.txt")]) as s:
            self.assertEqual(s.wait_exit(), 0)
            self.assertEqual(read(os.path.join(self.tmp, "t.txt")), want)
            os.unlink(os.path.join(self.tmp, "t.txt"))
        self.assert_nothing_left()


if __name__ == "__main__":
    tmuxlib.main()
