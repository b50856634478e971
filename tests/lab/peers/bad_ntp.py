#!/usr/bin/python3
"""NTP servers whose replies have the wrong length (hostile profile): each
address of labkit.hostile.NTP answers a client request with a reply of the
given number of octets: a well-formed server reply (RFC 5905, stratum 2,
fresh) cut short, or followed by filler. Runs in the WAN namespace.
"""
import os
import selectors
import socket
import struct
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from labkit import hostile as H  # noqa: E402

NTP_EPOCH = 2208988800


def ntp_time(t):
    return struct.pack("!II", int(t) + NTP_EPOCH, int((t % 1) * (1 << 32)))


def reply(request, length):
    now = time.time()
    head = bytes([0x24, 2, 6, 0xEC]) + struct.pack("!II", 0x100, 0x100) + b"LAB\0" + \
        ntp_time(now - 10) + request[40:48] + ntp_time(now) + ntp_time(now)
    return (head + b"\xa5" * max(0, length - len(head)))[:length]


def main():
    sel = selectors.DefaultSelector()
    for ip, length in H.NTP.items():
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((ip, 123))
        sel.register(s, selectors.EVENT_READ, length)
    print(f"{time.monotonic():.3f} ready", file=sys.stderr, flush=True)
    while True:
        for key, _ in sel.select():
            data, src = key.fileobj.recvfrom(2048)
            if len(data) >= 48 and data[0] & 7 == 3:
                key.fileobj.sendto(reply(data, key.data), src)


if __name__ == "__main__":
    main()
