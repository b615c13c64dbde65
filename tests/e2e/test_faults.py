# SPDX-License-Identifier: MIT
"""Faults produced for real under the real vazeza in a real terminal: files
that cannot be read, a directory that cannot take the work file, full disks,
a file size limit, special files among the matches, files that vanish or
shrink between the listing and the reading, masks that match the work file,
and hostile file content. Each test checks what the user sees and that
nothing was lost: the work file's records, an earlier saved file, the
terminal's state.

The tests run as root (here and in CI) and reach for the means that work
for root: another user through setpriv, dropped capabilities, private mount
namespaces through unshare, prlimit, strace's fault injection. A test whose
means are refused (by the machine, or to an ordinary user) is skipped,
never failed.

Run: python3 tests/e2e/test_faults.py --binary build/vazeza
"""

import os
import platform
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import BAR, RETURN_LINE, Session  # noqa: E402

WORK_FILE = "R_#EV$2.W$K"
RECORD = 81
HINT = "Hit <F> to see lines returned by SEARCH"
PROMPT = "Command ? >"
SHADE = b"\xb0\xb1\xb2\xdb\xb2\xb1\xb0"
NO_WORK_FILE = "Work file could not be created - reissue <S>pecify."
NOT_WRITTEN = "File could not be written - reissue <W>rite."
NOBODY = 65534


# --- fixtures and helpers ---

def header(name):
    return (SHADE + b" Scanning Directory " + name.encode() + b" " + SHADE)[:80]


def record(text):
    text = text[:80]
    return bytes([len(text)]) + text + bytes(80 - len(text))


def records(*texts):
    return b"".join(record(t) for t in texts)


def make_dir(files, base=None):
    """A scratch directory holding `files` (name: bytes)."""
    path = tempfile.mkdtemp(prefix="vazeza-faults-", dir=base)
    for name, content in files.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(content)
    return path


def write_script(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + text)
    os.chmod(path, 0o755)
    return path


def works(*command):
    """True when the command runs and succeeds here."""
    try:
        return subprocess.run(list(command), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=20).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def status_field(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return line.split()[1]
    return None


def answer(s, prompt, row, text):
    s.wait_text(prompt, row=row)
    if text:
        s.send_text(text)
    s.send_keys("Enter")


def search(s, path, target, first=True):
    """Types a whole S dialogue; the next search after the first one answers
    "n" to the kept path and types the new one. (Long paths wrap, so the
    questions are looked for on the whole screen, which S has cleared.)"""
    s.send_text("S")
    if first:
        s.wait_text("Current search path is unspecified", row=2)
    else:
        answer(s, "OK (y/N): ", 3, "n")
    answer(s, "Dirs to scan (e.g. C:\\DIR\\SUBDIR\\*.*): ", None, path)
    answer(s, "Enter search target: ", None, target)
    answer(s, "Restrict search to filename only (y,N) ?: ", None, "")
    answer(s, "OK ? (y/N): ", None, "y")


def save(s, path):
    s.send_text("W")
    answer(s, "Enter file path for save: ", 2, path)


def end(test, s, pid):
    s.send_text("E")
    s.wait_text(RETURN_LINE, row=4)
    s.wait_idle(pid)
    s.send_keys("Enter")
    test.assertEqual(s.wait_exit(), 0)
    test.assertEqual(s.stty("after"), s.stty("before"))


def summary_rows(dirs, lines, hits):
    return ["%d Directories were scanned containing %d lines." % (dirs, lines),
            "%d hits were found." % hits]


class FaultTest(unittest.TestCase):
    def scratch(self, files=None, base=None):
        path = make_dir(files or {}, base)
        self.addCleanup(shutil.rmtree, path, True)
        return path


# --- files that cannot be read ---

class Unreadable(FaultTest):
    """A file with mode 000 read by someone the mode shuts out, and a link to
    /proc/self/mem, whose read fails with EIO at offset 0: neither gets a
    header or counts as scanned, both are counted once on window row 4, and
    the scan goes on."""

    MEANS = {
        "another user": ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                         "--clear-groups"],
        "dropped capabilities": ["setpriv", "--inh-caps=-dac_override,-dac_read_search",
                                 "--bounding-set=-dac_override,-dac_read_search"],
    }

    def test_unreadable_files_are_skipped_and_counted(self):
        for what, means in self.MEANS.items():
            with self.subTest(what):
                self.run_with(means, owner=NOBODY if "--clear-groups" in means else 0)

    def run_with(self, means, owner):
        d = self.scratch({"a.txt": b"dos a\r\n", "b.txt": b"dos b\r\n", "c.txt": b"dos c\r\n"})
        os.symlink("/proc/self/mem", os.path.join(d, "d.txt"))
        try:
            for name in ("a.txt", "b.txt", "c.txt", ""):
                os.chown(os.path.join(d, name), owner, owner)
        except PermissionError:
            self.skipTest("only root can give the files to user %d" % owner)
        os.chmod(os.path.join(d, "b.txt"), 0)
        os.chmod(d, 0o755)
        # The means must really shut b.txt out, or the test proves nothing.
        if not works(*means, "true") or works(*means, "cat", os.path.join(d, "b.txt")):
            self.skipTest("%s cannot shut a file out here" % " ".join(means))

        launcher = write_script(self.scratch(), "run.sh",
                                'exec %s "$@"\n' % " ".join(means))
        os.chmod(os.path.dirname(launcher), 0o755)
        with Session(launcher, 80, 25, cwd=d, args=[tmuxlib.binary()]) as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            search(s, d + "/*.txt", "dos")
            s.wait_text(HINT, row=9)
            s.wait_idle(pid)
            self.assertEqual(s.row(3), summary_rows(2, 2, 2)[0])
            self.assertEqual(s.row(4), summary_rows(2, 2, 2)[1])
            self.assertEqual(s.row(5), "2 Directories could not be read.")
            self.assertEqual(s.row(6), "dos c")
            # Neither b.txt (it did not open) nor d.txt (its first read
            # failed) got a header.
            with open(os.path.join(d, WORK_FILE), "rb") as f:
                self.assertEqual(f.read(), records(header("a.txt"), b" ", b"dos a",
                                                   header("c.txt"), b" ", b"dos c"))
            end(self, s, pid)
        self.assertFalse(os.path.exists(os.path.join(d, WORK_FILE)))


