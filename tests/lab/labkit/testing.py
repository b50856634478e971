"""Helpers for the end-to-end tests: run commands (the real sitekit above
all) in the laptop namespace of the lab that the ctest fixture brought up,
and read what they printed the way a terminal shows it.

A test file is a unittest module under e2e/<profile>/ that ends with
`labkit.testing.main()`; CMake registers it as the ctest test
lab.<profile>.<file name>, run after the profile's lab is up and verified.
"""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

from . import SKIP, ptyrun
from .netns import exec_argv
from .state import State

HEADING = "Vendor          Model                Serial #             Primary IP           Secondary IP"
RULE = "-" * 95
_ESC = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")


def skip_unless_root():
    if os.geteuid() != 0:
        print("lab: not root: lab test skipped (the lab's network namespaces need root)")
        sys.exit(SKIP)


class Lab:
    def __init__(self, state_dir, sitekit):
        self.state = State.load(state_dir)
        self.site = self.state.site
        self.sitekit_bin = sitekit

    @staticmethod
    def from_env():
        return Lab(os.environ["SITEKIT_LAB_STATE"], os.environ["SITEKIT_BIN"])

    def argv(self, argv):
        """argv run inside the laptop namespace."""
        return exec_argv(self.state.laptop_ns, list(argv))

    def run(self, argv, input=None, timeout=60, env=None):
        """Runs argv in the laptop namespace with pipes; returns the
        CompletedProcess (text)."""
        return subprocess.run(self.argv(argv), input=input, capture_output=True, text=True,
                              timeout=timeout, env=env, stdin=None if input else subprocess.DEVNULL)

    def run_pty(self, argv, steps=(), timeout=60, env=None, on_start=None):
        """Runs argv in the laptop namespace on a pseudo-terminal (see ptyrun)."""
        env = dict(os.environ if env is None else env)
        env.setdefault("TERM", "xterm")
        return ptyrun.run(self.argv(argv), steps=steps, timeout=timeout, env=env,
                          on_start=on_start)

    def sitekit(self, *args, **kw):
        return self.run([self.sitekit_bin, *args], **kw)

    def sitekit_measured(self, *args, timeout=180, env=None):
        """Runs sitekit with pipes under /usr/bin/time (in env, default ours);
        returns the CompletedProcess, its wall time (s) and its peak resident
        size (kB, None when time did not tell)."""
        with tempfile.NamedTemporaryFile("r", prefix="sitekit-time-") as t:
            started = time.monotonic()
            r = self.run(["/usr/bin/time", "-o", t.name, "-v", self.sitekit_bin, *args],
                         timeout=timeout, env=dict(os.environ if env is None else env,
                                                   LC_ALL="C.UTF-8"))
            wall = time.monotonic() - started
            usage = t.read()
        m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", usage)
        return r, wall, int(m.group(1)) if m else None

    def sitekit_pty(self, *args, **kw):
        return self.run_pty([self.sitekit_bin, *args], **kw)


class LabTestCase(unittest.TestCase):
    lab = None

    @classmethod
    def setUpClass(cls):
        cls.lab = Lab.from_env()

    def assertPeakResidentUnder(self, rss_kb, mb):
        """rss_kb (sitekit_measured) is below mb megabytes; skipped for a
        sanitizer build, whose shadow memory counts."""
        if sanitizer(self.lab.sitekit_bin):
            self.skipTest(f"{sanitizer(self.lab.sitekit_bin)} build: its shadow memory counts")
        self.assertIsNotNone(rss_kb)
        self.assertLess(rss_kb, mb * 1024)


def sanitizer(binary):
    """"asan" or "tsan" when the binary links a sanitizer runtime (their
    memory and speed say nothing about the program's own), else None."""
    p = subprocess.run(["ldd", binary], capture_output=True, text=True)
    for name in ("tsan", "asan"):
        if f"lib{name}." in p.stdout:
            return name
    return None


# Our own colour at the start of a log line (the level); nothing else may
# be a control character.
LEVEL = re.compile(r"^\x1b\[(31|33|36|37)m[A-Z]{4}\x1b\[0m", re.M)
CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f-\x9f]")
# Bidirectional marks, embeddings, overrides and isolates.
BIDI = re.compile("[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]")


