# SPDX-License-Identifier: MIT
"""Running the real vazeza binary inside tmux, for the end-to-end tests.

Every session gets a tmux server of its own (its own socket name and an empty
configuration), so a test never touches a user's tmux. The binary runs under
a small shell wrapper that prints a marker line first (so the tests can see
the shell's screen come back), records `stty -g` before and after, and writes
the exit status to a file. Screens are read with capture-pane, as text and as
cells with their colours (the SGR sequences of `capture-pane -e` parsed into
per-cell attributes). Waiting is always polling for a condition with a
deadline, never a blind sleep.

Python standard library only.
"""

import ctypes
import fcntl
import itertools
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

# The checkout (or unpacked source) these tests are part of.
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

POLL_INTERVAL = 0.03  # seconds between two looks at the screen
# How long a wait for the program gives up after: a deadline for a failing
# test, never a pause (the waits end as soon as their condition holds), so it
# is long enough for a loaded machine of two cores or one test run of many
# pinned to one core.
DEFAULT_TIMEOUT = 30.0
SHELL_MARKER = "vazeza-e2e: shell screen"

# The menu bar as it must read on row 1, and the columns (1-based) of its
# command letters.
BAR = "    Specify Search    Back    Forward    End     Load   Write Help              "
BAR_LETTER_COLUMNS = (5, 23, 31, 42, 50, 57, 63)
RETURN_LINE = "                          ...... Hit any key to return to DOS"

# ANSI colour numbers as the terminal reports them.
BLACK, RED, GREEN, YELLOW, BLUE, MAGENTA, CYAN, WHITE = range(8)
BRIGHT_WHITE = 15

_counter = itertools.count()

_WRAPPER = r"""#!/bin/sh
# Runs the program under test on the pane's terminal and reports on it.
d="$1"; shift
printf '%s\n' "$VZ_MARKER"
stty -g > "$d/stty.before" 2>/dev/null
if [ -n "$VZ_STDERR" ]; then
  "$@" 2>"$VZ_STDERR"
else
  "$@"
fi
rc=$?
stty -g > "$d/stty.after" 2>/dev/null
printf 'vazeza-e2e: exited with %s\n' "$rc"
echo "$rc" > "$d/status.part" && mv "$d/status.part" "$d/status"
exec sleep 3600
"""

# Syscalls a process sits in while it waits for a key.
_POLL_SYSCALLS = {
    "x86_64": {7, 271},  # poll, ppoll
    "aarch64": {73},  # ppoll
}


class Cell:
    """One cell of a captured pane."""

    __slots__ = ("ch", "fg", "bg", "bold", "reverse", "blink", "present")

    def __init__(self, ch=" ", fg=None, bg=None, bold=False, reverse=False, blink=False,
                 present=True):
        self.ch = ch
        self.fg = fg  # None: the terminal's default colour; 0-255 or an (r, g, b) tuple
        self.bg = bg
        self.bold = bold
        self.reverse = reverse
        self.blink = blink
        self.present = present  # False: tmux reported nothing for this cell

    def key(self):
        return (self.ch, self.fg, self.bg, self.bold, self.reverse, self.blink, self.present)

    def seen(self):
        """What a person sees of the cell. A blank shows only its background:
        the foreground colour where it is reverse (bold may brighten that),
        else the background; bold and blink show only on a glyph's strokes.
        A cell tmux did not report is a blank of the default background.
        (How a terminal erases a run of blanks, by writing them or by an
        erase that drops their bold, changes nothing here.)"""
        if not self.present:
            return (" ", False, None)
        if self.ch != " ":
            return (self.ch, self.fg, self.bg, self.bold, self.reverse, self.blink)
        return (" ", True, self.fg, self.bold) if self.reverse else (" ", False, self.bg)

    def __eq__(self, other):
        return isinstance(other, Cell) and self.key() == other.key()

    def __repr__(self):
        flags = "".join(f for f, on in (("B", self.bold), ("R", self.reverse),
                                         ("K", self.blink)) if on)
        return "Cell(%r fg=%s bg=%s %s%s)" % (self.ch, self.fg, self.bg, flags,
                                              "" if self.present else " absent")


