"""The misbehaving peers of the `hostile` profile: who answers what, from
which address. One table shared by the profile (site.py), the peers that
play the parts (peers/bad_*.py, peers/mdns_flood.py), the verify checks
(labkit/hostile_checks.py) and the end-to-end tests (e2e/hostile/).

Every LAN peer lives in one device namespace, "bad", which holds one address
per part, so that each part is a sender of its own (discovery takes only
the first datagram of each sender).
"""
import ipaddress

NS = "bad"  # the device namespace that holds every misbehaving LAN peer


def _ip(n):
    return f"10.23.0.{n}"


# Web servers on port 80, by address: what each does with any request.
ENDLESS = _ip(70)  # 200, then a body that never ends, as fast as it goes
DRIP = _ip(71)  # 200, then one byte a second, for ever
GZIP_BOMB = _ip(72)  # 200, gzip body of ~1 MiB that inflates to 1 GiB
# 401 with a malformed Digest challenge (one kind each); the body of the
# 401 is an AXIS description without a serial number, so the Axis probe
# asks param.cgi and meets the challenge.
BAD_AUTH = {
    _ip(73): 'Digest realm="cam, nonce="n0\x1b[2J, qop="auth',
    _ip(74): 'Digest realm="cam", nonce="n1", algorithm=SHA-256, qop="auth-int"',
    _ip(75): "Digest " + ", ".join(f"x{i}=\x1b]0;t\x07" for i in range(400)),
}
BAD_AUTH_MODELS = {_ip(73): "M1065-L", _ip(74): "P3245-V", _ip(75): "Q6135-LE"}
# A Vivotek by its UPnP manufacturer (with C1 controls in it), no model or
# serial in its description: getparam.cgi answers with terminal escapes.
ESCAPE = _ip(76)
ESCAPE_MANUFACTURER = "VIVOTEK \u009b2J\u0085"
ESCAPE_PARAMS = (b"system_info_modelname='\x1b[2J\x1b]0;title\x07FD\x9b31m'\n"
                 b"system_info_serialnumber='\x1b[31mS\xc2\x9b1\x1bP'\n")
# A UPnP description with a raw ESC (not well-formed XML); its /api/info is
# a Xovis answer with C1 controls (well-formed).
ESCAPE_XML = _ip(77)
XOVIS_C1_SERIAL = "\u009b2J-77"
XOVIS_C1_MODEL = "PC\u0085\u009d0;x\u009c"

# A UPnP device whose texts a spreadsheet would run as formulas.
FORMULA = _ip(91)
FORMULA_VENDOR = '=HYPERLINK("http://example.net/","x")'
FORMULA_MODEL = "@SUM(1+2)"
FORMULA_SERIAL = "-2+3"

# SSDP answers, by sender: the LOCATION each gives (None: a datagram that is
# no HTTP response at all).
SILENT_HOST = "198.51.100.99"  # the router drops what goes there
SSDP = {
    ENDLESS: f"http://{ENDLESS}/desc.xml",
    DRIP: f"http://{DRIP}/desc.xml",
    **{a: f"http://{a}/desc.xml" for a in BAD_AUTH},
    ESCAPE: f"http://{ESCAPE}/desc.xml",
    ESCAPE_XML: f"http://{ESCAPE_XML}/desc.xml",
    FORMULA: f"http://{FORMULA}/desc.xml",
    _ip(78): f"http://{SILENT_HOST}/desc.xml",
    _ip(79): "file:///etc/passwd",
    _ip(80): "http://fe80::1/desc.xml",
    _ip(81): None,
}
# These answer last, so that the quick ones are read first: discovery reads
# one SSDP answer at a time, and each of these holds it up to 2 s.
SSDP_SLOW = {DRIP, _ip(78)}

# mDNS answers, by sender: one malformed (or hostile but well-formed)
# message each, sent to 224.0.0.251 on every query.
MDNS = {
    _ip(82): "loop",  # a name that points at itself
    _ip(83): "loop2",  # two names that point at each other
    _ip(84): "forward",  # a pointer forward, into the record's own data
    _ip(85): "truncated",  # the answer's RDATA runs past the datagram
    _ip(86): "oversized",  # 8771 octets: cut to 8192 by the receiver
    _ip(87): "huge",  # 65000 octets of answers
    _ip(88): "control",  # well-formed: control characters in every name
    _ip(89): "badlabel",  # label types 01 and 10
    _ip(90): "longname",  # a name of 321 octets
}
MDNS_V6 = "loop"  # what the namespace's link-local address sends
# The "control" answer: an Axis instance whose label carries terminal
# escapes; presented and unescaped as DNS-SD text it is harmless.
CONTROL_INSTANCE = b"AXIS Q\x1b[2J - \x1b]0;t\x07\x9b"
CONTROL_ROW = ("Axis", "Q027[2J", "027]0;t007155")

# Thousands of distinct mDNS responders: each address of the prefix that
# the "bad" namespace owns sends one answer after the laptop's first query,
# so that the raw-device queue (5000) overflows. Paced, and more than 5000,
# so that a slow reader (a sanitizer build, a busy machine) still gets 5000
# in time: the answers that its socket buffer cannot hold are lost.
FLOOD_PREFIX = "10.24.0.0/19"
FLOOD_COUNT = 8000
FLOOD_DELAY = 0.1  # after the query
FLOOD_RATE = 2000  # answers a second


