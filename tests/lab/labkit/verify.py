"""Proves, from the laptop namespace and with standard clients, that every
peer of the site behaves as its profile says, before any test relies on it.
Each check prints one line ("ok" or "FAIL", what, detail)."""
import ipaddress
import subprocess
import time
import xml.etree.ElementTree as ET
from concurrent.futures import ThreadPoolExecutor

from . import probes


class Failed(Exception):
    pass


def expect(cond, msg):
    if not cond:
        raise Failed(msg)


def link_local(mac):
    """The EUI-64 link-local address of a MAC address (RFC 4291 2.5.1)."""
    b = bytearray(int(x, 16) for x in mac.split(":"))
    b[0] ^= 0x02
    iid = bytes(b[:3]) + b"\xff\xfe" + bytes(b[3:])
    return str(ipaddress.IPv6Address(b"\xfe\x80" + bytes(6) + iid))


def device_link_local(st, d):
    """The link-local address of device d's namespace."""
    return link_local(st.data["macs"][st.ns(f"d-{d.name}")])


def check_dhcp(site, st):
    offer = probes.dhcp_discover(timeout=3.0)
    if not site.dhcp:
        expect(offer is None, f"an offer came although the site has no DHCP server: {offer}")
        return "no offer, as configured"
    expect(offer is not None, "no DHCPOFFER within 3 s")
    yiaddr, opts = offer
    pool = [int(ipaddress.ip_address(a)) for a in site.dhcp_pool]
    expect(pool[0] <= int(ipaddress.ip_address(yiaddr)) <= pool[1],
           f"offered {yiaddr}, outside the pool {site.dhcp_pool}")
    dns = [str(ipaddress.ip_address(opts.get(6, b"")[i:i + 4]))
           for i in range(0, len(opts.get(6, b"")) // 4 * 4, 4)]
    expect(dns == site.dhcp_dns_servers,
           f"option 6 is {dns}, expected {site.dhcp_dns_servers}")
    return f"offer of {yiaddr}, option 6 {' '.join(dns) or '(empty)'}"


def check_dns(site, st):
    for name, addrs in site.dns_records.items():
        got = probes.dig(site.router, name)
        if not site.dns:
            expect(not got, f"{name}: answered {got} although the site has no DNS server")
            continue
        expect(got is not None, f"{name}: no answer from {site.router}")
        expect(sorted(got) == sorted(addrs), f"{name}: {got}, expected {addrs}")
    if site.dns:
        other = probes.dig(site.router, "unknown-host.example.net")
        expect(other == [], f"unknown-host.example.net: {other}, expected no address")
    return f"{len(site.dns_records)} names at {site.router}" if site.dns else "no DNS, as configured"


def check_ntp(site, st):
    r = probes.ntp_query(site.ntp_name)
    if not site.ntp:
        expect(r is None, "an NTP reply came although the site has no NTP server")
        return "no reply, as configured"
    expect(r is not None, f"no reply from {site.ntp_name}")
    expect(r["address"] == site.ntp_ip, f"{site.ntp_name} resolved to {r['address']}")
    expect(r["mode"] == 4 and r["origin_ok"], f"not a server reply to our request: {r}")
    expect(r["leap"] != 3 and 0 < r["stratum"] < 16, f"unsynchronised: {r}")
    expect(abs(r["transmit"] - time.time()) < 5, f"clock off: {r}")
    expect(0 <= r["transmit"] - r["reference"] < 131072, f"stale reference time: {r}")
    return f"{site.ntp_name} ({r['address']}) stratum {r['stratum']}, leap {r['leap']}"


def check_tcp(site, st):
    got = {(x.ip, x.port): probes.tcp_connect(x.ip, x.port, 2.0) for x in site.listeners}
    closed = [f"{h}:{p} {v}" for (h, p), v in got.items() if v != "open"]
    expect(not closed, f"not accepting: {', '.join(closed)}")
    silent = probes.tcp_connect(site.silent_ip, 443, 1.0)
    expect(silent == "timeout", f"{site.silent_ip}: {silent}, expected no answer")
    unreach = probes.tcp_connect(site.unreachable_ip, 443, 1.0)
    expect(unreach == "unreachable", f"{site.unreachable_ip}: {unreach}, expected unreachable")
    return (f"{len(got)} listeners accept; {site.silent_ip} silent, "
            f"{site.unreachable_ip} unreachable")


def _curl(url, *args):
    p = subprocess.run(["curl", "-s", "-g", "-m", "3", "-D", "-", "-o", "/dev/null",
                        "-w", "%{http_code}", *args, url], capture_output=True, text=True)
    return p.stdout


def check_digest(site, st):
    """Every camera's param.cgi behind digest, at its IPv4 address and, where
    its web server listens on IPv6, at its link-local address (with the
    laptop's interface as zone); elsewhere the link-local address refuses."""
    cams = [d for d in site.devices if d.axis_cgi]
    v6 = 0
    for d in cams:
        c = d.axis_cgi
        serial = c.params.get("root.Properties.System.SerialNumber", "")
        ll = f"[{device_link_local(st, d)}%25eth0]"
        for host in (d.ip, ll):
            url = (f"http://{host}/axis-cgi/param.cgi?action=list"
                   "&group=root.Brand.ProdShortName%2Croot.Properties.System.SerialNumber")
            anon = _curl(url)
            if host == ll and not c.ipv6:
                expect(anon.endswith("000"), f"{d.name}: {host} answered HTTP: {anon!r}")
                continue
            expect(anon.endswith("401") and "WWW-Authenticate: Digest" in anon
                   and "algorithm=MD5" in anon, f"{d.name} {host}: no MD5 digest challenge: {anon!r}")
            wrong = _curl(url, "--digest", "-u", f"{c.user}:{c.password}x")
            expect(wrong.endswith("401"), f"{d.name} {host}: wrong password gave {wrong[-3:]}")
            p = subprocess.run(["curl", "-s", "-g", "-m", "3", "--digest", "-u",
                                f"{c.user}:{c.password}", "-w", "\n%{http_code}", url],
                               capture_output=True, text=True)
            expect(p.stdout.endswith("\n200") and serial in p.stdout,
                   f"{d.name} {host}: with the credentials: {p.stdout!r}")
            v6 += host == ll
    return (f"{len(cams)} cameras ({v6} over IPv6 too): 401 without or with wrong credentials, "
            "200 with them")


def check_http(site, st):
    n = 0
    for d in site.devices:
        if d.axis_cgi or d.scheduled:
            continue
        for path, r in d.http.items():
            status, body = probes.http_get(f"http://{d.ip}{path}")
            expect((status, body) == (r.status, r.body),
                   f"{d.name} {path}: {status} {body[:80]!r}")
            n += 1
    return f"{n} device pages"


def check_mdns(site, st):
    announcing = [(d, d.avahi or d.zeroconf) for d in site.devices
                  if (d.avahi or d.zeroconf) and not d.scheduled]
    types = sorted({s.type + ".local." for _, s in announcing})
    wanted = []  # (device, family, sender, instance label)
    for d, svc in announcing:
        v6 = device_link_local(st, d)
        wanted += [(d, 4, d.ip, svc.instance)] if svc.ipv4 else []
        wanted += [(d, 6, v6, svc.instance)]
    answers = []
    # A responder that has just multicast a record holds it back for 1 s
    # (RFC 6762 6), so a second query catches what the first one missed.
    for _ in range(2):
        answers += probes.mdns_query(types)
        missing = [w for w in wanted if not any(
            f == w[1] and s == w[2] and w[3].encode() in data for f, s, data in answers)]
        if not missing:
            break
    expect(not missing, "; ".join(f"{d.name}: no IPv{fam} answer from {sender} naming {inst!r}"
                                  for d, fam, sender, inst in missing))
    v6only = [d for d, svc in announcing if not svc.ipv4]
    heard = [d.name for d in v6only if any(f == 4 and s == d.ip for f, s, _ in answers)]
    expect(not heard, f"IPv4 answers from devices that announce over IPv6 only: {heard}")
    return (f"{len(announcing) - len(v6only)} devices answer over IPv4 and IPv6, "
            f"{len(v6only)} over IPv6 only ({', '.join(types)})")


def check_ssdp(site, st, answers=None, ignore=()):
    """Every UPnP device answers and describes itself, and nobody else
    answers (but the senders in ignore)."""
    answers = probes.ssdp_search() if answers is None else answers
    senders = {s for s, _, _ in answers}
    upnp = [d for d in site.devices if d.upnp and not d.scheduled]
    others = senders - {d.ip for d in upnp} - set(ignore)
    expect(not others, f"unexpected SSDP answers from {sorted(others)}")
    for d in upnp:
        mine = [(line, h) for s, line, h in answers if s == d.ip]
        expect(mine, f"{d.name}: no answer to M-SEARCH")
        line, h = mine[0]
        expect(line.startswith("HTTP/1.1 200") and "location" in h, f"{d.name}: {line} {h}")
        status, body = probes.http_get(h["location"])
        expect(status == 200, f"{d.name}: description {h['location']}: {status}")
        dev = next(e for e in ET.fromstring(body) if e.tag.endswith("device"))
        fields = {e.tag.split("}")[-1]: (e.text or "") for e in dev}
        want = {"friendlyName": d.upnp.friendly_name, "manufacturer": d.upnp.manufacturer,
                "modelName": d.upnp.model_name, "serialNumber": d.upnp.serial_number}
        for k, v in want.items():
            expect(fields.get(k) == v, f"{d.name}: {k} is {fields.get(k)!r}, expected {v!r}")
    return f"{len(upnp)} devices answer and describe themselves"


def check_ping(site, st):
    targets = ([site.router] + [d.ip for d in site.devices
                                if not (d.no_ping or d.network or d.scheduled)] + site.hosts)
    replied = probes.icmp_sweep(targets, wait=2.0)
    missing = [a for a in targets if a not in replied]
    expect(not missing, f"{len(missing)} silent, e.g. {missing[:5]}")
    deaf = [d.ip for d in site.devices if d.no_ping]
    answered = probes.icmp_sweep(deaf, wait=1.0) if deaf else set()
    expect(not answered, f"{sorted(answered)} answer ICMP echo though they should ignore it")
    return f"{len(targets)} addresses reply" + (f", {len(deaf)} ignore echo" if deaf else "")


def check_arp(site, st):
    """arp-scan lists every host, pingless ones too, and both MACs of a
    shared address (its DUP: line); nmap -sn -PR finds the pingless hosts."""
    import re
    import subprocess
    out = subprocess.run(["arp-scan", "-I", "eth0", "-q", "-x", "-r", "2", site.lan],
                         capture_output=True, text=True, timeout=60).stdout
    pairs = re.findall(r"^(\S+)\t(\S+)", out, re.M)
    by_ip = {}
    for ip, mac in pairs:
        by_ip.setdefault(ip, set()).add(mac.lower())
    for d in site.devices:
        expect(d.ip in by_ip, f"arp-scan: no answer from {d.name} ({d.ip})")
    shared = {}
    for d in site.devices:
        shared.setdefault(d.ip, []).append(d)
    for ip, ds in shared.items():
        if len(ds) > 1:
            expect(len(by_ip.get(ip, ())) >= len(ds), f"arp-scan: {ip} not answered by {len(ds)} MACs")
    deaf = [d.ip for d in site.devices if d.no_ping] + site.deaf_hosts
    answered = probes.icmp_sweep(deaf, wait=1.0)
    expect(not answered, f"{sorted(answered)[:5]} answer ICMP echo though they should not")
    nm = subprocess.run(["nmap", "-n", "-sn", "-PR", *deaf], capture_output=True, text=True,
                        timeout=60).stdout
    for a in deaf:
        expect(f"Nmap scan report for {a}" in nm, f"nmap -sn -PR does not find {a}")
    proxied = []
    if site.proxy_arp:
        net = ipaddress.ip_network(site.proxy_arp)
        proxied = [ip for ip in by_ip if ipaddress.ip_address(ip) in net]
        expect(len(proxied) > 8, f"arp-scan: the router answers for {len(proxied)} of {net}")
    return (f"{len(by_ip)} addresses answer ARP; shared answered twice; nmap finds "
            f"{len(deaf)} pingless hosts; the proxy answers for {len(proxied)} addresses")


def check_loss(site, st):
    """The laptop's lossy link passes traffic and drops about the share of
    frames it was given (the relay's own counts)."""
    import json
    import os
    import signal
    targets = [site.router] + [d.ip for d in site.devices if not d.network] + site.hosts
    replied = set()
    for _ in range(4):  # a few rounds: each loses requests and replies
        replied |= probes.icmp_sweep([a for a in targets if a not in replied], wait=1.0)
    expect(replied, "no address replies across the link")
    if site.loss == 0:
        expect(len(replied) == len(targets), f"{len(targets) - len(replied)} silent without loss")
    stats = st.path("relay.json")
    before = os.path.getmtime(stats) if os.path.exists(stats) else 0
    os.kill(st.data["procs"]["relay"][0], signal.SIGUSR1)
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline and (not os.path.exists(stats)
                                           or os.path.getmtime(stats) == before):
        time.sleep(0.05)
    with open(stats, encoding="utf-8") as f:
        counts = json.load(f)
    frames = sum(v["frames"] for v in counts.values() if isinstance(v, dict) and "frames" in v)
    dropped = sum(v["dropped"] for v in counts.values() if isinstance(v, dict) and "frames" in v)
    share = dropped / frames if frames else 0.0
    expect(frames > 0, "the relay forwarded nothing")
    expect(abs(share - site.loss) <= 0.05 + 3 / frames ** 0.5,
           f"the relay dropped {dropped} of {frames} frames, not about {site.loss:.0%}")
    return (f"{len(replied)} of {len(targets)} addresses reply within 4 rounds; "
            f"{dropped} of {frames} frames dropped ({share:.1%}, set {site.loss:.0%})")


def check_endless(site, st):
    """Every endless host accepts; three of them, asked by curl for each
    path the probes ask, send a body that goes on until curl gives up."""
    hosts = site.endless_hosts
    closed = [a for a in hosts if probes.tcp_connect(a, 80, timeout=1) != "open"]
    expect(not closed, f"{len(closed)} endless hosts do not accept, e.g. {closed[:5]}")
    paths = ["api/info", "axis-cgi/param.cgi", "cgi-bin/anonymous/getparam.cgi"]
    for a, path in zip([hosts[0], hosts[len(hosts) // 2], hosts[-1]], paths):
        rc, n = probes.curl_count(f"http://{a}/{path}", 1)
        expect(rc == 28 and n > 128 << 10, f"{a}/{path}: exit {rc} after {n} octets in 1 s")
    return f"{len(hosts)} hosts accept; three stream on {', '.join(paths)}"


CHECKS = [("dhcp", check_dhcp), ("dns", check_dns), ("ntp", check_ntp), ("tcp", check_tcp),
          ("digest", check_digest), ("http", check_http), ("mdns", check_mdns),
          ("ssdp", check_ssdp), ("ping", check_ping)]


ALONE = ("watch",)


def verify(st):
    """Runs the profile's checks (all standard ones unless it names them) at
    once; returns the number that failed."""
    from .camera_checks import CHECKS as CAMERA_CHECKS
    from .deep_checks import CHECKS as DEEP_CHECKS
    from .hostile_checks import CHECKS as HOSTILE_CHECKS
    from .onvif_checks import CHECKS as ONVIF_CHECKS
    from .watch_checks import CHECKS as WATCH_CHECKS
    site = st.site
    known = dict(CHECKS + HOSTILE_CHECKS + DEEP_CHECKS + ONVIF_CHECKS + CAMERA_CHECKS + WATCH_CHECKS
                 + [("loss", check_loss), ("endless", check_endless), ("arp", check_arp)])
    checks = [(n, known[n]) for n in site.checks] if site.checks else CHECKS

    def one(check):
        try:
            return True, check(site, st)
        except Failed as e:
            return False, str(e)
        except Exception as e:  # a broken probe is a failed check, not a crash
            return False, f"{type(e).__name__}: {e}"

    started = time.monotonic()
    # The checks that bring devices and take them away run after the others.
    alone = [c for c in checks if c[0] in ALONE]
    checks = [c for c in checks if c[0] not in ALONE] + alone
    with ThreadPoolExecutor(len(checks)) as pool:
        results = list(pool.map(lambda c: one(c[1]), checks[:len(checks) - len(alone)]))
    results += [one(c[1]) for c in alone]
    failed = 0
    for (name, _), (ok, msg) in zip(checks, results):
        print(f"{'ok  ' if ok else 'FAIL'} {name:12} {msg}", flush=True)
        failed += not ok
    took = time.monotonic() - started
    print(f"verify: all {len(checks)} checks passed ({took:.1f} s)" if not failed else
          f"verify: {failed} of {len(checks)} checks failed ({took:.1f} s)")
    return failed