class _Sgr:
    """The graphic rendition in force while a capture is read."""

    def __init__(self):
        self.reset()

    def reset(self):
        self.fg = None
        self.bg = None
        self.bold = False
        self.reverse = False
        self.blink = False

    def apply(self, params):
        codes = [int(p) if p else 0 for p in params.split(";")] if params else [0]
        i = 0
        while i < len(codes):
            c = codes[i]
            if c == 0:
                self.reset()
            elif c == 1:
                self.bold = True
            elif c == 22:
                self.bold = False
            elif c == 5 or c == 6:
                self.blink = True
            elif c == 25:
                self.blink = False
            elif c == 7:
                self.reverse = True
            elif c == 27:
                self.reverse = False
            elif 30 <= c <= 37:
                self.fg = c - 30
            elif c == 39:
                self.fg = None
            elif 40 <= c <= 47:
                self.bg = c - 40
            elif c == 49:
                self.bg = None
            elif 90 <= c <= 97:
                self.fg = c - 90 + 8
            elif 100 <= c <= 107:
                self.bg = c - 100 + 8
            elif c in (38, 48) and i + 1 < len(codes):
                if codes[i + 1] == 5 and i + 2 < len(codes):
                    value = codes[i + 2]
                    i += 2
                elif codes[i + 1] == 2 and i + 4 < len(codes):
                    value = tuple(codes[i + 2:i + 5])
                    i += 4
                else:
                    value = None
                    i += 1
                if c == 38:
                    self.fg = value
                else:
                    self.bg = value
            i += 1

    def cell(self, ch):
        return Cell(ch, self.fg, self.bg, self.bold, self.reverse, self.blink)


_ESCAPE = re.compile(r"\x1b\[([0-9;:]*)([A-Za-z])|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)")


def parse_capture(text, cols, rows):
    """Cells (rows x cols) from the output of `capture-pane -p -e -N`.

    tmux carries the rendition from one line to the next, so the state is
    kept across lines. Cells tmux did not report (the end of a line a
    terminal cleared with its own background) come back with present=False.
    """
    sgr = _Sgr()
    lines = text.split("\n")
    grid = []
    for y in range(rows):
        line = lines[y] if y < len(lines) else ""
        row = []
        pos = 0
        for m in _ESCAPE.finditer(line):
            for ch in line[pos:m.start()]:
                row.append(sgr.cell(ch))
            if m.group(2) == "m":
                sgr.apply(m.group(1).replace(":", ";"))
            pos = m.end()
        for ch in line[pos:]:
            row.append(sgr.cell(ch))
        row = row[:cols]
        while len(row) < cols:
            row.append(Cell(present=False))
        grid.append(row)
    return grid


def seen(cells):
    """Rows of cells as a person sees them (Cell.seen)."""
    return [[c.seen() for c in row] for row in cells]


class Timeout(AssertionError):
    pass


