"""A fake Hikvision camera's SADP responder (Search Active Devices
Protocol), built from the protocol's public descriptions (tests/lab/
README.md): it listens on UDP 37020 in the group 239.255.255.250, and
answers each XML <Probe> of Types "inquiry" with a <ProbeMatch> that names
the Probe's Uuid and carries its record (model, serial number, firmware,
MAC, IPv4 settings, activation). It answers unicast to the searcher, or
by multicast to the group and port (a camera set to another network).

    sadp_camera.py DEVICE_JSON

Logs "<seconds> ready" once it listens, then one "probe" line per Probe."""
import json
import os
import sys
import time
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from labkit import camera_wire as C  # noqa: E402

GROUP, PORT = "239.255.255.250", 37020


def log(msg):
    print(f"{time.monotonic():.3f} {msg}", file=sys.stderr, flush=True)


def probe_match(dev, uuid):
    m = dev["maker"]
    fields = [("Uuid", uuid), ("Types", "inquiry"), ("DeviceType", "139"),
              ("DeviceDescription", m["model"]), ("DeviceSN", m["serial"]),
              ("CommandPort", "8000"), ("HttpPort", "80"),
              ("MAC", dev["mac"].replace(":", "-")), ("IPv4Address", dev["ip"]),
              ("IPv4SubnetMask", mask(dev)), ("IPv4Gateway", m["gateway"]),
              ("IPv6Address", "::"), ("IPv6Gateway", "::"), ("IPv6MaskLen", "64"),
              ("DHCP", str(m["dhcp"]).lower()), ("AnalogChannelNum", "0"),
              ("DigitalChannelNum", "1"), ("SoftwareVersion", m["firmware"]),
              ("DSPVersion", m["dsp"]), ("BootTime", "2026-12-18 04:00:00"),
              ("Encrypt", "true"), ("ResetAbility", "false"), ("DiskNumber", "0"),
              ("Activated", str(m["activated"]).lower()), ("PasswordResetAbility", "true")]
    body = "".join(f"<{k}>{escape(v)}</{k}>" for k, v in fields)
    return f'<?xml version="1.0" encoding="UTF-8" ?><ProbeMatch>{body}</ProbeMatch>'.encode()


def mask(dev):
    import ipaddress
    prefix = (dev.get("network") or f"{dev['ip']}/24").split("/")[1]
    return str(ipaddress.ip_network(f"0.0.0.0/{prefix}").netmask)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        dev = json.load(f)
    s = C.responder_socket(GROUP, PORT, dev["ip"])
    log("ready")
    while True:
        data, src = s.recvfrom(65536)
        try:
            root = ET.fromstring(data)
        except ET.ParseError:
            continue
        if root.tag != "Probe" or root.findtext("Types") != "inquiry":
            continue
        uuid = root.findtext("Uuid") or ""
        log(f"probe {json.dumps({'sender': f'{src[0]}:{src[1]}', 'uuid': uuid})}")
        to = (GROUP, PORT) if dev["maker"]["reply"] == "multicast" else src
        s.sendto(probe_match(dev, uuid), to)


if __name__ == "__main__":
    main()
