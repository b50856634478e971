"""Verify checks for the onvif profile: the fake ONVIF devices
(peers/onvif_device.py) and the wsdd file server, each proven by real
clients from another namespace than theirs: onvif-util (onvif-tools), nmap's
broadcast-wsdd-discover, curl and wsdd's own discovery mode; and, for what
no such client reads, a WS-Discovery client of the lab's own.

onvif-util 1.4.4 crashes on a SOAP 1.1 ProbeMatch, and every onvif-util run
sends a multicast Probe that the SOAP 1.1 camera answers: it runs in the
hosts namespace, whose firewall drops that camera's ProbeMatches meanwhile.
It probes for NetworkVideoTransmitter only, and it answers no HTTP digest
challenge: the digest devices are proven with curl --digest."""
import base64
import ipaddress
import os
import re
import select
import socket
import struct
import subprocess
import time

from . import onvif_wire as W
from .netns import exec_argv
from .site import WSDD_IP
from .verify import device_link_local, expect

NVT, DEV = "NetworkVideoTransmitter", "Device"
# The Probes of the lab's own client: the (namespace, local name) pairs that
# each one's Types ANDs. "foreign" is the Device of Windows' devices profile
# (what wsdd answers to): the local name of ONVIF's, another namespace.
PROBES = {"nvt": [(W.NVT_NS, NVT)], "device": [(W.DEVICE_NS, DEV)],
          "both": [(W.NVT_NS, NVT), (W.DEVICE_NS, DEV)], "any": [],
          "foreign": [("http://schemas.xmlsoap.org/ws/2006/02/devprof", DEV)]}
# Seconds to collect answers: the longest delay, two repeats, slack.
COLLECT = W.MAX_DELAY + 2 * W.REPEAT_DELAY[1] + 0.6


def onvif_devices(site):
    return [d for d in site.devices if d.onvif]


def lan_onvif_devices(site):
    """The ONVIF devices on the store network: the others answer
    WS-Discovery on the link, but their services are out of reach."""
    return [d for d in onvif_devices(site) if not d.network]


def probe_all():
    """Sends each Probe of PROBES to both groups from one socket per family;
    returns {(probe, family): MessageID} and every datagram received within
    COLLECT as (family, sender, port, seconds after sending, bytes)."""
    ifindex = socket.if_nametoindex("eth0")
    s4 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    ids, got = {}, []
    try:
        s4.bind(("0.0.0.0", 0))
        s4.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF,
                      socket.inet_aton(W.DISCOVERY_GROUP_V4) + socket.inet_aton("0.0.0.0")
                      + struct.pack("@i", ifindex))
        s6.bind(("::", 0))
        s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, ifindex)
        sent = time.monotonic()
        for name, types in PROBES.items():
            for fam, s, dest in ((4, s4, (W.DISCOVERY_GROUP_V4, W.DISCOVERY_PORT)),
                                 (6, s6, (W.DISCOVERY_GROUP_V6, W.DISCOVERY_PORT, 0, ifindex))):
                ids[(name, fam)] = W.new_message_id()
                s.sendto(W.probe(types, ids[(name, fam)]), dest)
        deadline = sent + COLLECT
        while (left := deadline - time.monotonic()) > 0:
            for s in select.select([s4, s6], [], [], left)[0]:
                data, src = s.recvfrom(65536)
                got.append((4 if s is s4 else 6, src[0].split("%")[0], src[1],
                            time.monotonic() - sent, data))
    finally:
        s4.close()
        s6.close()
    return ids, got


