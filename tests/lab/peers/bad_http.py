#!/usr/bin/python3
"""The misbehaving web servers and SSDP answers of the hostile profile
(labkit/hostile.py): an endless body, a body that drips one byte a second, a
gzip bomb, 401s with malformed Digest challenges, device texts with terminal
escapes or spreadsheet formulas, an ONVIF device service whose
GetDeviceInformation answer is 32 MiB, and SSDP answers whose LOCATION leads
nowhere good. Runs in the "bad" namespace, which holds every address it
serves from.

Every connection is bounded: the endless body stops after 60 s, the drip
after 300 s, and a request head must come within 10 s.
"""
import os
import re
import socket
import struct
import sys
import threading
import time
import zlib

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from labkit import hostile as H  # noqa: E402
from labkit import onvif_wire as W  # noqa: E402
from labkit.probes import http_head  # noqa: E402

SSDP_GROUP, SSDP_PORT = "239.255.255.250", 1900


def log(msg):
    print(f"{time.monotonic():.3f} {msg}", file=sys.stderr, flush=True)


def description(manufacturer, model=None, serial=None, raw=False):
    """A UPnP description; raw: the texts go in unescaped (and may make the
    document ill-formed)."""
    def esc(v):
        if raw:
            return v
        return v.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    fields = [("deviceType", "urn:schemas-upnp-org:device:Basic:1"),
              ("friendlyName", "Camera"), ("manufacturer", manufacturer),
              ("modelName", model), ("serialNumber", serial)]
    inner = "".join(f"<{k}>{esc(v)}</{k}>" for k, v in fields if v is not None)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<root xmlns="urn:schemas-upnp-org:device-1-0">'
            f"<device>{inner}</device></root>\n").encode()


class GzipBomb:
    """1 GiB of zeros, gzip-compressed (about 1 MiB), made in the background
    (a few seconds) while the servers already accept."""
    def __init__(self):
        self.ready = threading.Event()
        self.data = b""
        threading.Thread(target=self._make, daemon=True).start()

    def _make(self):
        c = zlib.compressobj(9, zlib.DEFLATED, 31, 9, zlib.Z_RLE)
        zeros = bytes(1 << 20)
        self.data = b"".join(c.compress(zeros) for _ in range(1024)) + c.flush()
        self.ready.set()

    def get(self):
        self.ready.wait()
        return self.data


def reply(conn, status, headers, body=b""):
    head = f"HTTP/1.1 {status}\r\n" + "".join(f"{k}: {v}\r\n" for k, v in headers) + \
        f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n"
    conn.sendall(head.encode("utf-8", "surrogateescape") + body)


def read_request(conn):
    """(path, body) of the request (a body of up to 64 KiB, by its
    Content-Length), or None when the client went away."""
    conn.settimeout(10)
    data = b""
    while b"\r\n\r\n" not in data and len(data) < 16384:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = re.search(rb"\r\ncontent-length:\s*(\d+)", head, re.I)
    want = min(int(length.group(1)), 65536) if length else 0
    while len(body) < want and (chunk := conn.recv(4096)):
        body += chunk
    parts = head.split(b"\r\n", 1)[0].decode("latin-1").split()
    return (parts[1].split("?", 1)[0] if len(parts) >= 2 else "/"), body


