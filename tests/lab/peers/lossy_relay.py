#!/usr/bin/python3
"""A lossy link: forwards every Ethernet frame between two interfaces of its
namespace, both ways, and drops each frame with a set probability. Each
direction draws from its own generator with a fixed seed, so the n-th frame
of a direction meets the same fate in every run.

  lossy_relay.py IFACE_A IFACE_B LOSS [--seed N] [--stats FILE]

LOSS is a fraction (0.1 drops one frame in ten). With --stats the relay
writes, on SIGUSR1 and when SIGTERM ends it, a JSON record: frames and drops
per direction, and the ICMP echo requests to each IPv4 address that came in
on IFACE_A (dropped or not).

The kernel's tc/netem can't be used here, hence packet sockets. They carry a
virtio-net header (PACKET_VNET_HDR), which is forwarded unchanged: frames
from a veth may hold an unfinished TCP/UDP checksum or be GSO super-frames,
and the header tells the sending side to finish them.
"""
import argparse
import json
import os
import random
import signal
import socket
import threading

ETH_P_ALL = 0x0003
SOL_PACKET = 263
PACKET_VNET_HDR = 15
VNET_HDR_LEN = 10
PACKET_OUTGOING = 4


def open_packet_socket(ifname):
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    s.setsockopt(SOL_PACKET, PACKET_VNET_HDR, 1)
    s.bind((ifname, 0))
    return s


def echo_request_target(frame):
    """The destination of an ICMP echo request in an Ethernet frame, else None."""
    if len(frame) < 14 + 20 + 1 or frame[12:14] != b"\x08\x00":
        return None
    ihl = (frame[14] & 0x0F) * 4
    if frame[14 + 9] != 1 or len(frame) <= 14 + ihl or frame[14 + ihl] != 8:
        return None
    return socket.inet_ntoa(frame[30:34])


class Direction:
    def __init__(self, name, src, dst, loss, seed, count_echo):
        self.name, self.src, self.dst, self.loss = name, src, dst, loss
        self.rng = random.Random(seed)
        self.count_echo = count_echo
        self.frames = self.dropped = 0
        self.echo = {}
        self.lock = threading.Lock()

    def run(self):
        while True:
            buf, addr = self.src.recvfrom(VNET_HDR_LEN + 65536)
            if addr[2] == PACKET_OUTGOING:  # our own forwarding, seen on the way out
                continue
            with self.lock:
                self.frames += 1
                if self.count_echo:
                    ip = echo_request_target(buf[VNET_HDR_LEN:])
                    if ip:
                        self.echo[ip] = self.echo.get(ip, 0) + 1
                drop = self.rng.random() < self.loss
                self.dropped += drop
            if not drop:
                try:
                    self.dst.send(buf)
                except OSError:
                    pass  # a frame the other side refuses is a lost frame

    def stats(self):
        with self.lock:
            return {"frames": self.frames, "dropped": self.dropped}, dict(self.echo)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("a")
    ap.add_argument("b")
    ap.add_argument("loss", type=float)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--stats")
    args = ap.parse_args()
    if not 0.0 <= args.loss <= 1.0:
        raise SystemExit("lossy_relay: LOSS is a fraction from 0 to 1")
    sa, sb = open_packet_socket(args.a), open_packet_socket(args.b)
    # One seed for the run; each direction its own sequence drawn from it.
    ab = Direction(f"{args.a}>{args.b}", sa, sb, args.loss, args.seed * 2, True)
    ba = Direction(f"{args.b}>{args.a}", sb, sa, args.loss, args.seed * 2 + 1, False)

    def write_stats(*_):
        if not args.stats:
            return
        s_ab, echo = ab.stats()
        s_ba, _ = ba.stats()
        tmp = args.stats + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump({"loss": args.loss, "seed": args.seed, ab.name: s_ab, ba.name: s_ba,
                       "echo_requests": echo}, f)
        os.replace(tmp, args.stats)

    def stop(*_):
        write_stats()
        os._exit(0)

    signal.signal(signal.SIGUSR1, write_stats)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    for d in (ab, ba):
        threading.Thread(target=d.run, daemon=True).start()
    print(f"lossy_relay: {args.a} <-> {args.b}, loss {args.loss:g}, seed {args.seed}", flush=True)
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
