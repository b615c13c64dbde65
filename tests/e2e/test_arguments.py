# SPDX-License-Identifier: MIT
"""The command line: --help (and -h) print a short usage on standard output,
--version prints "vazeza X.Y.Z", both exit 0; "--" ends the options, so
"vazeza --" is "vazeza"; any other argument, also one after "--", is named
in one line on standard error and exits 2. None of them needs a terminal: each
case runs with pipes for standard input and output, without TERM and with
TERM=dumb (which the full-screen program refuses), and once in a real
terminal, where it must answer and end without drawing the screen.

The version has one source, the project version in CMakeLists.txt; the
program, the manual page, debian/changelog and NEWS (its newest release,
of the changelog's date) must all carry it.

Run: python3 tests/e2e/test_arguments.py --binary build/vazeza
"""

import email.utils
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import SHELL_MARKER, Session  # noqa: E402

SOURCE_DIR = tmuxlib.SOURCE_DIR
KEYS = "SFBWLHE"
USAGE_LINE = "Usage: vazeza [--help | -h | --version] [--]"


def read_text(rel):
    with open(os.path.join(SOURCE_DIR, rel), encoding="utf-8") as f:
        return f.read()


def project_version():
    m = re.search(r"project\(\s*vazeza\s+VERSION\s+([0-9][0-9.]*)", read_text("CMakeLists.txt"))
    if m is None:
        raise AssertionError("no project version in CMakeLists.txt")
    return m.group(1)


# Where the program runs: no terminal at all, and a terminal type it could
# not draw on. The arguments must work in each.
SETTINGS = {
    "pipes": {"TERM": "xterm-256color"},
    "no TERM": {"TERM": None},
    "TERM=dumb": {"TERM": "dumb"},
}


def run(args, setting):
    env = dict(os.environ)
    for k, v in SETTINGS[setting].items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    return subprocess.run([tmuxlib.binary()] + list(args), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=20)


class Arguments(unittest.TestCase):
    def check_usage(self, out):
        text = out.decode("ascii")
        lines = text.split("\n")
        self.assertEqual(lines[0], USAGE_LINE)
        self.assertEqual(lines[-1], "", "the usage ends with a line end")
        for line in lines:
            self.assertLessEqual(len(line), 79, line)
        # Every command key, where help and the work file go, exit statuses.
        for key in KEYS:
            self.assertRegex(text, r"(?m)(^|   ) +%s  [a-z]" % key, "key %s" % key)
        for needle in ("VAZEZA.HLP", "R_#EV$2.W$K", "0600", "TMPDIR", "Exit status",
                       " -- ends the"):
            self.assertIn(needle, text)
        for status in ("0", "1", "2", "129", "130", "131", "143"):
            self.assertRegex(text, r"\b%s\b" % status)

    def test_answers_without_a_terminal(self):
        version = ("vazeza %s\n" % project_version()).encode()
        # (arguments, status, stdout check, stderr)
        cases = [
            (["--version"], 0, lambda out: self.assertEqual(out, version), b""),
            (["--help"], 0, self.check_usage, b""),
            (["-h"], 0, self.check_usage, b""),
            (["--help", "--version"], 0, self.check_usage, b""),
            (["--version", "-h"], 0, lambda out: self.assertEqual(out, version), b""),
            (["somefile"], 2, lambda out: self.assertEqual(out, b""),
             b"vazeza: unknown argument 'somefile' (try --help)\n"),
            (["-x"], 2, lambda out: self.assertEqual(out, b""),
             b"vazeza: unknown argument '-x' (try --help)\n"),
            (["--HELP"], 2, lambda out: self.assertEqual(out, b""),
             b"vazeza: unknown argument '--HELP' (try --help)\n"),
            ([""], 2, lambda out: self.assertEqual(out, b""),
             b"vazeza: unknown argument '' (try --help)\n"),
            # A refused argument wins over a good one, wherever it stands.
            (["--version", "extra"], 2, lambda out: self.assertEqual(out, b""),
             b"vazeza: unknown argument 'extra' (try --help)\n"),
            # "--" ends the options: nothing after it is an option, and
            # vazeza takes no other argument.
            (["--help", "--"], 0, self.check_usage, b""),
            (["--", "--help"], 2, lambda out: self.assertEqual(out, b""),
             b"vazeza: unknown argument '--help' (try --help)\n"),
            (["--", "--"], 2, lambda out: self.assertEqual(out, b""),
             b"vazeza: unknown argument '--' (try --help)\n"),
            (["--version", "--", "extra"], 2, lambda out: self.assertEqual(out, b""),
             b"vazeza: unknown argument 'extra' (try --help)\n"),
        ]
        for setting in SETTINGS:
            for args, status, check_out, err in cases:
                with self.subTest(args=args, setting=setting):
                    r = run(args, setting)
                    self.assertEqual(r.returncode, status, r.stderr)
                    check_out(r.stdout)
                    self.assertEqual(r.stderr, err)

    def test_options_ended_alone_is_no_argument(self):
        # Without a terminal the program refuses to start, with or without "--".
        for setting in SETTINGS:
            with self.subTest(setting=setting):
                bare, ended = run([], setting), run(["--"], setting)
                self.assertEqual(bare.returncode, 1)
                self.assertNotEqual(bare.stderr, b"")
                self.assertEqual((ended.returncode, ended.stdout, ended.stderr),
                                 (bare.returncode, bare.stdout, bare.stderr))
        # In a terminal, it runs.
        with Session(tmuxlib.binary(), args=["--"]) as s:
            s.wait_bar()
            self.assertEqual(s.end(s.pid()), 0)

    def test_help_and_version_are_the_same_in_every_setting(self):
        for args in (["--help"], ["--version"]):
            outs = {setting: run(args, setting).stdout for setting in SETTINGS}
            self.assertEqual(len(set(outs.values())), 1, outs)

    def test_output_that_cannot_be_written_fails(self):
        with open("/dev/full", "wb") as full:
            for args in (["--help"], ["--version"]):
                with self.subTest(args=args):
                    r = subprocess.run([tmuxlib.binary()] + args, stdin=subprocess.DEVNULL,
                                       stdout=full, stderr=subprocess.PIPE, timeout=20)
                    self.assertEqual(r.returncode, 1)
                    self.assertEqual(r.stderr, b"vazeza: cannot write to standard output\n")

    def test_in_a_terminal_it_answers_and_draws_no_screen(self):
        for args, status, first in ((["--version"], 0, "vazeza " + project_version()),
                                    (["-h"], 0, USAGE_LINE),
                                    (["nofile.txt"], 2, None)):
            with self.subTest(args=args):
                with Session(tmuxlib.binary(), 80, 40, args=args, capture_stderr=True) as s:
                    self.assertEqual(s.wait_exit(), status)
                    self.assertEqual(s.stty("after"), s.stty("before"))
                    s.wait_text("exited with %d" % status)
                    text = [s.row(y) for y in range(1, 41)]
                    self.assertEqual(text[0], SHELL_MARKER)
                    if first is not None:
                        self.assertEqual(text[1], first)
                    else:
                        self.assertEqual(s.stderr(),
                                         "vazeza: unknown argument 'nofile.txt' (try --help)\n")
                        self.assertEqual(text[1], "vazeza-e2e: exited with 2")
                    self.assertNotIn("Specify Search", "\n".join(text))