def check_onvif_probe(site, st):
    """Each fake answers the Probes for types it has (an empty Types
    included), over IPv4 and IPv6, to the prober's port, from 3702 or its
    own port, as often as it repeats, within the random delay, with the
    message its profile describes; none answers a Probe for another type;
    the wsdd host answers none of them."""
    ids, got = probe_all()
    by_probe = {mid: key for key, mid in ids.items()}
    delays = []
    for d in onvif_devices(site):
        o = d.onvif
        ll = device_link_local(st, d)
        for (name, fam), mid in ids.items():
            sender = d.ip if fam == 4 else ll
            mine = [g for g in got if g[1] == sender and _relates_to(g[4]) == mid]
            wanted = set(PROBES[name]) <= {(W.TYPES[t], t) for t in o.types}
            expect(len(mine) == (o.duplicates if wanted else 0),
                   f"{d.name}: {len(mine)} answers over IPv{fam} to the {name} Probe")
            if not mine:
                continue
            delays.append(min(g[3] for g in mine))
            for _, _, port, _, data in mine:
                expect((port == W.DISCOVERY_PORT) == o.reply_from_3702,
                       f"{d.name}: answered from port {port}")
                expect(data == mine[0][4], f"{d.name}: its repeats differ")
            (m,) = W.read_probe_matches(mine[0][4])
            want = {"soap": W.SOAP12 if o.soap == "1.2" else W.SOAP11,
                    "epr": W.endpoint(d.name, o.epr_urn),
                    "types": {(W.TYPES[t], t) for t in o.types}, "scopes": o.scopes,
                    "xaddrs": W.xaddrs(o, d.ip, ll), "relates_to": mid}
            have = {k: getattr(m, k) for k in want}
            expect(have == want, f"{d.name}: {have}, expected {want}")
            expect((m.message_id == mid) == o.echo_message_id and m.message_id,
                   f"{d.name}: MessageID {m.message_id} for the Probe {mid}")
            prefix = dict(W.PREFIXES, **o.prefixes)["dev"]  # read by URI above: the bytes
            expect(f'xmlns:{prefix}="{W.DEVICE_NS}"'.encode() in mine[0][4],
                   f"{d.name}: not its own prefix {prefix!r} for the device namespace")
    wsdd = [g for g in got if g[1] in (WSDD_IP, _wsdd_link_local(st, site))]
    expect(not wsdd, f"the wsdd host answered: {wsdd[:1]}")
    strays = [g[1] for g in got if _relates_to(g[4]) not in by_probe]
    expect(not strays, f"answers to no Probe of ours from {sorted(set(strays))}")
    expect(max(delays) <= W.MAX_DELAY + 0.5 and max(delays) - min(delays) > 0.1,
           f"first answers after {min(delays):.2f} to {max(delays):.2f} s")
    return (f"{len(onvif_devices(site))} devices, {len(got)} datagrams for {len(ids)} Probes; "
            f"first answers after {min(delays):.2f} to {max(delays):.2f} s")


def _relates_to(data):
    try:
        return W.read_probe_matches(data)[0].relates_to
    except (ValueError, IndexError):
        return None


def _wsdd_link_local(st, site):
    return device_link_local(st, next(d for d in site.devices if d.ip == WSDD_IP))


def service_url(d, st):
    """The XAddr at the device's own address."""
    return W.xaddrs(d.onvif, d.ip, device_link_local(st, d))[d.onvif.xaddr_hosts.index("{ip}")]


def soap_post(url, body, *args):
    """(status, headers, body) of one POST (or the last of curl's digest
    exchange), by curl."""
    p = subprocess.run(["curl", "-s", "-g", "-m", "3", "-D", "/dev/stderr", "-o", "/dev/stdout",
                        "-H", "Content-Type: application/soap+xml; charset=utf-8",
                        "--data-binary", "@-", *args, url], input=body, capture_output=True)
    heads = p.stderr.split(b"\r\n\r\n")
    last = [h for h in heads if h.startswith(b"HTTP/")]
    status = int(last[-1].split()[1]) if last else 0
    return status, last[-1].decode("latin-1") if last else "", p.stdout