# --- a directory that cannot take the work file; full disks ---

def unshare_works():
    probe = tempfile.mkdtemp(prefix="vazeza-faults-probe-")
    try:
        return works("unshare", "-m", "--propagation", "private", "sh", "-c",
                     'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && '
                     '! touch "$0/x" 2>/dev/null && mount -t tmpfs -o size=64k tmpfs "$0"',
                     probe)
    finally:
        shutil.rmtree(probe, ignore_errors=True)


def in_namespace(pid, path):
    """`path` as the process sees it in its own mount namespace."""
    return "/proc/%d/root%s" % (pid, path)


def private_dirs(tmp):
    return [n for n in os.listdir(tmp) if n.startswith("vazeza-")]


@unittest.skipUnless(shutil.which("unshare"), "no unshare")
class Mounts(FaultTest):
    """Each test runs the program in a private mount namespace, so its
    mounts vanish with it; a shell in the namespace reports what the
    mounts hold once the program has ended."""

    @classmethod
    def setUpClass(cls):
        if not unshare_works():
            raise unittest.SkipTest("private mount namespaces with mounts are refused here")

    def launch(self, setup, after=""):
        """A launcher that runs `setup` (sh, in the namespace; "$VZ" names
        the program), the program, then `after`; exits with the program's
        status."""
        body = ('exec unshare -m --propagation private sh -c \'%s\n"$VZ"; rc=$?\n%s\nexit $rc\'\n'
                % (setup, after))
        return write_script(self.scratch(), "run.sh", body)

    def test_read_only_directory_sends_the_work_file_to_the_private_directory(self):
        d = self.scratch({"a.txt": b"dos a\r\nnothing\r\n", "b.txt": b"DOS b\n"})
        tmp = self.scratch()
        launcher = self.launch('mount --bind "%s" "%s" && mount -o remount,bind,ro "%s" || exit 99'
                               % (d, d, d))
        with Session(launcher, 80, 25, env={"VZ": tmuxlib.binary(), "TMPDIR": tmp}) as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            search(s, d + "/*.txt", "dos")
            s.wait_text(HINT, row=9)
            s.wait_idle(pid)
            self.assertEqual(s.row(3), summary_rows(2, 3, 2)[0])
            self.assertEqual(s.row(5), "")
            self.assertFalse(os.path.exists(os.path.join(d, WORK_FILE)))
            dirs = private_dirs(tmp)
            self.assertEqual(len(dirs), 1, dirs)
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(tmp, dirs[0])).st_mode), 0o700)
            with open(os.path.join(tmp, dirs[0], WORK_FILE), "rb") as f:
                self.assertEqual(f.read(), records(header("a.txt"), b" ", b"dos a",
                                                   header("b.txt"), b" ", b"DOS b"))
            # The result pages as any other.
            s.send_text("F")
            s.wait_text("DOS b", row=5)
            end(self, s, pid)
        self.assertEqual(os.listdir(tmp), [], "the private directory outlived the program")
        self.assertEqual(sorted(os.listdir(d)), ["a.txt", "b.txt"])

    def test_work_file_on_a_full_disk(self):
        # full: a 64 KiB tmpfs that is full before the scan, so the work file
        # goes to the private directory. filling: one with room for the
        # inputs but not for their 3000 kept lines, so the work file fills up
        # during the scan.
        src = self.scratch({
            "a.txt": b"dos a\r\n",
            "b.txt": b"".join(b"dos %04d\r\n" % i for i in range(3000)),
            "c.txt": b"dos c\r\n",
        })
        base = self.scratch()
        full, filling, report = (os.path.join(base, n) for n in ("full", "filling", "report"))
        for p in (full, filling, report):
            os.mkdir(p)
        tmp = self.scratch()
        setup = ('for m in "%(full)s" "%(filling)s"; do mount -t tmpfs -o size=64k tmpfs "$m" '
                 '&& cp "%(src)s"/* "$m"/ || exit 99; done\n'
                 'dd if=/dev/zero of="%(full)s/filler" bs=4096 2>/dev/null\n'
                 % {"full": full, "filling": filling, "src": src})
        after = ('ls -A "%(full)s" > "%(report)s/full"; ls -A "%(filling)s" > "%(report)s/filling"'
                 % {"full": full, "filling": filling, "report": report})
        with Session(self.launch(setup, after), 80, 25,
                     env={"VZ": tmuxlib.binary(), "TMPDIR": tmp}) as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")

            search(s, full + "/*.txt", "dos")
            s.wait_text(HINT, row=9, timeout=60)
            s.wait_idle(pid)
            self.assertEqual(s.row(3), summary_rows(3, 3002, 3002)[0])
            dirs = private_dirs(tmp)
            self.assertEqual(len(dirs), 1, dirs)
            self.assertEqual(os.path.getsize(os.path.join(tmp, dirs[0], WORK_FILE)),
                             (3 * 2 + 3002) * RECORD)

            # The work file fills up part way: the scan starts over in the
            # private directory and the whole result is there.
            search(s, filling + "/*.txt", "dos", first=False)
            s.wait_text(HINT, row=9, timeout=60)
            s.wait_idle(pid)
            self.assertEqual(s.row(3), summary_rows(3, 3002, 3002)[0])
            self.assertFalse(os.path.exists(in_namespace(pid, filling + "/" + WORK_FILE)),
                             "a partial work file left on the full disk")
            self.assertEqual(private_dirs(tmp), dirs)
            with open(os.path.join(tmp, dirs[0], WORK_FILE), "rb") as f:
                self.assertEqual(f.read(), records(
                    header("a.txt"), b" ", b"dos a", header("b.txt"), b" ",
                    *[b"dos %04d" % i for i in range(3000)], header("c.txt"), b" ", b"dos c"))
            s.send_text("F")
            s.wait_text("dos 0000")

            # The program goes on: a new search works.
            search(s, src + "/a.txt", "dos", first=False)
            s.wait_text(HINT, row=9)
            end(self, s, pid)
        with open(os.path.join(report, "full")) as f:
            self.assertEqual(f.read().split(), ["a.txt", "b.txt", "c.txt", "filler"])
        with open(os.path.join(report, "filling")) as f:
            self.assertEqual(f.read().split(), ["a.txt", "b.txt", "c.txt"])
        self.assertEqual(os.listdir(tmp), [])
        self.assertFalse(os.path.exists(os.path.join(src, WORK_FILE)))

    def test_save_on_a_full_disk_keeps_the_earlier_file(self):
        src = self.scratch({"a.txt": b"".join(b"dos %04d %s\r\n" % (i, b"x" * 60)
                                              for i in range(1500))})
        base = self.scratch()
        mnt, report = os.path.join(base, "mnt"), os.path.join(base, "report")
        os.mkdir(mnt)
        os.mkdir(report)
        earlier = b"".join(b"the earlier result, line %d\r\n" % i for i in range(100))
        kept = os.path.join(self.scratch({"saved.txt": earlier}), "saved.txt")
        setup = ('mount -t tmpfs -o size=64k tmpfs "%s" && cp "%s" "%s/saved.txt" || exit 99\n'
                 % (mnt, kept, mnt))
        after = 'ls -A "%s" > "%s/names"; cat "%s/saved.txt" > "%s/saved"' % (
            mnt, report, mnt, report)
        with Session(self.launch(setup, after), 80, 25,
                     env={"VZ": tmuxlib.binary()}) as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            search(s, src + "/*.txt", "dos")
            s.wait_text(HINT, row=9)
            work = os.path.join(src, WORK_FILE)
            with open(work, "rb") as f:
                result = f.read()

            save(s, mnt + "/saved.txt")
            s.wait_text(NOT_WRITTEN, timeout=60)
            s.wait_idle(pid)
            self.assertIn(PROMPT, [r.rstrip() for r in s.text()])
            with open(in_namespace(pid, mnt + "/saved.txt"), "rb") as f:
                self.assertEqual(f.read(), earlier)
            self.assertEqual(os.listdir(in_namespace(pid, mnt)), ["saved.txt"])

            # /dev/full is a device: refused, never written to or replaced.
            save(s, "/dev/full")
            s.wait_text(NOT_WRITTEN, row=3)
            s.wait_idle(pid)
            self.assertEqual(s.row(4), PROMPT)
            self.assertTrue(stat.S_ISCHR(os.stat("/dev/full").st_mode))

            # Nothing was lost: the work file is whole and a save elsewhere
            # writes every record.
            with open(work, "rb") as f:
                self.assertEqual(f.read(), result)
            save(s, src + "/out.txt")
            s.wait_text("Command? >", row=8)
            with open(os.path.join(src, "out.txt"), "rb") as f:
                lines = f.read().split(b"\r\n")
            self.assertEqual(len(lines), 1502 + 1)
            self.assertEqual(lines[2], b"dos 0000 " + b"x" * 60)
            end(self, s, pid)
        with open(os.path.join(report, "names")) as f:
            self.assertEqual(f.read().split(), ["saved.txt"])
        with open(os.path.join(report, "saved"), "rb") as f:
            self.assertEqual(f.read(), earlier)


