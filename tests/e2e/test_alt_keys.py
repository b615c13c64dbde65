# SPDX-License-Identifier: MIT
"""Keys pressed with Alt or Meta in the real terminal: ESC and a letter sent
together (tmux's M- keys) and a byte with the eighth bit set are keys without
a character. At the command prompt they start nothing and do not end the
program; in line input they neither empty the line nor type anything. A lone
Escape still empties the line, and typed letters beyond ASCII still type.

Run: python3 tests/e2e/test_alt_keys.py --binary build/vazeza
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import Session  # noqa: E402

QUESTION = "Dirs to scan (e.g. C:\\DIR\\SUBDIR\\*.*): "


class AltKeysEndToEnd(unittest.TestCase):
    def test_alt_letters_run_no_command(self):
        with Session(tmuxlib.binary(), 80, 25) as s:
            s.wait_bar()
            pid = s.pid()
            s.wait_idle(pid)
            before, cursor = s.text(), s.cursor()
            presses = [("keys", k) for k in ("M-e", "M-E", "M-s", "M-S", "M-h", "M-w", "M-l",
                                             "M-L", "M-f", "M-b", "M-Enter", "M-Escape")]
            # Meta keys that set the eighth bit: Meta-e, Meta-s, Meta-E.
            presses += [("hex", h) for h in ("e5", "f3", "c5")]
            for kind, what in presses:
                if kind == "hex":
                    s.send_raw("-H", what)
                else:
                    s.send_keys(what)
                s.wait_idle(pid)
                self.assertIsNone(s.status(), "the program ended on %r" % what)
                self.assertEqual(s.text(), before, "the screen changed on %r:\n%s"
                                 % (what, s.screen_dump()))
                self.assertEqual(s.cursor(), cursor, what)
            # A plain E still ends it.
            s.send_text("e")
            s.wait_text(tmuxlib.RETURN_LINE, row=4)
            s.send_keys("Enter")
            self.assertEqual(s.wait_exit(), 0)

    def test_alt_keys_leave_the_line_alone(self):
        with Session(tmuxlib.binary(), 80, 25) as s:
            s.wait_bar()
            pid = s.pid()
            s.wait_idle(pid)
            s.send_text("s")
            s.wait_text("Dirs to scan", row=3)
            s.send_text("abc")
            s.wait_text(QUESTION + "abc", row=3)
            s.wait_idle(pid)
            for what in ("M-x", "M-X", "M-BSpace", "M-Enter", "M-Escape", "M-é"):
                s.send_keys(what)
                s.wait_idle(pid)
                self.assertEqual(s.row(3), QUESTION + "abc", what)
                self.assertEqual(s.cursor(), (len(QUESTION) + 4, 3), what)
            s.send_raw("-H", "f8")  # Meta-x, eighth bit
            s.wait_idle(pid)
            self.assertEqual(s.row(3), QUESTION + "abc")
            # Typed characters, beyond ASCII too, still type; a lone Escape
            # still empties the line.
            s.send_text("dé")
            s.wait_text(QUESTION + "abcdé", row=3)
            s.send_keys("Escape")
            s.wait_for(lambda: s.row(3) == QUESTION.rstrip(), what="the emptied line")
            s.send_text("x")
            s.wait_text(QUESTION + "x", row=3)
            s.wait_idle(pid)
            self.assertEqual(s.row(3), QUESTION + "x")


if __name__ == "__main__":
    tmuxlib.main()
