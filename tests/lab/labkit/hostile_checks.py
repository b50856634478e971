"""Verify checks for the hostile profile: each misbehaving peer, asked by a
standard client (curl, a socket), misbehaves exactly as labkit/hostile.py
says, so that what the end-to-end tests see of sitekit is sitekit's doing."""
import ipaddress
import os
import select
import socket
import struct
import subprocess
import time
import xml.etree.ElementTree as ET
import zlib

from . import hostile as H
from . import mdns_wire as W
from . import onvif_wire as OW
from . import probes
from .verify import check_ssdp, expect, link_local

SO_RCVBUFFORCE = 33  # <asm-generic/socket.h>; the socket module lacks it


def curl(url, timeout, *args):
    """(exit status, header bytes, body bytes)."""
    p = subprocess.run(["curl", "-s", "-m", str(timeout), "-D", "/dev/stderr", *args, url],
                       capture_output=True)
    return p.returncode, p.stderr, p.stdout


def check_hostile_http(site, st):
    rc, n = probes.curl_count(f"http://{H.ENDLESS}/api/info", 1)
    expect(rc == 28 and n > 4 << 20, f"endless {H.ENDLESS}: exit {rc} after {n} octets in 1 s")
    rc, n = probes.curl_count(f"http://{H.DRIP}/api/info", 2.5)
    expect(rc == 28 and 1 <= n <= 3, f"drip {H.DRIP}: exit {rc} after {n} octets in 2.5 s")
    rc, head, body = curl(f"http://{H.GZIP_BOMB}/api/info", 10)
    inflated = zlib.decompressobj(31)
    out = inflated.decompress(body, 64 << 20)
    expect(rc == 0 and b"Content-Encoding: gzip" in head and len(body) < 2 << 20
           and len(out) == 64 << 20 and not out.strip(b"\0") and inflated.unconsumed_tail,
           f"gzip bomb {H.GZIP_BOMB}: exit {rc}, {len(body)} octets inflating to {len(out)}+")
    for ip, challenge in H.BAD_AUTH.items():
        rc, head, body = curl(f"http://{ip}/axis-cgi/param.cgi", 2)
        want = f"WWW-Authenticate: {challenge}\r\n".encode()
        expect(rc == 0 and head.startswith(b"HTTP/1.1 401") and want in head
               and b"<manufacturer>AXIS</manufacturer>" in body and b"serialNumber" not in body,
               f"bad challenge {ip}: exit {rc}, {head[:200]!r}")
    rc, _, body = curl(f"http://{H.ESCAPE}/cgi-bin/anonymous/getparam.cgi", 2)
    expect(body == H.ESCAPE_PARAMS, f"escapes {H.ESCAPE}: getparam.cgi gave {body!r}")
    rc, _, body = curl(f"http://{H.ESCAPE}/desc.xml", 2)
    dev = _description(body)
    expect(dev.get("manufacturer") == H.ESCAPE_MANUFACTURER and "modelName" not in dev,
           f"escapes {H.ESCAPE}: description {dev}")
    rc, _, body = curl(f"http://{H.ESCAPE_XML}/desc.xml", 2)
    expect(b"\x1b[2J" in body and _description(body) is None,
           f"escapes {H.ESCAPE_XML}: description is well-formed or has no ESC: {body!r}")
    rc, _, body = curl(f"http://{H.ESCAPE_XML}/api/info", 2)
    info = {e.tag: e.text for e in ET.fromstring(body)}
    expect(info == {"serial-number": H.XOVIS_C1_SERIAL, "device-type": H.XOVIS_C1_MODEL},
           f"escapes {H.ESCAPE_XML}: api/info {info}")
    rc, _, body = curl(f"http://{H.FORMULA}/desc.xml", 2)
    dev = _description(body)
    want = {"manufacturer": H.FORMULA_VENDOR, "modelName": H.FORMULA_MODEL,
            "serialNumber": H.FORMULA_SERIAL}
    expect(dev and all(dev.get(k) == v for k, v in want.items()),
           f"formulas {H.FORMULA}: description {dev}")
    return (f"endless, drip, gzip bomb, {len(H.BAD_AUTH)} malformed challenges, "
            "escapes in description, parameters and api/info, formulas in a description")


