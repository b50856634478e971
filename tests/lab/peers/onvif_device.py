#!/usr/bin/python3
"""A fake ONVIF device: a WS-Discovery responder on port 3702 (IPv4 and IPv6
groups of eth0) and a device service over HTTP/1.1 that answers
GetSystemDateAndTime to anyone and GetDeviceInformation anonymously, behind
HTTP digest (RFC 7616, MD5, qop=auth) or behind a WS-Security UsernameToken
(PasswordDigest, checked against the device's own clock). What it is comes
from a JSON file (one labkit.site.Device with its `onvif`); one process per
device namespace, so that every answer comes from the device's own address.
A device that says Hello multicasts one to both groups once it serves
(WS-Discovery 2005/04 4.1).

Every Probe and every request is logged as one line "<time> probe {json}" or
"<time> request {json}" (the authentication seen and its outcome, never a
password), for the tests to read.

    onvif_device.py DEVICE.json
"""
import base64
import hashlib
import http.server
import json
import os
import random
import re
import secrets
import socket
import struct
import sys
import threading
import time
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from labkit import onvif_wire as W  # noqa: E402
from labkit.verify import link_local  # noqa: E402

TOKEN_SKEW = 5.0  # seconds of clock difference that a UsernameToken may carry
NONCE_LIFETIME = 300.0  # seconds that a digest nonce stays valid


def log(kind, **fields):
    print(f"{time.monotonic():.3f} {kind} {json.dumps(fields, sort_keys=True)}",
          file=sys.stderr, flush=True)


def host_of(addr):
    """An IPv4-mapped IPv6 address as plain IPv4; a zone dropped."""
    a = addr.split("%")[0]
    return a[7:] if a.startswith("::ffff:") else a


class Device:
    def __init__(self, dev):
        self.dev = dev
        self.o = dev["onvif"]
        with open("/sys/class/net/eth0/address", encoding="ascii") as f:
            ll = link_local(f.read().strip())
        self.epr = W.endpoint(dev["name"], self.o["epr_urn"])
        self.xaddrs = W.xaddrs(self.o, dev["ip"], ll)

    def now(self):
        """The device's own clock: the real one plus its offset."""
        return time.time() + self.o["clock_offset"]


class Responder:
    """Answers Probes for its types with a ProbeMatches datagram to the
    prober's address and port, after a random delay of up to W.MAX_DELAY."""

    def __init__(self, device):
        self.device = device
        o = device.o
        ifindex = socket.if_nametoindex("eth0")
        self.v4 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.v4.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.v4.bind(("0.0.0.0", W.DISCOVERY_PORT))
        self.v4.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                           socket.inet_aton(W.DISCOVERY_GROUP_V4) + socket.inet_aton("0.0.0.0")
                           + struct.pack("@i", ifindex))
        self.v6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        self.v6.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.v6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        self.v6.bind(("::", W.DISCOVERY_PORT))
        self.v6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                           socket.inet_pton(socket.AF_INET6, W.DISCOVERY_GROUP_V6)
                           + struct.pack("@I", ifindex))
        if o["reply_from_3702"]:
            self.reply = {socket.AF_INET: self.v4, socket.AF_INET6: self.v6}
        else:  # another port of its own, as many cameras do
            r4 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            r4.bind((device.dev["ip"], 0))
            r6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
            r6.bind(("::", 0))
            self.reply = {socket.AF_INET: r4, socket.AF_INET6: r6}

    def hello(self):
        """A Hello to the IPv4 and the IPv6 group, from port 3702."""
        d = self.device
        data = W.hello({"epr": d.epr, "types": d.o["types"], "scopes": d.o["scopes"],
                        "xaddrs": d.xaddrs}, W.new_message_id(), int(time.time()))
        ifindex = socket.if_nametoindex("eth0")
        self.v4.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF,
                           socket.inet_aton(W.DISCOVERY_GROUP_V4) + socket.inet_aton(d.dev["ip"])
                           + struct.pack("@i", ifindex))
        self.v4.sendto(data, (W.DISCOVERY_GROUP_V4, W.DISCOVERY_PORT))
        self.v6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, ifindex)
        self.v6.sendto(data, (W.DISCOVERY_GROUP_V6, W.DISCOVERY_PORT, 0, ifindex))
        log("hello", epr=d.epr)

    def start(self):
        for s in (self.v4, self.v6):
            threading.Thread(target=self.serve, args=(s,), daemon=True).start()

    def serve(self, s):
        while True:
            data, src = s.recvfrom(65536)
            p = W.read_probe(data)
            if p is None:
                continue
            matched = self.matches(p)
            log("probe", sender=f"{host_of(src[0])}:{src[1]}", message_id=p.message_id,
                types=sorted(f"{{{ns}}}{local}" for ns, local in p.types), matched=matched)
            if matched:
                threading.Thread(target=self.answer, args=(s.family, src, p),
                                 daemon=True).start()

    def matches(self, p):
        """Types is an AND of names; Scopes a list of prefixes of ours (RFC
        3986 match, here by whole path segments)."""
        mine = {(W.TYPES[t], t) for t in self.device.o["types"]}
        scopes = self.device.o["scopes"]
        return p.types <= mine and all(
            any(s == want or s.startswith(want.rstrip("/") + "/") for s in scopes)
            for want in p.scopes)

    def answer(self, family, src, p):
        o = self.device.o
        message_id = p.message_id if o["echo_message_id"] else W.new_message_id()
        data = W.probe_matches(
            [{"epr": self.device.epr, "types": o["types"], "scopes": o["scopes"],
              "xaddrs": self.device.xaddrs}], p.message_id, message_id, soap=o["soap"],
            prefixes=o["prefixes"], separator=o["scope_separator"])
        time.sleep(random.uniform(0, W.MAX_DELAY))
        for i in range(o["duplicates"]):
            if i:
                time.sleep(random.uniform(*W.REPEAT_DELAY))
            self.reply[family].sendto(data, src)


