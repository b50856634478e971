"""Verify check of the cameras that answer their makers' own searches
(peers/sadp_camera.py, peers/dahua_camera.py): an independent client of a
few lines sends the documented requests from the laptop (SADP's XML Probe
to 239.255.255.250:37020; Dahua's DHIP search to 255.255.255.255 and
239.255.255.251, port 37810) and reads every answer, unicast or multicast,
with Python's own XML and JSON readers."""
import json
import select
import socket
import struct
import time
import uuid as uuids
import xml.etree.ElementTree as ET

from .verify import expect

COLLECT = 2.0


def _listen(group, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind(("", port))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 socket.inet_aton(group) + socket.inet_aton("0.0.0.0"))
    return s


def _collect(s):
    got, deadline = [], time.monotonic() + COLLECT
    while (left := deadline - time.monotonic()) > 0:
        if select.select([s], [], [], left)[0]:
            data, src = s.recvfrom(65536)
            got.append((src[0], data))
    return got


def sadp_answers():
    """{sender: {field: text}} of the ProbeMatches to one Probe."""
    uuid = str(uuids.uuid4()).upper()
    with _listen("239.255.255.250", 37020) as s:
        s.sendto(f'<?xml version="1.0" encoding="utf-8"?><Probe><Uuid>{uuid}</Uuid>'
                 "<Types>inquiry</Types></Probe>".encode(), ("239.255.255.250", 37020))
        out = {}
        for sender, data in _collect(s):
            root = ET.fromstring(data)
            if root.tag == "ProbeMatch" and root.findtext("Uuid") == uuid:
                out[sender] = {e.tag: e.text or "" for e in root}
        return out


def dahua_answers():
    """{sender: deviceInfo} of the answers to one search, sent to the
    broadcast and to the group."""
    body = json.dumps({"method": "DHDiscover.search", "params": {"mac": "", "uni": 1}}).encode()
    req = struct.pack("<I4sIIIIII", 32, b"DHIP", 0, 0, len(body), 0, len(body), 0) + body
    with _listen("239.255.255.251", 37810) as s:
        s.sendto(req, ("255.255.255.255", 37810))
        s.sendto(req, ("239.255.255.251", 37810))
        out = {}
        for sender, data in _collect(s):
            (n,) = struct.unpack_from("<I", data, 16)
            msg = json.loads(data[32:32 + n])
            if msg.get("method") == "client.notifyDevInfo":
                out[sender] = dict(msg["params"]["deviceInfo"], mac=msg["mac"])
        return out


def check_cameras(site, st):
    """Every SADP and Dahua fake answers its protocol's search with its
    record, by multicast when set to another network; none answers the
    other's."""
    cams = [d for d in site.devices if d.maker]
    sadp, dahua = sadp_answers(), dahua_answers()
    for d in cams:
        m = d.maker
        got = (sadp if m.protocol == "sadp" else dahua).get(d.ip)
        expect(got is not None, f"{d.name}: no answer to the {m.protocol} search")
        if m.protocol == "sadp":
            have = (got["DeviceDescription"], got["DeviceSN"], got["MAC"], got["IPv4Address"],
                    got["Activated"])
            want = (m.model, m.serial, d.mac.replace(":", "-"), d.ip, str(m.activated).lower())
        else:
            have = (got["DeviceType"], got["SerialNo"], got["mac"], got["IPv4Address"]["IPAddress"],
                    got["Init"])
            want = (m.model, m.serial, d.mac, d.ip, 2 if m.activated else 1)
        expect(have == want, f"{d.name}: {have}, expected {want}")
    strays = (set(sadp) | set(dahua)) - {d.ip for d in cams}
    expect(not strays, f"answers from {sorted(strays)}")
    return (f"SADP: {', '.join(sorted(sadp))}; Dahua: {', '.join(sorted(dahua))}")


CHECKS = [("cameras", check_cameras)]