def controls(text, allowed="\n"):
    """The first few control characters of text (but those allowed)."""
    return sorted({f"{c!r} at {m.start()}" for m in CONTROL.finditer(text)
                   for c in [m.group()] if c not in allowed})[:5]


def strip_escapes(text):
    return _ESC.sub("", text)


def terminal_lines(text):
    """The lines as a terminal leaves them: escape sequences removed, and a
    carriage return moving back to the start of the line, so that later text
    overwrites earlier text (the spinner's redraws)."""
    lines = []
    for raw in strip_escapes(text).split("\n"):
        line = []
        col = 0
        for part_no, part in enumerate(raw.split("\r")):
            if part_no:
                col = 0
            for ch in part:
                if col < len(line):
                    line[col] = ch
                else:
                    line.append(ch)
                col += 1
        lines.append("".join(line).rstrip())
    return lines


_CSI = re.compile(r"\x1b\[([?0-9;]*)([@-~])")


def screen_lines(text):
    """The lines a terminal shows once text has been written to it from the
    top left: carriage returns, line feeds, the cursor moved up, down, left
    and right or to a place (ESC [ row ; column H), erasing to the end of the line and of the screen; colours
    and other sequences are dropped. Lines do not wrap (ptyrun's terminal is
    wider than anything drawn)."""
    lines, row, col = [[]], 0, 0
    i = 0
    while i < len(text):
        ch = text[i]
        if ch == "\x1b":
            m = _CSI.match(text, i)
            i = m.end() if m else i + 1
            if not m:
                continue
            arg, op = m.group(1), m.group(2)
            n = int(arg) if arg.isdigit() else 1
            if op in "Hf":  # the cursor to row;column, counted from 1
                at = [int(x) if x.isdigit() else 1 for x in (arg.split(";") + ["", ""])[:2]]
                row, col = max(at[0], 1) - 1, max(at[1], 1) - 1
            elif op == "A":
                row = max(0, row - n)
            elif op == "B":
                row += n
            elif op == "C":
                col += n
            elif op == "D":
                col = max(0, col - n)
            while len(lines) <= row:
                lines.append([])
            if op in "JK":
                del lines[row][col:]
            if op == "J":
                del lines[row + 1:]
            continue
        i += 1
        if ch == "\r":
            col = 0
        elif ch == "\n":
            row += 1
        else:
            line = lines[row]
            line.extend(" " * (col - len(line)))
            if col < len(line):
                line[col] = ch
            else:
                line.append(ch)
            col += 1
        while len(lines) <= row:
            lines.append([])
    out = ["".join(x).rstrip() for x in lines]
    while out and not out[-1]:
        out.pop()
    return out


def table(text):
    """The device table's rows below its rule, as tuples (vendor, model,
    serial, primary IP, secondary IP); None when there is no table."""
    lines = terminal_lines(text)
    if RULE not in lines:
        return None
    rows = []
    for line in lines[lines.index(RULE) + 1:]:
        if line and not line.startswith(NOTES):
            cells = [line[a:b].strip() for a, b in ((0, 15), (16, 36), (37, 57), (58, 78), (79, None))]
            rows.append(tuple(cells))
    return rows


# The lines after the table of --onvif and --cameras.
NOTES = ("Not on this network (", "Not activated: ")


def notes(text):
    """The lines after the device table that mark devices (NOTES)."""
    return [line for line in terminal_lines(text) if line.startswith(NOTES)]


def expected_row(lab, d):
    """The one row of device d (which has `expect`): its IPv4 address as the
    primary one, or its link-local address when it announces itself over
    IPv6 only; no second address."""
    from .verify import device_link_local
    svc = d.avahi or d.zeroconf
    ip = device_link_local(lab.state, d) if svc and not svc.ipv4 else d.ip
    return (d.expect.vendor, d.expect.model, d.expect.serial or "-", ip, "-")


def expected_rows(lab):
    """expected_row of every device the table should show, sorted."""
    return sorted(expected_row(lab, d) for d in lab.site.devices if d.expect)


