"""A fake Dahua camera's search responder, built from the protocol's
public descriptions (tests/lab/README.md): it listens on UDP 37810 for the
limited broadcast and the group 239.255.255.251, and answers each DHIP
datagram (a 32-byte header: its length, "DHIP", session and request ids,
the body's length twice; then a JSON body) calling DHDiscover.search with a
DHIP datagram whose JSON body, client.notifyDevInfo, carries its record. It
answers unicast to the searcher, or by multicast to the group and port (a
camera set to another network).

    dahua_camera.py DEVICE_JSON

Logs "<seconds> ready" once it listens, then one "search" line per search."""
import ipaddress
import json
import os
import struct
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from labkit import camera_wire as C  # noqa: E402

GROUP, PORT = "239.255.255.251", 37810


def log(msg):
    print(f"{time.monotonic():.3f} {msg}", file=sys.stderr, flush=True)


def record(dev):
    m = dev["maker"]
    net = ipaddress.ip_interface(dev.get("network") or f"{dev['ip']}/24").network
    info = {"DeviceClass": "IPC", "DeviceType": m["model"], "HttpPort": 80,
            "IPv4Address": {"DefaultGateway": m["gateway"], "DhcpEnable": m["dhcp"],
                            "IPAddress": dev["ip"], "SubnetMask": str(net.netmask)},
            "Init": 2 if m["activated"] else 1, "MachineName": m["serial"], "Port": 37777,
            "SerialNo": m["serial"], "Vendor": "Private", "Version": m["firmware"]}
    return C.dhip(json.dumps({"mac": dev["mac"], "method": "client.notifyDevInfo",
                            "params": {"deviceInfo": info}}).encode() + b"\n")


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        dev = json.load(f)
    s = C.responder_socket(GROUP, PORT, dev["ip"])
    log("ready")
    while True:
        data, src = s.recvfrom(65536)
        if len(data) < 32 or data[4:8] != b"DHIP":
            continue
        (length,) = struct.unpack_from("<I", data, 16)
        try:
            call = json.loads(data[32:32 + length])
        except ValueError:
            continue
        if not isinstance(call, dict) or call.get("method") != "DHDiscover.search":
            continue
        log(f"search {json.dumps({'sender': f'{src[0]}:{src[1]}'})}")
        to = (GROUP, PORT) if dev["maker"]["reply"] == "multicast" else src
        s.sendto(record(dev), to)


if __name__ == "__main__":
    main()
