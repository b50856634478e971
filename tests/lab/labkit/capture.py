"""A packet capture on the root namespace's own interfaces, for the whole of
a lab run or of the whole test suite. The lab's namespaces have no link to
the root namespace, so a lab packet there means that something meant for a
namespace ran in the root namespace instead; the suite's watch looks, more
widely, for anything a test could have sent to a network that is not ours.
Loopback is left out: unit tests use it."""
import ipaddress
import json
import os
import time

from .netns import LabError, alive, detach, run, start_time, stop, zombie

PORTS = [5353, 1900, 67, 68, 123, 37020, 37810]  # mDNS, SSDP, DHCP, NTP, SADP, Dahua


def bpf_filter(site):
    nets = {site.lan, str(ipaddress.ip_network(f"{site.wan_router}/30", strict=False)),
            *site.anyip_prefixes(), *site.device_networks()}
    hosts = set(site.wan_addresses) | {site.silent_ip, site.unreachable_ip}
    parts = [f"net {n}" for n in sorted(nets)] + [f"host {h}" for h in sorted(hosts)]
    parts += [f"udp port {p}" for p in PORTS]
    parts += ["icmp[icmptype] == icmp-echo", "icmp[icmptype] == icmp-echoreply"]
    return " or ".join(parts)


# Where no packet of the test suite may go: private, shared, link-local,
# documentation and multicast ranges, the broadcast address; ICMP echo; and
# the discovery and network-test ports. The machine's own resolver is asked
# by the tools that install packages, so DNS to it is not counted.
SUITE_NETS_V4 = ["10.0.0.0/8", "100.64.0.0/10", "169.254.0.0/16", "172.16.0.0/12",
                 "192.0.2.0/24", "192.168.0.0/16", "198.18.0.0/15", "198.51.100.0/24",
                 "203.0.113.0/24", "224.0.0.0/4", "255.255.255.255/32"]
SUITE_NETS_V6 = ["fc00::/7", "fe80::/10", "ff00::/8", "2001:db8::/32"]
SUITE_PORTS = [53, 67, 68, 123, 1900, 5353]


def resolvers(path="/etc/resolv.conf"):
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError:
        return []
    out = []
    for line in lines:
        words = line.split()
        if len(words) >= 2 and words[0] == "nameserver":
            try:
                out.append(str(ipaddress.ip_address(words[1].split("%")[0])))
            except ValueError:
                pass
    return out


def suite_filter(dns_servers):
    """Outgoing packets that no test may send (tcpdump runs with -Q out)."""
    ports = " or ".join(f"dst port {p}" for p in SUITE_PORTS)
    v4 = " or ".join(f"dst net {n}" for n in SUITE_NETS_V4)
    v6 = " or ".join(f"dst net {n}" for n in SUITE_NETS_V6)
    dns = " or ".join(f"dst host {h}" for h in dns_servers)
    resolver = f" and not (({dns}) and dst port 53)" if dns else ""
    # (In a filter, "and" and "or" bind alike, left to right: every group
    # is in parentheses.)
    # The kernel's own IPv6 housekeeping (neighbour discovery, router
    # solicitation, MLD reports behind a hop-by-hop header) is not ours.
    housekeeping = "(icmp6 and ip6[40] >= 130 and ip6[40] <= 143) or (ip6[6] == 0 and ip6[40] == 58)"
    return (f"(ip and ({v4} or (icmp[icmptype] == icmp-echo) or (udp and ({ports}))"
            f" or (tcp and dst port 53)){resolver}) or "
            f"(ip6 and not ({housekeeping}) and ({v6} or (icmp6 and ip6[40] == 128)"
            f" or (udp and ({ports}))){resolver})")


def interfaces():
    links = json.loads(run(["ip", "-j", "link", "show", "up"]).stdout)
    # (ip -j prints an empty object for each link that "up" filters out)
    return [x["ifname"] for x in links if "ifname" in x and "LOOPBACK" not in x["flags"]]


def start(st, site):
    start_filter(st, bpf_filter(site))


def start_filter(st, filt, outgoing_only=False):
    """Captures what filt matches on every interface but loopback, into the
    state directory, until finish(st)."""
    direction = ["-Q", "out"] if outgoing_only else []
    for ifname in interfaces():
        pcap = st.path(f"capture-{ifname}.pcap")
        log = st.path(f"capture-{ifname}.log")
        pid = detach(["tcpdump", "-i", ifname, "-p", "-n", "--immediate-mode", "-U",
                      *direction, "-w", pcap, filt], log)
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
