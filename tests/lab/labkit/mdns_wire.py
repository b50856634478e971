"""The mDNS messages that the hostile peers send (RFC 1035 4.1 wire form),
built here so that the peers and the verify step agree on every octet."""
import socket
import struct

TYPE_A, TYPE_PTR, TYPE_TXT, TYPE_SRV = 1, 12, 16, 33
CLASS_IN_FLUSH = 0x8001  # IN with the cache-flush bit (RFC 6762 10.2)
RESPONSE_FLAGS = 0x8400  # QR and AA, as mDNS responders send
AXIS_TYPE = "_axis-video._tcp.local."


def header(an=0, ns=0, ar=0, qd=0):
    return struct.pack("!6H", 0, RESPONSE_FLAGS, qd, an, ns, ar)


def name(text):
    """A name in wire form, no compression; labels may hold any bytes."""
    labels = text if isinstance(text, list) else text.rstrip(".").split(".")
    out = b""
    for label in labels:
        b = label if isinstance(label, bytes) else label.encode()
        out += bytes([len(b)]) + b
    return out + b"\0"


def record(owner, rtype, rdata, ttl=120, rclass=CLASS_IN_FLUSH):
    return owner + struct.pack("!HHIH", rtype, rclass, ttl, len(rdata)) + rdata


def a_record(owner, ip):
    return record(owner, TYPE_A, socket.inet_aton(ip))


def txt(*strings):
    return b"".join(bytes([len(s)]) + s for s in strings)


def ptr(offset):
    return struct.pack("!H", 0xC000 | offset)


def message(kind, sender):
    """One message of the given kind (labkit.hostile.MDNS) from sender."""
    if kind == "loop":  # owner name at 12 is a pointer to 12
        return header(an=1) + record(ptr(12), TYPE_PTR, ptr(12))
    if kind == "loop2":  # 12: "a" then a pointer to the RDATA; RDATA: "b" then 12
        rdata_at = 12 + 4 + 10
        return header(an=1) + record(b"\x01a" + ptr(rdata_at), TYPE_PTR, b"\x01b" + ptr(12))
    if kind == "forward":  # the owner points forward, at its own RDATA
        rdata_at = 12 + 2 + 10
        return header(an=2) + record(ptr(rdata_at), TYPE_PTR, name("cam.local.")) + \
            a_record(ptr(rdata_at), sender)
    if kind == "truncated":  # RDLENGTH says 200, five octets follow
        return header(an=1) + name(AXIS_TYPE) + struct.pack("!HHIH", TYPE_PTR, 1, 120, 200) + \
            b"\x03cam"
    if kind == "oversized":  # 8771 octets of TXT records: past the 8192 read
        body = b"".join(record(ptr(12) if i else name("big.local."), TYPE_TXT,
                               txt(b"k=" + b"v" * 20)) for i in range(250))
        return header(an=250) + body
    if kind == "huge":  # 65000 octets of A records under one name
        first = a_record(name("huge.local."), sender)
        rest = a_record(ptr(12), sender)
        n = (65000 - 12 - len(first)) // len(rest)
        return header(an=n + 1) + first + rest * n
    if kind == "control":  # well-formed; control characters and C1 in names and TXT
        from .hostile import CONTROL_INSTANCE
        stype = name(AXIS_TYPE)
        instance = name([CONTROL_INSTANCE, "_axis-video", "_tcp", "local"])
        host = name([b"h\x1b[H", "local"])
        srv = struct.pack("!HHH", 0, 0, 80) + host
        return header(an=1, ar=3) + record(stype, TYPE_PTR, instance, rclass=1) + \
            record(instance, TYPE_TXT, txt(b"note=\x1b[2J\x07", b"\x9b6n", b"t=\x1b]0;x\x07")) + \
            record(instance, TYPE_SRV, srv) + a_record(host, sender)
    if kind == "badlabel":  # label types 01 (0x40) and 10 (0x80)
        return header(an=1) + b"\x41abc\x80\x00" + struct.pack("!HHIH", TYPE_A, 1, 120, 4) + \
            socket.inet_aton(sender)
    if kind == "longname":  # five 63-octet labels: 321 octets, over the 255 limit
        long = name(["x" * 63] * 5)
        return header(an=1) + a_record(long, sender)
    raise ValueError(kind)


def flood_answer(sender, index):
    """The one answer of a flood responder: an A record for itself."""
    return header(an=1) + a_record(name(f"f{index}.local."), sender)


def is_query(data):
    """A multicast DNS query (QR clear) with at least one question."""
    return len(data) >= 12 and not data[2] & 0x80 and struct.unpack("!H", data[4:6])[0] > 0


def service_response(stype, instance, host, ip, port, txt_pairs, ttl=120):
    """A DNS-SD service's whole answer (RFC 6763 12): PTR of the type to the
    instance, its SRV and TXT, and the host's A record, each with `ttl`
    (0: the goodbye, RFC 6762 10.1)."""
    inst = name(f"{instance}.{stype}")
    target = name(host)
    srv = struct.pack("!HHH", 0, 0, port) + target
    body = txt(*(f"{k}={v}".encode() for k, v in txt_pairs.items()))
    return header(an=4) + record(name(stype), TYPE_PTR, inst, ttl=ttl, rclass=1) + \
        record(inst, TYPE_SRV, srv, ttl=ttl) + record(inst, TYPE_TXT, body, ttl=ttl) + \
        record(target, TYPE_A, socket.inet_aton(ip), ttl=ttl)
