#!/usr/bin/env python3
"""Times the scan against grep, ripgrep and the read floors, in one run.

Every group of commands is run once to warm the page cache and then --runs
times, alternating the commands of the group, so that all of them meet the
same machine state; the table shows medians of wall time (process start to
exit) and the ratios that the targets name. The page cache cannot be dropped
without root, so every figure is warm-cache: the corpus is read from memory.

The drivers' own figures (lines, hits, files, records) are checked against
the counts the corpus generator recorded, and grep's and ripgrep's counts
against the same, so a fast wrong answer cannot pass.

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
    for sub in ("a", "b", "c", "l"):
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
    """One command of a group: how to run it and how to check what it did."""

    def __init__(self, label, argv, cwd, out=None, check=None, env=None):
        self.label, self.argv, self.cwd, self.out = label, argv, cwd, out
        self.check, self.env = check, env
        self.times = []  # wall seconds
        self.figures = []  # parsed key=value output of a driver

    def run(self, record=True):
        env = dict(os.environ, **(self.env or {}))
        stdout = open(self.out, "wb") if self.out else subprocess.DEVNULL
        t0 = time.perf_counter()
        p = subprocess.run(self.argv, cwd=self.cwd, env=env, stdout=stdout,
                           stderr=subprocess.PIPE)
        t1 = time.perf_counter()
        if self.out:
            stdout.close()
        if p.returncode not in (0, 1) or (p.returncode == 1 and "grep" not in self.label):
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
        for exe in (self.scan_driver, self.load_driver):
            if not os.access(exe, os.X_OK):
                fail(f"{exe} is missing: build with -DVAZEZA_BENCH=ON")
        self.out = tempfile.mkdtemp(prefix="out-", dir=self.base)
        self.rows = []  # (corpus/term, target, ours, anchors, verdict)
        self.rss = []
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
            self.rss.append((cmd.label, int(fig["rss_kb"])))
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

    def vz(self, corpus, target, hits_key, label=None):
        label = label or f"vazeza {corpus}"
        return Cmd(label, [self.scan_driver, self.d(corpus), "*", target], self.base,
                   out=os.path.join(self.out, label.replace(" ", "_") + ".txt"),
                   check=self.driver_check(corpus, hits_key))

    def grep(self, corpus, term, grep_key):
        return Cmd("grep", ["grep", "-iF", "-c", term] + listing(self.d(corpus)), self.d(corpus),
                   out=os.path.join(self.out, "grep.txt"), env={"LC_ALL": "C"},
                   check=self.count_check(corpus, grep_key))

    def rg(self, corpus, term, grep_key):
        return Cmd("rg", ["rg", "-j1", "-iF", "-c", term] + listing(self.d(corpus)),
                   self.d(corpus), out=os.path.join(self.out, "rg.txt"),
                   check=self.count_check(corpus, grep_key))

    def cat(self, corpus):
        return Cmd("cat", ["cat"] + listing(self.d(corpus)), self.d(corpus))

    def head(self, corpus):
        return Cmd("head", ["head", "-q", "-c", "1"] + listing(self.d(corpus)), self.d(corpus))

    # --- groups -------------------------------------------------------------

    def row(self, what, target, ours, anchors, checks):
        verdict = "PASS" if all(checks) else "MISS"
        self.rows.append((what, target, ours, anchors, verdict))

    def corpus_a(self):
        rare, common = self.terms["rare"], self.terms["common"]
        runs = self.args.runs
        vz, grep, rg, cat = (self.vz("a", rare.lower(), "hits_rare"),
                             self.grep("a", rare, "grep_rare"),
                             self.rg("a", rare, "grep_rare"), self.cat("a"))
        run_group("a rare", [vz, grep, rg, cat], runs)
        t, g, r, c = vz.median(), grep.median(), rg.median(), cat.median()
        self.row("(a) rare", "<= 1.0 x rg -j1, <= 0.5 x grep, <= 2 x cat",
                 f"{t:.3f} s (scan {vz.fig_median('elapsed'):.3f})",
                 f"rg {r:.3f}, grep {g:.3f}, cat {c:.3f}; "
                 f"x rg {t / r:.2f}, x grep {t / g:.2f}, x cat {t / c:.2f}",
                 [t <= r, t <= 0.5 * g, t <= 2 * c])
        self.a_rare_driver = vz

        vz, grep, rg = (self.vz("a", common.lower(), "hits_common"),
                        self.grep("a", common, "grep_common"),
                        self.rg("a", common, "grep_common"))
        run_group("a common", [vz, grep, rg], runs)
        t, g, r = vz.median(), grep.median(), rg.median()
        recs = int(vz.figures[-1]["records"])
        self.row(f"(a) common ({recs / 1e6:.2f} M records)", "<= 1.0 x rg -j1 -c",
                 f"{t:.3f} s (scan {vz.fig_median('elapsed'):.3f})",
                 f"rg {r:.3f}, grep {g:.3f}; x rg {t / r:.2f}, x grep {t / g:.2f}", [t <= r])

        # The rarer term typed first, so the one a naive scan looks for first
        # (the text after the operator) is the common one.
        both = f"{rare.lower()}&{common.lower()}"
        vz, grep, rg = (self.vz("a", both, "hits_rare_and_common", "vazeza a &"),
                        self.grep("a", rare, "grep_rare"), self.rg("a", rare, "grep_rare"))
        run_group("a both", [vz, grep, rg], runs)
        t, g, r = vz.median(), grep.median(), rg.median()
        self.row(f'(a) "{both}"', "<= 1.0 x rg -j1 with the rarer term",
                 f"{t:.3f} s (scan {vz.fig_median('elapsed'):.3f})",
                 f"rg {r:.3f}, grep {g:.3f}; x rg {t / r:.2f}", [t <= r])

    def corpus_b(self):
        rare = self.terms["rare"]
        vz, grep, rg, head = (self.vz("b", rare.lower(), "hits_rare"),
                              self.grep("b", rare, "grep_rare"), self.rg("b", rare, "grep_rare"),
                              self.head("b"))
        run_group("b rare", [vz, grep, rg, head], self.args.runs)
        t, g, r, h = vz.median(), grep.median(), rg.median(), head.median()
        self.row(f"(b) {len(listing(self.d('b')))} files", "<= 1.0 x grep, <= 1.5 x head",
                 f"{t:.3f} s (scan {vz.fig_median('elapsed'):.3f})",
                 f"grep {g:.3f}, rg {r:.3f}, head {h:.3f}; x grep {t / g:.2f}, x head {t / h:.2f}",
                 [t <= g, t <= 1.5 * h])

    def corpus_c(self):
        rare = self.terms["rare"]
        vc, va = (self.vz("c", rare.lower(), "hits_rare", "vazeza c"),
                  self.vz("a", rare.lower(), "hits_rare", "vazeza a"))
        rg = self.rg("c", rare, "grep_rare")
        run_group("c crlf", [vc, va, rg], self.args.runs)
        t, a, r = vc.median(), va.median(), rg.median()
        self.row("(c) CR LF", "<= 1.1 x (a)", f"{t:.3f} s (scan {vc.fig_median('elapsed'):.3f})",
                 f"(a) {a:.3f}, rg on (c) {r:.3f}; x (a) {t / a:.2f}", [t <= 1.1 * a])

    def load_save(self):
        ldir = self.d("l")
        lw = Cmd("vazeza L+W", [self.load_driver, os.path.join(ldir, "big.txt"), "back.txt"],
                 self.base, out=os.path.join(self.out, "load.txt"), check=self.load_check)
        cp = Cmd("cp", ["cp", "big.txt", "copy.txt"], ldir)
        rm = Cmd("rm", ["rm", "-f", "copy.txt"], ldir)
        print("[L and W] warming up", file=sys.stderr, flush=True)
        lw.run(record=False)
        cp.run(record=False)
        rm.run(record=False)
        for i in range(self.args.runs):
            lw.run()
            cp.run()
            rm.run(record=False)
            print(f"[L and W] run {i + 1}/{self.args.runs}: load {lw.figures[-1]['load']}, save "
                  f"{lw.figures[-1]['save']}, cp {cp.times[-1]:.3f}", file=sys.stderr, flush=True)
        load, save, c = lw.fig_median("load"), lw.fig_median("save"), cp.median()
        self.row("L 1 GiB", "<= 3 x cp", f"{load:.3f} s", f"cp {c:.3f}; x cp {load / c:.2f}",
                 [load <= 3 * c])
        self.row("W back", "<= 3 x cp", f"{save:.3f} s", f"cp {c:.3f}; x cp {save / c:.2f}",
                 [save <= 3 * c])

    def load_check(self, cmd):
        with open(cmd.out, "rb") as f:
            fig = parse_kv(f.read().decode())
        exp = self.expected["l"]
        if int(fig.get("records", -1)) != exp["lines"]:
            self.problem(f"L: {fig.get('records')} records where {exp['lines']} were expected")
        if int(fig.get("record_no", -1)) != exp["lines"]:
            self.problem(f"W: record number {fig.get('record_no')}, not {exp['lines']}")
        self.rss.append((cmd.label, int(fig["rss_kb"])))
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
        peak = max(self.rss, key=lambda x: x[1]) if self.rss else ("-", 0)
        self.rows.insert(len(self.rows), ("any: peak RSS", "<= 16 MB",
                                          f"{peak[1] / 1024:.1f} MiB", f"worst: {peak[0]}",
                                          "PASS" if peak[1] <= 16 * 1024 else "MISS"))
        cols = ("corpus, term", "target", "vazeza (median)", "anchors, same run", "")
        widths = [max(len(str(r[i])) for r in self.rows + [cols]) for i in range(5)]

        def line(r):
            return "| " + " | ".join(str(v).ljust(w) for v, w in zip(r, widths)) + " |"

        print()
        print(f"Medians of {self.args.runs} runs, warm page cache (every command ran once "
              "before timing; the cache cannot be dropped without root).")
        print("Wall time of whole processes; 'scan' is the driver's own time for ScanFiles.")
        print(line(cols))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for r in self.rows:
            print(line(r))
        if self.problems:
            print("\nCHECKS FAILED:")
            for p in self.problems:
                print("  " + p)
        else:
            print("\nAll counts (lines, hits, files, records; grep's and rg's) as the corpus says.")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default="build-bench", help="build directory (VAZEZA_BENCH=ON)")
    ap.add_argument("--dir", default=os.path.join(os.environ.get("TMPDIR") or "/tmp",
                                                  "vazeza-bench"), help="corpus base directory")
    ap.add_argument("--runs", type=int, default=5, help="timed runs per command (default 5)")
    ap.add_argument("--only", default="a,b,c,lw,tty",
                    help="comma-separated groups: a, b, c, lw (load/save), tty (tmux)")
    args = ap.parse_args()
    if args.runs < 1:
        fail("--runs must be at least 1")
    bench = Bench(args)
    remove_work_files(bench.base)
    groups = args.only.split(",")
    try:
        if "a" in groups:
            bench.corpus_a()
        if "b" in groups:
            bench.corpus_b()
        if "c" in groups:
            bench.corpus_c()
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
