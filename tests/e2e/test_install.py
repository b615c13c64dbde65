# SPDX-License-Identifier: MIT
"""The install: what `make install` (cmake --install) and `make deb` put on a
machine, and that an installed copy works from wherever it is started.

The install is staged with DESTDIR into a scratch directory under the prefix
/usr; it must hold exactly the executable, the help file and the manual page,
and the uninstall (`make uninstall`) must take exactly those away again.
The staged executable, started in an empty scratch directory (so no help file
stands in the start directory), must find the help file that was installed
beside it in ../share/vazeza. The manual page must pass groff's warnings
check. The Debian package (built from debian/ by the package test) must hold
those files with the manual page compressed, the copyright file and the
changelog, name the curses libraries it needs, carry a hardened executable
(PIE, relro, BIND_NOW, stack protector, fortified libc calls) that looks for
its help under /usr, and pass its own quick autopkgtest commands; its
end-to-end autopkgtest is this suite, run against the installed package.

The build directory is the one holding the binary given with --binary.
"""

import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402

SOURCE_DIR = tmuxlib.SOURCE_DIR
INSTALLED = {
    "usr/bin/vazeza",
    "usr/share/vazeza/VAZEZA.HLP",
    "usr/share/man/man1/vazeza.1",
}


def build_dir():
    d = os.path.dirname(tmuxlib.binary())
    if not os.path.exists(os.path.join(d, "cmake_install.cmake")):
        raise unittest.SkipTest("no CMake build directory beside %s" % tmuxlib.binary())
    return d


def files_under(root):
    """Every file and link below root (directories aside), relative to it."""
    found = set()
    for dirpath, dirnames, filenames in os.walk(root):
        for name in filenames + [d for d in dirnames if os.path.islink(os.path.join(dirpath, d))]:
            found.add(os.path.relpath(os.path.join(dirpath, name), root))
    return found


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, **kw)


def run_staged(stage, command):
    """Runs an install or uninstall command with DESTDIR=stage; fails with
    its output."""
    r = run(command, env=dict(os.environ, DESTDIR=stage))
    if r.returncode != 0:
        raise AssertionError("%s failed:\n%s%s"
                             % (" ".join(command), r.stdout.decode(), r.stderr.decode()))


class StagedInstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.build = build_dir()
        cls.stage = tempfile.mkdtemp(prefix="vazeza-stage-")
        try:
            run_staged(cls.stage, ["cmake", "--install", cls.build, "--prefix", "/usr"])
        except AssertionError:
            shutil.rmtree(cls.stage, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.stage, ignore_errors=True)

    def staged(self, rel):
        return os.path.join(self.stage, rel)

    def test_stage_holds_exactly_the_three_files(self):
        self.assertEqual(files_under(self.stage), INSTALLED)
        self.assertTrue(os.access(self.staged("usr/bin/vazeza"), os.X_OK))
        self.assertEqual(read(self.staged("usr/share/vazeza/VAZEZA.HLP")),
                         read(os.path.join(SOURCE_DIR, "data", "VAZEZA.HLP")))
        self.assertEqual(read(self.staged("usr/share/man/man1/vazeza.1")),
                         read(os.path.join(SOURCE_DIR, "docs", "vazeza.1")))

    def test_uninstall_removes_every_installed_file_and_nothing_else(self):
        # A stage of its own, with files of another program beside the
        # installed ones: `make uninstall`'s script takes ours away, and the
        # program's data directory with them, and leaves the rest.
        stage = tempfile.mkdtemp(prefix="vazeza-unstage-")
        try:
            run_staged(stage, ["cmake", "--install", self.build, "--prefix", "/usr"])
            others = {"usr/bin/other", "usr/share/man/man1/other.1", "usr/share/other/data"}
            for rel in others:
                os.makedirs(os.path.dirname(os.path.join(stage, rel)), exist_ok=True)
                with open(os.path.join(stage, rel), "w") as f:
                    f.write("not vazeza's\n")
            self.assertEqual(files_under(stage), INSTALLED | others)
            run_staged(stage, ["cmake", "-DPREFIX=/usr", "-P",
                               os.path.join(self.build, "cmake_uninstall.cmake")])
            self.assertEqual(files_under(stage), others)
            self.assertFalse(os.path.exists(os.path.join(stage, "usr/share/vazeza")))
        finally:
            shutil.rmtree(stage, ignore_errors=True)

    def test_manual_page_passes_the_warnings_check(self):
        groff = shutil.which("groff")
        if groff is None:
            self.skipTest("groff is not installed (Debian package groff-base)")
        r = run([groff, "-man", "-ww", "-z", self.staged("usr/share/man/man1/vazeza.1")])
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout + r.stderr, b"")

    def test_installed_copy_started_elsewhere_shows_its_help(self):
        # The staged help file gets a first line of its own, so the screen
        # proves which copy was read: the one installed beside the executable,
        # not one in the build tree or a data directory of another install.
        help_path = self.staged("usr/share/vazeza/VAZEZA.HLP")
        original = read(help_path)
        lines = original.replace(b"\r\n", b"\n").split(b"\n")
        if lines and lines[-1] == b"":
            lines.pop()
        marked = [b"Staged help file %d" % os.getpid()] + lines[1:]
        scratch = tempfile.mkdtemp(prefix="vazeza-scratch-")
        try:
            with open(help_path, "wb") as f:
                f.write(b"\r\n".join(marked) + b"\r\n")
            with tmuxlib.Session(self.staged("usr/bin/vazeza"), cwd=scratch) as s:
                s.wait_bar()
                pid = s.pid()
                s.wait_idle(pid)
                s.send_text("h")
                want = [l.decode("cp437").rstrip() for l in marked]
                s.wait_for(lambda: [s.row(y) for y in range(2, 2 + len(want))] == want,
                           what="the installed help text")
                self.assertEqual(s.end(pid), 0)
            self.assertEqual(os.listdir(scratch), [])
        finally:
            with open(help_path, "wb") as f:
                f.write(original)
            shutil.rmtree(scratch, ignore_errors=True)


PACKAGED = {
    "usr/bin/vazeza",
    "usr/share/vazeza/VAZEZA.HLP",
    "usr/share/man/man1/vazeza.1.gz",
    "usr/share/doc/vazeza/copyright",
    "usr/share/doc/vazeza/changelog.gz",
}


def autopkgtest_stanzas():
    """The stanzas of debian/tests/control, each as a dict of its fields."""
    with open(os.path.join(SOURCE_DIR, "debian", "tests", "control"), encoding="utf-8") as f:
        stanzas = f.read().strip().split("\n\n")
    return [dict(line.split(":", 1) for line in stanza.splitlines()) for stanza in stanzas]


