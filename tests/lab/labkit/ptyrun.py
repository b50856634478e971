"""Runs a program on a pseudo-terminal and answers its questions: a list of
steps, each a regular expression to wait for in the output and the text to
type once it has appeared (or a Resize of the window, which the kernel tells
the program by SIGWINCH). Standard error stays a separate pipe."""
import fcntl
import os
import re
import select
import signal
import struct
import subprocess
import termios
import time
from dataclasses import dataclass, field


@dataclass
class PtyResult:
    returncode: int
    output: str  # everything written to the terminal, escape sequences included
    stderr: str
    # Monotonic times: when each step's text was typed, and (time, bytes of
    # output so far) for every piece of output as it arrived.
    sent_at: list = field(default_factory=list)
    arrived: list = field(default_factory=list)
    ended_at: float = 0.0  # monotonic time at which the program's end was seen


class PtyTimeout(AssertionError):
    pass


@dataclass
class Resize:
    """A step's action: the terminal's window becomes rows by cols."""
    rows: int
    cols: int


def _set_size(fd, rows, cols):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


def _controlling_tty():
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def run(argv, steps=(), timeout=60.0, env=None, rows=24, cols=120, on_start=None):
    """Runs argv with the terminal as standard input and output; on_start,
    when given, is called with the child's pid once it runs. Raises
    PtyTimeout (with the output so far) when a step's text does not appear
    or the program does not end within timeout seconds."""
    master, slave = os.openpty()
    _set_size(slave, rows, cols)
    p = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=subprocess.PIPE, env=env,
                         start_new_session=True, preexec_fn=_controlling_tty)
    os.close(slave)
    if on_start:
        on_start(p.pid)
    steps = list(steps)
    out, err = bytearray(), bytearray()
    sent_at, arrived = [], []
    pos = 0  # where the search for the next step's text starts
    deadline = time.monotonic() + timeout
    fds = {master: out, p.stderr.fileno(): err}
    try:
        while fds:
            text = out.decode("utf-8", "replace")
            while steps and (m := re.search(steps[0][0], text[pos:])):
                pos += m.end()
                action = steps.pop(0)[1]
                if isinstance(action, Resize):
                    _set_size(master, action.rows, action.cols)
                else:
                    os.write(master, action.encode())
                sent_at.append(time.monotonic())
            left = deadline - time.monotonic()
            if left <= 0:
                waiting = f"waiting for {steps[0][0]!r}" if steps else "waiting for the end"
                raise PtyTimeout(f"{waiting}; output so far:\n{text}\nstderr:\n"
                                 f"{err.decode('utf-8', 'replace')}")
            for fd in select.select(list(fds), [], [], left)[0]:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:  # EIO: every holder of the terminal closed it
                    chunk = b""
                if chunk:
                    fds[fd] += chunk
                    if fd == master:
                        arrived.append((time.monotonic(), len(out)))
                else:
                    del fds[fd]
        rc = p.wait(timeout=max(deadline - time.monotonic(), 0.1))
        return PtyResult(rc, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"),
                         sent_at, arrived, time.monotonic())
    except BaseException:
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        p.wait()
        raise
    finally:
        os.close(master)
        p.stderr.close()
