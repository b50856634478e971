#!/usr/bin/python3
"""The hostile WS-Discovery answers of the hostile profile (labkit/hostile.py):
on every Probe that reaches 239.255.255.250:3702 from outside the namespace,
each sender of the table answers with its one ProbeMatches
(labkit/onvif_wire.bad_probe_matches), then the flood's senders send their
EPRs, paced (hostile.ONVIF_FLOOD_RATE). Every answer goes by unicast to the
prober's address and port from an ephemeral port of its sender. Probes are
answered one after the other. Runs in the "bad" namespace, over IPv4.
"""
import os
import socket
import struct
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from labkit import hostile as H  # noqa: E402
from labkit import onvif_wire as W  # noqa: E402

BATCH = 20


def log(msg):
    print(f"{time.monotonic():.3f} {msg}", file=sys.stderr, flush=True)


def main():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", W.DISCOVERY_PORT))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 socket.inet_aton(W.DISCOVERY_GROUP_V4) + socket.inet_aton("0.0.0.0")
                 + struct.pack("@i", socket.if_nametoindex("eth0")))
    senders = {}
    for ip in [*H.ONVIF, *H.ONVIF_FLOOD]:
        senders[ip] = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        senders[ip].setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
        senders[ip].bind((ip, 0))
    log("ready")
    while True:
        data, src = s.recvfrom(65536)
        p = W.read_probe(data)
        if p is None or src[0] in H.LAN_ADDRESSES:
            continue
        started = time.monotonic()
        for ip, kind in H.ONVIF.items():
            senders[ip].sendto(W.bad_probe_matches(kind, ip, p.message_id), src)
        flood = [(ip, i) for i in range(H.ONVIF_FLOOD_EPRS) for ip in H.ONVIF_FLOOD]
        for n in range(0, len(flood), BATCH):
            for ip, i in flood[n:n + BATCH]:
                senders[ip].sendto(W.flood_probe_matches(ip, i, p.message_id), src)
            ahead = started + (n + BATCH) / H.ONVIF_FLOOD_RATE - time.monotonic()
            if ahead > 0:
                time.sleep(ahead)
        log(f"Probe {p.message_id} from {src[0]}:{src[1]}: {len(H.ONVIF)} answers and "
            f"{len(flood)} of the flood in {time.monotonic() - started:.2f} s")


if __name__ == "__main__":
    main()