def token_header(user, password, created, nonce=None, kind=W.PASSWORD_DIGEST):
    """A WS-Security header with a UsernameToken built for the check."""
    nonce = nonce or os.urandom(16)
    pw = W.password_digest(nonce, created, password) if kind == W.PASSWORD_DIGEST else password
    return (f'<wsse:Security xmlns:wsse="{W.WSSE}" xmlns:wsu="{W.WSU}"><wsse:UsernameToken>'
            f"<wsse:Username>{user}</wsse:Username>"
            f'<wsse:Password Type="{kind}">{pw}</wsse:Password>'
            f"<wsse:Nonce>{base64.b64encode(nonce).decode()}</wsse:Nonce>"
            f"<wsu:Created>{created}</wsu:Created></wsse:UsernameToken></wsse:Security>")


def _info_of(d):
    i = d.onvif.info
    return {"Manufacturer": i.manufacturer, "Model": i.model, "FirmwareVersion": i.firmware,
            "SerialNumber": i.serial, "HardwareId": i.hardware_id}


def check_onvif_http(site, st):
    """Each device service, asked by curl: its clock (the real one plus its
    offset) to anyone; GetDeviceInformation anonymously, behind digest
    (401 without or with wrong credentials, or with a uri other than the
    path), or behind a UsernameToken (400 with ter:NotAuthorized without
    one, for PasswordText, for a Created on the real clock instead of the
    device's, and for a nonce used before)."""
    done = []
    for d in lan_onvif_devices(site):
        o = d.onvif
        url = service_url(d, st)
        status, _, body = soap_post(url, W.request("GetSystemDateAndTime"))
        expect(status == 200, f"{d.name}: GetSystemDateAndTime gave {status}")
        skew = W.read_date_and_time(body) - time.time() - o.clock_offset
        expect(abs(skew) < 3, f"{d.name}: its clock is {skew:+.0f} s off its offset")
        gdi = W.request("GetDeviceInformation")
        cases = []  # (what, status wanted, curl arguments, request body)
        if o.auth == "anonymous":
            cases += [("anonymous", 200, [], gdi)]
        elif o.auth == "digest":
            creds = f"{o.user}:{o.password}"
            cases += [("no credentials", 401, [], gdi),
                      ("wrong password", 401, ["--digest", "-u", creds + "x"], gdi),
                      ("digest", 200, ["--digest", "-u", creds], gdi)]
        else:
            real, own = time.time(), time.time() + o.clock_offset
            nonce = os.urandom(16)
            cases += [
                ("no token", 400, [], gdi),
                ("PasswordText", 400, [], W.request("GetDeviceInformation", token_header(
                    o.user, o.password, W.utc_text(own), kind=W.PASSWORD_TEXT))),
                ("Created on the real clock", 400 if o.clock_offset else 200, [],
                 W.request("GetDeviceInformation",
                           token_header(o.user, o.password, W.utc_text(real)))),
                ("token", 200, [], W.request("GetDeviceInformation", token_header(
                    o.user, o.password, W.utc_text(own), nonce))),
                ("nonce used before", 400, [], W.request("GetDeviceInformation", token_header(
                    o.user, o.password, W.utc_text(own), nonce)))]
        for what, want, args, req in cases:
            status, head, body = soap_post(url, req, *args)
            expect(status == want, f"{d.name} ({o.auth}): {what}: {status}, expected {want}")
            if status == 200:
                info = W.read_device_information(body)
                expect(info == _info_of(d), f"{d.name}: {what}: {info}")
            elif status == 401:
                expect(re.search(r'WWW-Authenticate: Digest realm="[^"]+", qop="auth", '
                                 r'nonce="\w+", algorithm=MD5', head), f"{d.name}: {head!r}")
            else:
                expect(b"<env:Value>ter:NotAuthorized</env:Value>" in body
                       and f'xmlns:ter="{W.ERROR_NS}"'.encode() in body,
                       f"{d.name}: {what}: no NotAuthorized fault: {body[:300]!r}")
        if o.auth == "digest":
            _check_digest_uri(d, url)
        done.append(f"{d.name} {o.auth}")
    ll = [d for d in onvif_devices(site) if d.onvif.xaddr_hosts[0] == "{ll}"]
    for d in ll:  # its first XAddr, through the laptop's eth0
        host = f"{device_link_local(st, d)}%25eth0"
        status, _, _ = soap_post(W.xaddrs(d.onvif, host, host)[0],
                                 W.request("GetSystemDateAndTime"))
        expect(status == 200, f"{d.name}: at its link-local XAddr: {status}")
    return f"{', '.join(done)}; {len(ll)} at a link-local XAddr"


