#!/usr/bin/python3
"""A fake store device: answers SSDP searches and serves its UPnP description,
announces a DNS-SD service through python3-zeroconf, and answers HTTP on
port 80 from a table of paths. What it does comes from a JSON file (one
labkit.site.Device). Runs in the device's own namespace, one process per
device, so that every answer comes from the device's own address.

A UPnP device that notifies multicasts NOTIFY ssdp:alive once it serves,
and NOTIFY ssdp:byebye when told to stop (SIGTERM); python3-zeroconf says
its goodbye then too.
"""
import http.server
import json
import os
import random
import signal
import socket
import struct
import sys
import threading
import time
import uuid
from xml.sax.saxutils import escape

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from labkit.probes import http_head  # noqa: E402

SSDP_GROUP = "239.255.255.250"
SSDP_PORT = 1900
DESC_PATH = "/upnp/desc.xml"


def log(msg):
    print(f"{time.monotonic():.3f} {msg}", file=sys.stderr, flush=True)


def description(dev, udn):
    d = dev["upnp"]
    fields = [("deviceType", d["device_type"]), ("friendlyName", d["friendly_name"]),
              ("manufacturer", d["manufacturer"]), ("modelName", d["model_name"]),
              ("serialNumber", d["serial_number"]), ("UDN", udn),
              ("presentationURL", f"http://{dev['ip']}/")]
    inner = "".join(f"    <{k}>{escape(v)}</{k}>\n" for k, v in fields if v is not None)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<root xmlns="urn:schemas-upnp-org:device-1-0">\n'
            "  <specVersion><major>1</major><minor>0</minor></specVersion>\n"
            f"  <device>\n{inner}  </device>\n</root>\n")


def targets_of(dev, udn):
    """The search targets of the device, each with its USN."""
    ts = ["upnp:rootdevice", udn, dev["upnp"]["device_type"]]
    return [(t, udn if t == udn else f"{udn}::{t}") for t in ts]


def notify(dev, udn, nts):
    """One NOTIFY per target to the SSDP group (UPnP Device Architecture
    1.1, 1.2.2 and 1.2.3): nts "ssdp:alive" with LOCATION and CACHE-CONTROL,
    or "ssdp:byebye" without them."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(dev["ip"]))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 2)
        s.bind((dev["ip"], 0))
        for t, usn in targets_of(dev, udn):
            alive = (f"CACHE-CONTROL: max-age=1800\r\nLOCATION: http://{dev['ip']}:80{DESC_PATH}\r\n"
                     "SERVER: Linux/5.10 UPnP/1.0 device/1.0\r\n") if nts == "ssdp:alive" else ""
            s.sendto((f"NOTIFY * HTTP/1.1\r\nHOST: {SSDP_GROUP}:{SSDP_PORT}\r\n{alive}"
                      f"NT: {t}\r\nNTS: {nts}\r\nUSN: {usn}\r\n\r\n").encode(),
                     (SSDP_GROUP, SSDP_PORT))
        log(f"NOTIFY {nts}: {len(targets_of(dev, udn))} targets")
    finally:
        s.close()


def ssdp_responder(dev, udn):
    """Answers M-SEARCH by unicast to the searcher's address and port (UPnP
    Device Architecture 1.1, 1.3.3): for "ssdp:all" one datagram per target,
    as real devices do."""
    targets = targets_of(dev, udn)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", SSDP_PORT))
    mreqn = socket.inet_aton(SSDP_GROUP) + socket.inet_aton(dev["ip"]) + struct.pack(
        "@i", socket.if_nametoindex("eth0"))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreqn)
    location = f"http://{dev['ip']}:80{DESC_PATH}"

    def serve():
        while True:
            data, src = s.recvfrom(8192)
            line, h = http_head(data)
            if not line.startswith("M-SEARCH ") or h.get("man") != '"ssdp:discover"':
                continue
            st = h.get("st", "")
            answer = [(t, usn) for t, usn in targets if st in ("ssdp:all", t)]
            log(f"M-SEARCH {st} from {src[0]}:{src[1]}: {len(answer)} answers")
            time.sleep(random.uniform(0, 0.1))
            for t, usn in answer:
                s.sendto(("HTTP/1.1 200 OK\r\n"
                          "CACHE-CONTROL: max-age=1800\r\n"
                          "EXT:\r\n"
                          f"LOCATION: {location}\r\n"
                          "SERVER: Linux/5.10 UPnP/1.0 device/1.0\r\n"
                          f"ST: {t}\r\n"
                          f"USN: {usn}\r\n\r\n").encode(), src)

    threading.Thread(target=serve, daemon=True).start()


def announce(dev):
    from zeroconf import InterfaceChoice, IPVersion, ServiceInfo, Zeroconf
    z = dev["zeroconf"]
    stype = z["type"] + ".local."
    info = ServiceInfo(stype, f"{z['instance']}.{stype}",
                       addresses=[socket.inet_aton(dev["ip"])], port=z["port"],
                       properties=z["txt"], server=f"{dev['name']}.local.")
    zc = Zeroconf(interfaces=InterfaceChoice.All,
                  ip_version=IPVersion.All if z.get("ipv4", True) else IPVersion.V6Only)
    zc.register_service(info)  # returns once probing and announcing are done
    return zc


def web_server(dev, routes):
    class Handler(http.server.BaseHTTPRequestHandler):
        server_version = "device/1.0"
        sys_version = ""

        def do_GET(self):
            r = routes.get(self.path.split("?", 1)[0])
            if r is None:
                r = {"status": 404, "content_type": "text/html",
                     "body": "<html><body>Not found</body></html>\n"}
            body = r["body"].encode()
            self.send_response(r["status"])
            self.send_header("Content-Type", r["content_type"])
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, fmt, *args):
            log(f"http {self.client_address[0]} {fmt % args}")

    http.server.ThreadingHTTPServer.allow_reuse_address = True
    return http.server.ThreadingHTTPServer((dev["ip"], 80), Handler)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        dev = json.load(f)
    routes = dict(dev["http"])
    if dev["upnp"]:
        udn = f"uuid:{uuid.uuid5(uuid.NAMESPACE_DNS, dev['name'] + '.lab')}"
        routes[DESC_PATH] = {"status": 200, "content_type": 'text/xml; charset="utf-8"',
                             "body": description(dev, udn)}
        ssdp_responder(dev, udn)
    zc = announce(dev) if dev["zeroconf"] else None
    # The web server comes last: once port 80 accepts, everything else of
    # the device is in place.
    server = web_server(dev, routes)
    notifies = bool(dev["upnp"] and dev["upnp"].get("notify"))
    if notifies:
        notify(dev, udn, "ssdp:alive")
    log("ready")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))  # the goodbyes below
    try:
        server.serve_forever()
    finally:
        if notifies:
            notify(dev, udn, "ssdp:byebye")
        if zc:
            zc.close()


if __name__ == "__main__":
    main()