def flood_seconds():
    return FLOOD_COUNT / FLOOD_RATE


def flood_addresses():
    net = ipaddress.ip_network(FLOOD_PREFIX)
    return [str(a) for a, _ in zip(net.hosts(), range(FLOOD_COUNT))]


# WS-Discovery: on every Probe, each of these senders answers with one
# ProbeMatches of its kind (labkit/onvif_wire.bad_probe_matches), by unicast
# to the prober (peers/bad_onvif.py), over IPv4.
ONVIF_LARGE = _ip(110)
ONVIF_CONTROLS = _ip(116)
HUGE_INFO = _ip(118)  # its device service: GetDeviceInformation of HUGE_INFO_SIZE octets
HUGE_INFO_SIZE = 32 << 20
ONVIF = {
    ONVIF_LARGE: "large",  # well-formed, 65507 octets: the largest UDP datagram over IPv4
    _ip(111): "scopes",  # well-formed, thousands of scope entries
    _ip(112): "truncated",  # a ProbeMatches cut off in the middle
    _ip(113): "malformed",  # a raw ESC and an end tag that does not match
    _ip(114): "entity",  # internal entity declarations, nested (a small billion laughs)
    _ip(115): "external",  # an external DTD and an external entity (file:///etc/passwd)
    ONVIF_CONTROLS: "controls",  # well-formed: ESC, C1 and bidi controls in its scopes
    _ip(117): "matches",  # one message of many ProbeMatch elements, each its own EPR
    ENDLESS: "endless",  # its XAddr: the endless web server
    DRIP: "drip",  # its XAddr: the dripping web server
    HUGE_INFO: "huge_info",
}
# What the scopes of "controls" say (percent-encoded where a raw ESC would
# make the document ill-formed): the name and hardware give its row.
ONVIF_CONTROL_NAME = "Lobby\x1b[2J\x1b]0;owned\x07\u009b31m cam"
ONVIF_CONTROL_HARDWARE = "\u202eRI-02SO\u202c\u0085\u009d0;x\u009c"
# The device services that are asked, by name scope (their row's vendor
# when the questions fail): endless, dripping, huge.
ONVIF_NAMED = {ENDLESS: "Endless", DRIP: "Drip", HUGE_INFO: "Huge"}
# Many ProbeMatches from a few hosts: each sender sends ONVIF_FLOOD_EPRS
# datagrams, each with an EPR of its own, paced at ONVIF_FLOOD_RATE a second.
ONVIF_FLOOD = [_ip(119), _ip(120)]
ONVIF_FLOOD_EPRS = 2000
ONVIF_FLOOD_RATE = 4000
ONVIF_MATCHES = 120  # ProbeMatch elements in the one message of "matches"

# The camera makers' searches (peers/bad_cameras.py): on every SADP Probe
# and every Dahua search from outside the namespace, each of these senders
# answers unicast with one datagram of its kind; then each of CAM_FLOOD
# addresses of FLOOD_PREFIX answers the SADP Probe as a camera of its own
# MAC, paced at CAM_FLOOD_RATE a second.
CAM_LARGE_SADP = _ip(121)
CAM_CONTROLS = _ip(125)
CAM_LARGE_DAHUA = _ip(126)
SADP_BAD = {
    CAM_LARGE_SADP: "large",  # well-formed, 65507 octets
    _ip(122): "malformed",  # a raw ESC and an end tag that does not match
    _ip(123): "entity",  # internal entity declarations, nested
    _ip(124): "external",  # an external DTD and entity
    CAM_CONTROLS: "controls",  # well-formed: C1 and bidi controls in its model
}
DAHUA_BAD = {
    CAM_LARGE_DAHUA: "large",  # a well-formed record of 65507 octets
    _ip(127): "malformed",  # JSON cut in the middle of a string
    _ip(128): "deep",  # arrays nested 10000 deep
    _ip(129): "length",  # a header naming a body longer than the datagram
}
CAM_CONTROL_MODEL = "DS\u009b2J\u202e-LIVE\u0085"
CAM_FLOOD = 500
CAM_FLOOD_RATE = 2000

# NTP servers in the WAN namespace: the reply length each sends.
NTP = {"203.0.113.123": 47, "203.0.113.124": 1000}
NTP_LONG = "203.0.113.124"

# DHCP server (in the "bad" namespace): its answers to one DISCOVER, in
# order; the last is the first acceptable offer, and its option 6 is three
# octets long.
DHCP_REPLIES = ["runt", "other-xid", "no-type", "long-type", "ack", "final"]

LAN_ADDRESSES = sorted({ENDLESS, DRIP, GZIP_BOMB, *BAD_AUTH, ESCAPE, ESCAPE_XML, *SSDP, *MDNS,
                        *ONVIF, *ONVIF_FLOOD, *SADP_BAD, *DAHUA_BAD}, key=ipaddress.ip_address)
HTTP_ADDRESSES = [ENDLESS, DRIP, GZIP_BOMB, *BAD_AUTH, ESCAPE, ESCAPE_XML, FORMULA, HUGE_INFO]