def _description(body):
    """The root device's fields, or None when the document is not XML."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        return None
    dev = next(e for e in root if e.tag.endswith("device"))
    return {e.tag.split("}")[-1]: e.text or "" for e in dev}


def check_hostile_ssdp(site, st):
    answers = probes.ssdp_search(wait=2.0)
    for ip, location in H.SSDP.items():
        mine = [(line, h) for s, line, h in answers if s == ip]
        expect(mine, f"{ip}: no answer to M-SEARCH")
        line, h = mine[0]
        if location is None:
            expect(line == "HTTP/1.1 2000 OK", f"{ip}: {line!r}")
        else:
            expect(line.startswith("HTTP/1.1 200") and h.get("location") == location,
                   f"{ip}: {line} {h}")
    check_ssdp(site, st, answers, ignore=H.SSDP)
    return f"{len(H.SSDP)} bad answers; the good devices answer and describe themselves"


def check_hostile_mdns(site, st):
    answers = probes.mdns_query([W.AXIS_TYPE], wait=1.5)
    for ip, kind in H.MDNS.items():
        got = [d for fam, s, d in answers if fam == 4 and s == ip]
        want = W.message(kind, ip)[:9000]  # the probe reads 9000 octets
        expect(got and got[0] == want, f"{ip} ({kind}): {got[:1]!r}")
    v6 = link_local(st.data["macs"][st.ns(f"d-{H.NS}")])
    got = [d for fam, s, d in answers if fam == 6 and s == v6]
    expect(got and got[0] == W.message(H.MDNS_V6, H.LAN_ADDRESSES[0]),
           f"{v6} ({H.MDNS_V6}): {got[:1]!r}")
    return f"{len(H.MDNS)} IPv4 senders and {v6}, one malformed message each"


# A burst of the flood is over once no answer came for this long; the
# flood sends one batch every 10 ms, later on a loaded machine.
FLOOD_QUIET = 1.0
# Queries at most, each once the flood is quiet.
FLOOD_QUERIES = 3


def _collect_flood(s, prefix, senders, deadline):
    """Adds the senders of the flood's answers that come before deadline,
    until every responder answered or the flood has been quiet for
    FLOOD_QUIET after its last answer (or since the start, if none came)."""
    quiet_from = time.monotonic()
    while len(senders) < H.FLOOD_COUNT:
        now = time.monotonic()
        left = min(deadline, quiet_from + FLOOD_QUIET) - now
        if left <= 0 or not select.select([s], [], [], left)[0]:
            return
        _, src = s.recvfrom(9000)
        if ipaddress.ip_address(src[0]) in prefix:
            senders.add(src[0])
            quiet_from = time.monotonic()


def check_hostile_flood(site, st):
    """Every responder answers. The other checks' queries start bursts of
    their own, and a query that comes during a burst goes unanswered, so
    the answers are counted over up to FLOOD_QUERIES queries, each sent
    once the flood is quiet; a responder counts once it answered one."""
    prefix = ipaddress.ip_network(H.FLOOD_PREFIX)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    senders = set()
    queries = 0
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 32 << 20)
        s.bind(("0.0.0.0", 5353))
        mreqn = socket.inet_aton(probes.MDNS_V4[0]) + socket.inet_aton("0.0.0.0") + \
            struct.pack("@i", socket.if_nametoindex("eth0"))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreqn)
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, mreqn)
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
        while len(senders) < H.FLOOD_COUNT and queries < FLOOD_QUERIES:
            # A burst that another query started ends first (its answers
            # count too).
            _collect_flood(s, prefix, senders, time.monotonic() + 60)
            s.sendto(probes.dns_ptr_query(W.AXIS_TYPE), probes.MDNS_V4)
            queries += 1
            # The flood is paced; on a loaded machine its sender falls
            # behind, so wait well past its nominal length.
            _collect_flood(s, prefix, senders,
                           time.monotonic() + H.FLOOD_DELAY + H.flood_seconds() + 10)
    finally:
        s.close()
    expect(len(senders) == H.FLOOD_COUNT,
           f"{len(senders)} distinct responders in {H.FLOOD_PREFIX} after {queries} queries, "
           f"expected {H.FLOOD_COUNT}")
    return f"{len(senders)} distinct responders answer (queries sent: {queries})"


def check_hostile_dhcp(site, st):
    xid, got = probes.dhcp_replies(timeout=1.0)
    expect(len(got) == len(H.DHCP_REPLIES), f"{len(got)} replies, expected {H.DHCP_REPLIES}")
    final = got[-1]
    opts = probes.dhcp_options(final)
    expect(len(got[0]) == 3 and final[4:8] == xid and opts.get(53) == b"\x02"
           and opts.get(6) == bytes([10, 23, 0]) and len(opts.get(15, b"")) < 200,
           f"runt of {len(got[0])} octets; final offer options {opts}")
    return f"{len(got)} replies: {', '.join(H.DHCP_REPLIES)}"


def check_hostile_ntp(site, st):
    for ip, length in H.NTP.items():
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.settimeout(2)
        try:
            req = bytearray(48)
            req[0] = 0xE3
            req[40:48] = os.urandom(8)
            s.sendto(bytes(req), (ip, 123))
            d = s.recv(2048)
        except OSError as e:
            d = str(e).encode()
        finally:
            s.close()
        expect(len(d) == length and (length < 48 or (d[0] & 7 == 4 and d[24:32] == req[40:48])),
               f"{ip}: {len(d)} octets, expected {length}")
    return ", ".join(f"{ip} answers {n} octets" for ip, n in H.NTP.items())


def check_hostile_onvif(site, st):
    """One WS-Discovery Probe from the laptop: each sender of the table
    answers with its ProbeMatches, octet for octet; the flood's senders send
    one datagram per EPR; the huge device service answers
    GetDeviceInformation with HUGE_INFO_SIZE octets of well-formed SOAP (the
    endless and dripping ones are check_hostile_http's)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    got = []
    want = len(H.ONVIF) + len(H.ONVIF_FLOOD) * H.ONVIF_FLOOD_EPRS
    mid = OW.new_message_id()
    try:
        s.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 32 << 20)
        s.bind(("0.0.0.0", 0))
        s.sendto(OW.probe([(OW.NVT_NS, "NetworkVideoTransmitter")], mid),
                 (OW.DISCOVERY_GROUP_V4, OW.DISCOVERY_PORT))
        # The flood is paced; on a loaded machine its sender falls behind.
        deadline = time.monotonic() + 20
        while len(got) < want and select.select([s], [], [], deadline - time.monotonic())[0]:
            data, src = s.recvfrom(65536)
            got.append((src[0], data))
    finally:
        s.close()
    for ip, kind in H.ONVIF.items():
        mine = [d for sender, d in got if sender == ip]
        expect(mine == [OW.bad_probe_matches(kind, ip, mid)],
               f"{ip} ({kind}): {len(mine)} answers, {mine[:1]!r:.200}")
    eprs = {OW.read_probe_matches(d)[0].epr for sender, d in got if sender in H.ONVIF_FLOOD}
    expect(len(eprs) == len(H.ONVIF_FLOOD) * H.ONVIF_FLOOD_EPRS,
           f"{len(eprs)} EPRs from the flood's senders {H.ONVIF_FLOOD}")
    p = subprocess.run(["curl", "-s", "-m", "20", "-H", "Content-Type: application/soap+xml",
                        "--data-binary", "@-", f"http://{H.HUGE_INFO}/onvif/device_service"],
                       input=OW.request("GetDeviceInformation"), capture_output=True)
    info = OW.read_device_information(p.stdout) if p.returncode == 0 else {}
    expect(len(p.stdout) == H.HUGE_INFO_SIZE and info.get("SerialNumber") == "HUGE-0118",
           f"huge {H.HUGE_INFO}: exit {p.returncode}, {len(p.stdout)} octets, {info.keys()}")
    return (f"{len(H.ONVIF)} hostile answers ({max(len(d) for _, d in got)} octets the largest), "
            f"{len(eprs)} EPRs from {len(H.ONVIF_FLOOD)} hosts; "
            f"GetDeviceInformation of {len(p.stdout)} octets")


