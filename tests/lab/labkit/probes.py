"""Small standard-library clients that prove the lab's peers answer. They run
inside the laptop namespace (never in the root namespace)."""
import errno
import os
import random
import select
import socket
import struct
import subprocess
import time
import urllib.request

MDNS_V4 = ("224.0.0.251", 5353)
MDNS_V6 = "ff02::fb"
SSDP = ("239.255.255.250", 1900)
# The verify step's own DHCP client hardware address (locally administered).
DHCP_CHADDR = bytes.fromhex("025b00ffff01")


def tcp_connect(host, port, timeout):
    """"open", "refused", "timeout", "unreachable", or the errno name."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    try:
        s.connect((host, port))
        return "open"
    except socket.timeout:
        return "timeout"
    except OSError as e:
        if e.errno == errno.ECONNREFUSED:
            return "refused"
        if e.errno in (errno.EHOSTUNREACH, errno.ENETUNREACH):
            return "unreachable"
        return errno.errorcode.get(e.errno, str(e))
    finally:
        s.close()


def curl_count(url, timeout):
    """(exit status, octets of body received) without keeping the body."""
    p = subprocess.run(["curl", "-s", "-m", str(timeout), "-o", "/dev/null", "-w",
                        "%{size_download}", url], capture_output=True, text=True)
    return p.returncode, int(p.stdout or 0)


def dig(server, name, qtype="A", timeout=1):
    """The addresses dig finds for name at server, or None without answer."""
    p = subprocess.run(["dig", "+short", f"+time={timeout}", "+tries=1", f"@{server}",
                        name, qtype], capture_output=True, text=True)
    if p.returncode != 0:
        return None
    return [line for line in p.stdout.split() if line]


def dhcp_replies(timeout=3.0, first_offer=False):
    """Broadcasts one DHCPDISCOVER (broadcast flag set, RFC 2131 4.1: a client
    without an address gets the OFFER only by broadcast); returns its xid
    and every datagram that came back within timeout (with first_offer:
    until the first OFFER for it)."""
    xid = os.urandom(4)
    pkt = bytearray(240)
    pkt[0:4] = b"\x01\x01\x06\x00"
    pkt[4:8] = xid
    pkt[10:12] = b"\x80\x00"
    pkt[28:34] = DHCP_CHADDR
    pkt[236:240] = bytes([99, 130, 83, 99])
    pkt += bytes([53, 1, 1, 55, 3, 1, 3, 6, 255])
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    got = []
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        s.bind(("0.0.0.0", 68))
        s.sendto(bytes(pkt), ("255.255.255.255", 67))
        deadline = time.monotonic() + timeout
        while (left := deadline - time.monotonic()) > 0:
            if not select.select([s], [], [], left)[0]:
                break
            got.append(s.recv(2048))
            if first_offer and _offer_for(got[-1], xid):
                break
        return xid, got
    finally:
        s.close()


def _offer_for(data, xid):
    return len(data) >= 240 and data[4:8] == xid and dhcp_options(data).get(53) == b"\x02"


def dhcp_discover(timeout=3.0):
    """The first OFFER for one DHCPDISCOVER as (yiaddr, {option: bytes}), or
    None."""
    xid, got = dhcp_replies(timeout, first_offer=True)
    offer = next((d for d in got if _offer_for(d, xid)), None)
    return None if offer is None else (socket.inet_ntoa(offer[16:20]), dhcp_options(offer))


def dhcp_options(data):
    opts, i = {}, 240
    while i + 1 < len(data):
        code = data[i]
        if code == 255:
            break
        if code == 0:
            i += 1
            continue
        n = data[i + 1]
        opts[code] = data[i + 2:i + 2 + n]
        i += 2 + n
    return opts


NTP_EPOCH = 2208988800  # seconds from 1900 to 1970


def ntp_query(host, timeout=2.0):
    """One client request (RFC 5905 mode 3); the reply's fields, or None."""
    addr = socket.getaddrinfo(host, 123, socket.AF_INET, socket.SOCK_DGRAM)[0][4]
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(timeout)
    try:
        req = bytearray(48)
        req[0] = 0xE3
        req[40:48] = os.urandom(8)
        s.sendto(bytes(req), addr)
        d = s.recv(512)
    except (socket.timeout, OSError):
        return None
    finally:
        s.close()
    if len(d) < 48:
        return None
    return {"address": addr[0], "leap": d[0] >> 6, "version": d[0] >> 3 & 7, "mode": d[0] & 7,
            "stratum": d[1], "origin_ok": d[24:32] == req[40:48],
            "reference": struct.unpack("!I", d[16:20])[0] - NTP_EPOCH,
            "transmit": struct.unpack("!I", d[40:44])[0] - NTP_EPOCH}


