#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times the scan against ripgrep (all threads, and one), cp and the terminal, in one run.

Every group of commands is run once to warm the page cache and then --runs
times, alternating the commands of the group, so that all of them meet the
same machine state; the table shows medians of wall time (process start to
exit) and the ratios that the targets name. Figures are warm-cache (the
corpus read from memory) except the cold rows, where, as root, the page
cache is dropped before each run of each tool; without root they are not
run. rg runs as a user runs it: `rg -iF -c TERM .` in the corpus directory,
with every thread unless pinned. Peak memory is the driver's VmHWM (no
file is mapped, so it is all the program's own).

The drivers' own figures (lines, hits, files, records) are checked against
the counts the corpus generator recorded, and ripgrep's counts against the
same, so a fast wrong answer cannot pass.

The real terminal: vazeza runs in a tmux pane of 80 x 25; the search is
typed as a user types it, and the time runs from the last Enter to the hint
line "Hit <F> to see lines returned by SEARCH" reaching the terminal; it is
compared with the scan time the headless driver reports for the same search.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WORK_FILE = "R_#EV$2.W$K"
HINT = b"returned by SEARCH"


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


class Cmd:
    """One command of a group: how to run it and how to check what it did.
    `before` runs ahead of every run, untimed (dropping the page cache)."""

    def __init__(self, label, argv, cwd, out=None, check=None, env=None, before=None):
        self.label, self.argv, self.cwd, self.out = label, argv, cwd, out
        self.check, self.env, self.before = check, env, before
        self.times = []  # wall seconds
        self.figures = []  # parsed key=value output of a driver

    def run(self, record=True):
        env = dict(os.environ, **(self.env or {}))
        if self.before:
            self.before()
        stdout = open(self.out, "wb") if self.out else subprocess.DEVNULL
        t0 = time.perf_counter()
        p = subprocess.run(self.argv, cwd=self.cwd, env=env, stdout=stdout,
                           stderr=subprocess.PIPE)
        t1 = time.perf_counter()
        if self.out:
            stdout.close()
        if p.returncode not in (0, 1) or (p.returncode == 1 and "rg" not in self.label):
            fail(f"{self.label} failed ({p.returncode}): {p.stderr.decode(errors='replace')}")
        if self.check:
            fig = self.check(self)
            if record and fig:
                self.figures.append(fig)
        if record:
            self.times.append(t1 - t0)

    def median(self):
        return statistics.median(self.times)

    def fig_median(self, key):
        return statistics.median(float(f[key]) for f in self.figures)

    def fig_max(self, key):
        return max(float(f[key]) for f in self.figures)


