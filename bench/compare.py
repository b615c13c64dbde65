#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times the scan against ripgrep, cp and the terminal, side by side in one run.

    python3 bench/compare.py [--build build-bench] [--dir /tmp/vazeza-bench]
                             [--runs 5] [--threads N] [--only GROUPS] [--baseline DRIVER]

`make bench` builds build-bench, makes the corpus (bench/make_corpus.py) and
runs this with every group but coldways. --only runs some groups alone (comma-separated),
so one row can be rerun in seconds:

  rare, common, both, either, crlf   1 GiB in 64 files (a: all five)
  many     20,000 x 4 KB and 200,000 x 1 KB
  huge     one 4 GiB file, rare and common (with the spread of the runs)
  cold     1 GiB / 64 files and 20,000 files with the page cache dropped
           before each run of each tool (root only)
  coldways the same, with every way of reading them cold that floor_driver
           knows (pieces or whole files, read sizes, threads, hints, order)
           beside vazeza and rg; only when named, not in all
  pinned   both tools pinned to cores 0,1, then to core 0 (rg -j1)
  lw       L of the 1 GiB file and W of its work file against cp, cp + fsync
  tty      the scan typed into vazeza in a tmux pane against the headless scan
           and the terminal's own round trip (a shell printing the hint line)
  cli      vazeza --search ... --output FILE (the real program, the scan and W's
           save, FILE made anew) on the common term of the 1 GiB corpus, against
           rg's lines, and rg's lines synced to the disk as W's copy is

Every row that a vazeza driver's runs give (scan_driver, load_driver) shows
beside it the driver's peak memory, the largest of those runs, PASS or MISS
against 64 MiB; the rows of the real program (tty, cli) show none. The
cores-busy row comes with `common`.

Beside the peers every row shows its distance to the machine's floor,
measured in the same group, alternating with the others: the read floor is
bench/floor_driver listing the directory and reading the same files with
read() in the scan's blocks (pieces of 4 MiB, blocks of 256 KiB) on as many
threads as vazeza uses while it lists them, with no system call the reading
does not need and nothing done with the bytes; the cold rows (the page cache
dropped before every run of every command) have beside them the files read
as the scan cuts them and the fastest way of reading those files cold that
the coldways group found here (whole files or pieces, the size of each read,
threads, hints, order), named with it; the write floors are the same driver
writing the bytes of the
work file (the common term's, L's) into a new file from one thread and from
as many threads as vazeza uses, each MiB at its own offset, and written
behind: one less thread making each MiB (into a ring of 16) and one more
writing them in order, as the work file is written behind the committer, so
that every byte reaches the file from a core other than the one that made it
(on this machine 1.25 - 1.4 x one thread writing one hot MiB over and
over). The one 4 GiB file's common term has the one-thread write of its work
file's bytes beside it with its spread: on a virtual machine that hands free
memory back to its host (free page reporting, two seconds after it is freed),
memory freed a second earlier may be the host's again and each page written
anew then costs a fault there, so the same write takes up to several times as
long; that floor meets the memory as vazeza does.

Every group of commands is run once to warm the page cache and then --runs
times, alternating the commands of the group, so that all of them meet the
same machine state; the table shows medians of wall time (process start to
exit) and the ratios that the targets name. A scan ends with its work file in
place, as S leaves it for paging: the driver's is deleted after the run is
checked, untimed, as the file the writing peer fills is truncated by the open
ahead of its run (dropping a file's cached pages costs either the same). Figures are warm-cache (the
corpus read from memory) except the cold rows. rg runs as a user runs it:
`rg -iF -c TERM .` in the corpus directory, with every thread unless pinned;
the second peer of the common term, `rg -iF -N --no-heading TERM . > FILE`,
writes the matching lines to a file, as a user who wants to page through
them must. vazeza's drivers choose their thread count as the program does
(VAZEZA_THREADS, else the usable cores, so a pinned run counts the pinned
cores) unless --threads is given. Cores busy is a child's CPU seconds (user
and system, from the rusage wait4 returns) over its wall seconds. Peak
memory is the driver's VmHWM (no file is mapped, so it is all the program's
own).

The drivers' own figures (lines, hits, files, records) are checked against
the counts the corpus generator recorded, ripgrep's counts and the lines it
wrote against the same, and the copies cp made against their sources, so a
fast wrong answer cannot pass; a failed check makes the exit status 1.

The real terminal: vazeza runs in a tmux pane of 80 x 25; the search is
typed as a user types it, and the time runs from the last Enter to the hint
line "Hit <F> to see lines returned by SEARCH" reaching the terminal (the
Enter sent by a tmux client in control mode attached beforehand, the pane's
output followed through pipe-pane); it is compared with the scan time the
headless driver reports for the same search, and shown beside the
terminal's own round trip: a shell in the same pane that prints the hint
line when it reads the Enter, timed the same way.

