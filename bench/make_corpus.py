#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Makes the benchmark corpora once and reuses them.

Three corpora and one big file under one base directory (default
$TMPDIR/vazeza-bench, else /tmp/vazeza-bench):

  a/  about 1 GiB in 64 files of log-like text with LF line ends: lines
      mostly 20-100 bytes, some longer than 80, a few of several KB
  b/  20,000 files of about 4 KB
  c/  the files of a/ byte for byte, but with CR LF line ends
  l/big.txt  the files of a/ one after the other (1 GiB, for load and save)
  d/  200,000 files of about 1 KB
  e/huge.txt  one file of 4 GiB: a block of 64 MiB of the same kind of
      text written 64 times over (one big buffer per write, so it takes
      seconds, not minutes; the counts are the block's times 64)

Three terms, in mixed case: RARE in about 0.1 % of lines, SECOND in about
1 %, COMMON in about 10 %. The filler text never contains the letters j, k,
q, x or z, and every term does, so a term only occurs where it was put.

Everything comes from one seeded generator, so the same parameters give the
same bytes on every run. The lines are drawn from a pool of 65,536 distinct
lines, which lets whole files be assembled by joining pool entries (fast:
well under a minute for the gigabyte) while the expected counts stay exact:
for every pool line the generator knows whether each term lies wholly within
its first 80 bytes (a hit for the scan, whose lines are cut at 80) and
whether it occurs at all (a hit for grep). The counts go into stamp.json with
the parameters; a later run with the same parameters finds the stamp and
does nothing.
"""

import argparse
import json
import os
import random
import shutil
import sys
import time

RARE = b"XYZZY"
SECOND = b"JUKEBOX"
COMMON = b"QUIZ"
TERMS = {"rare": RARE, "second": SECOND, "common": COMMON}
RATES = {"rare": 0.001, "second": 0.01, "common": 0.10}

POOL_BITS = 16  # pool of 2**16 lines, indexed by 16-bit random numbers
CUT = 80  # the scan keeps the first 80 bytes of a line

PARAMS = {
    "version": 4,
    "seed": 1991,
    "a_files": 64,
    "a_file_bytes": 16 << 20,
    "b_files": 20000,
    "b_file_bytes": 4096,
    "d_files": 200000,
    "d_file_bytes": 1024,
    "e_block_bytes": 64 << 20,
    "e_blocks": 64,
    "terms": {k: v.decode() for k, v in TERMS.items()},
    "rates": RATES,
}

FILLER_LETTERS = b"abcdefghilmnoprstuvwy"


def default_base():
    return os.path.join(os.environ.get("TMPDIR") or "/tmp", "vazeza-bench")


def make_vocabulary(rng):
    words = []
    for _ in range(6000):
        n = rng.choice((2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 8, 9, 10, 12))
        w = bytes(rng.choice(FILLER_LETTERS) for _ in range(n))
        r = rng.random()
        if r < 0.15:
            w = w.capitalize()
        elif r < 0.20:
            w = w.upper()
        words.append(w)
    # Log-like tokens; the degree sign puts 0xB0 bytes inside lines (never at
    # a line start, where that byte marks a saved header).
    for i in range(400):
        words.append(b"%02d:%02d:%02d.%03d" % (i % 24, i % 60, (i * 7) % 60, i))
        words.append(b"[%s]" % rng.choice((b"INFO", b"WARN", b"ERROR", b"DEBUG", b"TRACE")))
        words.append(b"id=%d" % rng.randrange(100000))
        words.append(b"%d\xc2\xb0C" % rng.randrange(-30, 50))
        words.append(b"/usr/lib/%s.so" % rng.choice(words[:6000]).lower())
    return words


def line_length(rng):
    r = rng.random()
    if r < 0.08:
        return rng.randrange(0, 20)
    if r < 0.93:
        return int(rng.triangular(20, 101, 35))
    if r < 0.9998:
        return rng.randrange(101, 251)
    return rng.randrange(2000, 8001)


def case_variant(rng, term):
    r = rng.random()
    if r < 0.25:
        return term
    if r < 0.5:
        return term.lower()
    if r < 0.75:
        return term.capitalize()
    return bytes(c | 0x20 if rng.random() < 0.5 else c for c in term)


def make_pool(rng):
    """Pool lines (without line ends) and, per line, a code of six bits:
    bit 0-2 rare/second/common within the first 80 bytes, bit 3-5 anywhere."""
    words = make_vocabulary(rng)
    n = 1 << POOL_BITS
    lines = []
    for _ in range(n):
        target = line_length(rng)
        parts = []
        size = 0
        while size < target:
            w = rng.choice(words)
            parts.append(w)
            size += len(w) + 1
        lines.append(b" ".join(parts)[:target])
    # Each term goes into a chosen share of the pool lines, at a random byte
    # position (so in long lines it may stand past byte 80 or across it).
    for name in ("rare", "second", "common"):
        term = TERMS[name]
        for i in rng.sample(range(n), round(RATES[name] * n)):
            ln = lines[i]
            at = rng.randrange(0, len(ln) + 1)
            lines[i] = ln[:at] + b" " + case_variant(rng, term) + b" " + ln[at:]
    codes = bytearray(n)
    for i, ln in enumerate(lines):
        up = ln.upper()
        head = up[:CUT]
        c = 0
        for bit, term in enumerate((RARE, SECOND, COMMON)):
            if term in head:
                c |= 1 << bit
            if term in up:
                c |= 8 << bit
        codes[i] = c
    return lines, bytes(codes)


class Tally:
    """Lines, bytes and per-term counts of what was written."""

    def __init__(self):
        self.lines = 0
        self.bytes = 0
        self.code_counts = [0] * 64

    def add(self, codes_bytes, nbytes):
        self.lines += len(codes_bytes)
        self.bytes += nbytes
        for c in set(codes_bytes):
            self.code_counts[c] += codes_bytes.count(bytes((c,)))

    def count(self, mask_all):
        return sum(n for c, n in enumerate(self.code_counts) if c & mask_all == mask_all)

    def count_any(self, mask_any):
        return sum(n for c, n in enumerate(self.code_counts) if c & mask_any)

    def times(self, k):
        out = Tally()
        out.lines, out.bytes = self.lines * k, self.bytes * k
        out.code_counts = [n * k for n in self.code_counts]
        return out

    def summary(self):
        out = {"lines": self.lines, "bytes": self.bytes}
        bits = {"rare": 1, "second": 2, "common": 4}
        for name, b in bits.items():
            out["hits_" + name] = self.count(b)  # the scan's hits (first 80 bytes)
            out["grep_" + name] = self.count(b << 3)  # lines holding it anywhere
        out["hits_rare_and_common"] = self.count(1 | 4)
        out["hits_rare_and_second"] = self.count(1 | 2)
        out["hits_rare_or_second"] = self.count_any(1 | 2)
        out["grep_rare_or_second"] = self.count_any(8 | 16)
        return out


def draw(rng, nlines):
    """nlines random pool indices (a memoryview of 16-bit numbers)."""
    return memoryview(rng.randbytes(2 * nlines)).cast("H")


def write_files(rng, pool_lf, pool_crlf, codes, dirs, nfiles, file_bytes, name_fmt, big=None):
    """Writes nfiles files of about file_bytes each into dirs["lf"] (and the
    same lines with CR LF into dirs["crlf"] when given)."""
    mean = sum(map(len, pool_lf)) / len(pool_lf)
    per_file = max(1, round(file_bytes / mean))
    tally_lf, tally_crlf = Tally(), Tally()
    get_lf = pool_lf.__getitem__
    get_crlf = pool_crlf.__getitem__
    get_code = codes.__getitem__
    for f in range(nfiles):
        idx = draw(rng, per_file)
        data = b"".join(map(get_lf, idx))
        code_bytes = bytes(map(get_code, idx))
        name = name_fmt % f
        with open(os.path.join(dirs["lf"], name), "wb") as out:
            out.write(data)
        if big is not None:
            big.write(data)
        tally_lf.add(code_bytes, len(data))
        if "crlf" in dirs:
            data = b"".join(map(get_crlf, idx))
            with open(os.path.join(dirs["crlf"], name), "wb") as out:
                out.write(data)
            tally_crlf.add(code_bytes, len(data))
    return tally_lf, tally_crlf


def make(base, params):
    t0 = time.monotonic()
    rng = random.Random(params["seed"])
    lines, codes = make_pool(rng)
    pool_lf = [ln + b"\n" for ln in lines]
    pool_crlf = [ln + b"\r\n" for ln in lines]
    print(f"pool of {len(lines)} lines in {time.monotonic() - t0:.1f} s", file=sys.stderr)

    for sub in ("a", "b", "c", "l", "d", "e"):
        shutil.rmtree(os.path.join(base, sub), ignore_errors=True)
        os.makedirs(os.path.join(base, sub))
    with open(os.path.join(base, "l", "big.txt"), "wb") as big:
        a, c = write_files(rng, pool_lf, pool_crlf, codes,
                           {"lf": os.path.join(base, "a"), "crlf": os.path.join(base, "c")},
                           params["a_files"], params["a_file_bytes"], "log%02d.txt", big)
    print(f"corpora a and c in {time.monotonic() - t0:.1f} s", file=sys.stderr)
    b, _ = write_files(rng, pool_lf, pool_crlf, codes, {"lf": os.path.join(base, "b")},
                       params["b_files"], params["b_file_bytes"], "note%05d.txt")
    print(f"corpus b in {time.monotonic() - t0:.1f} s", file=sys.stderr)
    d, _ = write_files(rng, pool_lf, pool_crlf, codes, {"lf": os.path.join(base, "d")},
                       params["d_files"], params["d_file_bytes"], "memo%06d.txt")
    print(f"corpus d in {time.monotonic() - t0:.1f} s", file=sys.stderr)
    e = write_huge(rng, pool_lf, codes, os.path.join(base, "e", "huge.txt"),
                   params["e_block_bytes"], params["e_blocks"])
    print(f"corpus e in {time.monotonic() - t0:.1f} s", file=sys.stderr)
    return {"a": a.summary(), "b": b.summary(), "c": c.summary(),
            "l": dict(a.summary(), files=1), "d": d.summary(), "e": e.summary()}


def write_huge(rng, pool_lf, codes, path, block_bytes, blocks):
    """One file of `blocks` copies of one block of pool lines."""
    mean = sum(map(len, pool_lf)) / len(pool_lf)
    idx = draw(rng, round(block_bytes / mean))
    block = b"".join(map(pool_lf.__getitem__, idx))
    tally = Tally()
    tally.add(bytes(map(codes.__getitem__, idx)), len(block))
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        for _ in range(blocks):
            view = memoryview(block)
            while view:
                view = view[os.write(fd, view):]
    finally:
        os.close(fd)
    return tally.times(blocks)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--dir", default=default_base(), help="base directory")
    ap.add_argument("--force", action="store_true", help="make it again even if stamped")
    args = ap.parse_args()
    base = os.path.abspath(args.dir)
    stamp_path = os.path.join(base, "stamp.json")
    try:
        with open(stamp_path) as f:
            stamp = json.load(f)
        if not args.force and stamp.get("params") == PARAMS and all(
                os.path.isdir(os.path.join(base, d)) for d in "abcdel"):
            print(f"corpus in {base} is up to date", file=sys.stderr)
            return 0
    except (OSError, ValueError):
        pass
    os.makedirs(base, exist_ok=True)
    if os.path.exists(stamp_path):
        os.remove(stamp_path)
    expected = make(base, PARAMS)
    with open(stamp_path + ".new", "w") as f:
        json.dump({"params": PARAMS, "expected": expected}, f, indent=1)
    os.replace(stamp_path + ".new", stamp_path)
    print(json.dumps(expected, indent=1), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
