"""The user and group ids of a running process, sampled from
/proc/<pid>/status every few milliseconds while it runs (Linux)."""
import threading
import time
from dataclasses import dataclass


@dataclass
class Ids:
    at: float     # time.monotonic() of the reading
    uid: tuple    # real, effective, saved, filesystem
    gid: tuple
    groups: tuple  # the supplementary groups


def read_ids(pid):
    """The ids of pid now; None once it is gone."""
    try:
        with open(f"/proc/{pid}/status", encoding="ascii", errors="replace") as f:
            fields = dict(line.rstrip("\n").split(":", 1) for line in f if ":" in line)
    except (FileNotFoundError, ProcessLookupError):
        return None
    if fields.get("State", "").strip().startswith("Z"):
        return None  # ended, not yet reaped
    nums = lambda key: tuple(int(x) for x in fields.get(key, "").split())  # noqa: E731
    return Ids(time.monotonic(), nums("Uid"), nums("Gid"), nums("Groups"))


class IdSampler:
    """Reads a process's ids until it ends or stop() is called."""

    def __init__(self, every=0.01):
        self.every = every
        self.samples = []
        self._stop = threading.Event()
        self._thread = None

    def start(self, pid):
        self._thread = threading.Thread(target=self._run, args=(pid,), daemon=True)
        self._thread.start()

    def _run(self, pid):
        while not self._stop.is_set():
            ids = read_ids(pid)
            if ids is None:
                return
            self.samples.append(ids)
            time.sleep(self.every)

    def stop(self):
        self._stop.set()
        if self._thread:
            self._thread.join()
        return self.samples

    def between(self, start, end):
        return [s for s in self.samples if start <= s.at <= end]
