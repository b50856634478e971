#!/usr/bin/python3
"""The malformed mDNS responders of the hostile profile (labkit/hostile.py):
on every IPv4 query from the laptop (the address given), each address of the
table multicasts its one message (labkit/mdns_wire.py) to 224.0.0.251, and
the namespace's link-local address sends one to ff02::fb. At most a hundred
rounds a second. Runs in the "bad" namespace.

    bad_mdns.py LAPTOP_IP
"""
import os
import socket
import struct
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from labkit import hostile as H  # noqa: E402
from labkit import mdns_wire as W  # noqa: E402

GROUP_V4, GROUP_V6, PORT = "224.0.0.251", "ff02::fb", 5353
IP_PKTINFO = 8  # <netinet/in.h>; the socket module lacks it


def log(msg):
    print(f"{time.monotonic():.3f} {msg}", file=sys.stderr, flush=True)


def listen_v4(ifindex):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", PORT))
    mreqn = socket.inet_aton(GROUP_V4) + socket.inet_aton("0.0.0.0") + struct.pack("@i", ifindex)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreqn)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, mreqn)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
    return s


def listen_v6(ifindex):
    s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    s.bind(("::", PORT))
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                 socket.inet_pton(socket.AF_INET6, GROUP_V6) + struct.pack("@I", ifindex))
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, ifindex)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_HOPS, 255)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_LOOP, 0)
    return s


def send_from(s, ifindex, source, data):
    """One datagram to the IPv4 group with the given source address (one of
    this namespace's own), chosen per datagram by IP_PKTINFO."""
    info = struct.pack("@i4s4s", ifindex, socket.inet_aton(source), bytes(4))
    s.sendmsg([data], [(socket.IPPROTO_IP, IP_PKTINFO, info)], 0, (GROUP_V4, PORT))


def main():
    laptop = sys.argv[1]
    ifindex = socket.if_nametoindex("eth0")
    s4, s6 = listen_v4(ifindex), listen_v6(ifindex)
    log("ready")
    while True:
        data, src = s4.recvfrom(9000)
        if src[0] != laptop or not W.is_query(data):
            continue
        log(f"query from {src[0]}: answering from {len(H.MDNS)} addresses and IPv6")
        for ip, kind in H.MDNS.items():
            send_from(s4, ifindex, ip, W.message(kind, ip))
        s6.sendto(W.message(H.MDNS_V6, H.LAN_ADDRESSES[0]), (GROUP_V6, PORT, 0, ifindex))
        time.sleep(0.01)


if __name__ == "__main__":
    main()