def news_headings():
    """The headings of NEWS: the lines underlined with "=", newest first."""
    lines = read_text("NEWS").splitlines()
    return [lines[i] for i in range(len(lines) - 1)
            if lines[i] and re.fullmatch(r"=+", lines[i + 1]) and
            len(lines[i + 1]) == len(lines[i])]


class OneVersion(unittest.TestCase):
    """The project version is the one the program, the manual page, the
    Debian changelog and NEWS name (the program's own answer is checked
    above, in every setting)."""

    def test_manual_page_changelog_and_news_carry_the_project_version(self):
        version = project_version()
        th = [l for l in read_text("docs/vazeza.1").splitlines() if l.startswith(".TH ")]
        self.assertEqual(len(th), 1, th)
        self.assertIn('"vazeza %s"' % version, th[0])
        first = read_text("debian/changelog").splitlines()[0]
        m = re.match(r"vazeza \(([^)]+)\) ", first)
        self.assertIsNotNone(m, first)
        self.assertEqual(m.group(1), version)

        # NEWS: the newest release is this version, of the changelog's date,
        # and only changes since it may stand above it.
        headings = news_headings()
        releases = [h for h in headings if h.startswith("Version ")]
        self.assertTrue(releases, headings)
        above = headings[:headings.index(releases[0])]
        self.assertIn(above, ([], ["Changes since %s (not yet released)" % version]))
        m = re.fullmatch(r"Version (\S+) \((\d{4}-\d{2}-\d{2})\)", releases[0])
        self.assertIsNotNone(m, releases[0])
        self.assertEqual(m.group(1), version)
        trailer = [l for l in read_text("debian/changelog").splitlines() if l.startswith(" -- ")][0]
        released = email.utils.parsedate_to_datetime(trailer.split(">", 1)[1].strip())
        self.assertEqual(m.group(2), released.date().isoformat())


if __name__ == "__main__":
    tmuxlib.main()