class DebianPackage(unittest.TestCase):
    """The package that the `package` test built from debian/ (tools/deb.sh
    into <build>/package), taken apart."""

    @classmethod
    def setUpClass(cls):
        build = build_dir()
        cls.dpkg_deb = shutil.which("dpkg-deb")
        if cls.dpkg_deb is None:
            raise unittest.SkipTest("dpkg-deb is not installed")
        out = os.path.join(build, "package")
        debs = sorted(n for n in os.listdir(out) if n.startswith("vazeza_") and
                      n.endswith(".deb")) if os.path.isdir(out) else []
        if not debs:
            raise unittest.SkipTest("no package built in %s (the package test makes it)" % out)
        cls.deb = os.path.join(out, debs[-1])
        cls.root = tempfile.mkdtemp(prefix="vazeza-deb-")
        r = run([cls.dpkg_deb, "-x", cls.deb, cls.root])
        if r.returncode != 0:
            shutil.rmtree(cls.root, ignore_errors=True)
            raise AssertionError("dpkg-deb -x failed: %s" % r.stderr.decode())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def unpacked(self, rel):
        return os.path.join(self.root, rel)

    def test_package_holds_its_files_and_names_its_libraries(self):
        self.assertEqual(files_under(self.root), PACKAGED)
        listing = run([self.dpkg_deb, "-c", self.deb]).stdout.decode().splitlines()
        modes = {line.split()[-1].lstrip("./"): line.split()[0] for line in listing}
        self.assertEqual(modes["usr/bin/vazeza"], "-rwxr-xr-x")
        for rel in PACKAGED - {"usr/bin/vazeza"}:
            self.assertEqual(modes[rel], "-rw-r--r--", rel)
        for line in listing:
            self.assertIn(" root/root ", line)

        fields = run([self.dpkg_deb, "-f", self.deb, "Package", "Version",
                      "Depends"]).stdout.decode()
        self.assertIn("Package: vazeza\n", fields)
        depends = fields.split("Depends:", 1)[1]
        names = {d.strip().split(" ")[0] for d in depends.split(",")}
        self.assertTrue({"libncursesw6", "libtinfo6", "libc6"} <= names, depends)

    def test_manual_page_is_compressed_and_whole(self):
        with gzip.open(self.unpacked("usr/share/man/man1/vazeza.1.gz")) as f:
            page = f.read()
        self.assertEqual(page, read(os.path.join(SOURCE_DIR, "docs", "vazeza.1")))
        self.assertEqual(read(self.unpacked("usr/share/vazeza/VAZEZA.HLP")),
                         read(os.path.join(SOURCE_DIR, "data", "VAZEZA.HLP")))

    def test_copyright_file_is_machine_readable_and_mit(self):
        text = read(self.unpacked("usr/share/doc/vazeza/copyright"))
        self.assertEqual(text, read(os.path.join(SOURCE_DIR, "debian", "copyright")))
        lines = text.decode("utf-8").splitlines()
        self.assertEqual(lines[0],
                         "Format: https://www.debian.org/doc/packaging-manuals/"
                         "copyright-format/1.0/")
        self.assertIn("Copyright: 2026 the Vazeza authors", lines)
        self.assertIn("License: Expat", lines)
        # The licence text is the LICENSE file's, indented, "." for blank lines.
        with open(os.path.join(SOURCE_DIR, "LICENSE"), encoding="utf-8") as f:
            grant = [l for l in f.read().splitlines() if l.startswith("Permission is")][0]
        self.assertIn(" " + grant, lines)
        with gzip.open(self.unpacked("usr/share/doc/vazeza/changelog.gz")) as f:
            self.assertEqual(f.read(), read(os.path.join(SOURCE_DIR, "debian", "changelog")))

    def test_executable_is_hardened(self):
        readelf = shutil.which("readelf")
        if readelf is None:
            self.skipTest("readelf is not installed (Debian package binutils)")
        exe = self.unpacked("usr/bin/vazeza")
        header = run([readelf, "-h", exe]).stdout.decode()
        self.assertRegex(header, r"Type:\s+DYN", "not a position-independent executable")
        dynamic = run([readelf, "-d", exe]).stdout.decode()
        self.assertRegex(dynamic, r"\(FLAGS\)\s+BIND_NOW")
        self.assertRegex(dynamic, r"\(FLAGS_1\)\s+Flags:.*\bNOW\b.*\bPIE\b")
        segments = run([readelf, "-l", "-W", exe]).stdout.decode()
        self.assertIn("GNU_RELRO", segments)
        self.assertNotRegex(segments, r"GNU_STACK.*RWE", "executable stack")
        symbols = run([readelf, "--dyn-syms", "-W", exe]).stdout.decode()
        self.assertRegex(symbols, r"\b__stack_chk_fail@", "no stack protector")
        fortified = set(re.findall(r"\b(__\w+_chk)@", symbols))
        self.assertTrue(fortified, "no fortified libc call")
        # Stripped, with the debugging symbols in the -dbgsym package.
        sections = run([readelf, "-S", "-W", exe]).stdout.decode()
        self.assertNotIn(".debug_info", sections)
        self.assertNotIn(".symtab", sections)

    def test_installed_program_answers_and_looks_for_help_under_usr(self):
        exe = self.unpacked("usr/bin/vazeza")
        r = run([exe, "--help"], stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stderr)
        # The data directory compiled in is the package's own.
        self.assertIn(b"/usr/share/vazeza)", r.stdout)
        self.assertNotIn(b"/usr/local", r.stdout)
        r = run([exe, "--version"], stdin=subprocess.DEVNULL)
        version = run([self.dpkg_deb, "-f", self.deb, "Version"]).stdout.decode().strip()
        self.assertEqual(r.stdout, ("vazeza %s\n" % version).encode())

    def test_autopkgtest_commands_pass_on_the_package(self):
        # The quick checks run here on the unpacked package; the end-to-end
        # suite, the one test Debian's CI counts (it is not superficial),
        # runs as debian/tests/e2e against the installed package, with strace
        # to hold the program where the signal tests need it.
        stanzas = autopkgtest_stanzas()
        commands = [st["Test-Command"].strip() for st in stanzas if "Test-Command" in st]
        self.assertGreaterEqual(len(commands), 2)
        e2e = [st for st in stanzas if st.get("Tests", "").strip() == "e2e"]
        self.assertEqual(len(e2e), 1, stanzas)
        self.assertNotIn("superficial", e2e[0].get("Restrictions", ""))
        self.assertEqual({d.strip() for d in e2e[0]["Depends"].split(",")},
                         {"vazeza", "tmux", "python3", "strace"})
        self.assertTrue(os.access(os.path.join(SOURCE_DIR, "debian", "tests", "e2e"), os.X_OK))
        env = dict(os.environ, PATH=self.unpacked("usr/bin") + os.pathsep + os.environ["PATH"])
        for command in commands:
            with self.subTest(command=command):
                r = run(["sh", "-ec", command], env=env, stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


class ManualPage(unittest.TestCase):
    """The manual page keeps the usual order of sections, and its example
    walks one search from S to E."""

    def test_sections_in_the_usual_order_with_an_example(self):
        with open(os.path.join(SOURCE_DIR, "docs", "vazeza.1"), encoding="utf-8") as f:
            page = f.read()
        sections = re.findall(r"(?m)^\.SH (.+)$", page)
        self.assertEqual(sections, ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                                    "ENVIRONMENT", "FILES", "DIAGNOSTICS", "NOTES", "BUGS",
                                    "EXAMPLES", "AUTHORS", "COPYRIGHT", "SEE ALSO"])
        example = page.split(".SH EXAMPLES\n", 1)[1].split("\n.SH ", 1)[0]
        steps = re.findall(r"(?m)^\.TP\n\.B (.+)$", example)
        self.assertEqual([step.strip('"') for step in steps],
                         ["S", "Dirs to scan (e.g. C:\\eDIR\\eSUBDIR\\e*.*):",
                          "Enter search target:", "Restrict search to filename only (y,N) ?:",
                          "OK ? (y/N):", "F", "W", "E"])


class SetupCommands(unittest.TestCase):
    """The README's set-up commands install exactly what CI installs, with
    the package lists brought up to date first, as root and with sudo."""

    def test_readme_installs_what_ci_installs(self):
        with open(os.path.join(SOURCE_DIR, ".ci", "run"), encoding="utf-8") as f:
            ci = f.read()
        m = re.search(r"^packages=\(([^)]*)\)", ci, re.M)
        self.assertIsNotNone(m, "no packages=(...) in .ci/run")
        ci_packages = sorted(m.group(1).split())
        with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
            readme = f.read().splitlines()
        setups = {}
        for line in readme:
            for who, prefix in (("root", "apt-get update && apt-get install -y "),
                                ("sudo", "sudo apt-get update && sudo apt-get install -y ")):
                if line.startswith(prefix):
                    setups[who] = sorted(line[len(prefix):].split())
        self.assertEqual(set(setups), {"root", "sudo"}, "a set-up line is missing")
        for who, packages in setups.items():
            self.assertEqual(packages, ci_packages, who)


if __name__ == "__main__":
    tmuxlib.main()
