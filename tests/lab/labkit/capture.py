"""A packet capture on the root namespace's own interfaces for the whole of a
lab run. The lab's namespaces have no link to the root namespace, so a lab
packet there means that something meant for a namespace ran in the root
namespace instead. Loopback is left out: unit tests use it."""
import ipaddress
import json
import os
import time

from .netns import LabError, alive, detach, run, start_time, stop, zombie

PORTS = [5353, 1900, 67, 68, 123]  # mDNS, SSDP, DHCP, NTP


def bpf_filter(site):
    nets = {site.lan, str(ipaddress.ip_network(f"{site.wan_router}/30", strict=False)),
            *site.anyip_prefixes()}
    hosts = set(site.wan_addresses) | {site.silent_ip, site.unreachable_ip}
    parts = [f"net {n}" for n in sorted(nets)] + [f"host {h}" for h in sorted(hosts)]
    parts += [f"udp port {p}" for p in PORTS]
    parts += ["icmp[icmptype] == icmp-echo", "icmp[icmptype] == icmp-echoreply"]
    return " or ".join(parts)


def interfaces():
    links = json.loads(run(["ip", "-j", "link", "show", "up"]).stdout)
    # (ip -j prints an empty object for each link that "up" filters out)
    return [x["ifname"] for x in links if "ifname" in x and "LOOPBACK" not in x["flags"]]


def start(st, site):
    filt = bpf_filter(site)
    for ifname in interfaces():
        pcap = st.path(f"capture-{ifname}.pcap")
        log = st.path(f"capture-{ifname}.log")
        pid = detach(["tcpdump", "-i", ifname, "-p", "-n", "--immediate-mode", "-U",
                      "-w", pcap, filt], log)
        st.data["capture"].append({"ifname": ifname, "pcap": pcap, "log": log,
                                   "proc": [pid, start_time(pid)]})
        st.save()
        # tcpdump says "listening on" once the filter is attached.
        deadline = time.monotonic() + 5
        proc = st.data["capture"][-1]["proc"]
        while time.monotonic() < deadline and alive(proc) and not zombie(proc[0]):
            with open(log, encoding="utf-8", errors="replace") as f:
                if "listening on" in f.read():
                    break
            time.sleep(0.05)
        else:
            with open(log, encoding="utf-8", errors="replace") as f:
                raise LabError(f"tcpdump on {ifname} did not start: {f.read().strip()}")


def finish(st):
    """Stops the captures; returns one line per interface, and sets
    st.data["leaked"] to the lab packets seen."""
    report, leaked = [], []
    caps = st.data.get("capture", [])
    if caps:
        time.sleep(0.5)  # tcpdump drops what it has not read yet when stopped
    stop([c["proc"] for c in caps])
    for c in caps:
        if not os.path.exists(c["pcap"]):
            report.append(f"capture on {c['ifname']}: no capture file ({c['log']})")
            leaked.append(f"{c['ifname']}: capture missing")
            continue
        p = run(["tcpdump", "-n", "-r", c["pcap"]], check=False)
        lines = [x for x in p.stdout.splitlines() if x.strip()]
        report.append(f"capture on {c['ifname']}: {len(lines)} lab packets")
        leaked += [f"{c['ifname']}: {x}" for x in lines]
    st.data["leaked"] = leaked
    return report
