#!/usr/bin/python3
"""Korrindale sensors that come and go over mDNS (the churn profile): one
per address given, all in one namespace. Each is present for 3 to 8 s, then
away for 3 to 8 s (its own phase, from a fixed seed): it multicasts its
service (PTR, SRV, TXT with model and serial, A) when it comes and the same
records with TTL 0 when it goes, from its own address (IP_PKTINFO), and
answers every query while present. After SIGUSR1 every sensor comes and
stays. Logs one line per second: how many are present.

    mdns_churn.py ADDRESS...
"""
import os
import random
import select
import signal
import socket
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from labkit import mdns_wire as W  # noqa: E402
from bad_mdns import listen_v4, log, send_from  # noqa: E402

STYPE = "_korrindale._tcp.local."
PRESENT, AWAY = (3.0, 8.0), (3.0, 8.0)  # seconds, drawn per stay


def sensor(i, ip):
    """(hello, goodbye) of the i-th sensor."""
    serial = f"KC{i:06d}"
    args = (STYPE, f"Korrindale PC-3 {serial}", f"kc{i}.local.", ip, 80,
            {"model": "PC-3", "serial": serial})
    return W.service_response(*args), W.service_response(*args, ttl=0)


def main():
    addresses = sys.argv[1:]
    ifindex = socket.if_nametoindex("eth0")
    s = listen_v4(ifindex)
    rng = random.Random(23)
    msgs = [sensor(i, ip) for i, ip in enumerate(addresses)]
    now = time.monotonic()
    present = [rng.random() < 0.5 for _ in addresses]
    change = [now + rng.uniform(0, AWAY[1]) for _ in addresses]
    settle = []
    signal.signal(signal.SIGUSR1, lambda *_: settle.append(True))
    log(f"ready: {len(addresses)} sensors {addresses[0]}..{addresses[-1]}")
    next_log = now
    while True:
        now = time.monotonic()
        for i, ip in enumerate(addresses):
            if settle and not present[i] or not settle and now >= change[i]:
                present[i] = not present[i]
                send_from(s, ifindex, ip, msgs[i][0 if present[i] else 1])
                change[i] = now + rng.uniform(*(PRESENT if present[i] else AWAY))
        if now >= next_log:
            log(f"present {sum(present)}" + (" (staying)" if settle else ""))
            next_log = now + 1.0
        try:
            ready = select.select([s], [], [], 0.1)[0]
        except InterruptedError:
            continue
        if ready:
            data, _ = s.recvfrom(9000)
            if W.is_query(data):
                for i, ip in enumerate(addresses):
                    if present[i]:
                        send_from(s, ifindex, ip, msgs[i][0])


if __name__ == "__main__":
    main()