def _check_digest_uri(d, url):
    """An answer to the challenge computed for another uri than the
    request's path is refused."""
    import hashlib
    o = d.onvif
    _, head, _ = soap_post(url, W.request("GetDeviceInformation"))
    nonce = re.search(r'nonce="(\w+)"', head).group(1)

    def md5(s):
        return hashlib.md5(s.encode()).hexdigest()
    uri = "/onvif/other_service"
    ha1, ha2 = md5(f"{o.user}:{o.realm}:{o.password}"), md5(f"POST:{uri}")
    resp = md5(f"{ha1}:{nonce}:00000001:c0ffee:auth:{ha2}")
    auth = (f'Authorization: Digest username="{o.user}", realm="{o.realm}", nonce="{nonce}", '
            f'uri="{uri}", algorithm=MD5, qop=auth, nc=00000001, cnonce="c0ffee", '
            f'response="{resp}"')
    status, _, _ = soap_post(url, W.request("GetDeviceInformation"), "-H", auth)
    expect(status == 401, f"{d.name}: a digest for uri {uri} gave {status}")


def check_onvif_util(site, st):
    """onvif-util -a lists every fake that it can read and that answers its
    NetworkVideoTransmitter Probe; onvif-util -u -p logs in to the anonymous
    and the UsernameToken devices (the latter's clock hours off) and shows
    the serial number, and its GetDeviceInformation exchange, captured, holds
    manufacturer, model and serial number; with a wrong password it is
    refused."""
    hosts = st.ns("hosts")
    crashes = [d for d in onvif_devices(site) if d.onvif.soap == "1.1"]
    # It stops at a device whose service it cannot reach, and reads only the
    # first few answers: the cameras of maker_cameras (proven by the other
    # checks) are kept from it too.
    far = [d for d in onvif_devices(site) if d.network or d.maker]
    rules = [["-s", d.ip, "-p", "udp", "--sport", str(W.DISCOVERY_PORT), "-j", "DROP"]
             for d in crashes + far]
    for r in rules:
        _run(exec_argv(hosts, ["iptables", "-I", "INPUT", *r]))
    try:
        r = _run(exec_argv(hosts, ["onvif-util", "-a"]))
        out = r.stdout
        expect(r.returncode == 0, f"onvif-util -a: exit {r.returncode}: {out!r}")
        listed = set(re.findall(r"^(\d+\.\d+\.\d+\.\d+) \(", out, re.M))
        want = {d.ip for d in lan_onvif_devices(site)
                if NVT in d.onvif.types and d not in crashes + far}
        expect(listed == want, f"onvif-util -a listed {sorted(listed)}, expected {sorted(want)}")
        logins = [d for d in lan_onvif_devices(site) if d.onvif.auth != "digest" and d not in far]
        for d in logins:
            _login(st, d)
    finally:
        for r in rules:
            _run(exec_argv(hosts, ["iptables", "-D", "INPUT", *r]))
    return (f"-a: {len(want)} devices; -u -p: {', '.join(d.name for d in logins)} "
            f"(not read: {', '.join(d.name for d in crashes)} for SOAP 1.1, "
            f"{', '.join(d.name for d in onvif_devices(site) if NVT not in d.onvif.types)} "
            "for answering Device Probes only)")


def _run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=30, **kw)


