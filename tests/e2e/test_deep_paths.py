# SPDX-License-Identifier: MIT
"""Paths at any depth in a real terminal: vazeza started in a directory
4,640 characters deep (23 levels of 200-character names, deeper than any
path the host takes at once) scans it and a directory below it, loads a
file, writes the result there, and ends with status 0 and no work file
left.

Run: python3 tests/e2e/test_deep_paths.py --binary build/vazeza
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import Session  # noqa: E402

WORK_FILE = "R_#EV$2.W$K"
LEVELS = 23

# Starts the program in the directory it is given as a list of names below
# a top directory, entering them one at a time: no shell can change into a
# directory whose path is that long.
LAUNCHER = """#!%s
import os, sys
os.chdir(%r)
for name in %r:
    os.chdir(name)
os.execv(%r, [%r])
"""


class DeepTree:
    """LEVELS directories of 200-character names under a scratch directory,
    made and read through directory descriptors."""

    def __init__(self):
        self.top = tempfile.mkdtemp(prefix="vazeza-deep-e2e-")
        self.names = [("level%d-" % i).ljust(200, "d") for i in range(LEVELS)]
        fd = os.open(self.top, os.O_RDONLY)
        for name in self.names:
            os.mkdir(name, dir_fd=fd)
            nfd = os.open(name, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = nfd
        self.fd = fd
        self.path = os.path.join(self.top, *self.names)

    def sub_fd(self, parts):
        fd = os.dup(self.fd)
        for part in parts:
            nfd = os.open(part, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = nfd
        return fd

    def write(self, name, data):
        *parts, base = name.split("/")
        dfd = os.dup(self.fd)
        for part in parts:
            try:
                os.mkdir(part, dir_fd=dfd)
            except FileExistsError:
                pass
            nfd = os.open(part, os.O_RDONLY, dir_fd=dfd)
            os.close(dfd)
            dfd = nfd
        f = os.open(base, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=dfd)
        os.write(f, data)
        os.close(f)
        os.close(dfd)

    def read(self, name):
        *parts, base = name.split("/")
        dfd = self.sub_fd(parts)
        try:
            f = os.open(base, os.O_RDONLY, dir_fd=dfd)
        except FileNotFoundError:
            return None
        finally:
            os.close(dfd)
        data = b""
        while True:
            chunk = os.read(f, 65536)
            if not chunk:
                break
            data += chunk
        os.close(f)
        return data

    def work_files(self):
        """Every work file anywhere in the tree."""
        found = []
        for _root, _dirs, files, _rootfd in os.fwalk(self.top):
            found += [f for f in files if f == WORK_FILE]
        return found

    def launcher(self, binary):
        path = os.path.join(self.top, "start-deep")
        with open(path, "w") as f:
            f.write(LAUNCHER % (sys.executable, self.top, self.names, binary, "vazeza"))
        os.chmod(path, 0o755)
        return path

    def cleanup(self):
        os.close(self.fd)
        # rmtree works through descriptors, so depth is no obstacle to it.
        shutil.rmtree(self.top, ignore_errors=True)


class DeepPaths(unittest.TestCase):
    def setUp(self):
        self.tree = DeepTree()
        self.addCleanup(self.tree.cleanup)
        self.assertEqual(len(self.tree.path) - len(self.tree.top), 201 * LEVELS)
        self.assertGreater(len(self.tree.path), 4640)
        self.tree.write("f.txt", b"the dos prompt\r\nnothing\r\n")
        self.tree.write("sub/f.txt", b"loaded line\r\nanother\r\n")
        self.tree.write("sub/g.txt", b"dos below\r\n")
        self.private = tempfile.mkdtemp(prefix="vazeza-deep-tmp-")
        self.addCleanup(shutil.rmtree, self.private, True)

    def test_scan_load_save_and_end_down_there(self):
        launcher = self.tree.launcher(tmuxlib.binary())
        with Session(launcher, env={"TMPDIR": self.private}) as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            s.wait_idle(pid)

            # S *.txt: the one file here, the work file made here too.
            s.search(pid, "*.txt", "dos")
            self.assertEqual(s.row(3), "1 Directories were scanned containing 2 lines.")
            self.assertEqual(s.row(4), "1 hits were found.")
            self.assertIsNotNone(self.tree.read(WORK_FILE))
            self.assertEqual(os.listdir(self.private), [])
            s.send_text("f")
            s.wait_text("the dos prompt")

            # S sub/*.txt: the directory below.
            s.search(pid, "sub/*.txt", "dos")
            self.assertEqual(s.row(3), "2 Directories were scanned containing 3 lines.")
            self.assertEqual(s.row(4), "1 hits were found.")
            self.assertIsNotNone(self.tree.read("sub/" + WORK_FILE))

            # L f.txt (in sub, where the scan went), shown at once.
            s.send_text("l")
            s.answer("Enter file path for load: ", "f.txt")
            s.wait_text("loaded line")
            s.wait_idle(pid)

            # W: the loaded lines written beside it.
            s.send_text("w")
            s.answer("Enter file path for save: ", "saved.txt")
            s.wait_text("Command? >")
            s.wait_idle(pid)
            self.assertEqual(self.tree.read("sub/saved.txt"), b"loaded line\r\nanother\r\n")

            # E: the closing screen, status 0, no work file left anywhere.
            self.assertEqual(s.end(pid), 0)
        self.assertEqual(self.tree.work_files(), [])
        self.assertEqual(os.listdir(self.private), [])


if __name__ == "__main__":
    tmuxlib.main()
