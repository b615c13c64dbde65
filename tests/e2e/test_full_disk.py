# SPDX-License-Identifier: MIT
"""A work file that fills its disk, with the real vazeza in a real terminal,
the disks staged as small tmpfs mounts: the current directory on one, TMPDIR
on the same one, on another with room, or on another with less room than the
first one took. S and L start over in the private place only on another file
system with room, and give the whole result there; otherwise the message
comes at once, after the disk was filled once (the bytes the program wrote,
as the kernel counts them, stay below twice the disk). Needs root (mount);
skipped, never failed, without it.

Run: python3 tests/e2e/test_full_disk.py --binary build/vazeza
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import Session  # noqa: E402

WORK_FILE = "R_#EV$2.W$K"
HINT = "Hit <F> to see lines returned by SEARCH"
DISK = 1 << 20


def can_mount():
    return os.geteuid() == 0 and shutil.which("mount") is not None


def written(pid):
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            key, value = line.split(":")
            if key == "wchar":
                return int(value)
    return -1


@unittest.skipUnless(can_mount(), "needs root to mount a small tmpfs")
class FullDisk(unittest.TestCase):
    def mount(self, size):
        path = tempfile.mkdtemp(prefix="vazeza-disk-")
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", path],
                          stderr=subprocess.DEVNULL).returncode != 0:
            os.rmdir(path)
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(os.rmdir, path)
        self.addCleanup(subprocess.run, ["umount", "-l", path])
        return path

    def test_the_private_place_only_on_another_file_system_with_room(self):
        source = tempfile.mkdtemp(prefix="vazeza-disk-src-")
        self.addCleanup(shutil.rmtree, source, True)
        text = os.path.join(source, "lines.txt")
        with open(text, "wb") as f:  # 250 kB of text, 4 MB of records
            f.write(b"dos\r\n" * 50000)
        for command in ("S", "L"):
            for tmp_on, size in (("the same disk", 0), ("another with less room", DISK // 2),
                                 ("another with room", 16 * DISK)):
                with self.subTest(command=command, tmpdir=tmp_on):
                    disk = self.mount(DISK)
                    if size:
                        tmp = self.mount(size)
                    else:
                        tmp = os.path.join(disk, "tmp")
                        os.mkdir(tmp)
                    shutil.copy(text, disk)  # scanned there; loaded from elsewhere
                    self.run_one(command, disk, tmp, text, size > DISK)

    def run_one(self, command, disk, tmp, text, room):
        v = os.statvfs(disk)
        free = v.f_bfree * v.f_frsize
        with Session(tmuxlib.binary(), 80, 25, cwd=disk, env={"TMPDIR": tmp}) as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            if command == "S":
                s.search(pid, disk + "/*.txt", "zzz")  # a first result, in the disk's root
                s.send_text("S")
                s.answer("OK (y/N): ", "n")
                s.answer("Dirs to scan (e.g. C:\\DIR\\SUBDIR\\*.*): ", disk + "/*.txt")
                s.answer("Enter search target: ", "dos")
                s.answer("Restrict search to filename only (y,N) ?: ", "")
                before = written(pid)
                s.answer("OK ? (y/N): ", "y")
            else:
                s.send_text("L")
                before = written(pid)
                s.answer("Enter file path for load: ", text)
            s.wait_idle(pid, timeout=60)
            wrote = written(pid) - before
            room_before = free
            screen = "\n".join(s.text())
            message = "Work file could not be created - reissue <%s" % command
            if room:
                self.assertNotIn(message, screen)
                if command == "S":
                    self.assertIn(HINT, screen)
                self.assertEqual(len(os.listdir(tmp)), 1)  # the private directory
            else:
                self.assertIn(message, screen)
                # The disk's room filled once (twice would be the same again).
                self.assertLess(wrote, room_before * 3 // 2)
            self.assertEqual(s.end(pid), 0)
        self.assertEqual(os.listdir(tmp), [])
        self.assertFalse(os.path.exists(os.path.join(disk, "tmp", WORK_FILE)))


if __name__ == "__main__":
    tmuxlib.main()
