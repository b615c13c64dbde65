"""The install: what `make install` (cmake --install) and `make deb` put on a
machine, and that an installed copy works from wherever it is started.

The install is staged with DESTDIR into a scratch directory under the prefix
/usr; it must hold exactly the executable, the help file and the manual page.
The staged executable, started in an empty scratch directory (so no help file
stands in the start directory), must find the help file that was installed
beside it in ../share/vazeza. The manual page must pass groff's warnings
check, and the Debian package must hold the same three files and name the
curses libraries it needs.

The build directory is the one holding the binary given with --binary.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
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


class StagedInstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.build = build_dir()
        cls.stage = tempfile.mkdtemp(prefix="vazeza-stage-")
        env = dict(os.environ, DESTDIR=cls.stage)
        r = run(["cmake", "--install", cls.build, "--prefix", "/usr"], env=env)
        if r.returncode != 0:
            shutil.rmtree(cls.stage, ignore_errors=True)
            raise AssertionError("cmake --install failed:\n%s%s"
                                 % (r.stdout.decode(), r.stderr.decode()))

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
                s.wait_idle(pid)
                s.send_text("e")
                s.wait_text(tmuxlib.RETURN_LINE)
                s.wait_idle(pid)
                s.send_keys("Enter")
                self.assertEqual(s.wait_exit(), 0)
            self.assertEqual(os.listdir(scratch), [])
        finally:
            with open(help_path, "wb") as f:
                f.write(original)
            shutil.rmtree(scratch, ignore_errors=True)


class DebianPackage(unittest.TestCase):
    def test_package_holds_the_same_files_and_names_its_libraries(self):
        build = build_dir()
        cpack, dpkg_deb = shutil.which("cpack"), shutil.which("dpkg-deb")
        if cpack is None or dpkg_deb is None:
            self.skipTest("cpack or dpkg-deb is not installed")
        out = tempfile.mkdtemp(prefix="vazeza-deb-")
        try:
            r = run([cpack, "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"),
                     "-B", out])
            self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
            debs = [n for n in os.listdir(out) if n.endswith(".deb")]
            self.assertEqual(len(debs), 1, debs)
            deb = os.path.join(out, debs[0])

            fields = run([dpkg_deb, "-f", deb, "Package", "Depends"]).stdout.decode()
            self.assertIn("Package: vazeza", fields)
            depends = fields.split("Depends:", 1)[1]
            names = {d.strip().split(" ")[0] for d in depends.split(",")}
            self.assertTrue({"libncursesw6", "libtinfo6"} <= names, depends)

            listing = run([dpkg_deb, "-c", deb]).stdout.decode().splitlines()
            files = {line.split()[-1].lstrip("./") for line in listing
                     if not line.startswith("d")}
            self.assertEqual(files, INSTALLED)
        finally:
            shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    tmuxlib.main()
