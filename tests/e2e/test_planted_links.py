# SPDX-License-Identifier: MIT
"""W never follows a link another user planted, under the real vazeza in a
real terminal: in a directory every user may write to and only owners may
delete from (mode 1777, as /tmp), another user (setpriv to nobody) plants
`out.txt` pointing at an existing file of root's, `new.txt` pointing at a
name that does not exist yet, and a link named like the work file. W of each
(as root) says "File could not be written - reissue <W>rite.": the file
pointed at keeps its bytes, no file is made where a link points, no new file
is left beside anything, and each link still points where it did. A link of
root's own in that directory is followed as before (the file it names is
replaced), as is the same planted link in a directory without the sticky bit.

Needs root (to become another user); skipped, never failed, elsewhere.
Run: python3 tests/e2e/test_planted_links.py --binary build/vazeza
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
AS_NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
NOT_WRITTEN = "File could not be written - reissue <W>rite."
VICTIM = b"the victim's own\r\n"


def as_nobody(*command):
    return subprocess.run(AS_NOBODY + list(command), stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=20).returncode == 0


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
class PlantedLinks(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="vazeza-links-")
        self.addCleanup(shutil.rmtree, self.base, True)
        os.chmod(self.base, 0o755)  # the other user may pass through to the shared directory
        self.shared = os.path.join(self.base, "shared")
        os.mkdir(self.shared)
        os.chmod(self.shared, 0o1777)
        self.open_dir = os.path.join(self.base, "open")  # shared too, but without the sticky bit
        os.mkdir(self.open_dir)
        os.chmod(self.open_dir, 0o777)
        self.victims = os.path.join(self.base, "victims")
        os.mkdir(self.victims)
        self.tmp = os.path.join(self.base, "tmp")
        os.mkdir(self.tmp)
        if not as_nobody("ln", "-s", "probe", os.path.join(self.shared, "probe")):
            self.skipTest("cannot act as another user here")
        os.unlink(os.path.join(self.shared, "probe"))
        with open(os.path.join(self.shared, "data.dat"), "wb") as f:
            f.write(b"dos one\r\nother\r\ndos two\r\n")

    def victim(self, name):
        path = os.path.join(self.victims, name)
        with open(path, "wb") as f:
            f.write(VICTIM)
        return path

    def plant(self, directory, name, target):
        link = os.path.join(directory, name)
        self.assertTrue(as_nobody("ln", "-s", target, link), "nobody could not plant " + link)
        self.assertEqual(os.lstat(link).st_uid, 65534)
        return link

    def save(self, s, pid, path):
        s.send_text("W")
        s.answer("Enter file path for save: ", path)
        s.wait_for(lambda: any(NOT_WRITTEN in r or "Command? >" in r for r in s.text()),
                   what="the end of W")
        s.wait_idle(pid)
        return NOT_WRITTEN not in "\n".join(s.text())

    def test_links_planted_by_another_user_are_not_followed(self):
        planted = {
            "out.txt": self.victim("out.txt"),
            "new.txt": os.path.join(self.victims, "new.txt"),
            WORK_FILE: self.victim("work.txt"),
        }
        links = {name: self.plant(self.shared, name, target) for name, target in planted.items()}
        mine = self.victim("mine.txt")
        os.symlink(mine, os.path.join(self.shared, "mine.txt"))
        followed = self.victim("followed.txt")
        self.plant(self.open_dir, "there.txt", followed)
        before = {name: sorted(os.listdir(d)) for name, d in
                  (("shared", self.shared), ("victims", self.victims))}

        with Session(tmuxlib.binary(), 80, 25, cwd=self.shared, env={"TMPDIR": self.tmp}) as s:
            s.wait_bar()
            pid = s.pid(name="vazeza")
            s.search(pid, self.shared + "/*.dat", "dos")
            for name in planted:
                with self.subTest(link=name):
                    self.assertFalse(self.save(s, pid, name), "W followed the planted " + name)
            with self.subTest(link="root's own"):
                self.assertTrue(self.save(s, pid, "mine.txt"))
            with self.subTest(link="in a directory without the sticky bit"):
                self.assertTrue(self.save(s, pid, os.path.join(self.open_dir, "there.txt")))
            self.assertEqual(s.end(pid), 0)

        for name, target in planted.items():
            with self.subTest(link=name):
                self.assertEqual(os.readlink(links[name]), target)
                self.assertEqual(os.lstat(links[name]).st_uid, 65534)
        with open(planted["out.txt"], "rb") as f:
            self.assertEqual(f.read(), VICTIM)
        with open(planted[WORK_FILE], "rb") as f:
            self.assertEqual(f.read(), VICTIM)
        self.assertFalse(os.path.lexists(planted["new.txt"]), "a file was made where a link points")
        for path in (mine, followed):
            with open(path, "rb") as f:
                self.assertIn(b"dos two\r\n", f.read())
        # Nothing new beside the links or their targets: no new file left
        # over, no work file (it was made in the private directory).
        self.assertEqual(sorted(os.listdir(self.shared)), before["shared"])
        self.assertEqual(sorted(os.listdir(self.victims)), before["victims"])
        self.assertEqual(os.listdir(self.tmp), [])


if __name__ == "__main__":
    tmuxlib.main()