class Digest:
    """HTTP digest access authentication, server side (RFC 7616 3.4; MD5,
    qop=auth)."""
    FIELD = re.compile(r'(\w+)=(?:"((?:[^"\\]|\\.)*)"|([^\s,]+))')

    def __init__(self, realm, user, password):
        self.realm, self.user, self.password = realm, user, password
        self.nonces = {}  # nonce -> when issued
        self.lock = threading.Lock()

    def challenge(self):
        nonce = secrets.token_hex(16)
        with self.lock:
            self.nonces[nonce] = time.monotonic()
        return (f'Digest realm="{self.realm}", qop="auth", nonce="{nonce}", '
                'algorithm=MD5')

    def check(self, header, method, path):
        """None when header answers one of our challenges for this request;
        else why not."""
        scheme, _, rest = header.partition(" ")
        if scheme.lower() != "digest":
            return f"scheme {scheme}"
        f = {m.group(1).lower(): m.group(2) if m.group(2) is not None else m.group(3)
             for m in self.FIELD.finditer(rest)}
        with self.lock:
            issued = self.nonces.get(f.get("nonce"))
        if issued is None or time.monotonic() - issued > NONCE_LIFETIME:
            return "unknown or stale nonce"
        if f.get("uri") != path:
            return f"uri {f.get('uri')!r} is not the request's {path!r}"
        if f.get("username") != self.user or f.get("realm") != self.realm:
            return "wrong user or realm"
        if f.get("qop") != "auth" or f.get("algorithm", "MD5").upper() != "MD5":
            return f"qop {f.get('qop')!r}, algorithm {f.get('algorithm')!r}"

        def md5(s):
            return hashlib.md5(s.encode()).hexdigest()
        ha1 = md5(f"{self.user}:{self.realm}:{self.password}")
        ha2 = md5(f"{method}:{path}")
        want = md5(f"{ha1}:{f['nonce']}:{f.get('nc')}:{f.get('cnonce')}:auth:{ha2}")
        return None if secrets.compare_digest(want, f.get("response", "")) else "wrong response"


class Tokens:
    """WS-Security UsernameToken with PasswordDigest, Created within
    TOKEN_SKEW of the device's clock and a nonce used once."""

    def __init__(self, device, user, password):
        self.device, self.user, self.password = device, user, password
        self.seen = set()
        self.lock = threading.Lock()

    @staticmethod
    def read(header):
        """The UsernameToken's fields (Username, Password, Type, Nonce,
        Created), or None when the header carries none."""
        token = W.find(header, (W.WSSE, "Security"), (W.WSSE, "UsernameToken"))
        if token is None:
            return None
        pw = token.find(W.tag(W.WSSE, "Password"))
        created = token.find(W.tag(W.WSU, "Created"))
        if created is None:  # some clients put it in the other namespace
            created = token.find(W.tag(W.WSSE, "Created"))
        return {"Username": W.text(token.find(W.tag(W.WSSE, "Username"))),
                "Password": W.text(pw), "Type": "" if pw is None else pw.get("Type", ""),
                "Nonce": W.text(token.find(W.tag(W.WSSE, "Nonce"))), "Created": W.text(created)}

    def check(self, t):
        """None when the token t (read) is valid; else why not."""
        if t is None:
            return "no UsernameToken"
        if t["Type"] != W.PASSWORD_DIGEST:
            return f"password type {t['Type'].rpartition('#')[2] or '(none)'}"
        if t["Username"] != self.user:
            return "wrong user"
        created = W.parse_utc(t["Created"])
        if created is None:
            return f"Created {t['Created']!r} is no UTC time"
        skew = created - self.device.now()
        if abs(skew) > TOKEN_SKEW:
            return f"Created is {skew:+.1f} s off the device's clock"
        try:
            nonce = base64.b64decode(t["Nonce"], validate=True)
        except ValueError:
            return "Nonce is not Base64"
        if W.password_digest(nonce, t["Created"], self.password) != t["Password"]:
            return "wrong digest"
        with self.lock:
            if nonce in self.seen:
                return "nonce used before"
            self.seen.add(nonce)
        return None