class Session:
    """vazeza (or any command) running in a private tmux server.

    term=None starts the program with no TERM at all; no_color=None leaves
    NO_COLOR unset.

    Use as a context manager; the server is killed on leaving, whatever
    happened.
    """

    def __init__(self, binary, cols=80, rows=25, term="tmux-256color", no_color=None,
                 cwd=None, env=None, capture_stderr=False, args=()):
        self.binary = os.path.abspath(binary)
        self.cols = cols
        self.rows = rows
        self.term = term
        self.no_color = no_color
        self.cwd = cwd
        self.extra_env = dict(env or {})
        self.capture_stderr = capture_stderr
        self.args = list(args)
        self.socket = "vazeza-e2e-%d-%d" % (os.getpid(), next(_counter))
        self.dir = None
        self._tmux_env = None
        self._program = None  # the program's pid, once pid() or wait_idle() found it
        self._tty = None

    # --- life ---

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def start(self):
        self.dir = tempfile.mkdtemp(prefix="vazeza-e2e-")
        wrapper = os.path.join(self.dir, "wrapper.sh")
        with open(wrapper, "w") as f:
            f.write(_WRAPPER)
        conf = os.path.join(self.dir, "tmux.conf")
        with open(conf, "w") as f:
            # No status line: the pane is the whole window, of the size asked.
            f.write("set -g status off\n")
            f.write("set -g history-limit 100\n")
        self._tmux_env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.environ.get("HOME", "/tmp"),
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            "TMUX_TMPDIR": os.environ.get("TMUX_TMPDIR", "/tmp"),
        }
        self._conf = conf
        env = ["env", "-i",
               "PATH=" + self._tmux_env["PATH"],
               "HOME=" + self._tmux_env["HOME"],
               "LANG=C.UTF-8",
               "VZ_MARKER=" + SHELL_MARKER]
        if self.term is not None:
            env.append("TERM=" + self.term)
        if self.no_color is not None:
            env.append("NO_COLOR=" + self.no_color)
        if self.capture_stderr:
            env.append("VZ_STDERR=" + os.path.join(self.dir, "stderr"))
        for k, v in self.extra_env.items():
            env.append("%s=%s" % (k, v))
        command = env + ["/bin/sh", wrapper, self.dir, self.binary] + self.args
        self.tmux("-f", conf, "new-session", "-d", "-s", "main", "-x", str(self.cols),
                  "-y", str(self.rows), "-c", self.cwd or self.dir,
                  " ".join(_shell_quote(a) for a in command))

    def close(self):
        try:
            if self._tmux_env is not None:
                subprocess.run(["tmux", "-L", self.socket, "kill-server"],
                               env=self._tmux_env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=DEFAULT_TIMEOUT)
        finally:
            if self.dir:
                shutil.rmtree(self.dir, ignore_errors=True)
                self.dir = None

    def tmux(self, *args):
        r = subprocess.run(["tmux", "-L", self.socket] + list(args), env=self._tmux_env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=DEFAULT_TIMEOUT)
        if r.returncode != 0:
            raise RuntimeError("tmux %s failed: %s" % (" ".join(args),
                                                       r.stderr.decode(errors="replace")))
        return r.stdout.decode("utf-8", errors="replace")

    # --- keys ---

    def send_text(self, text):
        """Types text literally."""
        self.send_raw("-l", text)

    def send_keys(self, *names):
        """Presses keys by tmux's names (Enter, PgDn, Up, DC, C-c, C-F8, ...)."""
        self.send_raw(*names)

    def send_raw(self, *args):
        """tmux send-keys with these arguments (-H and hex bytes, say). Once
        the program is known, returns only when the keys have reached its
        terminal (waiting to be read) or it has read them: tmux writes them
        and the kernel hands them on later, so without this a wait for the
        program to be idle could end before they came."""
        before = self._delivery()
        self.tmux("send-keys", "-t", "main", *args)
        if before is not None:
            self.wait_for(lambda: self._delivered(before), what="the keys to reach the program")

    def _delivery(self):
        """(bytes waiting in the terminal, bytes the program has read)."""
        if self._program is None:
            return None
        if self._tty is None:
            self._tty = self.tmux("display-message", "-p", "-t", "main", "#{pane_tty}").strip()
        read = _bytes_read(self._program)
        return None if read is None else (_input_pending(self._tty), read)

    def _delivered(self, before):
        now = self._delivery()
        return now is None or now[0] > before[0] or now[1] > before[1]

    # --- the screen ---

    def size(self):
        out = self.tmux("display-message", "-p", "-t", "main", "#{pane_width} #{pane_height}")
        w, h = out.split()
        return int(w), int(h)

    def terminal_size(self):
        """The size the pane's terminal itself has (what SIGWINCH tells the
        program), which may lag behind the pane's size()."""
        tty = self.tmux("display-message", "-p", "-t", "main", "#{pane_tty}").strip()
        fd = os.open(tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            rows, cols = struct.unpack("HHHH", fcntl.ioctl(fd, termios.TIOCGWINSZ, b"\0" * 8))[:2]
        finally:
            os.close(fd)
        return cols, rows

    def resized(self, cols, rows):
        """Waits until the pane and its terminal both have the size cols x
        rows, so that the program has been told of it."""
        self.wait_for(lambda: self.size() == (cols, rows) and self.terminal_size() == (cols, rows),
                      30, "the size %dx%d" % (cols, rows))

    def cursor(self):
        """Cursor position, 1-based (column, row)."""
        out = self.tmux("display-message", "-p", "-t", "main", "#{cursor_x} #{cursor_y}")
        x, y = out.split()
        return int(x) + 1, int(y) + 1

    def text(self):
        """The pane as rows of text, each padded to the pane's width."""
        w, h = self.size()
        out = self.tmux("capture-pane", "-p", "-N", "-t", "main")
        lines = out.split("\n")[:h]
        lines += [""] * (h - len(lines))
        return [line[:w].ljust(w) for line in lines]

    def cells(self):
        """The pane as rows of Cell."""
        w, h = self.size()
        out = self.tmux("capture-pane", "-p", "-e", "-N", "-t", "main")
        return parse_capture(out, w, h)

    def row(self, y):
        """Row y (1-based) as text, trailing blanks removed."""
        return self.text()[y - 1].rstrip()

    def wait_for(self, predicate, timeout=DEFAULT_TIMEOUT, what="the condition"):
        """Polls predicate() until it returns a true value; returns that value."""
        deadline = time.monotonic() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if time.monotonic() > deadline:
                raise Timeout("timed out waiting for %s; the screen was:\n%s"
                              % (what, self.screen_dump()))
            time.sleep(POLL_INTERVAL)

    def wait_text(self, needle, row=None, timeout=DEFAULT_TIMEOUT):
        """Waits until needle shows (on row `row` if given, 1-based)."""
        def seen():
            rows = self.text()
            if row is not None:
                return row <= len(rows) and needle in rows[row - 1]
            return any(needle in r for r in rows)
        return self.wait_for(seen, timeout, "%r on the screen" % needle)

    def wait_bar(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the menu bar on row 1."""
        self.wait_text(BAR.rstrip(), row=1, timeout=timeout)

    def screen_dump(self):
        try:
            return "\n".join("|%s|" % r for r in self.text())
        except Exception as e:  # the server may be gone
            return "(no screen: %s)" % e

    # --- the process ---

    def pane_pid(self):
        return int(self.tmux("display-message", "-p", "-t", "main", "#{pane_pid}").strip())

    def pid(self, timeout=DEFAULT_TIMEOUT, name=None):
        """Process id of the program under test (by default named like the
        binary), however deep below the pane's shell a launcher put it."""
        parent = self.pane_pid()
        name = (name or os.path.basename(self.binary))[:15]

        def find():
            for p in descendants(parent):
                if _comm(p) == name:
                    return p
            return None
        self._program = self.wait_for(find, timeout, "the %s process" % name)
        return self._program

    def wait_idle(self, pid, timeout=DEFAULT_TIMEOUT):
        """Waits until the program has read every key sent and sits waiting
        for the next one (input queue of the pane empty, process asleep in
        poll), tmux has taken in all it wrote (nothing left to read on the
        pane's terminal, and the server asleep), and the screen has
        settled."""
        self._program = pid
        tty = self.tmux("display-message", "-p", "-t", "main", "#{pane_tty}").strip()
        server = int(self.tmux("display-message", "-p", "#{pid}").strip())
        last = [None]

        def idle():
            if (_input_pending(tty) != 0 or not _waiting_in_poll(pid)
                    or process_state(server) not in ("S", None) or _output_pending(server) != 0):
                last[0] = None
                return False
            screen = self.tmux("capture-pane", "-p", "-e", "-N", "-t", "main")
            settled = screen == last[0]
            last[0] = screen
            return settled and _input_pending(tty) == 0 and _waiting_in_poll(pid)
        self.wait_for(idle, timeout, "the program to wait for a key")

    def status(self):
        """Exit status of the program, or None while it runs."""
        path = os.path.join(self.dir, "status")
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return int(f.read().strip())

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        def done():
            s = self.status()
            return (s,) if s is not None else None
        return self.wait_for(done, timeout, "the program to end")[0]

    def end(self, pid):
        """Ends the program as a user does, once it waits for a key: E, then
        a key on the closing screen. Returns the exit status."""
        self.wait_idle(pid)
        self.send_text("e")
        self.wait_text(RETURN_LINE)
        self.wait_idle(pid)
        self.send_keys("Enter")
        return self.wait_exit()

    def stty(self, which):
        """`stty -g` recorded "before" the program started or "after" it ended."""
        with open(os.path.join(self.dir, "stty." + which)) as f:
            return f.read().strip()

    def stderr(self):
        path = os.path.join(self.dir, "stderr")
        if not os.path.exists(path):
            return ""
        with open(path, errors="replace") as f:
            return f.read()

    def resize(self, cols, rows):
        self.tmux("resize-window", "-t", "main", "-x", str(cols), "-y", str(rows))

    # --- the program's dialogues ---

    def answer(self, prompt, text):
        """Waits for a question anywhere on the screen, then types the
        answer and Enter."""
        self.wait_text(prompt)
        if text:
            self.send_text(text)
        self.send_keys("Enter")

    def search(self, pid, path, target, timeout=DEFAULT_TIMEOUT):
        """Runs a whole S dialogue (after an earlier search, "n" to the kept
        path first) for `target` in `path`, and waits for the scan's hint
        and for the program to wait for a key."""
        self.send_text("S")
        self.wait_for(lambda: any("Dirs to scan" in r or "OK (y/N)" in r for r in self.text()),
                      what="the search dialogue")
        if not any("Dirs to scan" in r for r in self.text()):
            self.answer("OK (y/N): ", "n")
        self.answer("Dirs to scan (e.g. C:\\DIR\\SUBDIR\\*.*): ", path)
        self.answer("Enter search target: ", target)
        self.answer("Restrict search to filename only (y,N) ?: ", "")
        self.answer("OK ? (y/N): ", "y")
        self.wait_text("Hit <F> to see lines returned by SEARCH", timeout=timeout)
        self.wait_idle(pid)

    def end(self, pid):
        """E, then a key on the closing screen; the exit status."""
        self.send_text("E")
        self.wait_text(RETURN_LINE, row=4)
        self.wait_idle(pid)
        self.send_keys("Enter")
        return self.wait_exit()


def _shell_quote(s):
    if re.fullmatch(r"[A-Za-z0-9_./=:,@%+-]+", s):
        return s
    return "'" + s.replace("'", "'\\''") + "'"


def descendants(pid):
    """Every process below pid, however deep a launcher put it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rfind(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        for c in children.get(todo.pop(), []):
            out.append(c)
            todo.append(c)
    return out


def _comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return None


def _bytes_read(pid):
    """The bytes a process has read so far (any file); None once it is gone."""
    try:
        with open("/proc/%d/io" % pid) as f:
            for line in f:
                if line.startswith("rchar:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        return None
    return None


def _input_pending(tty):
    """Bytes typed into the terminal that no one has read yet."""
    fd = os.open(tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        buf = fcntl.ioctl(fd, termios.FIONREAD, struct.pack("i", 0))
        return struct.unpack("i", buf)[0]
    finally:
        os.close(fd)


_libc = ctypes.CDLL(None, use_errno=True)
_SYS_PIDFD_GETFD = {"x86_64": 438, "aarch64": 438}.get(os.uname().machine)


def _output_pending(server):
    """Bytes the program wrote to its terminal that the tmux server has not
    read yet: the server's own end of the pane's terminal, borrowed with
    pidfd_getfd and asked with FIONREAD (a private server has one pane).
    0 where the host cannot lend a descriptor; the server's sleep is then
    the only sign."""
    if _SYS_PIDFD_GETFD is None or not hasattr(os, "pidfd_open"):
        return 0
    try:
        pidfd = os.pidfd_open(server)
    except OSError:
        return 0
    pending = 0
    try:
        for n in os.listdir("/proc/%d/fd" % server):
            try:
                if os.readlink("/proc/%d/fd/%s" % (server, n)) != "/dev/ptmx":
                    continue
            except OSError:
                continue
            fd = _libc.syscall(_SYS_PIDFD_GETFD, pidfd, int(n), 0)
            if fd < 0:
                continue
            try:
                buf = fcntl.ioctl(fd, termios.FIONREAD, struct.pack("i", 0))
                pending += struct.unpack("i", buf)[0]
            finally:
                os.close(fd)
    except OSError:
        pass
    finally:
        os.close(pidfd)
    return pending


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command's name (the state
    first); None once the process is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return None
    return stat[stat.rfind(")") + 2:].split()


def process_state(pid):
    """The state letter of a process; None once it is gone."""
    fields = stat_fields(pid)
    return fields[0] if fields else None


def _waiting_in_poll(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
        state = stat[stat.rfind(")") + 2:].split()[0]
        if state != "S":
            return False
        try:
            with open("/proc/%d/syscall" % pid) as f:
                number = f.read().split()[0]
            if number.isdigit():
                calls = _POLL_SYSCALLS.get(os.uname().machine)
                if calls is not None:
                    return int(number) in calls
        except (OSError, IndexError):
            pass
        with open("/proc/%d/wchan" % pid) as f:
            return "poll" in f.read()
    except OSError:
        return False


# --- a small runner: unittest with a closing count of the verdicts ---

# The name unittest gives a class's or module's set-up or tear-down when it
# reports on it as if it were a test: "setUpClass (module.Class)".
_FIXTURE = re.compile(r"^(setUpClass|tearDownClass|setUpModule|tearDownModule) \(.+\)$")


class _Verdicts(unittest.TextTestResult):
    """A result that gives every test one verdict: passed, failed or skipped.

    A test with a failing subtest has failed. The tests of a class (or
    module) whose set-up skipped were skipped and are never started; those
    whose set-up failed have failed. A tear-down that fails after its tests
    is a failure of the run apart from them."""

    def __init__(self, *args, **kw):
        super().__init__(*args, **kw)
        self.verdicts = {}
        self.fixtures = {}  # "setUpClass (module.Class)" -> "skipped" | "failed"

    def _judge(self, test, verdict):
        test = getattr(test, "test_case", test)  # a subtest counts for its test
        if not isinstance(test, unittest.TestCase) and _FIXTURE.match(test.id()):
            self.fixtures[test.id()] = verdict
        elif self.verdicts.get(test.id()) != "failed":
            self.verdicts[test.id()] = verdict

    def addSuccess(self, test):
        super().addSuccess(test)
        self._judge(test, "passed")

    def addExpectedFailure(self, test, err):
        super().addExpectedFailure(test, err)
        self._judge(test, "passed")

    def addUnexpectedSuccess(self, test):
        super().addUnexpectedSuccess(test)
        self._judge(test, "failed")

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self._judge(test, "failed")

    def addError(self, test, err):
        super().addError(test, err)
        self._judge(test, "failed")

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        self._judge(test, "skipped")

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self._judge(test, "failed")

    def count(self, tests):
        """(passed, failed, skipped, tear-downs failed) over the given tests."""
        counts = {"passed": 0, "failed": 0, "skipped": 0}
        for test in tests:
            verdict = self.verdicts.get(test.id())
            if verdict is None:
                # Never started: its class's or module's set-up decided.
                cls = type(test)
                verdict = (self.fixtures.get("setUpClass (%s)" % unittest.util.strclass(cls))
                           or self.fixtures.get("setUpModule (%s)" % cls.__module__)
                           or "failed")
            counts[verdict] += 1
        teardowns = sum(1 for name, verdict in self.fixtures.items()
                        if name.startswith("tearDown") and verdict == "failed")
        return counts["passed"], counts["failed"], counts["skipped"], teardowns


def _tests_of(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from _tests_of(item)
        else:
            yield item


def closing_line(passed, failed, skipped, teardowns):
    """"R ran, P passed, F failed, S skipped": the tests that ran (passed or
    failed) and those skipped; a tear-down that failed is named apart."""
    line = "%d ran, %d passed, %d failed, %d skipped" % (passed + failed, passed, failed, skipped)
    if teardowns:
        line += ", %d tear-down%s failed" % (teardowns, "" if teardowns == 1 else "s")
    return line


# The exit status of a file whose tests were all skipped (ctest's
# SKIP_RETURN_CODE for these files): a test that cannot run here, as this
# user, has said why and is counted as skipped.
ALL_SKIPPED = 77


def exit_status(passed, failed, skipped, teardowns):
    """0 when tests passed and none failed; ALL_SKIPPED when every test was
    skipped; 1 when any test (or tear-down) failed or there was no test."""
    if failed or teardowns or passed + skipped == 0:
        return 1
    return 0 if passed else ALL_SKIPPED


def main(binary_help="path of the vazeza binary"):
    """Runs the unittest cases of the calling module; `--binary PATH` names
    the program. Ends with the count of the verdicts, and exits as
    exit_status says."""
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True, help=binary_help)
    parser.add_argument("tests", nargs="*", help="test names to run (default: all)")
    args = parser.parse_args()
    if not os.access(args.binary, os.X_OK):
        print("not an executable: %s" % args.binary)
        sys.exit(2)
    os.environ["VAZEZA_BINARY"] = os.path.abspath(args.binary)
    module = sys.modules["__main__"]
    loader = unittest.TestLoader()
    if args.tests:
        suite = loader.loadTestsFromNames(args.tests, module)
    else:
        suite = loader.loadTestsFromModule(module)
    tests = list(_tests_of(suite))
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout,
                                     resultclass=_Verdicts).run(suite)
    passed, failed, skipped, teardowns = result.count(tests)
    print(closing_line(passed, failed, skipped, teardowns))
    sys.exit(exit_status(passed, failed, skipped, teardowns))


def binary():
    return os.environ["VAZEZA_BINARY"]