def dns_ptr_query(service_type):
    labels = service_type.rstrip(".").split(".")
    qname = b"".join(bytes([len(x)]) + x.encode() for x in labels) + b"\0"
    return struct.pack("!6H", random.getrandbits(16), 0, 1, 0, 0, 0) + qname + \
        struct.pack("!HH", 12, 1)


def mdns_query(service_types, wait=1.5, ifname="eth0"):
    """Sends one PTR query per type from port 5353 to both mDNS groups (as
    the discovery does, RFC 6762 5.2) and returns every datagram received
    in `wait` seconds as (family, sender, bytes)."""
    ifindex = socket.if_nametoindex(ifname)
    s4 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    try:
        for s in (s4, s6):
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s4.bind(("0.0.0.0", 5353))
        mreqn = socket.inet_aton(MDNS_V4[0]) + socket.inet_aton("0.0.0.0") + \
            struct.pack("@i", ifindex)
        s4.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreqn)
        s4.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, mreqn)
        s4.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
        s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        s6.bind(("::", 5353))
        s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                      socket.inet_pton(socket.AF_INET6, MDNS_V6) + struct.pack("@I", ifindex))
        s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, ifindex)
        s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_LOOP, 0)
        for t in service_types:
            q = dns_ptr_query(t)
            s4.sendto(q, MDNS_V4)
            s6.sendto(q, (MDNS_V6, 5353, 0, ifindex))
        return _collect([(s4, 4), (s6, 6)], wait)
    finally:
        s4.close()
        s6.close()


def ssdp_search(wait=1.5, st="ssdp:all"):
    """One M-SEARCH from an ephemeral port; the unicast answers as
    (sender, {header name in lower case: value})."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind(("0.0.0.0", 0))
        s.sendto(("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                  f'MAN: "ssdp:discover"\r\nMX: 1\r\nST: {st}\r\n\r\n').encode(), SSDP)
        return [(sender, *http_head(data)) for _, sender, data in _collect([(s, 4)], wait)]
    finally:
        s.close()


def http_head(data):
    """The first line and the header fields (names in lower case) of an
    HTTP-shaped datagram (SSDP)."""
    lines = data.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, sep, value = line.partition(":")
        if sep:
            headers[name.strip().lower()] = value.strip()
    return lines[0], headers


def _collect(socks, wait):
    out = []
    deadline = time.monotonic() + wait
    while (left := deadline - time.monotonic()) > 0:
        ready = select.select([s for s, _ in socks], [], [], left)[0]
        for s, fam in socks:
            if s in ready:
                data, src = s.recvfrom(9000)
                out.append((fam, src[0].split("%")[0], data))
    return out


def http_get(url, timeout=2.0):
    """(status, body); HTTP error statuses are answers too."""
    try:
        with urllib.request.urlopen(url, timeout=timeout) as r:
            return r.status, r.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode("utf-8", "replace")


def icmp_sweep(addresses, wait=1.0):
    """One echo request to each address; the set of addresses that replied."""
    s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    ident = random.getrandbits(16)
    replied = set()
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 21)
        s.setblocking(False)
        for a in addresses:
            msg = struct.pack("!BBHHH", 8, 0, 0, ident, 1)
            msg = msg[:2] + struct.pack("!H", _checksum(msg)) + msg[4:]
            _send_retry(s, msg, a)
            _drain(s, ident, replied)
        deadline = time.monotonic() + wait
        while len(replied) < len(addresses) and (left := deadline - time.monotonic()) > 0:
            select.select([s], [], [], left)
            _drain(s, ident, replied)
    finally:
        s.close()
    return replied


def _send_retry(s, msg, addr):
    while True:
        try:
            s.sendto(msg, (addr, 0))
            return
        except BlockingIOError:
            select.select([], [s], [], 1.0)


def _drain(s, ident, replied):
    while True:
        try:
            data, src = s.recvfrom(1500)
        except BlockingIOError:
            return
        ihl = (data[0] & 0x0F) * 4
        if len(data) >= ihl + 8 and data[ihl] == 0 and \
                struct.unpack("!H", data[ihl + 4:ihl + 6])[0] == ident:
            replied.add(src[0])


def _checksum(b):
    if len(b) % 2:
        b += b"\0"
    total = sum(struct.unpack(f"!{len(b) // 2}H", b))
    total = (total >> 16) + (total & 0xFFFF)
    total += total >> 16
    return ~total & 0xFFFF