@unittest.skipUnless(shutil.which("prlimit"), "no prlimit")
class FileSizeLimit(FaultTest):
    def test_a_save_past_the_limit_keeps_the_earlier_file(self):
        # A limit on file size makes a write past it fail with EFBIG, and
        # sends SIGXFSZ, whose default is to kill: the program must stand
        # both whether or not the signal was ignored before it started.
        for what, prelude in (("SIGXFSZ ignored", 'trap "" XFSZ\n'),
                              ("SIGXFSZ as it comes", "")):
            with self.subTest(what):
                self.run_with(prelude)

    def run_with(self, prelude):
        # 200 lines of 80 bytes: the work file (202 records of 81 bytes,
        # 16362 bytes) fits under the limit, their saved form (82 bytes a
        # line) does not.
        src = self.scratch({"a.txt": b"".join(b"dos " + b"%076d" % i + b"\r\n"
                                              for i in range(200))})
        earlier = b"the earlier result\r\n"
        with open(os.path.join(src, "saved.txt"), "wb") as f:
            f.write(earlier)
        launcher = write_script(self.scratch(), "run.sh",
                                prelude + 'exec prlimit --fsize=16400 "$@"\n')
        with Session(launcher, 80, 25, cwd=src, args=[tmuxlib.binary()]) as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            search(s, src + "/a.txt", "dos")
            s.wait_text(HINT, row=9)
            self.assertEqual(os.path.getsize(os.path.join(src, WORK_FILE)), 202 * RECORD)
            save(s, "saved.txt")
            s.wait_text(NOT_WRITTEN, timeout=60)
            s.wait_idle(pid)
            with open(os.path.join(src, "saved.txt"), "rb") as f:
                self.assertEqual(f.read(), earlier)
            self.assertEqual(sorted(os.listdir(src)), sorted(["a.txt", "saved.txt", WORK_FILE]))
            end(self, s, pid)
        self.assertEqual(sorted(os.listdir(src)), ["a.txt", "saved.txt"])


