# SPDX-License-Identifier: MIT
"""Another process that acts on every read of one file before the read goes
on, through fanotify's access permission events: each read waits until this
process has grown the file (an appender that always keeps ahead of its
reader) and, at the reader's n-th read, sent the reader a signal. It counts
the reads it let through, and those after its signal, so a test can say how
far a reader went on without timing anything. Needs root (fanotify).

As a program: read_watch.py PATH GROW SIGNAL_AT SIGNAL; prints "ready" once
it watches, and "reads R after A" when it is ended (SIGTERM).
As a module: ReadWatch, which runs that program.
"""

import ctypes
import os
import signal
import struct
import subprocess
import sys

FAN_CLASS_CONTENT = 0x4
FAN_CLOEXEC = 0x1
FAN_MARK_ADD = 0x1
FAN_ACCESS_PERM = 0x20000
FAN_ALLOW = 0x1
AT_FDCWD = -100
EVENT = struct.Struct("=IBBHQii")  # fanotify_event_metadata
RESPONSE = struct.Struct("=iI")  # fanotify_response


def available():
    """Whether this process may watch reads (root, a kernel with fanotify's
    permission events)."""
    if os.geteuid() != 0:
        return False
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, os.O_RDONLY)
    if fd < 0:
        return False
    os.close(fd)
    return True


class ReadWatch:
    """The watcher as a child process, for a `with` block: `grow` bytes more
    (a hole: no disk) before every read of `path`, and `sig` sent to the
    reader at its read number `signal_at` (0: never)."""

    def __init__(self, path, grow=0, signal_at=0, sig=signal.SIGTERM):
        self.args = [sys.executable, os.path.abspath(__file__), path, str(grow), str(signal_at),
                     str(int(sig))]
        self.reads = self.after_signal = None

    def __enter__(self):
        self.p = subprocess.Popen(self.args, stdout=subprocess.PIPE, text=True)
        if self.p.stdout.readline().strip() != "ready":
            self.p.wait(timeout=10)
            raise RuntimeError("the read watch did not start")
        return self

    def alive(self):
        return self.p.poll() is None

    def stop(self):
        """Ends the watch (every read waiting goes on) and takes its counts."""
        if self.reads is None:
            self.p.send_signal(signal.SIGTERM)
            out, _ = self.p.communicate(timeout=30)
            words = out.split()
            self.reads, self.after_signal = int(words[1]), int(words[3])
        return self.reads, self.after_signal

    def __exit__(self, *exc):
        if self.reads is None and self.alive():
            self.p.kill()
            self.p.wait(timeout=10)
        return False


def _watch(path, grow, signal_at, sig):
    libc = ctypes.CDLL(None, use_errno=True)
    libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int,
                                   ctypes.c_char_p]
    fan = libc.fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, os.O_RDONLY)
    if fan < 0 or libc.fanotify_mark(fan, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD,
                                     path.encode()) != 0:
        sys.exit("fanotify: %s" % os.strerror(ctypes.get_errno()))
    grower = os.open(path, os.O_WRONLY)
    reads, after = 0, -1

    def done(*_):
        raise SystemExit

    signal.signal(signal.SIGTERM, done)
    print("ready", flush=True)
    try:
        while True:
            data = os.read(fan, 4096)
            for at in range(0, len(data), EVENT.size):
                length, _, _, _, mask, fd, pid = EVENT.unpack_from(data, at)
                if mask & FAN_ACCESS_PERM:
                    reads += 1
                    if grow:
                        try:
                            os.ftruncate(grower, os.fstat(grower).st_size + grow)
                        except OSError:
                            grow = 0  # as large as the file system lets a file be
                    if after >= 0:
                        after += 1
                    elif reads == signal_at:
                        os.kill(pid, sig)
                        after = 0
                    os.write(fan, RESPONSE.pack(fd, FAN_ALLOW))
                os.close(fd)
    except SystemExit:
        pass
    print("reads %d after %d" % (reads, max(after, 0)), flush=True)


if __name__ == "__main__":
    _watch(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
