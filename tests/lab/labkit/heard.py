#!/usr/bin/python3
"""What devices say unasked: a passive listener on the group ports of mDNS
(224.0.0.251 and ff02::fb, 5353), SSDP (239.255.255.250:1900) and
WS-Discovery (239.255.255.250 and ff02::c, 3702). It sends nothing. Each
socket is bound to its group's address, so it takes no unicast datagram
from another program on the same port (a sitekit beside it); multicast
reaches every socket that joined.

In the namespace where it runs: GroupListener (a with block). From another
namespace: `heard.py` run there prints one JSON line per datagram
({"t": wall time, "group", "from", "data": hex}) after a line "listening";
RemoteListener runs it and reads them.

Readers of what was heard: mdns_records, ssdp_notify, and onvif_wire's
read_hello.
"""
import json
import os
import select
import socket
import struct
import subprocess
import sys
import threading
import time
from dataclasses import dataclass

GROUPS = {"mdns": [("224.0.0.251", 5353), ("ff02::fb", 5353)],
          "ssdp": [("239.255.255.250", 1900)],
          "wsd": [("239.255.255.250", 3702), ("ff02::c", 3702)]}


@dataclass
class Heard:
    t: float  # wall time of arrival
    group: str  # a key of GROUPS
    sender: str  # address, no zone
    data: bytes


def _socket(group, port, ifindex):
    v6 = ":" in group
    s = socket.socket(socket.AF_INET6 if v6 else socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    if v6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        s.bind((group, port, 0, ifindex))
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                     socket.inet_pton(socket.AF_INET6, group) + struct.pack("@I", ifindex))
    else:
        s.bind((group, port))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(group)
                     + socket.inet_aton("0.0.0.0") + struct.pack("@i", ifindex))
    return s


class _Collector:
    """What was heard so far, and a wait for what a test looks for."""

    def __init__(self):
        self.heard = []
        self.cond = threading.Condition()

    def add(self, h):
        with self.cond:
            self.heard.append(h)
            self.cond.notify_all()

    def wait_for(self, match, timeout):
        """The first Heard for which match(h) is true, waiting up to
        timeout seconds for it; None when none came."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                found = next((h for h in self.heard if match(h)), None)
                left = deadline - time.monotonic()
                if found or left <= 0:
                    return found
                self.cond.wait(left)


class GroupListener(_Collector):
    """Listens on the groups named (keys of GROUPS) on ifname while in a
    with block, in this namespace."""

    def __init__(self, groups=tuple(GROUPS), ifname="eth0"):
        super().__init__()
        ifindex = socket.if_nametoindex(ifname)
        self.socks = {_socket(g, p, ifindex): name for name in groups for g, p in GROUPS[name]}
        self.stop_r, self.stop_w = os.pipe()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while True:
            ready = select.select([*self.socks, self.stop_r], [], [])[0]
            now = time.time()
            if self.stop_r in ready:
                return
            for s in ready:
                data, src = s.recvfrom(65536)
                self.add(Heard(now, self.socks[s], src[0].split("%")[0], data))

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        os.write(self.stop_w, b"x")
        self.thread.join()
        for s in self.socks:
            s.close()
        os.close(self.stop_r)
        os.close(self.stop_w)


class RemoteListener(_Collector):
    """A GroupListener in another namespace (argv_in(argv) runs argv there),
    while in a with block."""

    def __init__(self, argv_in, groups=tuple(GROUPS)):
        from . import PYTHON
        super().__init__()
        self.argv = argv_in([PYTHON, os.path.abspath(__file__), *groups])

    def __enter__(self):
        self.proc = subprocess.Popen(self.argv, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                     text=True)
        if self.proc.stdout.readline().strip() != "listening":
            self.proc.kill()
            raise AssertionError("the group listener did not start")
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        return self

    def _read(self):
        for line in self.proc.stdout:
            d = json.loads(line)
            self.add(Heard(d["t"], d["group"], d["from"], bytes.fromhex(d["data"])))

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.thread.join(timeout=10)


def mdns_records(data):
    """(owner name, type, TTL) of every resource record of an mDNS response
    (QR set); [] for a query or a datagram that does not parse. Names in
    lower case, without the final dot."""
    if len(data) < 12 or not data[2] & 0x80:
        return []
    qd, an, ns, ar = struct.unpack("!4H", data[4:12])
    try:
        pos = 12
        for _ in range(qd):
            _, pos = _name(data, pos)
            pos += 4
        out = []
        for _ in range(an + ns + ar):
            owner, pos = _name(data, pos)
            rtype, _, ttl, rdlen = struct.unpack("!HHIH", data[pos:pos + 10])
            pos += 10 + rdlen
            if pos > len(data):
                return out
            out.append((owner, rtype, ttl))
        return out
    except (IndexError, struct.error, ValueError):
        return []


def _name(data, pos):
    """The name at pos (compression followed, at most 64 jumps) and the
    position after it."""
    labels, end, jumps = [], None, 0
    while True:
        n = data[pos]
        if n >= 0xC0:
            jumps += 1
            if jumps > 64:
                raise ValueError("compression loop")
            end = pos + 2 if end is None else end
            pos = struct.unpack("!H", data[pos:pos + 2])[0] & 0x3FFF
            continue
        if n == 0:
            return ".".join(labels).lower(), pos + 1 if end is None else end
        labels.append(data[pos + 1:pos + 1 + n].decode("utf-8", "replace"))
        pos += 1 + n


def ssdp_notify(data):
    """The header fields (names in lower case) of a NOTIFY, else None."""
    from .probes import http_head
    line, headers = http_head(data)
    return headers if line.startswith("NOTIFY ") else None


def main():
    groups = sys.argv[1:] or list(GROUPS)
    with GroupListener(groups) as g:
        print("listening", flush=True)
        sent = 0
        try:
            while True:
                with g.cond:
                    g.cond.wait_for(lambda: len(g.heard) > sent)
                    new = g.heard[sent:]
                for h in new:
                    print(json.dumps({"t": h.t, "group": h.group, "from": h.sender,
                                      "data": h.data.hex()}), flush=True)
                sent += len(new)
        except (KeyboardInterrupt, BrokenPipeError):
            pass


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    main()