# --- what the matches hold ---

class Matches(FaultTest):
    def test_special_files_never_block_and_are_never_read(self):
        d = self.scratch({"real.txt": b"dos\r\n"})
        os.mkfifo(os.path.join(d, "fifo.txt"))
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.bind(os.path.join(d, "sock.txt"))
        self.addCleanup(sock.close)
        os.symlink("/dev/zero", os.path.join(d, "zero.txt"))
        os.symlink("missing.txt", os.path.join(d, "dangling.txt"))
        os.symlink("loop.txt", os.path.join(d, "loop.txt"))
        os.mkdir(os.path.join(d, "sub.txt"))
        with open(os.path.join(d, "sub.txt", "inner.txt"), "wb") as f:
            f.write(b"dos inner\r\n")
        with Session(tmuxlib.binary(), 80, 25) as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            search(s, d + "/*.txt", "dos")
            s.wait_text(HINT, row=9)
            s.wait_idle(pid)
            self.assertEqual(s.row(2)[:33], "      real.txt Directory Number 1")
            self.assertEqual(s.row(3), summary_rows(1, 1, 1)[0])
            self.assertEqual(s.row(5), "")  # none counted as unreadable: none listed
            with open(os.path.join(d, WORK_FILE), "rb") as f:
                self.assertEqual(f.read(), records(header("real.txt"), b" ", b"dos"))
            self.assertTrue(stat.S_ISFIFO(os.lstat(os.path.join(d, "fifo.txt")).st_mode))
            end(self, s, pid)

    def test_a_mask_matching_the_work_file_never_reads_it(self):
        d = self.scratch({"a.txt": b"dos a\r\n", "b": b"dos b\r\n"})
        with Session(tmuxlib.binary(), 80, 25, cwd=d) as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            search(s, d + "/*", "dos")
            s.wait_text(HINT, row=9)
            with open(os.path.join(d, WORK_FILE), "rb") as f:
                first = f.read()
            self.assertEqual(first, records(header("a.txt"), b" ", b"dos a",
                                            header("b"), b" ", b"dos b"))
            # Again, with the work file and a link to it now among the names.
            os.symlink(WORK_FILE, os.path.join(d, "alias"))
            s.send_text("S")
            answer(s, "OK (y/N): ", 3, "y")
            answer(s, "Enter search target: ", 5, "dos")
            answer(s, "Restrict search to filename only (y,N) ?: ", 6, "")
            answer(s, "OK ? (y/N): ", 7, "y")
            s.wait_text(HINT, row=9)
            s.wait_idle(pid)
            self.assertEqual(s.row(3), summary_rows(2, 2, 2)[0])
            with open(os.path.join(d, WORK_FILE), "rb") as f:
                self.assertEqual(f.read(), first)
            # Nor is it the file being written or loaded, under any name.
            for command, path, message in (
                    ("W", WORK_FILE, "File is the work file - reissue <W>rite."),
                    ("W", "alias", "File is the work file - reissue <W>rite."),
                    ("L", d + "/r_#ev$2.w$k", "File is the work file - reissue <L>oad.")):
                s.send_text(command)
                answer(s, "Enter file path for %s: " % ("save" if command == "W" else "load"),
                       2, path)
                s.wait_text(message, row=3)
                with open(os.path.join(d, WORK_FILE), "rb") as f:
                    self.assertEqual(f.read(), first)
            end(self, s, pid)
        self.assertEqual(sorted(os.listdir(d)), ["a.txt", "alias", "b"])

    @unittest.skipUnless(shutil.which("strace"), "no strace")
    def test_files_deleted_or_truncated_between_listing_and_reading(self):
        if not works("strace", "-o", "/dev/null", "-e", "trace=openat", "-P", "/",
                     "-e", "inject=openat:delay_enter=1", "true"):
            self.skipTest("strace cannot trace or inject here")
        if OPENAT is None:
            self.skipTest("openat's system call number on %s is not known" % platform.machine())
        # One thread, and workers that open the files while the results of
        # earlier ones are still being written.
        for threads in (1, 4):
            with self.subTest(threads=threads):
                self.deleted_or_truncated_between_listing_and_reading(threads)

    def deleted_or_truncated_between_listing_and_reading(self, threads):
        d = self.scratch({"a.txt": b"dos a\r\n", "b.txt": b"dos b\r\n",
                          "c.txt": b"dos c\r\nmore\r\n", "d.txt": b"dos d\r\n"})
        b, c = os.path.join(d, "b.txt"), os.path.join(d, "c.txt")
        # strace holds every open of b.txt and c.txt (by the names the
        # listing gave, relative to the directory's descriptor) at its entry
        # for as long as the tracer lives; the listing is done by then. While
        # the open of b.txt is held, b.txt is removed and c.txt cut to
        # nothing (its open is held too, or still to come); then the tracer
        # is ended, which lets every held open go on, untraced: the open of
        # b.txt really fails and the read of c.txt really finds nothing.
        launcher = write_script(self.scratch(), "run.sh",
                                'exec strace -D -f -o /dev/null -e trace=openat -P b.txt -P c.txt '
                                '-e inject=openat:delay_enter=3600s "$@"\n')
        with Session(launcher, 80, 25, args=[tmuxlib.binary()],
                     env={"VAZEZA_THREADS": str(threads)}) as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            tracer = tracer_of(pid)
            self.addCleanup(end_tracer, tracer)
            search(s, d + "/*.txt", "dos")
            s.wait_for(lambda: b in held_opening(pid, d), 60, "the open of b.txt held")
            os.unlink(b)
            os.truncate(c, 0)
            end_tracer(tracer)
            s.wait_text(HINT, row=9, timeout=60)
            s.wait_idle(pid)
            self.assertEqual(s.row(3), summary_rows(3, 2, 2)[0])
            self.assertEqual(s.row(5), "1 Directories could not be read.")
            with open(os.path.join(d, WORK_FILE), "rb") as f:
                self.assertEqual(f.read(), records(header("a.txt"), b" ", b"dos a",
                                                   header("c.txt"), b" ",
                                                   header("d.txt"), b" ", b"dos d"))
            end(self, s, pid)


