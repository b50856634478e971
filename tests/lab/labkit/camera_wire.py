"""The camera makers' search datagrams as the hostile profile's peer
(peers/bad_cameras.py) sends them and its verify check reads them: SADP's
XML ProbeMatch and Dahua's DHIP record, well-formed or of a hostile kind
(labkit/hostile.py)."""
import json
import socket
import struct

LARGEST = 65507  # the largest UDP payload over IPv4


def responder_socket(group, port, me):
    """A fake camera's socket: bound to port on every address, in group on
    its own address me (dotted), sending multicast from me, broadcast
    allowed."""
    own = socket.inet_aton(me)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind(("", port))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(group) + own)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, own)
    return s


def dhip(body):
    return struct.pack("<I4sIIIIII", 32, b"DHIP", 0, 0, len(body), 0, len(body), 0) + body


def sadp_match(uuid, ip, mac, model="DS-2CD2143G0-I", serial=None, pad=0):
    serial = serial or f"DS-2CD2143G0-I2026{mac.replace(':', '').upper()}"
    fields = [("Uuid", uuid), ("Types", "inquiry"), ("DeviceDescription", model),
              ("DeviceSN", serial), ("MAC", mac.replace(":", "-")), ("IPv4Address", ip),
              ("IPv4SubnetMask", "255.255.255.0"), ("SoftwareVersion", "V5.5.0build 170725"),
              ("Activated", "true"), ("OEMInfo", "x" * pad)]
    body = "".join(f"<{k}>{v}</{k}>" for k, v in fields)
    return f'<?xml version="1.0" encoding="UTF-8"?><ProbeMatch>{body}</ProbeMatch>'.encode()


def bad_sadp(kind, uuid, ip, mac):
    from . import hostile as H
    if kind == "large":
        base = len(sadp_match(uuid, ip, mac))
        return sadp_match(uuid, ip, mac, pad=LARGEST - base)
    if kind == "malformed":
        return sadp_match(uuid, ip, mac).replace(b"</DeviceSN>", b"\x1b</DeviceSNx>")
    if kind == "entity":
        head = ('<!DOCTYPE ProbeMatch [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;">'
                '<!ENTITY c "&b;&b;&b;&b;&b;">]>')
        return head.encode() + sadp_match(uuid, ip, mac, model="&c;")
    if kind == "external":
        head = '<!DOCTYPE ProbeMatch SYSTEM "file:///etc/passwd" [<!ENTITY x SYSTEM "file:///etc/passwd">]>'
        return head.encode() + sadp_match(uuid, ip, mac, model="&x;")
    if kind == "controls":
        return sadp_match(uuid, ip, mac, model=H.CAM_CONTROL_MODEL)
    raise ValueError(kind)


def dahua_record(ip, mac, pad=0):
    info = {"DeviceType": "IPC-HDW2431T-AS-S2", "SerialNo": f"5J0A{mac.replace(':', '').upper()}",
            "Version": "2.800.0000000.25.R", "MachineName": "x" * pad,
            "IPv4Address": {"IPAddress": ip, "SubnetMask": "255.255.255.0",
                            "DefaultGateway": "10.23.0.1", "DhcpEnable": False}}
    return json.dumps({"mac": mac, "method": "client.notifyDevInfo",
                       "params": {"deviceInfo": info}}).encode()


def bad_dahua(kind, ip, mac):
    if kind == "large":
        return dhip(dahua_record(ip, mac, pad=LARGEST - 32 - len(dahua_record(ip, mac))))
    if kind == "malformed":
        body = dahua_record(ip, mac)
        return dhip(body[:len(body) // 2])
    if kind == "deep":
        return dhip(b'{"method":"client.notifyDevInfo","x":' + b"[" * 10000 + b"]" * 10000 + b"}")
    if kind == "length":
        body = dahua_record(ip, mac)
        return dhip(body)[:16] + struct.pack("<I", 1 << 30) + dhip(body)[20:]
    raise ValueError(kind)


def flood_mac(i):
    return f"02:5b:cc:00:{i >> 8 & 0xff:02x}:{i & 0xff:02x}"


def hostile_mac(ip):
    last = int(ip.rsplit(".", 1)[1])
    return f"02:5b:cc:ff:00:{last:02x}"
