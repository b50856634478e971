#!/usr/bin/python3
"""A DHCP server with malformed answers (hostile profile): to every
DHCPDISCOVER it broadcasts, 20 ms apart, the replies of
labkit.hostile.DHCP_REPLIES: a 3-octet runt, an offer for another xid, an
offer without option 53, one whose option 53 is two octets long, a DHCPACK,
and last an offer whose option 6 holds three octets and whose last option
claims more octets than the datagram has. Runs in the "bad" namespace.
"""
import os
import socket
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from labkit import hostile as H  # noqa: E402

OFFERED = socket.inet_aton("10.23.0.245")
ROUTER = socket.inet_aton("10.23.0.1")


def log(msg):
    print(f"{time.monotonic():.3f} {msg}", file=sys.stderr, flush=True)


def bootp(request, xid, options):
    pkt = bytearray(240)
    pkt[0:4] = b"\x02\x01\x06\x00"
    pkt[4:8] = xid
    pkt[10:12] = b"\x80\x00"
    pkt[16:20] = OFFERED
    pkt[28:44] = request[28:44]
    pkt[236:240] = bytes([99, 130, 83, 99])
    return bytes(pkt) + options


def replies(request):
    xid = request[4:8]
    other = bytes(b ^ 0xFF for b in xid)
    dns = bytes([6, 4]) + ROUTER
    made = {
        "runt": b"\x02\x01\x06",
        "other-xid": bootp(request, other, bytes([53, 1, 2]) + dns + b"\xff"),
        "no-type": bootp(request, xid, dns + b"\xff"),
        "long-type": bootp(request, xid, bytes([53, 2, 2, 2]) + dns + b"\xff"),
        "ack": bootp(request, xid, bytes([53, 1, 5]) + dns + b"\xff"),
        "final": bootp(request, xid, bytes([53, 1, 2, 6, 3, 10, 23, 0, 15, 200]) + b"lab.exampl"),
    }
    return [made[k] for k in H.DHCP_REPLIES]


def main():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind(("0.0.0.0", 67))
    log("ready")
    while True:
        data, src = s.recvfrom(2048)
        if len(data) < 244 or data[0] != 1 or bytes([53, 1, 1]) not in data[240:]:
            continue
        log(f"DHCPDISCOVER xid {data[4:8].hex()} from {src[0]}:{src[1]}")
        for pkt in replies(data):
            s.sendto(pkt, ("255.255.255.255", 68))
            time.sleep(0.02)


if __name__ == "__main__":
    main()
