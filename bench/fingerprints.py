#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Fingerprints of what the drivers leave on every bench corpus case.

    python3 bench/fingerprints.py [--build build-bench] [--dir /tmp/vazeza-bench]
                                  [--threads 1,2,0] [--only CASE,...] [-o FILE]

To show that a change of the code changes no byte of the results: for each
case the headless drivers run with --hash at each thread count (VAZEZA_THREADS
1, 2 and 0 for the program's own choice, by default) and the work file's and
the final screen's fingerprints (FNV-1a; the screen is every cell's character
and attribute and the cursor) are printed, one line per case, with the
driver's counts. The fingerprints must agree across the thread counts, and the
counts must be those the corpus generator recorded; otherwise the line says
DIFFERS or the counts, and the exit status is 1.

Save the output of one build and diff the output of another against it:

    python3 bench/fingerprints.py --build build-old -o /tmp/old.txt
    python3 bench/fingerprints.py --build build-new -o /tmp/new.txt
    diff /tmp/old.txt /tmp/new.txt     # only the lines starting with # may differ

The scans run in the corpus's base directory on relative paths (a/*, e/*...)
and L and W type fixed names, so the screens do not depend on where the
corpus lies; they do depend on the corpus (make_corpus.py's parameters, the
version of which is printed). The cases: the 1 GiB / 64 files with the rare
term, the common one, "rare&common", "rare|second" and the common term
restricted (Y); the same with CR LF (rare, common); 20,000 and 200,000 small
files (rare, common); the 4 GiB file (rare, common); and L of the 1 GiB file
with W of its work file (the work file after L, the saved file after W, the
screen after each).
"""

import argparse
import json
import os
import subprocess
import sys
import time

WORK_FILE = "R_#EV$2.W$K"
SAVED_NAME = "fingerprint-saved.txt"
SCAN_KEYS = ("lines", "hits", "dirs", "skipped", "records", "work_hash", "screen_hash")
LOAD_KEYS = ("records", "record_no", "out_bytes", "work_hash", "out_hash", "load_screen",
             "save_screen")


def fail(msg):
    print("fingerprints.py: " + msg, file=sys.stderr)
    sys.exit(2)


def parse_kv(text):
    return dict(tok.split("=", 1) for tok in text.split() if "=" in tok)


def make_cases(terms):
    """name -> (corpus, target or None for L and W, restricted, key of the hits)."""
    r, c, s = terms["rare"].lower(), terms["common"].lower(), terms["second"].lower()
    return {
        "a-rare": ("a", r, False, "hits_rare"),
        "a-common": ("a", c, False, "hits_common"),
        "a-both": ("a", f"{r}&{c}", False, "hits_rare_and_common"),
        "a-either": ("a", f"{r}|{s}", False, "hits_rare_or_second"),
        "a-common-Y": ("a", c, True, None),
        "c-rare": ("c", r, False, "hits_rare"),
        "c-common": ("c", c, False, "hits_common"),
        "b-rare": ("b", r, False, "hits_rare"),
        "b-common": ("b", c, False, "hits_common"),
        "d-rare": ("d", r, False, "hits_rare"),
        "d-common": ("d", c, False, "hits_common"),
        "e-rare": ("e", r, False, "hits_rare"),
        "e-common": ("e", c, False, "hits_common"),
        "l-load-save": ("l", None, False, None),
    }


class Fingerprints:
    def __init__(self, args):
        self.base = os.path.abspath(args.dir)
        with open(os.path.join(self.base, "stamp.json")) as f:
            stamp = json.load(f)
        self.params = stamp["params"]
        self.expected = stamp["expected"]
        self.cases = make_cases(self.params["terms"])
        self.build = os.path.abspath(args.build)
        self.scan_driver = os.path.join(self.build, "bench", "scan_driver")
        self.load_driver = os.path.join(self.build, "bench", "load_driver")
        for exe in (self.scan_driver, self.load_driver):
            if not os.access(exe, os.X_OK):
                fail(f"{exe} is missing: build with -DVAZEZA_BENCH=ON")
        self.failed = False

    def run(self, case, threads):
        corpus, target, restricted, _ = self.cases[case]
        env = dict(os.environ)
        env.pop("VAZEZA_THREADS", None)
        if threads:
            env["VAZEZA_THREADS"] = str(threads)
        if target is None:
            argv = [self.load_driver, "--hash", os.path.join(corpus, "big.txt"), SAVED_NAME]
        else:
            argv = [self.scan_driver, "--hash", corpus, "*", target] + (["Y"] if restricted
                                                                         else [])
        t0 = time.monotonic()
        p = subprocess.run(argv, cwd=self.base, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE)
        took = time.monotonic() - t0
        if p.returncode != 0:
            fail(f"{case} at {threads or 'default'} threads: the driver failed "
                 f"({p.returncode}): {p.stderr.decode(errors='replace')}")
        fig = parse_kv(p.stdout.decode())
        for leftover in (os.path.join(self.base, corpus, WORK_FILE),
                         os.path.join(self.base, corpus, SAVED_NAME)):
            if os.path.exists(leftover):
                os.remove(leftover)
                self.complain(f"{case}: the driver left {leftover}")
        keys = SCAN_KEYS if target is not None else LOAD_KEYS
        missing = [k for k in keys if k not in fig]
        if missing:
            fail(f"{case}: the driver printed no {', '.join(missing)} (an older driver?)")
        return {k: fig[k] for k in keys}, took

    def complain(self, msg):
        self.failed = True
        print("CHECK: " + msg, file=sys.stderr)

    def expected_counts(self, case):
        corpus, target, _, hits_key = self.cases[case]
        exp = self.expected[corpus]
        if target is None:
            return {"records": exp["lines"], "record_no": exp["lines"]}
        nfiles = len([n for n in os.listdir(os.path.join(self.base, corpus)) if n != WORK_FILE])
        want = {"lines": exp["lines"], "dirs": nfiles, "skipped": 0}
        if hits_key:
            want["hits"] = exp[hits_key]
            want["records"] = 2 * nfiles + exp[hits_key]
        return want

    def case_line(self, case, thread_counts):
        results = []
        for t in thread_counts:
            fig, took = self.run(case, t)
            results.append((t, fig))
            print(f"[{case}] threads {t or 'default'}: {took:.1f} s", file=sys.stderr,
                  flush=True)
        first = results[0][1]
        agree = all(fig == first for _, fig in results)
        notes = []
        for k, v in self.expected_counts(case).items():
            if int(first[k]) != v:
                notes.append(f"{k} is {first[k]}, the corpus says {v}")
        line = f"{case:<12} " + " ".join(f"{k}={v}" for k, v in first.items())
        if not agree:
            self.complain(f"{case}: the fingerprints differ between thread counts")
            line += "  DIFFERS: " + "; ".join(
                f"threads {t or 'default'}: " + " ".join(
                    f"{k}={v}" for k, v in fig.items() if v != first[k]) for t, fig in results[1:]
                if fig != first)
        if notes:
            self.complain(f"{case}: " + "; ".join(notes))
            line += "  COUNTS: " + "; ".join(notes)
        return line


def source_version(src):
    """The source tree's commit, and the last commit that changed anything
    outside bench/ (the product the fingerprints are of), each marked when the
    tree differs from it."""
    def git(*a):
        p = subprocess.run(["git", "-C", src, *a], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
        return p.stdout.strip() if p.returncode == 0 else ""

    head = git("rev-parse", "--short", "HEAD")
    if not head:
        return "not a git checkout"
    product = git("log", "-1", "--format=%h", "--", ".", ":!bench")
    dirty = git("status", "--porcelain", "--untracked-files=no", "--", ".", ":!bench")
    bench_dirty = git("status", "--porcelain", "--untracked-files=no", "--", "bench")
    return (f"commit {head}{' with bench/ changed' if bench_dirty else ''}; product code of "
            f"{product}{' with changes' if dirty else ''}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build-bench", help="build directory (VAZEZA_BENCH=ON)")
    ap.add_argument("--dir", default=os.path.join(os.environ.get("TMPDIR") or "/tmp",
                                                  "vazeza-bench"), help="corpus base directory")
    ap.add_argument("--threads", default="1,2,0",
                    help="comma-separated VAZEZA_THREADS values, 0 for the program's own "
                         "choice (default 1,2,0)")
    ap.add_argument("--only", help="comma-separated cases (default: all)")
    ap.add_argument("-o", "--output", help="also write the lines to this file")
    args = ap.parse_args()
    try:
        thread_counts = [int(t) for t in args.threads.split(",")]
    except ValueError:
        fail("--threads takes whole numbers")
    if not thread_counts or any(t < 0 for t in thread_counts):
        fail("--threads takes whole numbers of 0 and above")
    fp = Fingerprints(args)
    names = list(fp.cases)
    if args.only:
        names = [n.strip() for n in args.only.split(",")]
        unknown = [n for n in names if n not in fp.cases]
        if unknown:
            fail(f"no case {', '.join(unknown)}; the cases are {', '.join(fp.cases)}")
    build_src = "?"
    try:
        with open(os.path.join(fp.build, "CMakeCache.txt")) as f:
            for ln in f:
                if ln.startswith("CMAKE_HOME_DIRECTORY:"):
                    build_src = ln.split("=", 1)[1].strip()
    except OSError:
        pass
    lines = [f"# build {fp.build} (source {build_src}: {source_version(build_src)})",
        f"# corpus {fp.base}, make_corpus version {fp.params['version']}, seed "
        f"{fp.params['seed']}; threads {', '.join(str(t) if t else 'default' for t in thread_counts)}"
        f" (VAZEZA_THREADS; default is the program's own choice, {os.cpu_count()} cores here)",
    ]
    for ln in lines:
        print(ln, flush=True)
    for case in names:
        ln = fp.case_line(case, thread_counts)
        lines.append(ln)
        print(ln, flush=True)
    verdict = ("# FAILED: see the lines marked DIFFERS or COUNTS" if fp.failed else
               "# every case: the same fingerprints at every thread count, counts as the "
               "corpus says")
    lines.append(verdict)
    print(verdict)
    if args.output:
        with open(args.output, "w") as f:
            f.write("\n".join(lines) + "\n")
    return 1 if fp.failed else 0


if __name__ == "__main__":
    sys.exit(main())