def tracer_of(pid):
    """The process id of the tracer of a process (0: none)."""
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("TracerPid:"))


def end_tracer(tracer):
    """Kills a tracer the test started, if it still runs; its tracees go
    on untraced."""
    try:
        with open("/proc/%d/comm" % tracer) as f:
            if f.read().strip() != "strace":
                return
        os.kill(tracer, signal.SIGKILL)
    except OSError:
        pass


# The number of openat, as /proc/PID/task/TID/syscall shows it, by the
# machine's architecture (Debian's); None where it is not known.
OPENAT = {"x86_64": 257, "aarch64": 56, "riscv64": 56, "loongarch64": 56, "ppc64le": 286,
          "ppc64": 286, "s390x": 288, "i686": 295, "i386": 295, "armv7l": 322,
          "armv8l": 322}.get(platform.machine())


def held_opening(pid, directory):
    """The paths the threads of a traced process are held opening (stopped
    by the tracer at the entry of openat), relative ones taken as within
    `directory`."""
    held = set()
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return held
    for tid in tasks:
        task = "/proc/%d/task/%s" % (pid, tid)
        try:
            with open(task + "/stat") as f:
                st = f.read()
            if st[st.rfind(")") + 2:].split()[0] != "t":
                continue
            with open(task + "/syscall") as f:
                fields = f.read().split()
            if len(fields) < 3 or fields[0] != str(OPENAT):
                continue
            with open("/proc/%d/mem" % pid, "rb") as mem:
                mem.seek(int(fields[2], 16))
                raw = mem.read(4096)
            path = raw[:raw.index(b"\0")].decode(errors="replace")
            held.add(path if path.startswith("/") else os.path.join(directory, path))
        except (OSError, ValueError):
            continue
    return held