After the table come notes: every command's median, fastest and slowest run
and cores busy, and the machine's load before and after, to tell a disturbed
figure (other builds share this machine) from a real one.
"""

import argparse
import json
import os
import platform
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WORK_FILE = "R_#EV$2.W$K"
HINT = b"returned by SEARCH"
GROUPS = ("rare", "common", "both", "either", "crlf", "many", "huge", "cold", "coldways",
          "pinned", "lw", "tty", "cli")
# coldways (every way of reading cold, a few minutes of dropped caches) only
# when named.
ALIASES = {"a": ("rare", "common", "both", "either", "crlf"),
           "all": tuple(g for g in GROUPS if g != "coldways")}


def fail(msg):
    print("compare.py: " + msg, file=sys.stderr)
    sys.exit(1)


def listing(d):
    return sorted(n for n in os.listdir(d) if n != WORK_FILE)


def remove_work_files(base):
    for sub in ("a", "b", "c", "d", "e", "l"):
        p = os.path.join(base, sub, WORK_FILE)
        if os.path.exists(p):
            os.remove(p)


def parse_kv(text):
    out = {}
    for tok in text.split():
        if "=" in tok:
            k, v = tok.split("=", 1)
            out[k] = v
    return out


def sum_counts(path):
    total = 0
    with open(path, "rb") as f:
        for line in f:
            total += int(line.rsplit(b":", 1)[1])
    return total


def count_lines(path):
    n = 0
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 24)
            if not block:
                return n
            n += block.count(b"\n")


class Cmd:
    """One command of a group: how to run it and how to check what it did.
    `before` runs ahead of every run, untimed (dropping the page cache)."""

    def __init__(self, label, argv, cwd, out=None, check=None, env=None, before=None,
                 ok_codes=(0,)):
        self.label, self.argv, self.cwd, self.out = label, argv, cwd, out
        self.check, self.env, self.before, self.ok_codes = check, env, before, ok_codes
        self.times = []  # wall seconds
        self.cpu = []  # user + system seconds of the child and what it waited for
        self.figures = []  # parsed key=value output of a driver
        self.peak_kib = 0  # a driver's peak memory (VmHWM), the largest of its runs

    def run(self, record=True):
        env = dict(os.environ, **(self.env or {}))
        if self.before:
            self.before()
        stdout = open(self.out, "wb") if self.out else subprocess.DEVNULL
        with tempfile.TemporaryFile() as err:
            t0 = time.perf_counter()
            p = subprocess.Popen(self.argv, cwd=self.cwd, env=env, stdout=stdout, stderr=err)
            _, status, ru = os.wait4(p.pid, 0)
            t1 = time.perf_counter()
            p.returncode = os.waitstatus_to_exitcode(status)
            if self.out:
                stdout.close()
            if p.returncode not in self.ok_codes:
                err.seek(0)
                fail(f"{self.label} failed ({p.returncode}): "
                     f"{err.read().decode(errors='replace')}")
        if self.check:
            fig = self.check(self)
            if record and fig:
                self.figures.append(fig)
        if record:
            self.times.append(t1 - t0)
            self.cpu.append(ru.ru_utime + ru.ru_stime)

    def median(self):
        return statistics.median(self.times)

    def spread(self):
        """The slowest run over the fastest."""
        return max(self.times) / min(self.times)

    def busy(self):
        """Cores busy: the median over the runs of CPU seconds / wall seconds."""
        return statistics.median(c / t for c, t in zip(self.cpu, self.times))

    def fig_median(self, key):
        return statistics.median(float(f[key]) for f in self.figures)


def can_drop_caches():
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("1")
        return True
    except OSError:
        return False


def drop_caches():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3")


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "?"


class Bench:
    def __init__(self, args):
        self.args = args
        self.base = os.path.abspath(args.dir)
        with open(os.path.join(self.base, "stamp.json")) as f:
            stamp = json.load(f)
        self.expected = stamp["expected"]
        self.terms = stamp["params"]["terms"]
        self.build = os.path.abspath(args.build)
        self.scan_driver = os.path.join(self.build, "bench", "scan_driver")
        self.load_driver = os.path.join(self.build, "bench", "load_driver")
        self.floor_driver = os.path.join(self.build, "bench", "floor_driver")
        self.vazeza = os.path.join(self.build, "vazeza")
        self.baseline = os.path.abspath(args.baseline) if args.baseline else None
        for exe in (self.scan_driver, self.load_driver, self.floor_driver):
            if not os.access(exe, os.X_OK):
                fail(f"{exe} is missing: build with -DVAZEZA_BENCH=ON")
        if shutil.which("rg") is None:
            fail("ripgrep (rg) is missing: apt-get install ripgrep")
        self.threads = args.threads
        self.out = tempfile.mkdtemp(prefix="out-", dir=self.base)
        self.rows = []  # (case, target, vazeza, peak memory, anchors, verdict)
        self.notes = []  # (group, [Cmd])
        self.extra_notes = []
        self.problems = []
        self.load_before = load_average()

    def d(self, sub):
        return os.path.join(self.base, sub)

    def out_path(self, label):
        safe = "".join(c if c.isalnum() else "_" for c in label)
        return os.path.join(self.out, safe + ".txt")

    # --- checks -------------------------------------------------------------

    def driver_check(self, corpus, hits_key, leaves=False):
        exp = self.expected[corpus]
        nfiles = len(listing(self.d(corpus)))

        def check(cmd):
            with open(cmd.out, "rb") as f:
                fig = parse_kv(f.read().decode())
            want = {"lines": exp["lines"], "hits": exp[hits_key], "dirs": nfiles,
                    "records": 2 * nfiles + exp[hits_key], "skipped": 0}
            for k, v in want.items():
                if int(fig.get(k, -1)) != v:
                    self.problem(f"{cmd.label}: {k}={fig.get(k)} where {v} was expected")
            cmd.peak_kib = max(cmd.peak_kib, int(fig.get("rss_kb", 0)))
            work = os.path.join(self.d(corpus), WORK_FILE)
            if not leaves:
                if os.path.exists(work):
                    self.problem(f"{cmd.label}: the work file was left in {corpus}/")
            elif not os.path.exists(work) or os.path.getsize(work) != 81 * int(fig.get("records", -1)):
                self.problem(f"{cmd.label}: the work file in {corpus}/ is not the one reported")
            if leaves and os.path.exists(work):
                os.remove(work)  # before any other command reads the corpus
            return fig

        return check

    def count_check(self, corpus, grep_key):
        def check(cmd):
            got = sum_counts(cmd.out)
            want = self.expected[corpus][grep_key]
            if got != want:
                self.problem(f"{cmd.label}: counted {got} lines where {want} were expected")
            return None

        return check

    def lines_check(self, corpus, grep_key):
        def check(cmd):
            got = count_lines(cmd.out)
            want = self.expected[corpus][grep_key]
            if got != want:
                self.problem(f"{cmd.label}: wrote {got} lines where {want} were expected")
            return None

        return check

    def same_size_check(self, pairs):
        def check(cmd):
            for src, dst in pairs:
                a, b = os.path.getsize(src), os.path.getsize(dst)
                if a != b:
                    self.problem(f"{cmd.label}: {dst} has {b} bytes, {src} {a}")
            return None

        return check

    def problem(self, msg):
        if msg not in self.problems:
            self.problems.append(msg)
            print("CHECK: " + msg, file=sys.stderr)

    # --- commands -----------------------------------------------------------

    def thread_env(self):
        # The scan's thread count comes from the environment, as for the
        # program itself.
        return {"VAZEZA_THREADS": str(self.threads)} if self.threads else None

    def vz(self, corpus, target, hits_key, label, cpus=None, before=None, driver=None):
        # This build's driver leaves the work file as a user's scan does; it
        # is removed once the run is checked, untimed, as the file rg writes to
        # is truncated by the open ahead of its run. (An older driver deletes
        # it itself.)
        leaves = driver is None
        argv = [driver or self.scan_driver] + (["--leave"] if leaves else [])
        argv += [self.d(corpus), "*", target]
        if cpus:
            argv = ["taskset", "-c", cpus] + argv
        work = os.path.join(self.d(corpus), WORK_FILE)

        def ahead():
            if os.path.exists(work):
                os.remove(work)
            if before:
                before()

        return Cmd(label, argv, self.base, out=self.out_path(label),
                   check=self.driver_check(corpus, hits_key, leaves), env=self.thread_env(),
                   before=ahead)

    def rg_argv(self, terms, jobs=None, cpus=None, count=True):
        argv = ["rg", "-iF"] + (["-c"] if count else ["-N", "--no-heading"])
        argv += ["--no-ignore", "--hidden"]
        if jobs:
            argv += ["-j", str(jobs)]
        for t in terms:
            argv += ["-e", t]
        argv.append(".")
        if cpus:
            argv = ["taskset", "-c", cpus] + argv
        return argv

    def rg(self, corpus, terms, grep_key, label="rg", jobs=None, cpus=None, before=None):
        # rg's status is 1 when nothing matched, which the checks then catch.
        return Cmd(label, self.rg_argv(terms, jobs, cpus), self.d(corpus),
                   out=self.out_path(label), check=self.count_check(corpus, grep_key),
                   before=before, ok_codes=(0, 1))

    def rg_lines(self, corpus, terms, grep_key, label):
        """rg writing the matching lines to a file (outside the corpus)."""
        return Cmd(label, self.rg_argv(terms, count=False), self.d(corpus),
                   out=self.out_path(label), check=self.lines_check(corpus, grep_key),
                   ok_codes=(0, 1))

    # --- floors -------------------------------------------------------------

    def floor_threads(self):
        # As many as vazeza's drivers use: VAZEZA_THREADS, else the usable
        # cores, at most 16.
        return self.threads or min(len(os.sched_getaffinity(0)), 16)

    def corpus_bytes(self, corpus):
        d = self.d(corpus)
        return sum(os.path.getsize(os.path.join(d, n)) for n in listing(d))

    def read_floor(self, corpus, label="read floor", before=None, way=None, threads=None):
        """floor_driver reading the files of `corpus`: as it lists them, or,
        given `way` (floor_driver read's options of how: pieces, read size,
        hints, order), after listing them."""
        want = self.corpus_bytes(corpus)

        def check(cmd):
            with open(cmd.out, "rb") as f:
                fig = parse_kv(f.read().decode())
            if int(fig.get("bytes", -1)) != want:
                self.problem(f"{cmd.label}: read {fig.get('bytes')} bytes of {corpus}/, not {want}")
            return fig

        how = ["list"] if way is None else ["read", *way]
        argv = [self.floor_driver, *how, str(threads or self.floor_threads()), self.d(corpus)]
        return Cmd(label, argv, self.base, out=self.out_path(label + " " + corpus), check=check,
                   before=before)

    def write_floor(self, nbytes, threads, label, remove_after=False, mode="write"):
        """Writes `nbytes` into a new file from `threads` threads (mode
        "behind": one more thread writes what they make, in order); the file
        of the run before is removed ahead of each run, untimed, or with
        `remove_after` once the run is checked, as the work file is."""
        path = os.path.join(self.out, "floor.bin")

        def ahead():
            if os.path.exists(path):
                os.remove(path)

        def check(cmd):
            if os.path.getsize(path) != nbytes:
                self.problem(f"{cmd.label}: wrote {os.path.getsize(path)} bytes, not {nbytes}")
            if remove_after:
                os.remove(path)
            return None

        argv = [self.floor_driver, mode, str(threads), str(nbytes), path]
        return Cmd(label, argv, self.base, out=self.out_path(label), check=check, before=ahead)

    def write_floors(self, nbytes, what):
        # The third as the program writes its work file: made by the others,
        # written in order by one thread, as many threads in all.
        n = self.floor_threads()
        makers = max(1, n - 1)
        return [self.write_floor(nbytes, 1, f"write {what} 1 thread"),
                self.write_floor(nbytes, n, f"write {what} {n} threads"),
                self.write_floor(nbytes, makers, f"write {what} behind {makers} threads",
                                 mode="behind")]

    @staticmethod
    def floor_note(t, floors):
        """The distance of `t` to each floor: '<label> <median>, x <ratio>'."""
        return "; ".join(f"{f.label} {f.median():.3f}, x {t / f.median():.2f}" for f in floors)

    # --- groups -------------------------------------------------------------

    def run_group(self, name, cmds):
        runs = self.args.runs
        print(f"[{name}] warming up", file=sys.stderr, flush=True)
        for c in cmds:
            c.run(record=False)
        for i in range(runs):
            for c in cmds:
                c.run()
            print(f"[{name}] run {i + 1}/{runs}: "
                  + ", ".join(f"{c.label} {c.times[-1]:.3f}" for c in cmds), file=sys.stderr,
                  flush=True)
        self.notes.append((name, cmds))

    MOST_KIB = 64 * 1024  # the peak memory every driver's row must stay within

    def row(self, what, target, ours, anchors, checks, driver=None):
        """A row of the table; `driver` is the vazeza driver's command whose
        runs the row's figure comes from, its peak memory shown beside."""
        verdict = "PASS" if all(checks) else "MISS"
        memory = ""
        if driver is not None:
            kib = driver.peak_kib
            memory = f"{kib / 1024:.1f} MiB " + ("PASS" if kib <= self.MOST_KIB else "MISS")
        self.rows.append((what, target, ours, memory, anchors, verdict))

    @staticmethod
    def ours(vz):
        return f"{vz.median():.3f} s (scan {vz.fig_median('elapsed'):.3f})"

    def versus_row(self, what, vz, rg, factor, target, floors=(), floor_factor=None):
        """vazeza against rg (<= factor x), or, with floor_factor, against
        the first floor (<= floor_factor x); the floors beside."""
        t, r = vz.median(), rg.median()
        anchors = f"{rg.label} {r:.3f}; x {t / r:.2f}"
        if floors:
            anchors += "; " + self.floor_note(t, floors)
        checks = [t <= floor_factor * floors[0].median()] if floor_factor else [t <= factor * r]
        self.row(what, target, self.ours(vz), anchors, checks, vz)

    def versus(self, name, what, vz, rg, factor, target, floors=(), floor_factor=None):
        self.run_group(name, [vz, rg] + list(floors))
        self.versus_row(what, vz, rg, factor, target, floors, floor_factor)

    def rare(self):
        rare = self.terms["rare"]
        self.versus("a rare", "1 GiB / 64 files, rare",
                    self.vz("a", rare.lower(), "hits_rare", "vazeza a rare"),
                    self.rg("a", [rare], "grep_rare"), 1.0, "<= 1.15 x the read floor",
                    [self.read_floor("a")], 1.15)

    def common(self):
        common = self.terms["common"]
        vz = self.vz("a", common.lower(), "hits_common", "vazeza a common")
        rg = self.rg("a", [common], "grep_common")
        rg_file = self.rg_lines("a", [common], "grep_common", "rg > file")
        work_bytes = 81 * (2 * len(listing(self.d("a"))) + self.expected["a"]["hits_common"])
        floors = [self.read_floor("a")] + self.write_floors(work_bytes, "work file")
        self.run_group("a common", [vz, rg, rg_file] + floors)
        self.versus_row("1 GiB / 64 files, common", vz, rg, 1.0, "<= 1.0 x rg -iF -c", floors)
        self.versus_row("1 GiB / 64 files, common, rg keeping its lines", vz, rg_file, 0.7,
                        "<= 0.7 x rg -iF -N --no-heading > file")
        b, rb = vz.busy(), rg.busy()
        self.row("cores busy, 1 GiB / 64 files, common", ">= rg's (CPU s / wall s)",
                 f"{b:.2f} cores", f"rg {rb:.2f}; rg > file {rg_file.busy():.2f}", [b >= rb], vz)

    def both(self):
        rare, common = self.terms["rare"], self.terms["common"]
        # The rarer term typed first, so the one a naive scan looks for first
        # (the text after the operator) is the common one; rg looks for the
        # rarer term alone, which is all a line with both needs.
        both = f"{rare.lower()}&{common.lower()}"
        self.versus("a both", f'1 GiB / 64 files, "{both}"',
                    self.vz("a", both, "hits_rare_and_common", "vazeza a &"),
                    self.rg("a", [rare], "grep_rare"), 1.0, "<= 1.15 x the read floor",
                    [self.read_floor("a")], 1.15)

    def either(self):
        rare, second = self.terms["rare"], self.terms["second"]
        either = f"{rare.lower()}|{second.lower()}"
        self.versus("a either", f'1 GiB / 64 files, "{either}"',
                    self.vz("a", either, "hits_rare_or_second", "vazeza a |"),
                    self.rg("a", [rare, second], "grep_rare_or_second"), 1.0,
                    "<= 1.15 x the read floor", [self.read_floor("a")], 1.15)

    def crlf(self):
        rare = self.terms["rare"]
        self.versus("c crlf", "1 GiB / 64 files, CR LF, rare",
                    self.vz("c", rare.lower(), "hits_rare", "vazeza c rare"),
                    self.rg("c", [rare], "grep_rare"), 1.0, "<= 1.15 x the read floor",
                    [self.read_floor("c")], 1.15)

    def many(self):
        rare = self.terms["rare"]
        for corpus, what, factor in (("b", "20,000 x 4 KB", 0.8), ("d", "200,000 x 1 KB", 0.85)):
            self.versus(f"{corpus} rare", f"{what}, rare",
                        self.vz(corpus, rare.lower(), "hits_rare", f"vazeza {corpus} rare"),
                        self.rg(corpus, [rare], "grep_rare"), factor,
                        f"<= {factor} x rg -iF -c", [self.read_floor(corpus)])

    def huge(self):
        if self.args.runs < 5:
            self.extra_notes.append(f"the 4 GiB spreads are of {self.args.runs} runs, not 5")
        for term in ("rare", "common"):
            word = self.terms[term]
            vz = self.vz("e", word.lower(), f"hits_{term}", f"vazeza e {term}")
            rg = self.rg("e", [word], f"grep_{term}")
            floors = [self.read_floor("e")]
            cmds = [vz, rg]
            if term == "common":
                # The work file's bytes written anew from one thread, removed
                # once checked as the work file is, each of the two writers
                # after a run of rg: both meet the memory the other gave back
                # about a second before, which this machine may have handed
                # to its host meanwhile (see the top), so the floor's
                # spread is the machine's for that much written.
                files = len(listing(self.d("e")))
                nbytes = 81 * (2 * files + self.expected["e"][f"hits_{term}"])
                write = self.write_floor(nbytes, 1, "write work file 1 thread", remove_after=True)
                floors.append(write)
                cmds += [write, self.rg("e", [word], f"grep_{term}", label="rg (again)")]
            self.run_group(f"e {term}", cmds + floors[:1])
            t, r, s = vz.median(), rg.median(), vz.spread()
            factor = 0.1 if term == "rare" else 0.2
            spreads = "".join(f", {f.label} x {f.spread():.2f}" for f in floors[1:])
            self.row(f"one 4 GiB file, {term}", f"<= {factor} x rg; slowest <= 1.3 x fastest",
                     self.ours(vz),
                     f"rg {r:.3f}; x {t / r:.2f}; spread vazeza x {s:.2f}, "
                     f"rg x {rg.spread():.2f}{spreads}; " + self.floor_note(t, floors),
                     [t <= factor * r, s <= 1.3], vz)

    def cli(self):
        """The search from the command line: the real program scans and saves
        the common term's lines to a file, which rg's lines stand beside."""
        common = self.terms["common"]
        saved = self.out_path("vazeza --search")
        nfiles = len(listing(self.d("a")))
        want = 2 * nfiles + self.expected["a"]["hits_common"]  # a header and a blank each

        def check(cmd):
            if count_lines(saved) != want:
                self.problem(f"{cmd.label}: saved {count_lines(saved)} lines, not {want}")
            if os.path.exists(os.path.join(self.d("a"), WORK_FILE)):
                self.problem(f"{cmd.label}: the work file was left in a/")
            return None

        def fresh():
            # FILE is made anew, as rg's is truncated by the open ahead of
            # its run: replacing it would time freeing the last run's pages.
            if os.path.exists(saved):
                os.remove(saved)

        argv = [self.vazeza, "--search", self.d("a") + "/*", "--target", common.lower(),
                "--output", saved]
        vz = Cmd("vazeza --search", argv, self.base, check=check, env=self.thread_env(),
                 before=fresh)
        rg_file = self.rg_lines("a", [common], "grep_common", "rg lines")
        # W's copy is on the disk when it is done; rg's lines are then only
        # in the page cache. The same lines synced to the disk as it does:
        synced_out = self.out_path("rg lines, synced")
        rg_synced = Cmd("rg lines, synced",
                        ["sh", "-c", shlex.join(self.rg_argv([common], count=False)) +
                         " && sync " + shlex.quote(synced_out)],
                        self.d("a"), out=synced_out, check=self.lines_check("a", "grep_common"),
                        ok_codes=(0, 1))
        self.run_group("a command line", [vz, rg_file, rg_synced])
        t, r, rs = vz.median(), rg_file.median(), rg_synced.median()
        self.row("1 GiB / 64 files, common, vazeza --search --output FILE", "<= 1.0 x rg lines",
                 f"{t:.3f} s", f"rg lines {r:.3f}; x {t / r:.2f}; rg lines synced to the disk "
                 f"{rs:.3f}, x {t / rs:.2f}", [t <= r])

    def cold(self):
        if not can_drop_caches():
            self.row("cold cache", "<= 1.0 x rg -iF -c", "not run",
                     "the page cache cannot be dropped here (not root)", [False])
            return
        rare = self.terms["rare"]
        for corpus, what in (("a", "1 GiB / 64 files"), ("b", "20,000 files")):
            self.versus(f"{corpus} cold", f"{what}, rare, cold cache",
                        self.vz(corpus, rare.lower(), "hits_rare", f"vazeza {corpus} cold",
                                before=drop_caches),
                        self.rg(corpus, [rare], "grep_rare", "rg cold", before=drop_caches),
                        0.9, "<= 0.9 x rg -iF -c",
                        [self.cold_floor(corpus),
                         self.read_floor(corpus, "read as the scan cuts them", drop_caches, [])])

    def cold_ways(self, corpus):
        """The ways of reading `corpus` cold that coldways measures: (label,
        floor_driver options, threads). The scan's way first: pieces of 4 MiB
        in blocks of 256 KiB, in the directory's order."""
        n = self.floor_threads()
        whole = ["--piece", "0"]
        ways = [("the scan's way", [], n),
                ("pieces through one descriptor", ["--shared"], n),
                ("pieces, WILLNEED on each", ["--hint", "willneed"], n),
                ("pieces, readahead(2) on each", ["--hint", "readahead"], n),
                ("pieces of 8 MiB", ["--piece", str(8 << 20)], n)]
        for kib in (64, 128, 256, 1024, 4096):
            ways.append((f"whole files, reads of {kib} KiB", whole + ["--block", str(kib << 10)],
                         n))
        for what, t in (("half the threads", max(1, n // 2)), ("twice the threads", 2 * n),
                        ("4 x the threads", 4 * n)):
            ways.append((f"whole files, {what}", whole, t))
        for hint in ("sequential", "willneed", "readahead"):
            ways.append((f"whole files, {hint} on each", whole + ["--hint", hint], n))
        ways.append(("whole files in inode order", whole + ["--inode-order"], n))
        for ahead in (8, 32, 128):
            ways.append((f"whole files in inode order, WILLNEED {ahead} ahead",
                         whole + ["--inode-order", "--ahead", str(ahead)], n))
        ways.append(("whole files in inode order, 4 x the threads", whole + ["--inode-order"],
                     4 * n))
        return ways

    # The fastest way of reading each corpus cold that coldways found on
    # this machine (6 cores, 2027-01-02), as cold_ways names it.
    COLD_FLOOR_WAY = {"a": "whole files, reads of 128 KiB",
                      "b": "whole files in inode order, WILLNEED 128 ahead"}

    def cold_floor(self, corpus):
        """The cold floor: the fastest way of reading `corpus` cold found by
        coldways, labelled with its way."""
        label, way, threads = next(w for w in self.cold_ways(corpus)
                                   if w[0] == self.COLD_FLOOR_WAY[corpus])
        return self.read_floor(corpus, f"cold floor: {label} ({threads} threads)", drop_caches,
                               way, threads)

    def coldways(self):
        """Every way of reading the cold corpora measured, alternating with
        vazeza and rg; the row shows the fastest against the one the cold
        group keeps as its floor."""
        if not can_drop_caches():
            self.row("ways of reading cold", "the cold floor within 1.1 x the fastest", "not run",
                     "the page cache cannot be dropped here (not root)", [False])
            return
        rare = self.terms["rare"]
        for corpus, what in (("a", "1 GiB / 64 files"), ("b", "20,000 files")):
            vz = self.vz(corpus, rare.lower(), "hits_rare", f"vazeza {corpus} cold",
                         before=drop_caches)
            rg = self.rg(corpus, [rare], "grep_rare", "rg cold", before=drop_caches)
            floors = [self.read_floor(corpus, f"{label} ({t} threads)", drop_caches, way, t)
                      for label, way, t in self.cold_ways(corpus)]
            self.run_group(f"{corpus} cold ways", [vz, rg] + floors)
            best = min(floors, key=Cmd.median)
            kept = self.cold_floor(corpus)
            ours = next(f for f in floors if f.argv == kept.argv)
            self.row(f"{what}, ways of reading cold", "the cold floor within 1.1 x the fastest",
                     f"{ours.label} {ours.median():.3f} s",
                     f"fastest: {best.label} {best.median():.3f}; vazeza {vz.median():.3f}, "
                     f"rg {rg.median():.3f}", [ours.median() <= 1.1 * best.median()], vz)

    def pinned(self):
        rare = self.terms["rare"]
        if os.cpu_count() < 2:
            self.row("taskset -c 0,1", "<= 1.0 x rg", "not run", "fewer than 2 cores", [False])
        else:
            self.versus("two cores", "1 GiB / 64 files, rare, taskset -c 0,1",
                        self.vz("a", rare.lower(), "hits_rare", "vazeza 2 cores", cpus="0,1"),
                        self.rg("a", [rare], "grep_rare", "rg 2 cores", cpus="0,1"), 1.0,
                        "<= 1.0 x rg -iF -c")
        vz = self.vz("a", rare.lower(), "hits_rare", "vazeza 1 core", cpus="0")
        rg = self.rg("a", [rare], "grep_rare", "rg -j1 1 core", jobs=1, cpus="0")
        cmds = [vz, rg]
        if self.baseline:
            cmds.append(self.vz("a", rare.lower(), "hits_rare", "older scan 1 core", cpus="0",
                                driver=self.baseline))
        self.run_group("one core", cmds)
        t, r = vz.median(), rg.median()
        anchors = f"rg -j1 {r:.3f}; x {t / r:.2f}"
        checks = [t <= r]
        target = "<= 1.0 x rg -iF -c -j1"
        if self.baseline:
            b = cmds[2].median()
            anchors += f"; older scan {b:.3f}, x {t / b:.2f}"
            checks.append(t <= 1.05 * b)  # the noise of a shared machine
            target += ", no slower than the older scan"
        self.row("1 GiB / 64 files, rare, taskset -c 0", target, self.ours(vz), anchors, checks,
                 vz)

    def lw(self):
        ldir = self.d("l")
        argv = [self.load_driver]
        env = self.thread_env()
        # Files of the sizes L and W write: the work file and the saved text,
        # made once by a run that keeps them.
        keep = Cmd("keep", argv + ["--keep", os.path.join(ldir, "big.txt"), "back.txt"],
                   self.base, out=os.path.join(self.out, "keep.txt"), env=env)
        keep.run(record=False)
        os.replace(os.path.join(ldir, WORK_FILE), os.path.join(ldir, "work.bin"))
        os.replace(os.path.join(ldir, "back.txt"), os.path.join(ldir, "saved.txt"))
        saved_bytes = os.path.getsize(os.path.join(ldir, "saved.txt"))
        lw = Cmd("vazeza L+W", argv + [os.path.join(ldir, "big.txt"), "back.txt"],
                 self.base, out=os.path.join(self.out, "load.txt"),
                 check=self.load_check(saved_bytes), env=env)
        cp = Cmd("cp", ["cp", "work.bin", "copy.bin"], ldir,
                 check=self.same_size_check([(os.path.join(ldir, "work.bin"),
                                              os.path.join(ldir, "copy.bin"))]))
        cp_sync = Cmd("cp+fsync", ["sh", "-c", "cp saved.txt copy.txt && sync copy.txt"], ldir,
                      check=self.same_size_check([(os.path.join(ldir, "saved.txt"),
                                                   os.path.join(ldir, "copy.txt"))]))
        rm = Cmd("rm", ["rm", "-f", "copy.bin", "copy.txt"], ldir)
        floors = self.write_floors(os.path.getsize(os.path.join(ldir, "work.bin")), "L's work file")
        print("[L and W] warming up", file=sys.stderr, flush=True)
        try:
            for c in [lw, cp, cp_sync, rm] + floors:
                c.run(record=False)
            os.remove(os.path.join(self.out, "floor.bin"))
            for i in range(self.args.runs):
                lw.run()
                cp.run()
                cp_sync.run()
                rm.run(record=False)
                for f in floors:
                    f.run()
                # (Its bytes, still on their way to the disk, would slow the
                # next L down.)
                os.remove(os.path.join(self.out, "floor.bin"))
                print(f"[L and W] run {i + 1}/{self.args.runs}: load {lw.figures[-1]['load']}, "
                      f"save {lw.figures[-1]['save']}, cp {cp.times[-1]:.3f}, "
                      f"cp+fsync {cp_sync.times[-1]:.3f}", file=sys.stderr, flush=True)
        finally:
            for name in ("work.bin", "saved.txt", "copy.bin", "copy.txt"):
                p = os.path.join(ldir, name)
                if os.path.exists(p):
                    os.remove(p)
        self.notes.append(("L and W", [lw, cp, cp_sync] + floors))
        load, save = lw.fig_median("load"), lw.fig_median("save")
        c, cs = cp.median(), cp_sync.median()
        self.row("L of 1 GiB", "<= 0.9 x cp of the work file's size", f"{load:.3f} s",
                 f"cp {c:.3f}; x {load / c:.2f}; " + self.floor_note(load, floors),
                 [load <= 0.9 * c], lw)
        self.row("W of its work file", "<= 1.0 x cp + fsync of the saved size", f"{save:.3f} s",
                 f"cp+fsync {cs:.3f}; x {save / cs:.2f}", [save <= 1.0 * cs], lw)
        self.extra_notes.append("L and W are the driver's own times of LoadResults and "
                                "SaveResults; cp's are whole processes")

    def load_check(self, saved_bytes):
        def check(cmd):
            with open(cmd.out, "rb") as f:
                fig = parse_kv(f.read().decode())
            exp = self.expected["l"]
            if int(fig.get("records", -1)) != exp["lines"]:
                self.problem(f"L: {fig.get('records')} records where {exp['lines']} were "
                             "expected")
            if int(fig.get("record_no", -1)) != exp["lines"]:
                self.problem(f"W: record number {fig.get('record_no')}, not {exp['lines']}")
            if int(fig.get("out_bytes", -1)) != saved_bytes:
                self.problem(f"W: wrote {fig.get('out_bytes')} bytes, the first run "
                             f"{saved_bytes}")
            cmd.peak_kib = max(cmd.peak_kib, int(fig["rss_kb"]))
            return fig

        return check

    def tty(self):
        if shutil.which("tmux") is None or not os.access(self.vazeza, os.X_OK):
            self.row("real terminal", "<= 1.05 x headless", "not run", "no tmux or no vazeza",
                     [False])
            return
        rare = self.terms["rare"].lower()
        times, trips = [], []
        drv = self.vz("a", rare, "hits_rare", "vazeza a (headless)")
        print("[terminal] warming up", file=sys.stderr, flush=True)
        self.tmux_scan("a/*", rare)
        self.tmux_scan("a/*", rare, echo=True)
        drv.run(record=False)
        for i in range(self.args.runs):
            times.append(self.tmux_scan("a/*", rare))
            trips.append(self.tmux_scan("a/*", rare, echo=True))
            drv.run()
            print(f"[terminal] run {i + 1}/{self.args.runs}: tmux {times[-1]:.3f}, round trip "
                  f"{trips[-1]:.4f}, headless {drv.figures[-1]['elapsed']}", file=sys.stderr,
                  flush=True)
        t, h = statistics.median(times), drv.fig_median("elapsed")
        trip = statistics.median(trips)
        self.row("real terminal (tmux), 1 GiB / 64 files, rare", "<= 1.05 x headless scan",
                 f"{t:.3f} s", f"headless {h:.3f}; x {t / h:.2f}; the terminal's round trip "
                 f"(a shell printing the hint on the Enter) {trip:.4f}, headless + it "
                 f"{h + trip:.3f}, x {t / (h + trip):.2f}", [t <= 1.05 * h])
        self.extra_notes.append(
            f"terminal: tmux runs {', '.join(f'{x:.3f}' for x in times)}; round trips "
            f"{', '.join(f'{x:.4f}' for x in trips)}; headless scans "
            f"{', '.join(f['elapsed'] for f in drv.figures)}")

    def tmux_scan(self, path, target, echo=False):
        """Types the search into vazeza in a fresh tmux server; seconds from
        the last Enter to the hint line reaching the terminal. echo: the
        pane runs a shell that prints the hint line as soon as it reads the
        Enter, timed the same way: the terminal's own round trip."""
        sock = f"vzbench-{os.getpid()}"
        log = os.path.join(self.out, "pane.log")
        open(log, "wb").close()

        def tmux(*a, check=True):
            return subprocess.run(["tmux", "-L", sock, "-f", "/dev/null", *a],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=check)

        def screen():
            return tmux("capture-pane", "-p", "-t", "vz").stdout.decode(errors="replace")

        def wait_screen(text, timeout=20):
            end = time.monotonic() + timeout
            while time.monotonic() < end:
                if text in screen():
                    return
                time.sleep(0.01)
            fail(f"tmux: '{text}' did not appear; the screen was:\n{screen()}")

        env_prefix = ["env", "-u", "NO_COLOR", "TERM=tmux-256color"]
        if self.threads:
            env_prefix.append(f"VAZEZA_THREADS={self.threads}")
        program = [self.vazeza]
        if echo:
            program = ["sh", "-c", "stty -echo; echo ready; read x; "
                       "echo 'Hit <F> to see lines returned by SEARCH'; exec cat"]
        tmux("new-session", "-d", "-s", "vz", "-x", "80", "-y", "25", "-c", self.base,
             *env_prefix, *program)
        socket_path = tmux("display-message", "-p", "#{socket_path}").stdout.decode().strip()
        # The timed Enter goes through a client in control mode started now,
        # not a send-keys process started at the time (which alone takes a
        # few milliseconds to start, an eighth of a warm scan).
        control = subprocess.Popen(["tmux", "-L", sock, "-f", "/dev/null", "-C", "attach", "-t",
                                    "vz"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            if echo:
                wait_screen("ready")
            else:
                wait_screen("pecify Search")
                tmux("send-keys", "-t", "vz", "S")
                wait_screen("Dirs to scan")
                tmux("send-keys", "-t", "vz", "-l", path)
                tmux("send-keys", "-t", "vz", "Enter")
                wait_screen("Enter search target:")
                tmux("send-keys", "-t", "vz", "-l", target)
                tmux("send-keys", "-t", "vz", "Enter")
                wait_screen("Restrict search")
                tmux("send-keys", "-t", "vz", "Enter")
                wait_screen("OK ? (y/N):")
                tmux("send-keys", "-t", "vz", "y")
                wait_screen("OK ? (y/N): y")
            size = tmux("display-message", "-p", "-t", "vz",
                        "#{pane_width}x#{pane_height}").stdout.decode().strip()
            if size != "80x25":
                fail(f"tmux: the pane is {size}, not 80x25")
            tmux("pipe-pane", "-t", "vz", "-o", f"cat >> '{log}'")
            time.sleep(0.05)  # let the pipe start before the clock does
            with open(log, "rb") as f:
                t0 = time.perf_counter()
                control.stdin.write(b"send-keys -t vz Enter\n")
                control.stdin.flush()
                seen = b""
                end = t0 + 120
                next_look = t0 + 0.025
                while HINT not in seen[-4096:]:
                    chunk = f.read()
                    if chunk:
                        seen = seen[-4096:] + chunk
                        continue
                    now = time.perf_counter()
                    # The hint's bytes might reach the terminal split by cursor
                    # moves; the screen itself is looked at now and then too.
                    if now >= next_look:
                        if "Hit <F> to see lines returned by SEARCH" in screen():
                            break
                        next_look = time.perf_counter() + 0.025
                    if now > end:
                        fail(f"tmux: the hint line never came; the screen was:\n{screen()}")
                    time.sleep(0.0005)
                t1 = time.perf_counter()
            wait_screen("Hit <F> to see lines returned by SEARCH")
            if not echo:
                hits = self.expected["a"]["hits_rare"]
                if f"{hits} hits were found." not in screen():
                    self.problem(f"vazeza in tmux: no '{hits} hits were found.' on the screen")
                tmux("send-keys", "-t", "vz", "E")
                wait_screen("Hit any key")
                tmux("send-keys", "-t", "vz", "Enter")
                end = time.monotonic() + 10
                while time.monotonic() < end and tmux("has-session", "-t", "vz",
                                                      check=False).returncode == 0:
                    time.sleep(0.01)
        finally:
            control.stdin.close()
            tmux("kill-server", check=False)
            control.wait()
            if socket_path and os.path.basename(socket_path) == sock and os.path.exists(socket_path):
                os.remove(socket_path)
        if os.path.exists(os.path.join(self.d("a"), WORK_FILE)):
            self.problem("vazeza in tmux left its work file in a/")
            remove_work_files(self.base)
        return t1 - t0

    # --- report -------------------------------------------------------------

    def report(self):
        cols = ("case", "target", "vazeza (median)", "peak memory", "anchors, same run", "")
        widths = [max(len(str(r[i])) for r in self.rows + [cols]) for i in range(len(cols))]

        def line(r):
            return "| " + " | ".join(str(v).ljust(w) for v, w in zip(r, widths)) + " |"

        print()
        print(f"Medians of {self.args.runs} runs, side by side, alternating; page cache warm "
              "unless said (every command ran once before timing).")
        threads = self.threads or "the program's own choice"
        print(f"vazeza threads: {threads}; wall time of whole processes; 'scan' is the "
              "driver's own time for ScanFiles; peak memory the largest VmHWM of the row's "
              "driver runs.")
        print(line(cols))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for r in self.rows:
            print(line(r))
        passed = sum(1 for r in self.rows if r[5] == "PASS")
        shown = [r[3] for r in self.rows if r[3]]
        within = sum(1 for m in shown if m.endswith("PASS"))
        print(f"\n{passed} of {len(self.rows)} rows PASS; peak memory within 64 MiB on {within} "
              f"of the {len(shown)} rows that show it.")

        print("\nNotes:")
        rg_version = subprocess.run(["rg", "--version"], stdout=subprocess.PIPE,
                                    text=True).stdout.split("\n")[0]
        print(f"  machine: {os.cpu_count()} cores, Linux {platform.release()}, {rg_version}; "
              f"load average before {self.load_before}, after {load_average()}")
        for n in self.extra_notes:
            print("  " + n)
        print("  per command: median, fastest - slowest (slowest / fastest), cores busy:")
        for name, cmds in self.notes:
            for c in cmds:
                if not c.times:
                    continue
                print(f"    [{name}] {c.label}: {c.median():.3f} s, {min(c.times):.3f} - "
                      f"{max(c.times):.3f} (x {c.spread():.2f}), {c.busy():.2f} cores")
        if self.problems:
            print("\nCHECKS FAILED:")
            for p in self.problems:
                print("  " + p)
        else:
            print("\nAll counts (vazeza's lines, hits, files, records; rg's counts and lines "
                  "written; cp's copies) as expected.")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog="groups: " + ", ".join(GROUPS) + " (a: the five "
                                 "cases of 1 GiB / 64 files; all: every group but "
                                 "coldways)")
    ap.add_argument("--build", default="build-bench", help="build directory (VAZEZA_BENCH=ON)")
    ap.add_argument("--dir", default=os.path.join(os.environ.get("TMPDIR") or "/tmp",
                                                  "vazeza-bench"), help="corpus base directory")
    ap.add_argument("--runs", type=int, default=5, help="timed runs per command (default 5)")
    ap.add_argument("--threads", type=int, default=0,
                    help="threads for the drivers, as VAZEZA_THREADS (default: the program's "
                         "own choice)")
    ap.add_argument("--baseline", help="an older build's scan_driver, for the one-core row")
    ap.add_argument("--only", default="all", help="comma-separated groups (default all)")
    args = ap.parse_args()
    if args.runs < 1:
        fail("--runs must be at least 1")
    wanted = set()
    for g in args.only.split(","):
        g = g.strip()
        if g in ALIASES:
            wanted.update(ALIASES[g])
        elif g in GROUPS:
            wanted.add(g)
        else:
            fail(f"no group '{g}'; the groups are {', '.join(GROUPS)}, a and all")
    bench = Bench(args)
    remove_work_files(bench.base)
    try:
        for g in GROUPS:
            if g in wanted:
                getattr(bench, g)()
    finally:
        remove_work_files(bench.base)
        shutil.rmtree(bench.out, ignore_errors=True)
    bench.report()
    return 1 if bench.problems else 0


if __name__ == "__main__":
    sys.exit(main())
