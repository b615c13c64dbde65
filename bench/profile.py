#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Where the scan's threads work and wait: a timeline of one driver run.

    python3 bench/profile.py [--build build-bench] [--dir /tmp/vazeza-bench]
                             [--case a-common] [--threads N] [--cpus LIST]
                             [--mode stat,sched,sample] [--interval 0.002] [--width 72]

Runs one headless driver on one case of the bench corpus (made by
bench/make_corpus.py; --case list shows the cases) once untimed to warm the
page cache, then once for each mode, and prints per thread what it did:

  stat    `perf stat -e task-clock,context-switches,cpu-migrations,page-faults`
          of the whole run (this machine's perf may lack hardware counters;
          the software ones always work).
  sched   `perf sched record` (every switch of every thread, system wide;
          root) and `perf sched timehist --state`, read back into each
          thread's intervals: running, runnable but waiting for a core
          (delay), asleep. Exact to the switch; the tracing adds a few
          microseconds per switch.
  sample  no perf: /proc/PID/task/*/schedstat (CPU and run-queue
          nanoseconds) and stat (state) read every --interval seconds, and
          for a sleeping thread /proc/.../syscall, so its sleep is put down
          to the call it sits in (futex: waiting for another thread; read or
          pread: for the disk; write: for the work file). The sampler itself
          takes one core, and a thread's last interval before it ends is
          lost (at most one interval).

For each thread: its id (the main thread, which lists the directory and
commits the results in order, is `main`; the others are numbered by when
they started), when it started and ended (ms from the first event), the ms
it ran, waited for a core and slept, its switches, and a strip over the
whole run: `#` running most of that slice, `+` more than half, `-` some,
`.` asleep or waiting, blank where the thread did not exist. The driver's
own figures (lines, hits, records) are checked against the corpus's counts.

Nothing in the program is changed or instrumented: all of it is what the
kernel knows about the threads of an unmodified driver.
"""

import argparse
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import time

WORK_FILE = "R_#EV$2.W$K"

# x86_64 system call numbers a scan's thread may sleep in.
SYSCALLS_X86_64 = {
    -1: "no call (a fault)", 0: "read", 1: "write", 10: "mprotect", 3: "close", 7: "poll", 17: "pread64", 18: "pwrite64",
    19: "readv", 20: "writev", 24: "sched_yield", 35: "nanosleep", 74: "fsync",
    75: "fdatasync", 202: "futex", 217: "getdents64", 230: "clock_nanosleep",
    257: "openat", 262: "newfstatat", 271: "ppoll", 295: "preadv", 296: "pwritev",
    327: "preadv2", 328: "pwritev2", 332: "statx", 435: "clone3", 56: "clone",
    60: "exit", 231: "exit_group", 9: "mmap", 11: "munmap", 5: "fstat", 8: "lseek",
}


def fail(msg):
    print("profile.py: " + msg, file=sys.stderr)
    sys.exit(1)


def parse_kv(text):
    return dict(tok.split("=", 1) for tok in text.split() if "=" in tok)


def cases(terms):
    """name -> (corpus, target, key of the expected hits)."""
    r, c, s = terms["rare"].lower(), terms["common"].lower(), terms["second"].lower()
    out = {}
    for corpus in "abcde":
        out[f"{corpus}-rare"] = (corpus, r, "hits_rare")
        out[f"{corpus}-common"] = (corpus, c, "hits_common")
    out["a-both"] = ("a", f"{r}&{c}", "hits_rare_and_common")
    out["a-either"] = ("a", f"{r}|{s}", "hits_rare_or_second")
    out["lw"] = ("l", None, None)  # L of l/big.txt, then W of its work file
    return out


class Profile:
    def __init__(self, args):
        self.args = args
        self.base = os.path.abspath(args.dir)
        with open(os.path.join(self.base, "stamp.json")) as f:
            stamp = json.load(f)
        self.expected = stamp["expected"]
        self.cases = cases(stamp["params"]["terms"])
        self.build = os.path.abspath(args.build)
        self.problems = []

    def argv(self, case):
        corpus, target, _ = self.cases[case]
        if corpus == "l":
            drv = os.path.join(self.build, "bench", "load_driver")
            argv = [drv, os.path.join(self.base, "l", "big.txt"), "profile-back.txt"]
        else:
            drv = os.path.join(self.build, "bench", "scan_driver")
            argv = [drv, os.path.join(self.base, corpus), "*", target]
        if not os.access(drv, os.X_OK):
            fail(f"{drv} is missing: build with -DVAZEZA_BENCH=ON")
        if self.args.cpus:
            argv = ["taskset", "-c", self.args.cpus] + argv
        return argv

    def env(self):
        env = dict(os.environ)
        if self.args.threads:
            env["VAZEZA_THREADS"] = str(self.args.threads)
        return env

    def check(self, case, out):
        corpus, _, hits_key = self.cases[case]
        lines = out.decode(errors="replace").strip().splitlines()
        fig = parse_kv(lines[0]) if lines else {}
        exp = self.expected[corpus]
        want = {"records": exp["lines"], "record_no": exp["lines"]} if corpus == "l" else {
            "lines": exp["lines"], "hits": exp[hits_key], "skipped": 0}
        for k, v in want.items():
            if int(fig.get(k, -1)) != v:
                self.problems.append(f"{case}: {k}={fig.get(k)} where {v} was expected")
        return fig

    def run_plain(self, case):
        p = subprocess.run(self.argv(case), env=self.env(), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE)
        if p.returncode != 0:
            fail(f"the driver failed ({p.returncode}): {p.stderr.decode(errors='replace')}")
        return self.check(case, p.stdout)

    # --- perf stat ------------------------------------------------------------

    def mode_stat(self, case):
        with tempfile.NamedTemporaryFile(prefix="perfstat-", suffix=".txt") as tmp:
            argv = ["perf", "stat", "-x", ",", "-o", tmp.name, "-e",
                    "task-clock,context-switches,cpu-migrations,page-faults", "--"]
            p = subprocess.run(argv + self.argv(case), env=self.env(), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
            if p.returncode != 0:
                fail(f"perf stat failed ({p.returncode}): {p.stderr.decode(errors='replace')}")
            fig = self.check(case, p.stdout)
            with open(tmp.name) as f:
                rows = [ln.strip().split(",") for ln in f if ln.strip() and ln[0] != "#"]
        wall = float(fig.get("elapsed", fig.get("load", 0)) or 0)
        print("\n== perf stat (whole process) ==")
        print(f"driver: {self.summary(fig)}")
        for r in rows:
            value, unit, event = r[0], r[1], r[2]
            extra = ""
            if event.startswith("task-clock") and wall > 0:
                extra = f"  ({float(value) / 1000 / wall:.2f} cores over the driver's own time)"
            print(f"  {event:<18} {value:>14} {unit}{extra}")

    @staticmethod
    def summary(fig):
        keys = ("elapsed", "load", "save", "user", "sys", "lines", "hits", "records", "rss_kb")
        return " ".join(f"{k}={fig[k]}" for k in keys if k in fig)

    # --- perf sched -----------------------------------------------------------

    def mode_sched(self, case):
        with tempfile.TemporaryDirectory(prefix="perfsched-") as tmp:
            data = os.path.join(tmp, "sched.data")
            p = subprocess.run(["perf", "sched", "record", "-o", data, "--"] + self.argv(case),
                               env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if p.returncode != 0:
                fail(f"perf sched record failed ({p.returncode}): "
                     f"{p.stderr.decode(errors='replace')}")
            fig = self.check(case, p.stdout)
            th = subprocess.run(["perf", "sched", "timehist", "-i", data, "--state"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            if th.returncode != 0:
                fail("perf sched timehist failed")
        threads = parse_timehist(th.stdout, self.driver_name(case))
        if not threads:
            fail("perf sched timehist shows none of the driver's threads")
        print("\n== perf sched: each thread's switches ==")
        print(f"driver: {self.summary(fig)}")
        # Intervals per thread: (start, end, kind) with kind run, delay, sleep.
        t_first = min(iv[0] for t in threads.values() for iv in t["intervals"])
        t_last = max(iv[1] for t in threads.values() for iv in t["intervals"])
        self.print_threads(threads, t_first, t_last, sched=True)

    def driver_name(self, case):
        return "load_driver" if self.cases[case][0] == "l" else "scan_driver"

    # --- /proc sampler ----------------------------------------------------------

    def mode_sample(self, case):
        interval = self.args.interval
        names = SYSCALLS_X86_64 if platform.machine() == "x86_64" else {}
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            t0 = time.perf_counter()
            proc = subprocess.Popen(self.argv(case), env=self.env(), stdout=out, stderr=err)
            pid = proc.pid
            seen = {}  # tid -> dict
            samples = 0
            cost = 0.0
            task_dir = f"/proc/{pid}/task"
            while proc.poll() is None:
                s0 = time.perf_counter()
                now = s0 - t0
                try:
                    tids = os.listdir(task_dir)
                except OSError:
                    break
                for tid in tids:
                    rec = read_task(pid, tid)
                    if rec is None:
                        continue
                    run_ns, rq_ns, slices, state, call = rec
                    t = seen.setdefault(int(tid), {"first": now, "points": [], "sleep": {},
                                                   "states": {}})
                    t["last"] = now
                    t["points"].append((now, run_ns, rq_ns, slices))
                    t["states"][state] = t["states"].get(state, 0) + 1
                    if state in "SD":
                        name = names.get(call, str(call)) if isinstance(call, int) else call
                        key = f"{name}{' (D)' if state == 'D' else ''}"
                        t["sleep"][key] = t["sleep"].get(key, 0) + 1
                samples += 1
                cost += time.perf_counter() - s0
                rest = interval - (time.perf_counter() - s0)
                if rest > 0:
                    time.sleep(rest)
            proc.wait()
            t_end = time.perf_counter() - t0
            if proc.returncode != 0:
                err.seek(0)
                fail(f"the driver failed ({proc.returncode}): {err.read().decode()}")
            out.seek(0)
            fig = self.check(case, out.read())
        print("\n== /proc sampler: each thread's CPU and where it slept ==")
        print(f"driver: {self.summary(fig)}")
        print(f"{samples} samples over {t_end * 1000:.1f} ms, one every "
              f"{t_end / max(samples, 1) * 1000:.2f} ms (asked {interval * 1000:.1f} ms); "
              f"a sample took {cost / max(samples, 1) * 1000:.2f} ms")
        threads = {}
        for tid, t in seen.items():
            pts = t["points"]
            intervals = []
            for (ta, ra, qa, _), (tb, rb, qb, _) in zip(pts, pts[1:]):
                span = tb - ta
                if span <= 0:
                    continue
                run = min(span, (rb - ra) / 1e9)
                delay = min(span - run, (qb - qa) / 1e9)
                intervals.append((ta, ta + run, "run"))
                intervals.append((ta + run, ta + run + delay, "delay"))
                intervals.append((ta + run + delay, tb, "sleep"))
            if not intervals:
                intervals = [(t["first"], t["last"], "sleep")]
            threads[tid] = {"tid": tid, "pid": pid, "comm": "", "intervals": intervals,
                            "switches": pts[-1][3] - pts[0][3], "sleep_in": t["sleep"]}
        self.print_threads(threads, 0.0, t_end, sched=False)

    # --- output -----------------------------------------------------------------

    def print_threads(self, threads, t_first, t_last, sched):
        width = self.args.width
        span = max(t_last - t_first, 1e-9)
        main_tid = next((t for t, v in threads.items() if t == v["pid"]), None)
        order = sorted(threads, key=lambda t: (t != main_tid, min(iv[0] for iv in
                                                                  threads[t]["intervals"])))
        print(f"run from first to last event: {span * 1000:.1f} ms; one column is "
              f"{span / width * 1000:.2f} ms")
        print(f"{'thread':<10} {'tid':>7} {'start':>7} {'end':>7} {'ran':>7} {'delay':>7} "
              f"{'slept':>7} {'sw':>5} {'busy':>5}  timeline")
        total = {"run": 0.0, "delay": 0.0, "sleep": 0.0}
        n = 0
        others = []  # (ran, delay, slept, life) of every thread but main
        main_share = None
        for tid in order:
            t = threads[tid]
            ivs = t["intervals"]
            start, end = min(iv[0] for iv in ivs), max(iv[1] for iv in ivs)
            sums = {"run": 0.0, "delay": 0.0, "sleep": 0.0}
            for a, b, kind in ivs:
                sums[kind] += b - a
            for k in total:
                total[k] += sums[k]
            life = max(end - start, 1e-9)
            name = "main" if tid == main_tid else f"thread {n}"
            if tid != main_tid:
                n += 1
                others.append((sums["run"], sums["delay"], sums["sleep"], life))
            else:
                main_share = (sums["run"] / span, sums["delay"] / span, sums["sleep"] / span)
            strip = timeline(ivs, t_first, span, width)
            print(f"{name:<10} {tid:>7} {(start - t_first) * 1000:7.1f} "
                  f"{(end - t_first) * 1000:7.1f} {sums['run'] * 1000:7.1f} "
                  f"{sums['delay'] * 1000:7.1f} {sums['sleep'] * 1000:7.1f} "
                  f"{t['switches']:>5} {sums['run'] / life * 100:4.0f}%  |{strip}|")
            if not sched and t.get("sleep_in"):
                tot = sum(t["sleep_in"].values())
                parts = sorted(t["sleep_in"].items(), key=lambda kv: -kv[1])
                print(f"{'':<10} asleep in: " + ", ".join(
                    f"{k} {v * 100 / tot:.0f}%" for k, v in parts[:5]))
            if sched and t.get("states"):
                print(f"{'':<10} left the core: " + ", ".join(
                    f"{STATE_NAMES.get(k, k)} {v}" for k, v in
                    sorted(t["states"].items(), key=lambda kv: -kv[1])))
        if main_share:
            print(f"main: ran {main_share[0] * 100:.0f}% of the run, waited for a core "
                  f"{main_share[1] * 100:.0f}%, slept {main_share[2] * 100:.0f}%")
        long_lived = [o for o in others if o[3] >= 0.25 * span]
        if long_lived:
            life = sum(o[3] for o in long_lived)
            print(f"the {len(long_lived)} other threads that lived a quarter of the run or more: "
                  f"ran {sum(o[0] for o in long_lived) / life * 100:.0f}% of their lives, "
                  f"waited for a core {sum(o[1] for o in long_lived) / life * 100:.0f}%, slept "
                  f"{sum(o[2] for o in long_lived) / life * 100:.0f}%")
        print(f"all threads: ran {total['run'] * 1000:.1f} ms, waited for a core "
              f"{total['delay'] * 1000:.1f} ms, slept {total['sleep'] * 1000:.1f} ms; "
              f"{total['run'] / span:.2f} cores busy on average over the run")


STATE_NAMES = {"S": "to sleep", "D": "to uninterruptible sleep", "R": "preempted",
               "X": "exited", "Z": "exited", "I": "idle", "W": "waking"}


def read_task(pid, tid):
    """(run ns, run-queue ns, slices, state, syscall) of one thread, or None."""
    base = f"/proc/{pid}/task/{tid}/"
    try:
        with open(base + "schedstat") as f:
            run_ns, rq_ns, slices = (int(x) for x in f.read().split()[:3])
        with open(base + "stat") as f:
            st = f.read()
        state = st[st.rindex(")") + 2]
        call = None
        if state in "SD":
            with open(base + "syscall") as f:
                first = f.read().split()
            if first:
                call = int(first[0]) if first[0].lstrip("-").isdigit() else first[0]
        return run_ns, rq_ns, slices, state, call
    except (OSError, ValueError, IndexError):
        return None


def parse_timehist(text, driver):
    """perf sched timehist --state lines of the driver's process, as intervals
    per thread. A line is a switch away from a thread at `time` (and the state
    it left in): it ran `run` ms up to it; before that it was off the core
    `wait` ms since its last switch away, of which the last `delay` ms it was
    ready, woken, waiting for a core. Off the core after being preempted (state
    R) is all waiting for a core."""
    rows = []
    for line in text.splitlines():
        parts = line.split()
        if len(parts) < 6 or not parts[1].startswith("["):
            continue
        try:
            t = float(parts[0])
        except ValueError:
            continue
        task = parts[2]
        if "[" not in task or not task.endswith("]"):
            continue
        comm, ids = task[:task.rindex("[")], task[task.rindex("[") + 1:-1]
        try:
            if "/" in ids:
                tid, pid = (int(x) for x in ids.split("/"))
            else:
                tid = pid = int(ids)
            wait, delay, run = float(parts[3]), float(parts[4]), float(parts[5])
        except ValueError:
            continue
        if tid < 0:  # a thread perf did not see start
            continue
        state = parts[6] if len(parts) > 6 else "?"
        rows.append((t, comm, tid, pid, wait / 1e3, delay / 1e3, run / 1e3, state))
    pids = {r[3] for r in rows if r[1] == driver[:15] and r[2] == r[3]}
    if not pids:
        return {}
    pid = max(pids, key=lambda p: sum(1 for r in rows if r[3] == p))
    threads = {}
    for t, comm, tid, p, wait, delay, run, state in sorted(rows):
        if p != pid:
            continue
        th = threads.setdefault(tid, {"tid": tid, "pid": pid, "comm": comm, "intervals": [],
                                      "switches": 0, "states": {}, "prev": None})
        if th["prev"] == "R":
            delay, sleep = wait, 0.0
        else:
            delay = min(delay, wait) if wait > 0 else delay
            sleep = max(0.0, wait - delay)
        start_run = t - run
        start_delay = start_run - delay
        if sleep > 0:
            th["intervals"].append((start_delay - sleep, start_delay, "sleep"))
        if delay > 0:
            th["intervals"].append((start_delay, start_run, "delay"))
        th["intervals"].append((start_run, t, "run"))
        th["switches"] += 1
        th["states"][state] = th["states"].get(state, 0) + 1
        th["prev"] = state
    for th in threads.values():
        # What perf put down for no interval (rounding, the time between a
        # thread's making and its first run) counts as asleep.
        filled = []
        for a, b, kind in sorted(th["intervals"]):
            if filled and a > filled[-1][1]:
                filled.append((filled[-1][1], a, "sleep"))
            if filled and a < filled[-1][1]:
                a = filled[-1][1]
                if a >= b:
                    continue
            filled.append((a, b, kind))
        th["intervals"] = filled
    return threads


def timeline(ivs, t0, span, width):
    cols = [{"run": 0.0, "delay": 0.0, "sleep": 0.0} for _ in range(width)]
    w = span / width
    for a, b, kind in ivs:
        i = max(0, int((a - t0) / w))
        while i < width:
            lo, hi = t0 + i * w, t0 + (i + 1) * w
            if lo >= b:
                break
            cols[i][kind] += max(0.0, min(b, hi) - max(a, lo))
            i += 1
    out = []
    for c in cols:
        life = c["run"] + c["delay"] + c["sleep"]
        if life < 0.05 * w:
            out.append(" ")
            continue
        f = c["run"] / w
        out.append("#" if f >= 0.9 else "+" if f >= 0.5 else "-" if f >= 0.1 else ".")
    return "".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build-bench", help="build directory (VAZEZA_BENCH=ON)")
    ap.add_argument("--dir", default=os.path.join(os.environ.get("TMPDIR") or "/tmp",
                                                  "vazeza-bench"), help="corpus base directory")
    ap.add_argument("--case", default="a-common", help="the case ('list' shows them)")
    ap.add_argument("--threads", type=int, default=0, help="VAZEZA_THREADS for the driver")
    ap.add_argument("--cpus", help="run the driver under taskset -c CPUS")
    ap.add_argument("--mode", default="stat,sched,sample",
                    help="comma-separated: stat, sched, sample (default all three)")
    ap.add_argument("--interval", type=float, default=0.002,
                    help="seconds between two samples of the sampler (default 0.002)")
    ap.add_argument("--width", type=int, default=72, help="columns of the timeline")
    args = ap.parse_args()
    prof = Profile(args)
    if args.case == "list" or args.case not in prof.cases:
        print("cases: " + ", ".join(prof.cases), file=sys.stderr)
        return 0 if args.case == "list" else 2
    modes = [m.strip() for m in args.mode.split(",") if m.strip()]
    for m in modes:
        if m not in ("stat", "sched", "sample"):
            fail(f"no mode '{m}'")
    if any(m in ("stat", "sched") for m in modes) and shutil.which("perf") is None:
        fail("perf is missing (apt-get install linux-perf), or use --mode sample")
    corpus = prof.cases[args.case][0]
    print(f"case {args.case}: {' '.join(prof.argv(args.case))}")
    threads = args.threads or "the program's own choice"
    pinned = "; cores " + args.cpus if args.cpus else ""
    print(f"threads: {threads}{pinned}; {os.cpu_count()} cores here")
    try:
        prof.run_plain(args.case)  # warms the page cache
        for m in modes:
            getattr(prof, "mode_" + m)(args.case)
    finally:
        p = os.path.join(prof.base, corpus, WORK_FILE)
        if os.path.exists(p):
            os.remove(p)
    if prof.problems:
        print("\nCHECKS FAILED:")
        for p in prof.problems:
            print("  " + p)
        return 1
    print("\nThe driver's counts were as the corpus says in every run.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