def _login(st, d):
    o = d.onvif
    capture = subprocess.Popen(
        exec_argv(st.ns("hosts"), ["tcpdump", "-i", "eth0", "-n", "-l", "-A", "-s", "0",
                                   "--immediate-mode",
                                   f"tcp and src host {d.ip} and src port {o.port}"]),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")
    try:
        while (line := capture.stderr.readline()) and not line.startswith("listening on"):
            pass
        expect(line, "tcpdump did not start")
        r = _run(exec_argv(st.ns("hosts"), ["onvif-util", "-u", o.user, "-p", o.password, d.ip]),
                 input="quit\n")
        time.sleep(0.2)
    finally:
        capture.terminate()
        seen, _ = capture.communicate(timeout=10)
    expect(f"serial: {o.info.serial}\n" in r.stdout, f"{d.name}: onvif-util: {r.stdout!r}")
    for k, v in _info_of(d).items():
        if k in ("Manufacturer", "Model", "SerialNumber"):
            expect(re.search(rf"<\w+:{k}>{re.escape(v)}</\w+:{k}>", seen),
                   f"{d.name}: no {k} {v!r} in the captured answer")
    if o.auth == "usernametoken":
        bad = _run(exec_argv(st.ns("hosts"), ["onvif-util", "-u", o.user, "-p", "wrong", d.ip]),
                   input="quit\n")
        expect("NotAuthorized" in bad.stdout and "serial:" not in bad.stdout,
               f"{d.name}: onvif-util with a wrong password: {bad.stdout!r}")


def check_onvif_nmap(site, st):
    """nmap's broadcast-wsdd-discover (a Probe without Types) decodes every
    fake's ProbeMatches: each one's XAddrs are listed."""
    out = _run(["nmap", "-n", "--script", "broadcast-wsdd-discover"]).stdout
    listed = re.findall(r"Address: (.*)$", out, re.M)
    missing = [d.name for d in onvif_devices(site)
               if " ".join(W.xaddrs(d.onvif, d.ip, device_link_local(st, d))) not in listed]
    expect(not missing, f"not listed: {missing}\n{out}")
    return (f"{len(onvif_devices(site))} devices listed ({len(listed)} answers; wsdd answers "
            "only a Probe for wsdp:Device, which nmap does not send)")


def check_wsdd(site, st):
    """Debian's wsdd in discovery mode (the laptop, not announcing itself)
    finds the file server over IPv4 and IPv6, and no fake ONVIF device
    answers its Probe for wsdp:Device."""
    p = subprocess.Popen(["/usr/bin/python3", "/usr/sbin/wsdd", "--discovery", "--no-host",
                          "--interface", "eth0", "--verbose"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    found, lines = set(), []
    ll = _wsdd_link_local(st, site)
    deadline = time.monotonic() + 12
    try:
        while found != {4, 6} and time.monotonic() < deadline:
            if not select.select([p.stdout], [], [], deadline - time.monotonic())[0]:
                break
            line = p.stdout.readline()
            lines.append(line)
            m = re.search(r"discovered (\S+) in Workgroup:(\S+) on \[?([^\]%]+)", line)
            if m and m.group(1, 2) == ("STORE-NAS", "STORE114"):
                found.add(ipaddress.ip_address(m.group(3)).version)
        time.sleep(1)  # the fakes would have answered by now
    finally:
        p.terminate()
        rest, _ = p.communicate(timeout=10)
    log = "".join(lines) + rest
    expect(found == {4, 6}, f"wsdd found STORE-NAS over IPv{sorted(found)} only:\n{log[-2000:]}")
    others = set(re.findall(r'\s([0-9a-f.:]+):\d+\(eth0\) - - "ProbeMatches', log)) - {WSDD_IP, ll}
    expect(not others, f"ProbeMatches for wsdp:Device from {sorted(others)}")
    return f"discovered STORE-NAS at {WSDD_IP} and {ll}"


CHECKS = [("onvif_probe", check_onvif_probe), ("onvif_http", check_onvif_http),
          ("onvif_util", check_onvif_util), ("onvif_nmap", check_onvif_nmap),
          ("wsdd", check_wsdd)]