class Server:
    def __init__(self, bomb):
        self.bomb = bomb

    def handle(self, ip, conn, peer):
        try:
            request = read_request(conn)
            if request is None:
                return
            path, body = request
            log(f"http {peer[0]} -> {ip} {path}")
            self.answer(ip, conn, path, body)
        except OSError as e:
            log(f"http {peer[0]} -> {ip}: {e}")
        finally:
            conn.close()

    def answer(self, ip, conn, path, body):
        if ip == H.ENDLESS:
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n"
                         b'<?xml version="1.0"?><root><device><manufacturer>')
            chunk = b"A" * 65536
            end = time.monotonic() + 60
            while time.monotonic() < end:
                conn.sendall(chunk)
        elif ip == H.DRIP:
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n")
            for _ in range(300):
                conn.sendall(b"<")
                time.sleep(1)
        elif ip == H.GZIP_BOMB:
            reply(conn, "200 OK", [("Content-Type", "text/xml"), ("Content-Encoding", "gzip")],
                  self.bomb.get())
        elif ip in H.BAD_AUTH:
            reply(conn, "401 Unauthorized", [("WWW-Authenticate", H.BAD_AUTH[ip]),
                                             ("Content-Type", "text/xml")],
                  description("AXIS", "AXIS " + H.BAD_AUTH_MODELS[ip]))
        elif ip == H.ESCAPE and path == "/desc.xml":
            reply(conn, "200 OK", [("Content-Type", "text/xml")],
                  description(H.ESCAPE_MANUFACTURER))
        elif ip == H.ESCAPE and path == "/cgi-bin/anonymous/getparam.cgi":
            reply(conn, "200 OK", [("Content-Type", "text/plain")], H.ESCAPE_PARAMS)
        elif ip == H.ESCAPE_XML and path == "/desc.xml":
            reply(conn, "200 OK", [("Content-Type", "text/xml")],
                  description("AXIS\x1b[2J", "\x1b]0;title\x07", "\x1b[31mS", raw=True))
        elif ip == H.ESCAPE_XML and path == "/api/info":
            reply(conn, "200 OK", [("Content-Type", "application/xml")],
                  ('<?xml version="1.0" encoding="UTF-8"?>\n<info>'
                   f"<serial-number>{H.XOVIS_C1_SERIAL}</serial-number>"
                   f"<device-type>{H.XOVIS_C1_MODEL}</device-type></info>\n").encode())
        elif ip == H.FORMULA and path == "/desc.xml":
            reply(conn, "200 OK", [("Content-Type", "text/xml")],
                  description(H.FORMULA_VENDOR, H.FORMULA_MODEL, H.FORMULA_SERIAL))
        elif ip == H.HUGE_INFO and b"GetDeviceInformation" in body:
            self.huge_information(conn)
        elif ip == H.HUGE_INFO and b"GetSystemDateAndTime" in body:
            reply(conn, "200 OK", [("Content-Type", "application/soap+xml")],
                  W.date_and_time(time.time()))
        else:
            reply(conn, "404 Not Found", [("Content-Type", "text/html")], b"<html></html>\n")

    @staticmethod
    def huge_information(conn):
        """GetDeviceInformation's answer, well-formed and HUGE_INFO_SIZE octets
        long: its Model is most of it."""
        chunk = b"A" * 65536
        head, tail = W.device_information(["Huge", "\0", "1.0", "HUGE-0118", "H1"]).split(b"\0")
        model = H.HUGE_INFO_SIZE - len(head) - len(tail)
        conn.sendall(f"HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\n"
                     f"Content-Length: {H.HUGE_INFO_SIZE}\r\nConnection: close\r\n\r\n"
                     .encode() + head)
        for _ in range(model // len(chunk)):
            conn.sendall(chunk)
        conn.sendall(chunk[:model % len(chunk)] + tail)

    def serve(self, ip):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((ip, 80))
        s.listen(64)
        while True:
            conn, peer = s.accept()
            threading.Thread(target=self.handle, args=(ip, conn, peer), daemon=True).start()


def ssdp_answer(location):
    if location is None:  # a status code of four digits and no closing empty line
        return b"HTTP/1.1 2000 OK\r\nLOCATION: http://10.23.0.81/desc.xml\r\nST: upnp:rootdevice"
    return ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n"
            f"LOCATION: {location}\r\nSERVER: Linux UPnP/1.0 cam/1.0\r\n"
            "ST: upnp:rootdevice\r\nUSN: uuid:bad::upnp:rootdevice\r\n\r\n").encode()


def ssdp_responder():
    """Answers every M-SEARCH from each SSDP address of the table; the slow
    ones last."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", SSDP_PORT))
    mreqn = socket.inet_aton(SSDP_GROUP) + socket.inet_aton("0.0.0.0") + struct.pack(
        "@i", socket.if_nametoindex("eth0"))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreqn)
    senders = {}
    for ip in H.SSDP:
        senders[ip] = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        senders[ip].bind((ip, 0))
    quick = [ip for ip in H.SSDP if ip not in H.SSDP_SLOW]
    slow = [ip for ip in H.SSDP if ip in H.SSDP_SLOW]
    while True:
        data, src = s.recvfrom(8192)
        line, _ = http_head(data)
        if not line.startswith("M-SEARCH ") or src[0] in H.SSDP:
            continue
        log(f"M-SEARCH from {src[0]}:{src[1]}")
        for batch in (quick, slow):
            for ip in batch:
                senders[ip].sendto(ssdp_answer(H.SSDP[ip]), src)
            time.sleep(0.3)


def main():
    server = Server(GzipBomb())
    threading.Thread(target=ssdp_responder, daemon=True).start()
    for ip in H.HTTP_ADDRESSES[1:]:
        threading.Thread(target=server.serve, args=(ip,), daemon=True).start()
    log("ready")
    server.serve(H.HTTP_ADDRESSES[0])


if __name__ == "__main__":
    main()
