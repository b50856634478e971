#!/usr/bin/python3
"""The hostile answers to the camera makers' searches of the hostile profile
(labkit/hostile.py): on every SADP Probe (239.255.255.250:37020) and every
Dahua search (port 37810, broadcast or 239.255.255.251) from outside the
namespace, each sender of the tables answers unicast with its one datagram
(labkit/camera_wire); then, for a SADP Probe, CAM_FLOOD addresses of the
flood prefix answer as cameras of their own MACs, paced. Runs in the "bad"
namespace, over IPv4.
"""
import os
import select
import socket
import struct
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from labkit import camera_wire as C  # noqa: E402
from labkit import hostile as H  # noqa: E402


IP_PKTINFO = 8  # <linux/in.h>; the socket module lacks it


def log(msg):
    print(f"{time.monotonic():.3f} {msg}", file=sys.stderr, flush=True)


def listen(group, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", port))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 socket.inet_aton(group) + socket.inet_aton("0.0.0.0")
                 + struct.pack("@i", socket.if_nametoindex("eth0")))
    return s


def sender(ip):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
    s.bind((ip, 0))
    return s


def flood(uuid, to):
    """Each flood address answers as a camera of its own; the source is set
    per datagram (IP_PKTINFO), the prefix being the namespace's own."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
    started = time.monotonic()
    for i, ip in enumerate(H.flood_addresses()[:H.CAM_FLOOD]):
        info = struct.pack("@i4s4s", 0, socket.inet_aton(ip), socket.inet_aton("0.0.0.0"))
        s.sendmsg([C.sadp_match(uuid, ip, C.flood_mac(i))],
                  [(socket.IPPROTO_IP, IP_PKTINFO, info)], 0, to)
        ahead = started + (i + 1) / H.CAM_FLOOD_RATE - time.monotonic()
        if ahead > 0:
            time.sleep(ahead)
    s.close()


def main():
    sadp = listen("239.255.255.250", 37020)
    dahua = listen("239.255.255.251", 37810)
    senders = {ip: sender(ip) for ip in [*H.SADP_BAD, *H.DAHUA_BAD]}
    log("ready")
    while True:
        for s in select.select([sadp, dahua], [], [])[0]:
            data, src = s.recvfrom(65536)
            if src[0] in H.LAN_ADDRESSES or src[0].startswith("10.24."):
                continue
            if s is sadp:
                if b"<Probe>" not in data:
                    continue
                uuid = data.split(b"<Uuid>")[1].split(b"</Uuid>")[0].decode()
                for ip, kind in H.SADP_BAD.items():
                    senders[ip].sendto(C.bad_sadp(kind, uuid, ip, C.hostile_mac(ip)), src)
                flood(uuid, src)
                log(f"SADP Probe {uuid} from {src[0]}:{src[1]}: {len(H.SADP_BAD)} answers "
                    f"and {H.CAM_FLOOD} of the flood")
            else:
                if b"DHDiscover.search" not in data:
                    continue
                for ip, kind in H.DAHUA_BAD.items():
                    senders[ip].sendto(C.bad_dahua(kind, ip, C.hostile_mac(ip)), src)
                log(f"Dahua search from {src[0]}:{src[1]}: {len(H.DAHUA_BAD)} answers")


if __name__ == "__main__":
    main()