def check_hostile_cameras(site, st):
    """One SADP Probe and one Dahua search from the laptop: each sender of
    the tables answers with its datagram, octet for octet; the SADP flood
    comes from CAM_FLOOD addresses, one camera each."""
    from . import camera_wire as C
    uuid = "0B5E55ED-0000-4000-8000-00000000CAFE"
    got = {}
    for proto, req, dest in (
            ("sadp", f'<?xml version="1.0" encoding="utf-8"?><Probe><Uuid>{uuid}</Uuid>'
                     "<Types>inquiry</Types></Probe>".encode(), ("239.255.255.250", 37020)),
            ("dahua", C.dhip(b'{"method":"DHDiscover.search","params":{"mac":"","uni":1}}\n'),
             ("255.255.255.255", 37810))):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 32 << 20)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            s.bind(("0.0.0.0", 0))
            s.sendto(req, dest)
            deadline = time.monotonic() + (5 if proto == "sadp" else 2)
            while select.select([s], [], [], max(0, deadline - time.monotonic()))[0]:
                data, src = s.recvfrom(65536)
                got.setdefault((proto, src[0]), []).append(data)
        finally:
            s.close()
    for ip, kind in H.SADP_BAD.items():
        want = [C.bad_sadp(kind, uuid, ip, C.hostile_mac(ip))]
        expect(got.get(("sadp", ip)) == want, f"SADP {ip} ({kind}): {got.get(('sadp', ip))!r:.200}")
    for ip, kind in H.DAHUA_BAD.items():
        want = [C.bad_dahua(kind, ip, C.hostile_mac(ip))]
        expect(got.get(("dahua", ip)) == want, f"Dahua {ip} ({kind}): {got.get(('dahua', ip))!r:.200}")
    flooders = {ip for proto, ip in got if proto == "sadp" and ip.startswith("10.24.")}
    expect(len(flooders) == H.CAM_FLOOD, f"{len(flooders)} SADP flood senders")
    return (f"SADP: {len(H.SADP_BAD)} hostile answers and {len(flooders)} flood cameras; "
            f"Dahua: {len(H.DAHUA_BAD)} hostile answers")


CHECKS = [("hostile_http", check_hostile_http), ("hostile_ssdp", check_hostile_ssdp),
          ("hostile_mdns", check_hostile_mdns), ("hostile_flood", check_hostile_flood),
          ("hostile_dhcp", check_hostile_dhcp), ("hostile_ntp", check_hostile_ntp),
          ("hostile_onvif", check_hostile_onvif), ("hostile_cameras", check_hostile_cameras)]