def run_group(name, cmds, runs):
    print(f"[{name}] warming up", file=sys.stderr, flush=True)
    for c in cmds:
        c.run(record=False)
    for i in range(runs):
        for c in cmds:
            c.run()
        print(f"[{name}] run {i + 1}/{runs}: "
              + ", ".join(f"{c.label} {c.times[-1]:.3f}" for c in cmds), file=sys.stderr,
              flush=True)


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
        self.vazeza = os.path.join(self.build, "vazeza")
        self.baseline = os.path.abspath(args.baseline) if args.baseline else None
        for exe in (self.scan_driver, self.load_driver):
            if not os.access(exe, os.X_OK):
                fail(f"{exe} is missing: build with -DVAZEZA_BENCH=ON")
        if shutil.which("rg") is None:
            fail("ripgrep (rg) is missing: apt-get install ripgrep")
        self.threads = args.threads
        self.out = tempfile.mkdtemp(prefix="out-", dir=self.base)
        self.rows = []  # (corpus/term, target, ours, anchors, verdict)
        self.rss = {}  # label -> peak KiB
        self.problems = []

    def d(self, sub):
        return os.path.join(self.base, sub)

    # --- checks -------------------------------------------------------------

    def driver_check(self, corpus, hits_key):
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
            self.rss[cmd.label] = max(self.rss.get(cmd.label, 0), int(fig["rss_kb"]))
            if os.path.exists(os.path.join(self.d(corpus), WORK_FILE)):
                self.problem(f"{cmd.label}: the work file was left in {corpus}/")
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

    def problem(self, msg):
        if msg not in self.problems:
            self.problems.append(msg)
            print("CHECK: " + msg, file=sys.stderr)

    # --- commands -----------------------------------------------------------

    def vz(self, corpus, target, hits_key, label=None, threads=None, cpus=None, before=None,
           driver=None):
        label = label or f"vazeza {corpus}"
        threads = self.threads if threads is None else threads
        argv = [driver or self.scan_driver, self.d(corpus), "*", target]
        if cpus:
            argv = ["taskset", "-c", cpus] + argv
        # The scan's thread count comes from the environment, as for the
        # program itself; an older build ignores it.
        env = {"VAZEZA_THREADS": str(threads)} if threads else None
        return Cmd(label, argv, self.base,
                   out=os.path.join(self.out, label.replace(" ", "_").replace("/", "_") + ".txt"),
                   check=self.driver_check(corpus, hits_key), env=env, before=before)

    def rg(self, corpus, terms, grep_key, label="rg", jobs=None, cpus=None, before=None):
        argv = ["rg", "-iF", "-c", "--no-ignore", "--hidden"]
        if jobs:
            argv += ["-j", str(jobs)]
        for t in terms:
            argv += ["-e", t]
        argv.append(".")
        if cpus:
            argv = ["taskset", "-c", cpus] + argv
        return Cmd(label, argv, self.d(corpus),
                   out=os.path.join(self.out, label.replace(" ", "_") + ".txt"),
                   check=self.count_check(corpus, grep_key), before=before)

    # --- groups -------------------------------------------------------------

    def row(self, what, target, ours, anchors, checks):
        verdict = "PASS" if all(checks) else "MISS"
        self.rows.append((what, target, ours, anchors, verdict))

    def versus(self, name, what, vz, rg, factor, target):
        run_group(name, [vz, rg], self.args.runs)
        t, r = vz.median(), rg.median()
        self.row(what, target, f"{t:.3f} s (scan {vz.fig_median('elapsed'):.3f})",
                 f"{rg.label} {r:.3f}; x {t / r:.2f}", [t <= factor * r])

    def corpus_a(self):
        rare, common, second = self.terms["rare"], self.terms["common"], self.terms["second"]
        target = "<= 1.0 x rg -iF -c"
        self.versus("a rare", "1 GiB / 64 files, rare",
                    self.vz("a", rare.lower(), "hits_rare"),
                    self.rg("a", [rare], "grep_rare"), 1.0, target)
        vz = self.vz("a", common.lower(), "hits_common", "vazeza a common")
        self.versus("a common", "1 GiB / 64 files, common", vz,
                    self.rg("a", [common], "grep_common"), 1.0, target)
        # The rarer term typed first, so the one a naive scan looks for first
        # (the text after the operator) is the common one; rg looks for the
        # rarer term alone, which is all a line with both needs.
        both = f"{rare.lower()}&{common.lower()}"
        self.versus("a both", f'1 GiB / 64 files, "{both}"',
                    self.vz("a", both, "hits_rare_and_common", "vazeza a &"),
                    self.rg("a", [rare], "grep_rare"), 1.0, target + " (rarer term)")
        either = f"{rare.lower()}|{second.lower()}"
        self.versus("a either", f'1 GiB / 64 files, "{either}"',
                    self.vz("a", either, "hits_rare_or_second", "vazeza a |"),
                    self.rg("a", [rare, second], "grep_rare_or_second"), 1.0,
                    target + " -e -e")
        self.versus("c crlf", "1 GiB / 64 files, CR LF, rare",
                    self.vz("c", rare.lower(), "hits_rare", "vazeza c"),
                    self.rg("c", [rare], "grep_rare"), 1.0, target)

    def many_files(self):
        rare = self.terms["rare"]
        for corpus, what in (("b", "20,000 x 4 KB"), ("d", "200,000 x 1 KB")):
            self.versus(f"{corpus} rare", f"{what}, rare",
                        self.vz(corpus, rare.lower(), "hits_rare", f"vazeza {corpus}"),
                        self.rg(corpus, [rare], "grep_rare"), 1.0, "<= 1.0 x rg")

    def huge(self):
        rare, common = self.terms["rare"], self.terms["common"]
        self.versus("e rare", "one 4 GiB file, rare",
                    self.vz("e", rare.lower(), "hits_rare", "vazeza e"),
                    self.rg("e", [rare], "grep_rare"), 0.5, "<= 0.5 x rg")
        self.versus("e common", "one 4 GiB file, common",
                    self.vz("e", common.lower(), "hits_common", "vazeza e common"),
                    self.rg("e", [common], "grep_common"), 0.5, "<= 0.5 x rg")

    def cold(self):
        if not can_drop_caches():
            self.row("cold cache", "<= 1.0 x rg", "not run",
                     "the page cache cannot be dropped here (not root)", [False])
            return
        rare = self.terms["rare"]
        for corpus, what in (("a", "1 GiB / 64 files"), ("b", "20,000 files")):
            self.versus(f"{corpus} cold", f"{what}, rare, cold cache",
                        self.vz(corpus, rare.lower(), "hits_rare", f"vazeza {corpus} cold",
                                before=drop_caches),
                        self.rg(corpus, [rare], "grep_rare", "rg cold", before=drop_caches),
                        1.0, "<= 1.0 x rg")

    def pinned(self):
        rare = self.terms["rare"]
        self.versus("two cores", "1 GiB / 64 files, rare, taskset -c 0,1",
                    self.vz("a", rare.lower(), "hits_rare", "vazeza 2 cores", threads=2,
                            cpus="0,1"),
                    self.rg("a", [rare], "grep_rare", "rg 2 cores", cpus="0,1"), 1.0,
                    "<= 1.0 x rg")
        vz = self.vz("a", rare.lower(), "hits_rare", "vazeza 1 core", threads=1, cpus="0")
        rg = self.rg("a", [rare], "grep_rare", "rg -j1 1 core", jobs=1, cpus="0")
        cmds = [vz, rg]
        if self.baseline:
            cmds.append(self.vz("a", rare.lower(), "hits_rare", "today's scan 1 core",
                                cpus="0", driver=self.baseline))
        run_group("one core", cmds, self.args.runs)
        t, r = vz.median(), rg.median()
        anchors = f"rg -j1 {r:.3f}; x {t / r:.2f}"
        checks = [t <= r]
        if self.baseline:
            b = cmds[2].median()
            anchors += f"; today's scan {b:.3f}, x {t / b:.2f}"
            checks.append(t <= 1.05 * b)  # the noise of a shared machine
        self.row("1 GiB / 64 files, rare, taskset -c 0",
                 "<= 1.0 x rg -j1, no slower than today's scan",
                 f"{t:.3f} s (scan {vz.fig_median('elapsed'):.3f})", anchors, checks)

    def memory(self):
        for label in ("vazeza a common", "vazeza e common"):
            if label in self.rss:
                kib = self.rss[label]
                self.row(f"peak RSS, {label[7:]}", "<= 64 MiB", f"{kib / 1024:.1f} MiB",
                         "VmHWM of the driver (no file is mapped)", [kib <= 64 * 1024])

    def load_save(self):
        ldir = self.d("l")
        argv = [self.load_driver]
        env = {"VAZEZA_THREADS": str(self.threads)} if self.threads else None
        lw = Cmd("vazeza L+W", argv + [os.path.join(ldir, "big.txt"), "back.txt"],
                 self.base, out=os.path.join(self.out, "load.txt"), check=self.load_check,
                 env=env)
        # Files of the sizes L and W write: the work file and the saved text,
        # made once by a run that keeps them.
        keep = Cmd("keep", argv + ["--keep", os.path.join(ldir, "big.txt"), "back.txt"],
                   self.base, out=os.path.join(self.out, "keep.txt"))
        keep.run(record=False)
        os.replace(os.path.join(ldir, WORK_FILE), os.path.join(ldir, "work.bin"))
        os.replace(os.path.join(ldir, "back.txt"), os.path.join(ldir, "saved.txt"))
        cp = Cmd("cp", ["cp", "work.bin", "copy.bin"], ldir)
        cp_sync = Cmd("cp+fsync", ["sh", "-c", "cp saved.txt copy.txt && sync copy.txt"], ldir)
        rm = Cmd("rm", ["rm", "-f", "copy.bin", "copy.txt"], ldir)
        print("[L and W] warming up", file=sys.stderr, flush=True)
        for c in (lw, cp, cp_sync, rm):
            c.run(record=False)
        for i in range(self.args.runs):
            lw.run()
            cp.run()
            cp_sync.run()
            rm.run(record=False)
            print(f"[L and W] run {i + 1}/{self.args.runs}: load {lw.figures[-1]['load']}, save "
                  f"{lw.figures[-1]['save']}, cp {cp.times[-1]:.3f}, "
                  f"cp+fsync {cp_sync.times[-1]:.3f}", file=sys.stderr, flush=True)
        for name in ("work.bin", "saved.txt"):
            os.remove(os.path.join(ldir, name))
        load, save = lw.fig_median("load"), lw.fig_median("save")
        c, cs = cp.median(), cp_sync.median()
        self.row("L 1 GiB", "<= 1.5 x cp of the work file's size", f"{load:.3f} s",
                 f"cp {c:.3f}; x {load / c:.2f}", [load <= 1.5 * c])
        self.row("W back", "<= 1.5 x cp + fsync of the saved size", f"{save:.3f} s",
                 f"cp+fsync {cs:.3f}; x {save / cs:.2f}", [save <= 1.5 * cs])

    def load_check(self, cmd):
        with open(cmd.out, "rb") as f:
            fig = parse_kv(f.read().decode())
        exp = self.expected["l"]
        if int(fig.get("records", -1)) != exp["lines"]:
            self.problem(f"L: {fig.get('records')} records where {exp['lines']} were expected")
        if int(fig.get("record_no", -1)) != exp["lines"]:
            self.problem(f"W: record number {fig.get('record_no')}, not {exp['lines']}")
        self.rss[cmd.label] = max(self.rss.get(cmd.label, 0), int(fig["rss_kb"]))
        return fig

    def terminal(self):
        if shutil.which("tmux") is None or not os.access(self.vazeza, os.X_OK):
            self.row("real terminal", "<= 1.1 x headless", "not run", "no tmux or no vazeza",
                     [False])
            return
        rare = self.terms["rare"].lower()
        times = []
        drv = self.vz("a", rare, "hits_rare", "vazeza a (headless)")
        print("[terminal] warming up", file=sys.stderr, flush=True)
        self.tmux_scan("a/*", rare)
        drv.run(record=False)
        for i in range(self.args.runs):
            times.append(self.tmux_scan("a/*", rare))
            drv.run()
            print(f"[terminal] run {i + 1}/{self.args.runs}: tmux {times[-1]:.3f}, headless "
                  f"{drv.figures[-1]['elapsed']}", file=sys.stderr, flush=True)
        t, h = statistics.median(times), drv.fig_median("elapsed")
        self.row("real terminal, (a) rare", "<= 1.1 x headless", f"{t:.3f} s",
                 f"headless {h:.3f}; x headless {t / h:.2f}", [t <= 1.1 * h])

    def tmux_scan(self, path, target):
        """Types the search into vazeza in a fresh tmux server; seconds from
        the last Enter to the hint line reaching the terminal."""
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
        tmux("new-session", "-d", "-s", "vz", "-x", "80", "-y", "25", "-c", self.base,
             *env_prefix, self.vazeza)
        socket_path = tmux("display-message", "-p", "#{socket_path}").stdout.decode().strip()
        try:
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
            tmux("pipe-pane", "-t", "vz", "-o", f"cat >> '{log}'")
            time.sleep(0.05)  # let the pipe start before the clock does
            with open(log, "rb") as f:
                t0 = time.perf_counter()
                tmux("send-keys", "-t", "vz", "Enter")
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
            tmux("kill-server", check=False)
            if socket_path and os.path.basename(socket_path) == sock and os.path.exists(socket_path):
                os.remove(socket_path)
        if os.path.exists(os.path.join(self.d("a"), WORK_FILE)):
            self.problem("vazeza in tmux left its work file in a/")
            remove_work_files(self.base)
        return t1 - t0

    # --- report -------------------------------------------------------------

    def report(self):
        cols = ("case", "target", "vazeza (median)", "anchors, same run", "")
        widths = [max(len(str(r[i])) for r in self.rows + [cols]) for i in range(5)]

        def line(r):
            return "| " + " | ".join(str(v).ljust(w) for v, w in zip(r, widths)) + " |"

        print()
        print(f"Medians of {self.args.runs} runs, side by side, alternating; page cache warm "
              "unless said (every command ran once before timing).")
        print(f"vazeza threads: {self.threads or 'default'}; wall time of whole processes; "
              "'scan' is the driver's own time for ScanFiles.")
        print(line(cols))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for r in self.rows:
            print(line(r))
        if self.problems:
            print("\nCHECKS FAILED:")
            for p in self.problems:
                print("  " + p)
        else:
            print("\nAll counts (lines, hits, files, records; rg's) as the corpus says.")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default="build-bench", help="build directory (VAZEZA_BENCH=ON)")
    ap.add_argument("--dir", default=os.path.join(os.environ.get("TMPDIR") or "/tmp",
                                                  "vazeza-bench"), help="corpus base directory")
    ap.add_argument("--runs", type=int, default=5, help="timed runs per command (default 5)")
    ap.add_argument("--threads", type=int, default=0,
                    help="threads for the drivers, as VAZEZA_THREADS (default: the program's "
                         "own choice)")
    ap.add_argument("--baseline", help="an older build's scan_driver, for the one-core row")
    ap.add_argument("--only", default="a,many,huge,cold,pinned,lw,tty",
                    help="comma-separated groups: a, many, huge, cold, pinned, lw, tty")
    args = ap.parse_args()
    if args.runs < 1:
        fail("--runs must be at least 1")
    bench = Bench(args)
    remove_work_files(bench.base)
    groups = args.only.split(",")
    try:
        if "a" in groups:
            bench.corpus_a()
        if "many" in groups:
            bench.many_files()
        if "huge" in groups:
            bench.huge()
        if "cold" in groups:
            bench.cold()
        if "pinned" in groups:
            bench.pinned()
        bench.memory()
        if "lw" in groups:
            bench.load_save()
        if "tty" in groups:
            bench.terminal()
    finally:
        remove_work_files(bench.base)
        shutil.rmtree(bench.out, ignore_errors=True)
    bench.report()
    return 1 if bench.problems else 0


if __name__ == "__main__":
    sys.exit(main())
