"""The verify checks of the profiles where devices come and go (watch,
churn), with clients that send nothing but listen on the groups
(labkit/heard.py), and onvif-util, curl, arp-scan beside them. Each brings
devices and takes them away as the tests do (labkit/schedule.py), and
leaves the lab as `up` made it."""
import re
import subprocess

from . import onvif_wire as W
from . import probes, schedule
from .heard import GroupListener, mdns_records, ssdp_notify
from .verify import expect

ANNOUNCE_WAIT = 6.0  # avahi announces about 1.5 s after its start


def announced(h, ip, instance, goodbye=False):
    """Whether h is an mDNS response from ip with a record of instance, TTL
    0 (a goodbye) or more (an announcement)."""
    return h.group == "mdns" and h.sender == ip and any(
        instance in owner and (ttl == 0) == goodbye for owner, _, ttl in mdns_records(h.data))


def notified(h, ip, nts):
    n = ssdp_notify(h.data) if h.group == "ssdp" and h.sender == ip else None
    return bool(n) and n.get("nts") == nts


def hello_of(h, ip):
    if h.group != "wsd" or h.sender != ip:
        return None
    try:
        return W.read_hello(h.data)
    except ValueError:
        return None


def check_watch(site, st):
    """The avahi camera announces itself when it comes and says goodbye when
    it goes; the ONVIF camera's Hello names its EPR, types and XAddrs, and
    onvif-util finds it and reads its serial number; the UPnP camera says
    ssdp:byebye for each of its targets and answers no M-SEARCH until it
    says ssdp:alive again; the PC answers neither echo nor ARP while away."""
    from .site import WATCH_DNSSD, WATCH_HOST, WATCH_ONVIF, WATCH_UPNP
    cam, onvif, upnp, host = (site.device(n) for n in (WATCH_DNSSD, WATCH_ONVIF, WATCH_UPNP,
                                                        WATCH_HOST))
    instance = cam.avahi.instance.lower()
    try:
        with GroupListener() as g:
            t = schedule.arrive(st, cam.name)
            h = g.wait_for(lambda h: announced(h, cam.ip, instance), ANNOUNCE_WAIT)
            expect(h, f"{cam.name}: no announcement within {ANNOUNCE_WAIT:.0f} s of its start")
            cam_after = h.t - t
            serial = cam.axis_cgi.params["root.Properties.System.SerialNumber"]
            p = subprocess.run(["curl", "-s", "-m", "3", "--digest", "-u",
                                f"{cam.axis_cgi.user}:{cam.axis_cgi.password}",
                                f"http://{cam.ip}/axis-cgi/param.cgi?action=list"],
                               capture_output=True, text=True)
            expect(serial in p.stdout, f"{cam.name}: param.cgi: {p.stdout!r}")

            t = schedule.arrive(st, onvif.name)
            h = g.wait_for(lambda h: hello_of(h, onvif.ip), 5)
            expect(h, f"{onvif.name}: no Hello within 5 s of its start")
            m = hello_of(h, onvif.ip)
            want = W.xaddrs(onvif.onvif, onvif.ip, "")
            expect(m.epr == W.endpoint(onvif.name) and m.xaddrs == want
                   and (W.NVT_NS, "NetworkVideoTransmitter") in m.types,
                   f"{onvif.name}: Hello {m.epr} {m.types} {m.xaddrs}")
            hello_after = h.t - t
            listed = _onvif_util(["-a"])
            expect(re.search(rf"^{re.escape(onvif.ip)} \(", listed, re.M),
                   f"onvif-util -a does not list {onvif.ip}: {listed!r}")
            info = _onvif_util(["-u", onvif.onvif.user, "-p", onvif.onvif.password, onvif.ip],
                               "quit\n")
            expect(f"serial: {onvif.onvif.info.serial}\n" in info,
                   f"onvif-util: no serial number from {onvif.ip}: {info!r}")

            expect(any(s == upnp.ip for s, _, _ in probes.ssdp_search(wait=1.0)),
                   f"{upnp.name}: no answer to M-SEARCH before it leaves")
            schedule.leave(st, upnp.name)

            def byes():
                return {ssdp_notify(h.data).get("nt") for h in list(g.heard)
                        if notified(h, upnp.ip, "ssdp:byebye")}
            g.wait_for(lambda _: len(byes()) == 3, 2)
            byes = byes()
            expect(len(byes) == 3, f"{upnp.name}: ssdp:byebye for {sorted(byes)}, not its 3 targets")
            expect(not any(s == upnp.ip for s, _, _ in probes.ssdp_search(wait=1.0)),
                   f"{upnp.name}: answers M-SEARCH after its byebye")
            schedule.arrive(st, upnp.name)
            h = g.wait_for(lambda h: notified(h, upnp.ip, "ssdp:alive"), 5)
            expect(h and ssdp_notify(h.data).get("location", "").startswith(f"http://{upnp.ip}"),
                   f"{upnp.name}: no ssdp:alive with its LOCATION when it came back")

            expect(_reachable(host.ip) == (True, True), f"{host.name}: not answering before")
            schedule.leave(st, host.name)
            expect(_reachable(host.ip) == (False, False),
                   f"{host.name}: answers echo or ARP while away: {_reachable(host.ip)}")
            schedule.arrive(st, host.name)
            expect(_reachable(host.ip) == (True, True), f"{host.name}: silent after coming back")

            schedule.leave(st, cam.name)
            h = g.wait_for(lambda h: announced(h, cam.ip, instance, goodbye=True), 3)
            expect(h, f"{cam.name}: no goodbye (TTL 0) when avahi stopped")
    finally:
        schedule.reset(st)
    return (f"avahi announced {cam_after:.1f} s after its start and said goodbye; Hello "
            f"{hello_after * 1000:.0f} ms after the start, onvif-util lists and reads it; "
            f"{upnp.name}: 3 byebyes, then silent, then ssdp:alive; {host.name} silent for "
            "echo and ARP while away")


def _onvif_util(args, stdin=None):
    p = subprocess.run(["onvif-util", *args], input=stdin, capture_output=True, text=True,
                       timeout=30)
    return p.stdout


def _reachable(ip):
    """(answers an echo request, answers ARP)."""
    echo = ip in probes.icmp_sweep([ip], wait=1.0)
    out = subprocess.run(["arp-scan", "-I", "eth0", "-q", "-x", "-r", "2", ip],
                         capture_output=True, text=True, timeout=30).stdout
    return echo, bool(re.search(rf"^{re.escape(ip)}\t", out, re.M))


def check_churn(site, st):
    """Within 10 s, sensors of the churn peer announce themselves and say
    goodbye, each from its own address."""
    from .site import CHURN_ADDRESSES
    with GroupListener(["mdns"]) as g:
        g.wait_for(lambda h: False, 10)
    hellos = {h.sender for h in g.heard if h.sender in CHURN_ADDRESSES and any(
        "_korrindale" in o and ttl > 0 for o, _, ttl in mdns_records(h.data))}
    byes = {h.sender for h in g.heard if h.sender in CHURN_ADDRESSES and any(
        "_korrindale" in o and ttl == 0 for o, _, ttl in mdns_records(h.data))}
    expect(len(hellos) >= 10 and len(byes) >= 10,
           f"in 10 s: {len(hellos)} sensors announced, {len(byes)} said goodbye")
    return f"in 10 s: {len(hellos)} of {len(CHURN_ADDRESSES)} announced, {len(byes)} said goodbye"


CHECKS = [("watch", check_watch), ("churn", check_churn)]