def onvif_env(credentials=False, **settings):
    """Our environment without any ONVIF setting, then with the lab's ONVIF
    credentials (SITEKIT_ONVIF_USER, SITEKIT_ONVIF_PASSWORD) and settings."""
    from .site import ONVIF_PASSWORD, ONVIF_USER
    env = {k: v for k, v in os.environ.items() if not k.startswith("SITEKIT_ONVIF_")}
    if credentials:
        env.update(SITEKIT_ONVIF_USER=ONVIF_USER, SITEKIT_ONVIF_PASSWORD=ONVIF_PASSWORD)
    env.update(settings)
    return env


def cell(text, width):
    """text as a table cell of width characters shows it: cut to one less
    and "…" when longer."""
    return text if len(text) <= width else text[:width - 1] + "…"


def expected_onvif_rows(lab, credentials):
    """The rows of `discover --onvif`, sorted, with the lab's ONVIF
    credentials or without: another probe's row where there is one, else
    the ONVIF device's own at its address, whose second address is the
    first of its other XAddr hosts that is not IPv6 link-local."""
    from .verify import device_link_local
    rows = []
    for d, row in lab.site.onvif_expectations(credentials):
        if not (d.onvif and d.onvif.expect):
            rows.append(expected_row(lab, d))
            continue
        hosts = [h.format(ip=d.ip, ll=device_link_local(lab.state, d))
                 for h in d.onvif.xaddr_hosts]
        second = next((h for h in hosts if h != d.ip and not h.startswith("fe80:")), "-")
        rows.append((cell(row.vendor, 15), cell(row.model, 20), cell(row.serial, 20) or "-", d.ip,
                     second))
        if d.network and "{ll}" not in d.onvif.xaddr_hosts:
            # Set to another network, it answers from its link-local address
            # too, and no answer of its own ties that address to the other:
            # a row of its own, from the scopes (its XAddr is not asked).
            rows.append((cell(row.vendor, 15), cell(row.model, 20), "-",
                         device_link_local(lab.state, d)[:20], "-"))  # as the table parser cuts it
    return sorted(rows)


REGISTRY = "/usr/share/ieee-data/oui.csv"


def registry_maker(mac):
    """The MA-L holder of mac, read with Python's own csv module."""
    import csv
    prefix = mac.replace(":", "").upper()[:6]
    with open(REGISTRY, newline="", encoding="utf-8") as f:
        for row in csv.reader(f):
            if len(row) > 2 and row[1] == prefix:
                return row[2]
    return ""


class LogTail:
    """What a peer's log file gains from now on."""

    def __init__(self, path):
        self.path = path
        self.start = os.path.getsize(path) if os.path.exists(path) else 0

    def read(self):
        if not os.path.exists(self.path):
            return ""
        with open(self.path, encoding="utf-8", errors="replace") as f:
            f.seek(self.start)
            return f.read()


class PacketCapture:
    """Every packet that tcpdump sees on eth0 of a namespace of the lab
    while in use, whole, with a filter: `packets` the count, `data` the
    capture file's bytes."""

    def __init__(self, lab, ns, bpf):
        self.argv = exec_argv(ns, ["tcpdump", "-i", "eth0", "-n", "-s", "0", "-U",
                                   "--immediate-mode", "-w", "-", bpf])
        self.proc = None
        self.data = b""
        self.packets = 0

    def __enter__(self):
        self.out = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(self.argv, stdout=self.out, stderr=subprocess.PIPE)
        line = self.proc.stderr.readline()  # "listening on" once the filter is in place
        if b"listening on" not in line:
            self.__exit__()
            raise AssertionError(f"tcpdump did not start: {line!r}")
        return self

    def __exit__(self, *exc):
        time.sleep(0.5)  # what is still on its way
        self.proc.terminate()
        self.proc.communicate(timeout=10)
        self.out.seek(0)
        self.data = self.out.read()
        self.out.close()
        r = subprocess.run(["tcpdump", "-n", "-r", "-"], input=self.data, capture_output=True)
        self.packets = len(r.stdout.splitlines())


def main():
    skip_unless_root()
    state = os.environ.get("SITEKIT_LAB_STATE", "")
    if not State.exists(state) or not State.load(state).data["up"]:
        print(f"lab: no lab is up in {state!r} (the lab.<profile>.up test brings it up)")
        sys.exit(1)
    unittest.main(module="__main__", verbosity=2)
