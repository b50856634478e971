"""Devices that come and go while a test watches (the watch profile).

A device arrives: its address comes back, it answers echo requests, and its
programs start (an mDNS responder announces itself, a UPnP device that
notifies says ssdp:alive, an ONVIF camera that says Hello says it). It
leaves: its programs stop (avahi and python3-zeroconf say goodbye, a UPnP
device that notifies says ssdp:byebye), then its address goes (no ARP
answer) and it ignores echo requests. Every program started here is in the
lab's record, so a teardown stops it whatever a test did.
"""
import time

from .netns import ip_batch, run, stop, sysctl


def off_network(st, site, d):
    """Device d's namespace ignores echo requests and gives up its address."""
    ns = st.ns(f"d-{d.name}")
    sysctl(ns, {"net.ipv4.icmp_echo_ignore_all": 1})
    ip_batch(ns, [f"addr del {d.ip}/{site.prefixlen()} dev eth0"])


def on_network(st, site, d):
    ns = st.ns(f"d-{d.name}")
    ip_batch(ns, [f"addr add {d.ip}/{site.prefixlen()} dev eth0",
                  f"route replace default via {site.router}"])
    sysctl(ns, {"net.ipv4.icmp_echo_ignore_all": int(d.no_ping)})


def present(st, d):
    """Whether device d holds its address now."""
    out = run(["ip", "-n", st.ns(f"d-{d.name}"), "-4", "-o", "addr", "show", "dev", "eth0"]).stdout
    return f" {d.ip}/" in out


def _find(st, name):
    site = st.site
    i, d = next((i, d) for i, d in enumerate(site.devices) if d.name == name)
    return site, i, d


def arrive(st, name):
    """Brings device `name` onto the network and starts its programs;
    returns the wall time at which they were started."""
    from .up import start_device
    site, i, d = _find(st, name)
    if not present(st, d):
        on_network(st, site, d)
    started = time.time()
    if not _programs(st, d):
        start_device(st, i, d)
    return started


def leave(st, name):
    """Stops device `name`'s programs (SIGTERM: their goodbyes) and takes it
    off the network; returns the wall time at which it was told to stop."""
    site, _, d = _find(st, name)
    told = time.time()
    mine = _programs(st, d)
    stop([st.data["procs"][k] for k in mine])
    for k in mine:
        del st.data["procs"][k]
    st.save()
    if present(st, d):
        off_network(st, site, d)
    return told


def reset(st):
    """Puts every device as `up` left it: the scheduled ones away, the
    others present with their programs running."""
    for d in st.site.devices:
        if d.scheduled and (present(st, d) or _programs(st, d)):
            leave(st, d.name)
        elif not d.scheduled and not d.network and not present(st, d):
            arrive(st, d.name)


def _programs(st, d):
    """The names of device d's programs in the lab's record."""
    return [k for k in st.data["procs"] if k.startswith(f"{d.name}/")]
