"""A `sitekit discover --watch` run on a pipe, read as it goes: one JSON
event a line ("search" with n, "found", "changed", "gone" with the device
as the JSON report writes it), each with its time (UTC, milliseconds)."""
import calendar
import json
import re
import signal
import subprocess
import threading
import time

TIME = re.compile(r"^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})Z$")
EVENTS = ("search", "found", "changed", "gone")


def wall(text):
    """An event's time as seconds since the epoch; None when it is not in
    the form 2026-12-18T07:30:00.123Z."""
    m = TIME.match(text or "")
    if not m:
        return None
    y, mo, d, h, mi, s, ms = (int(x) for x in m.groups())
    return calendar.timegm((y, mo, d, h, mi, s)) + ms / 1000


def identity(device):
    """Who a device is across a watch: its vendor and serial number, else
    its address."""
    if device.get("serial"):
        return (device.get("vendor", ""), device["serial"])
    return device.get("ip", "")


class WatchRun:
    """sitekit's argv (in the laptop namespace, through lab.argv) with its
    standard output on a pipe, read line by line while in a with block:
    `lines` every line as it came, `events` those that parse as a JSON
    object, `bad` the others. stop() sends SIGINT and returns the exit
    status."""

    def __init__(self, lab, *args, env=None):
        self.argv = lab.argv([lab.sitekit_bin, *args])
        self.env = env
        self.lines, self.events, self.bad = [], [], []
        self.cond = threading.Condition()
        self.returncode = None
        self.stderr = ""

    def __enter__(self):
        self.started = time.time()
        self.proc = subprocess.Popen(self.argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=self.env)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.err_reader = threading.Thread(target=self._read_err, daemon=True)
        self.err_reader.start()
        return self

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line)
                try:
                    e = json.loads(line)
                    (self.events if isinstance(e, dict) else self.bad).append(e)
                except ValueError:
                    self.bad.append(line)
                self.cond.notify_all()

    def _read_err(self):
        self.stderr = self.proc.stderr.read()

    def wait_for(self, match, timeout):
        """The first event for which match(event) holds, waiting up to
        timeout seconds; None when none came (or the run ended)."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                found = next((e for e in self.events if match(e)), None)
                left = deadline - time.monotonic()
                if found or left <= 0 or self.proc.poll() is not None:
                    return found
                self.cond.wait(min(left, 0.5))

    def search(self, n, timeout):
        """The wall time at which search n began (its event), waiting for it."""
        e = self.wait_for(lambda e: e.get("event") == "search" and e.get("n") == n, timeout)
        return wall(e["time"]) if e else None

    def of(self, who, kinds=("found", "changed", "gone")):
        """The events about the device whose identity is who, in order."""
        with self.cond:
            return [e for e in self.events if e.get("event") in kinds
                    and identity(e.get("device", {})) == who]

    def stop(self, timeout=10):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
        try:
            self.returncode = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.returncode = self.proc.wait()
        self.reader.join(timeout=5)
        self.err_reader.join(timeout=5)
        return self.returncode

    def __exit__(self, *exc):
        self.stop()