def token_kind(t):
    """How a token carried its password, for the log."""
    if t is None:
        return None
    kind = t["Type"].rpartition("#")[2]
    return kind if kind in ("PasswordDigest", "PasswordText") else f"other:{kind[:40]}"


def web_server(device):
    o = device.o
    info = [o["info"][k] for k in ("manufacturer", "model", "firmware", "serial",
                                   "hardware_id")]
    digest = Digest(o["realm"], o["user"], o["password"])
    tokens = Tokens(device, o["user"], o["password"])
    open_ops = {"GetSystemDateAndTime"}  # answered to anyone, whatever the mode

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "onvif/1.0"
        sys_version = ""
        extra = ()  # header fields of the next answer

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            if self.path != o["path"]:
                return self.send(404, b"", "text/plain")
            try:
                root, _ = W.parse(body)
                _, header, soap_body = W.envelope_parts(root)
                op = soap_body[0].tag.rpartition("}")[2] if soap_body is not None else ""
            except (ET.ParseError, IndexError):
                header, op = None, ""
            token = Tokens.read(header)
            auth = self.headers.get("Authorization", "")
            entry = {"from": host_of(self.client_address[0]), "path": self.path,
                     "action": op, "http_auth": auth.partition(" ")[0] or None,
                     "token": token_kind(token),
                     "token_user": None if token is None else token["Username"],
                     # A client that sent the password as it is.
                     "password_in_clear": o["password"].encode() in body + auth.encode()}
            if op in open_ops or o["auth"] == "anonymous":
                return self.operation(entry, op)
            if o["auth"] == "digest":
                why = digest.check(auth, "POST", self.path) if auth else "no Authorization"
                if why:
                    self.extra = [("WWW-Authenticate", digest.challenge())]
                    return self.answer(entry, 401, b"", f"challenged: {why}")
                return self.operation(entry, op)
            why = tokens.check(token)
            if why:
                return self.answer(entry, 400, W.fault("env:Sender", "ter:NotAuthorized",
                                                       "Sender not Authorized"),
                                   f"refused: {why}")
            return self.operation(entry, op)

        def operation(self, entry, op):
            if not op:
                return self.answer(entry, 400, W.fault("env:Sender", "ter:WellFormed",
                                                       "Not a SOAP request"), "malformed")
            if op == "GetSystemDateAndTime":
                return self.answer(entry, 200, W.date_and_time(device.now()), "ok")
            if op == "GetDeviceInformation":
                return self.answer(entry, 200, W.device_information(info), "ok")
            return self.answer(entry, 400, W.fault("env:Receiver", "ter:ActionNotSupported",
                                                   "Optional Action Not Implemented"),
                               "not supported")

        def answer(self, entry, status, body, outcome):
            log("request", status=status, outcome=outcome, **entry)
            self.send(status, body, "application/soap+xml; charset=utf-8")

        def send(self, status, body, ctype):
            self.send_response(status)
            for k, v in self.extra:
                self.send_header(k, v)
            self.extra = ()
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            self.send(405, b"", "text/plain")

        def log_message(self, fmt, *args):
            pass  # every request is logged once, as "request"

    class Server(http.server.ThreadingHTTPServer):
        address_family = socket.AF_INET6  # dual-stack: IPv4 and the link-local address
        allow_reuse_address = True
        daemon_threads = True

    return Server(("::", o["port"]), Handler)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        dev = json.load(f)
    device = Device(dev)
    responder = Responder(device)
    responder.start()
    # The web server comes last: once its port accepts, the device is whole.
    server = web_server(device)
    if device.o.get("hello"):
        responder.hello()
    log("ready", epr=device.epr, xaddrs=device.xaddrs)
    server.serve_forever()


if __name__ == "__main__":
    main()
