#!/usr/bin/python3
"""Thousands of distinct mDNS responders in one process (hostile profile):
the "bad" namespace owns a whole prefix (AnyIP), and right after a query of
the laptop every address of it multicasts one answer, its own A record,
chosen as source by IP_PKTINFO. Bounded: one burst at a time, paced
(labkit.hostile.FLOOD_RATE), and only for the laptop's queries; queries that
come during a burst are not answered.

    mdns_flood.py LAPTOP_IP
"""
import os
import socket
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from labkit import hostile as H  # noqa: E402
from labkit import mdns_wire as W  # noqa: E402
from bad_mdns import listen_v4, log, send_from  # noqa: E402

BATCH = 20


def main():
    ifindex = socket.if_nametoindex("eth0")
    s = listen_v4(ifindex)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
    sources = H.flood_addresses()
    answers = [W.flood_answer(ip, i) for i, ip in enumerate(sources)]
    laptop = sys.argv[1]
    log(f"ready: {len(sources)} responders {sources[0]}..{sources[-1]}")
    while True:
        data, src = s.recvfrom(9000)
        if src[0] != laptop or not W.is_query(data):
            continue
        time.sleep(H.FLOOD_DELAY)
        started = time.monotonic()
        for i in range(0, len(sources), BATCH):
            for ip, msg in zip(sources[i:i + BATCH], answers[i:i + BATCH]):
                send_from(s, ifindex, ip, msg)
            # Keep to the rate from the start of the burst.
            ahead = started + (i + BATCH) / H.FLOOD_RATE - time.monotonic()
            if ahead > 0:
                time.sleep(ahead)
        log(f"query from {src[0]}: {len(sources)} answers in {time.monotonic() - started:.2f} s")
        # Queries that came in during the burst are not answered again.
        s.setblocking(False)
        try:
            while True:
                s.recv(9000)
        except BlockingIOError:
            pass
        s.setblocking(True)


if __name__ == "__main__":
    main()