# --- file content ---

class Content(FaultTest):
    def test_hostile_content_is_kept_as_read_in_little_memory(self):
        d = self.scratch({
            "nul.txt": b"a\0dos\0b\r\n\0\r\n",
            "cr.txt": b"dos 1\rdos 2\r",
            "ctrlz.txt": b"dos before\r\n\x1adosnever\r\n",
            # (Not at the file's start, where FF FE marks a UTF-16 file.)
            "utf8.txt": b"x\xff\xfe dos \xc3\x28 \xed\xa0\x80\r\n",
        })
        # A 100 MB line with a hit at its start, and a 3 GB sparse file with
        # no line end at all: each is one line, kept as its first 80 bytes.
        with open(os.path.join(d, "long.txt"), "wb") as f:
            f.write(b"dos")
            f.write(b"y" * (100 << 20))
            f.write(b"\r\nlast dos\r\n")
        with open(os.path.join(d, "sparse.txt"), "wb") as f:
            f.truncate(3 << 30)
        with Session(tmuxlib.binary(), 80, 25) as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            search(s, d + "/*.txt", "dos")
            s.wait_text(HINT, row=9, timeout=60)
            s.wait_idle(pid)
            self.assertEqual(s.row(3), summary_rows(6, 9, 7)[0])
            self.assertEqual(s.row(4), summary_rows(6, 9, 7)[1])
            hwm_kb = int(status_field(pid, "VmHWM"))
            self.assertLess(hwm_kb, 16 * 1024, "peak memory %d kB" % hwm_kb)

            save(s, d + "/out.lst")
            s.wait_text("Command? >", row=8)
            with open(os.path.join(d, "out.lst"), "rb") as f:
                saved = f.read()
            lines = [
                header("cr.txt"), b" ", b"dos 1", b"dos 2",
                header("ctrlz.txt"), b" ", b"dos before",
                header("long.txt"), b" ", b"dos" + b"y" * 77, b"last dos",
                header("nul.txt"), b" ", b"a\0dos\0b",
                header("sparse.txt"), b" ",
                header("utf8.txt"), b" ", b"x\xff\xfe dos \xc3\x28 \xed\xa0\x80",
            ]
            self.assertEqual(saved, b"".join(line + b"\r\n" for line in lines))
            end(self, s, pid)

    def test_escape_sequences_in_lines_never_reach_the_terminal(self):
        evil = [
            b"dos \x1b]0;PWNED\x07 title",
            b"dos \x1b]2;PWNED\x1b\\ title",
            b"dos \x1b[?1049l\x1b[2J\x1b[H leave the screen",
            b"dos \x1bc reset",
            b"dos \x1b[?25l\x1b[?1000h\x1b[?1h\x1b= modes",
            b"dos \x1b[4h\x1b[?7l\x1b[?6h more modes",
            b"dos \x9b2J \x9d0;C1\x9c",
            b"dos \x1bP+q544e\x1b\\ query",
        ]
        d = self.scratch({"evil.txt": b"\r\n".join(evil) + b"\r\n"})
        flags = ("#{pane_title}|#{alternate_on}|#{cursor_flag}|#{insert_flag}|#{keypad_flag}|"
                 "#{keypad_cursor_flag}|#{mouse_any_flag}|#{origin_flag}|#{wrap_flag}")
        with Session(tmuxlib.binary(), 80, 25) as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            s.wait_idle(pid)
            before = s.tmux("display-message", "-p", "-t", "main", flags)
            self.assertIn("|1|", before)  # on the alternate screen
            search(s, d + "/*.txt", "dos")
            s.wait_text(HINT, row=9)
            s.wait_idle(pid)
            self.assertEqual(s.tmux("display-message", "-p", "-t", "main", flags), before)
            s.send_text("F")
            s.wait_text("query", row=10)
            s.wait_idle(pid)
            self.assertEqual(s.tmux("display-message", "-p", "-t", "main", flags), before)
            # Every byte shows as its glyph, ESC as a left arrow; BEL only
            # sounds the bell, as the console's writing rules have it.
            self.assertEqual(s.row(1), BAR.rstrip())
            self.assertEqual(s.row(3), "dos \u2190]0;PWNED title")
            self.assertEqual(s.row(4), "dos \u2190]2;PWNED\u2190\\ title")
            self.assertEqual(s.row(5), "dos \u2190[?1049l\u2190[2J\u2190[H leave the screen")
            self.assertEqual(s.row(6), "dos \u2190c reset")
            self.assertEqual(s.row(8), "dos \u2190[4h\u2190[?7l\u2190[?6h more modes")
            self.assertEqual(s.row(9), "dos \u00a22J \u00a50;C1\u00a3")
            end(self, s, pid)


if __name__ == "__main__":
    tmuxlib.main()
