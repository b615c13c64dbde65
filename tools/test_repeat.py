#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs ctest suites again and again, in up to three modes, and names every
test that failed at least once.

Modes:
  plain   as the machine is
  pinned  every test and the program on one core (taskset -c CORE, 0 unless
          --core says)
  loaded  beside a busy loop on every core of the machine, started before
          the mode's first pass and killed after its last

A suite is DIR[:LABEL[:REGEX[:EXCLUDE]]], a ctest build directory with the
label and the name patterns of the tests it runs and leaves out. Each pass runs ctest once per suite; a failed
pass's output is kept in the log directory. A failing end-to-end file or
unit-test binary is named with the cases that failed in it (the FAIL: and
ERROR: lines of unittest, the [  FAILED  ] lines of GoogleTest).

With --lock FILE each pass of a suite given with --locked-suite runs under
`flock FILE`, held for that pass alone, so others who share the lock are
kept waiting one pass at a time at most; with --lock-wait SECONDS a pass
that could not take the lock in that time is not run, and counted apart.

Exits 0 when every pass of every suite passed, 1 otherwise.

  tools/test_repeat.py --repeat 5 --modes plain,pinned --suite build:e2e
"""

import argparse
import collections
import os
import re
import shutil
import signal
import subprocess
import sys
import time

# "  3/17 Test  #5: e2e.test_signals ..........***Failed   12.34 sec"; a
# name may hold spaces (a case printed as "*" vs "a.b"), so it ends where
# ctest's run of dots begins, or at the first space where it left none.
_CTEST_LINE = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (.+?) \.{2,}\s*(?:\*\*\*)?(.*?)\s+[0-9.]+ sec\s*$")
_CTEST_LINE_UNDOTTED = re.compile(
    r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \s*(?:\*\*\*)?(.*?)\s+[0-9.]+ sec\s*$")
_UNITTEST_FAIL = re.compile(r"^(?:FAIL|ERROR): (\S+) \(([^)]+)\)")
_GTEST_FAIL = re.compile(r"^\[  FAILED  \] ([\w/.]+)")
MODES = ("plain", "pinned", "loaded")


class Load:
    """A busy loop on every core, as processes of their own, ended by id."""

    def __init__(self):
        self.procs = []

    def start(self):
        for _ in range(os.cpu_count() or 1):
            self.procs.append(subprocess.Popen(["sh", "-c", "while :; do :; done"],
                                               stdin=subprocess.DEVNULL))

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
        for p in self.procs:
            p.wait()
        self.procs = []


def parse_suite(text, locked):
    parts = (text.split(":", 3) + ["", "", ""])[:4]
    return tuple(parts) + (locked,)


def ctest_command(suite, jobs, mode, lock, lock_wait, core=0):
    directory, label, regex, exclude, locked = suite
    cmd = ["ctest", "--test-dir", directory, "--output-on-failure", "--no-tests=error",
           "-j", str(jobs)]
    if label:
        cmd += ["-L", label]
    if regex:
        cmd += ["-R", regex]
    if exclude:
        cmd += ["-E", exclude]
    if mode == "pinned":
        cmd = ["taskset", "-c", str(core)] + cmd
    if lock and locked:
        # flock exits with 75 (EX_TEMPFAIL) when it could not take the lock.
        cmd = ["flock"] + (["-w", str(lock_wait), "-E", "75"] if lock_wait else []) + [lock] + cmd
    return cmd


def describe(suite):
    directory, label, regex, exclude, _ = suite
    return directory + "".join(" %s %s" % (flag, value) for flag, value in
                               (("-L", label), ("-R", regex), ("-E", exclude)) if value)


def failures_in(output):
    """(ctest test, case or None) for each failure the output shows."""
    found = []
    current = None
    cases = collections.defaultdict(list)
    for line in output.splitlines():
        m = _CTEST_LINE.match(line) or _CTEST_LINE_UNDOTTED.match(line)
        if m:
            current = m.group(1)
            if m.group(2) not in ("Passed", "Skipped", "Disabled"):
                found.append(current)
            continue
        m = _UNITTEST_FAIL.match(line)
        if m and current:
            cases[current].append(m.group(2).split(" ")[0].replace("__main__.", ""))
            continue
        m = _GTEST_FAIL.match(line)
        if m and current and "." in m.group(1):
            cases[current].append(m.group(1))
    out = []
    for test in found:
        # The output of a failing test comes after its result line.
        named = sorted(set(cases.get(test, [])))
        out += [(test, c) for c in named] or [(test, None)]
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", "-n", type=int, default=10, help="passes per mode")
    parser.add_argument("--modes", default="plain,pinned,loaded",
                        help="comma-separated, of: " + ", ".join(MODES))
    parser.add_argument("--suite", action="append", default=[],
                        help="DIR[:LABEL[:REGEX[:EXCLUDE]]], repeatable")
    parser.add_argument("--locked-suite", action="append", default=[],
                        help="as --suite, each pass under the lock")
    parser.add_argument("--jobs", "-j", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--lock", help="flock this file around each pass of a locked suite")
    parser.add_argument("--lock-wait", type=int, default=0,
                        help="seconds to wait for the lock before leaving a pass out")
    parser.add_argument("--core", type=int, default=0, help="the one core of the pinned mode")
    parser.add_argument("--log-dir", default="test-repeat-logs")
    args = parser.parse_args()

    modes = [m for m in args.modes.replace(" ", ",").split(",") if m]
    for m in modes:
        if m not in MODES:
            parser.error("unknown mode %r" % m)
    if "pinned" in modes and not shutil.which("taskset"):
        parser.error("the pinned mode needs taskset (util-linux)")
    if args.lock and not shutil.which("flock"):
        parser.error("--lock needs flock (util-linux)")
    suites = ([parse_suite(s, False) for s in args.suite]
              + [parse_suite(s, True) for s in args.locked_suite])
    if not suites:
        parser.error("no suite given")
    os.makedirs(args.log_dir, exist_ok=True)

    failed = collections.Counter()  # (mode, test, case) -> passes that failed
    passes = collections.Counter()  # mode -> passes run
    bad_passes = collections.Counter()
    left_out = collections.Counter()  # mode -> passes the lock kept out
    load = Load()
    running = []  # the ctest run under way, in a process group of its own

    def end(*_):
        for p in running:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except OSError:
                pass
        load.stop()
        sys.exit(130)
    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    try:
        for mode in modes:
            if mode == "loaded":
                load.start()
            try:
                for i in range(1, args.repeat + 1):
                    for n, suite in enumerate(suites, 1):
                        cmd = ctest_command(suite, args.jobs, mode, args.lock, args.lock_wait,
                                            args.core)
                        began = time.monotonic()
                        p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                             stdin=subprocess.DEVNULL, start_new_session=True)
                        running[:] = [p]
                        output = p.communicate()[0].decode(errors="replace")
                        running[:] = []
                        r = p
                        if r.returncode == 75 and args.lock_wait and suite[4]:
                            left_out[mode] += 1
                            print("%s pass %d/%d, %s: left out, the lock was busy"
                                  % (mode, i, args.repeat, describe(suite)), flush=True)
                            continue
                        passes[mode] += 1
                        found = failures_in(output)
                        if r.returncode != 0 and not found:
                            found = [("(ctest exited %d)" % r.returncode, None)]
                        verdict = "ok"
                        if found:
                            bad_passes[mode] += 1
                            for test, case in found:
                                failed[(mode, test, case)] += 1
                            log = os.path.join(args.log_dir, "%s-%02d-suite%d.log"
                                               % (mode, i, n))
                            with open(log, "w") as f:
                                f.write(output)
                            verdict = "FAILED (%s), output in %s" % (
                                ", ".join(sorted({t for t, _ in found})), log)
                        print("%s pass %d/%d, %s: %s (%.0f s)"
                              % (mode, i, args.repeat, describe(suite), verdict,
                                 time.monotonic() - began), flush=True)
            finally:
                load.stop()
    finally:
        load.stop()

    print()
    for mode in modes:
        print("%s: %d passes, %d failed%s" % (mode, passes[mode], bad_passes[mode],
                                             ", %d left out (lock busy)" % left_out[mode]
                                             if left_out[mode] else ""))
    if failed:
        print("\nfailed at least once (mode, test, passes failed):")
        for (mode, test, case), n in sorted(failed.items(), key=lambda kv: (kv[0][0], kv[0][1],
                                                                             kv[0][2] or "")):
            print("  %-7s %s%s  %d" % (mode, test, " " + case if case else "", n))
        return 1
    print("no test failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
