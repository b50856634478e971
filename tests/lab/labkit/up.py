"""Brings a site up: namespaces and links, then the daemons and fake devices.

    bridge ns (br0, no multicast snooping)
      |-- laptop ns    eth0 <laptop>/len, default via the router
      |-- router ns    eth0 <router>/len: dnsmasq (DHCP + DNS)
      |     `-- eth1 -- wan ns: endpoint and remote-manager listeners,
      |                 chrony (NTP); the router blackholes <silent_ip>
      |                 and answers "unreachable" for <unreachable_ip>
      |-- hosts ns     eth0 holding every plain host address (pings only)
      `-- one ns per device: avahi-daemon + lighttpd, or peers/device.py;
                             peers/onvif_device.py besides for an ONVIF device

Nothing is created in the root namespace but the /run/netns entries and
/etc/netns/<ns>/resolv.conf, which keeps name lookups inside the lab.
"""
import hashlib
import json
import ipaddress
import os
import re
import shutil
import time
from xml.sax.saxutils import escape

from . import LAB_SCRIPT, PEERS_DIR, PYTHON, capture, down, schedule
from .netns import LabError, detach, exec_argv, ip_batch, run, spawn, start_time, sysctl
from .site import make
from .state import State

# avahi announces a service about 1.5 s after it starts (once its host name
# and the service have been probed), again 1 s and 3 s later, and then holds
# the record back for 1 s (RFC 6762 6: no multicast of a record within 1 s
# of the last): a query sent earlier than ~5.6 s after the start may go
# unanswered. python3-zeroconf is done after ~1.6 s.
ANNOUNCE_SETTLE = 6.5
READY_TIMEOUT = 15.0


def mac(i):
    return f"02:5b:00:00:{i >> 8 & 0xff:02x}:{i & 0xff:02x}"


def up(state_dir, profile, owner, with_capture=False, loss=None):
    """Builds the site; on any failure tears down what was made and raises."""
    if State.exists(state_dir):
        down.teardown(State.load(state_dir))
        _clear(state_dir)
    elif os.path.isdir(state_dir) and os.listdir(state_dir):
        raise LabError(f"{state_dir} is not empty and holds no lab: choose another --state")
    st = State.create(state_dir, profile)
    site = make(profile, loss=loss)
    st.data["site"] = site.to_dict()
    st.save()
    started = time.monotonic()
    try:
        if with_capture:
            capture.start(st, site)
        if owner:
            _start_guard(st, owner)
        _build(st, site)
        _start_peers(st, site)
        _wait_ready(st)
        st.data["up"] = True
        st.save()
    except BaseException:
        down.teardown(st)
        raise
    print(f"lab: {profile} up in {time.monotonic() - started:.1f} s: "
          f"namespaces {st.data['prefix']}-*, laptop {st.laptop_ns} "
          f"{site.laptop}/{site.prefixlen()}, state {st.dir}", flush=True)
    return st


def _clear(state_dir):
    """Empties the state directory of an earlier run (its logs and configs)."""
    for name in os.listdir(state_dir):
        p = os.path.join(state_dir, name)
        shutil.rmtree(p) if os.path.isdir(p) and not os.path.islink(p) else os.unlink(p)


def _start_guard(st, owner):
    """A detached process that tears the lab down once `owner` has ended, so
    that no exit path of the owner (a crash, a kill, an interrupted ctest)
    leaves the lab behind."""
    pid = detach([PYTHON, LAB_SCRIPT, "_guard", "--state", st.dir, "--owner", str(owner)],
                 st.path("guard.log"))
    st.data["guard"] = [pid, start_time(pid)]
    st.save()


def _members(st, site):
    """The namespaces plugged into the LAN bridge, with their MAC addresses."""
    roles = ["lap", "rtr"] + (["hosts"] if site.hosts else [])
    own = [None] * len(roles) + [d.mac for d in site.devices]
    roles += [f"d-{d.name}" for d in site.devices]
    return [(st.ns(r), own[i] or mac(i + 1)) for i, r in enumerate(roles)]


def _build(st, site):
    members = _members(st, site)
    namespaces = [st.ns("br"), st.ns("wan")] + [ns for ns, _ in members]
    if site.loss is not None:
        namespaces.append(st.ns("loss"))
    if site.office_lan:
        namespaces.append(st.ns("office"))
    st.data["namespaces"] = namespaces
    st.save()
    ip_batch(None, [f"netns add {ns}" for ns in namespaces])

    # Link-local addresses usable at once: no duplicate address detection.
    for ns in namespaces:
        settings = {"net.ipv6.conf.all.accept_dad": 0, "net.ipv6.conf.default.accept_dad": 0}
        if ns == st.ns("rtr"):
            settings["net.ipv4.ip_forward"] = 1
        sysctl(ns, settings)

    br = ["link add br0 type bridge mcast_snooping 0 forward_delay 0", "link set br0 up",
          "link set lo up"]
    for i, (ns, lladdr) in enumerate(members):
        if ns == st.laptop_ns and site.loss is not None:
            # laptop eth0 = la [relay] lb = p0 on the bridge
            br.append(f"link add p{i} type veth peer name lb netns {st.ns('loss')}")
            ip_batch(st.ns("loss"), [
                f"link add la type veth peer name eth0 address {lladdr} netns {ns}"])
        else:
            br.append(f"link add p{i} type veth peer name eth0 address {lladdr} netns {ns}")
        br += [f"link set p{i} master br0", f"link set p{i} up"]
    ip_batch(st.ns("br"), br)
    if site.loss is not None:
        # The relay's side speaks no IP: no address, no IPv6 of its own.
        sysctl(st.ns("loss"), {"net.ipv6.conf.all.disable_ipv6": 1,
                               "net.ipv6.conf.default.disable_ipv6": 1})
        ip_batch(st.ns("loss"), ["link set la up promisc on", "link set lb up promisc on"])

    n = site.prefixlen()

    def lan(address, default=True):
        cmds = ["link set lo up", f"addr add {address}/{n} dev eth0", "link set eth0 up"]
        return cmds + ([f"route add default via {site.router}"] if default else [])

    rtr = lan(site.router, default=False) + [
        f"link add eth1 type veth peer name eth0 netns {st.ns('wan')}",
        f"addr add {site.wan_router}/30 dev eth1", "link set eth1 up",
        f"route add blackhole {site.silent_ip}/32",
        f"route add unreachable {site.unreachable_ip}/32",
    ] + [f"route add {a}/32 via {site.wan_peer}" for a in site.wan_addresses]
    rtr += [f"route add {p} via {d.ip}" for d in site.devices for p in d.anyip]
    if site.proxy_arp:
        rtr.append(f"route add {site.proxy_arp} dev eth1")
    ip_batch(st.ns("rtr"), rtr)
    if site.proxy_arp:
        sysctl(st.ns("rtr"), {"net.ipv4.conf.eth0.proxy_arp": 1})

    wan = ["link set lo up"] + [f"addr add {a}/32 dev lo" for a in site.wan_addresses] + [
        f"addr add {site.wan_peer}/30 dev eth0", "link set eth0 up",
        f"route add default via {site.wan_router}"]
    ip_batch(st.ns("wan"), wan)

    lap = lan(site.laptop)
    if site.office_lan:
        # eth1 on the office network takes the default route; the store's
        # router stays reachable for the WAN addresses (DNS, endpoints, NTP).
        office = ipaddress.ip_network(site.office_lan)
        gw, me = office[1], office[10]
        lap = lan(site.laptop, default=False) + [
            f"link add eth1 type veth peer name eth0 netns {st.ns('office')}",
            f"addr add {me}/{office.prefixlen} dev eth1", "link set eth1 up",
            f"route add default via {gw}",
        ] + [f"route add {a}/32 via {site.router}"
             for a in site.wan_addresses + [site.silent_ip, site.unreachable_ip]]
    macs = dict(members)
    st.data["macs"] = macs
    st.save()
    if site.hosts:
        hosts = ["link set lo up"] + [f"addr add {h}/{n} dev eth0" for h in site.hosts] + [
            "link set eth0 up", f"route add default via {site.router}",
            f"neigh replace {site.laptop} lladdr {macs[st.laptop_ns]} dev eth0 nud permanent"]
        ip_batch(st.ns("hosts"), hosts)
        if site.deaf_hosts:
            rules = "*filter\n" + "".join(
                f"-A INPUT -d {h}/32 -p icmp --icmp-type echo-request -j DROP\n"
                for h in site.deaf_hosts) + "COMMIT\n"
            run(exec_argv(st.ns("hosts"), ["iptables-restore", "--noflush"]), input=rules)
        if site.pin_neighbours:
            lap += [f"neigh replace {h} lladdr {macs[st.ns('hosts')]} dev eth0 nud permanent"
                    for h in site.hosts]
    ip_batch(st.laptop_ns, lap)
    if site.office_lan:
        ip_batch(st.ns("office"), ["link set lo up", f"addr add {gw}/{office.prefixlen} dev eth0",
                                   "link set eth0 up"])
    for d in site.devices:
        if d.network:  # set to another network: no route off it but on the link
            ip_batch(st.ns(f"d-{d.name}"), ["link set lo up", f"addr add {d.network} dev eth0",
                                            "link set eth0 up"] +
                     [f"route add {p} dev eth0" for p in d.onlink])
            continue
        ip_batch(st.ns(f"d-{d.name}"), lan(d.ip) +
                 [f"addr add {a}/{n} dev eth0" for a in d.more_ips] +
                 [f"route add local {p} dev lo" for p in d.anyip])
        if d.no_ping:
            sysctl(st.ns(f"d-{d.name}"), {"net.ipv4.icmp_echo_ignore_all": 1})
        if d.scheduled:
            schedule.off_network(st, site, d)

    # Name lookups inside the lab go to the lab's DNS server, never the host's.
    st.data["etc_netns_made"] = not os.path.isdir("/etc/netns")
    st.data["etc_netns"] = [ns for ns in namespaces if ns != st.ns("br")]
    st.save()
    for ns in st.data["etc_netns"]:
        os.makedirs(f"/etc/netns/{ns}", exist_ok=True)
        with open(f"/etc/netns/{ns}/resolv.conf", "w", encoding="utf-8") as f:
            f.write(f"nameserver {site.router}\n")


def _start_peers(st, site):
    if site.loss is not None:
        _relay(st, site)
    if site.dhcp or site.dns:
        _dnsmasq(st, site)
    if site.ntp:
        _chrony(st)
    if site.listeners:
        pid = spawn(st.ns("wan"), [PYTHON, os.path.join(PEERS_DIR, "listener.py"),
                                   *(f"{x.ip}:{x.port}" for x in site.listeners)],
                    st.path("listener.log"))
        st.add_proc("listener", pid)
    announced = 0.0
    for i, d in enumerate(site.devices):
        if not d.scheduled:
            announced = start_device(st, i, d) or announced
    for kind, hosts in (("silent", site.silent_hosts), ("endless", site.endless_hosts)):
        if not hosts:
            continue
        listed = st.path(f"{kind}_hosts.txt")
        with open(listed, "w", encoding="utf-8") as f:
            f.write("\n".join(hosts) + "\n")
        pid = spawn(st.ns("hosts"), [PYTHON, os.path.join(PEERS_DIR, f"{kind}_http.py"), listed],
                    st.path(f"{kind}_http.log"))
        st.add_proc(f"{kind}_http", pid)
    for p in site.peers:
        ns = st.ns(p.ns if p.ns in ("rtr", "wan", "lap", "hosts") else f"d-{p.ns}")
        argv = [a.format(python=PYTHON, peers=PEERS_DIR, state=st.dir) for a in p.argv]
        st.add_proc(p.name, spawn(ns, argv, st.path(f"{p.name}.log"), private_run=p.private_run))
    st.data["ready_at"] = announced + ANNOUNCE_SETTLE if announced else 0.0
    st.save()


def start_device(st, i, d):
    """Starts the programs of device d (the i-th of the site) in its
    namespace; returns when an mDNS responder among them started (its
    announcements follow), else None."""
    ns = st.ns(f"d-{d.name}")
    announced = None
    os.makedirs(st.path(d.name), exist_ok=True)
    if d.axis_cgi:  # before the announcement, so that a listener can ask at once
        _lighttpd(st, ns, d)
    if d.avahi:
        _avahi(st, ns, d)
        announced = time.time()
    cfg = st.path(f"{d.name}/device.json")
    with open(cfg, "w", encoding="utf-8") as f:
        json.dump(st.data["site"]["devices"][i], f, indent=1)
    if d.zeroconf or d.upnp or (d.http and not d.axis_cgi):
        pid = spawn(ns, [PYTHON, os.path.join(PEERS_DIR, "device.py"), cfg],
                    st.path(f"{d.name}/device.log"))
        st.add_proc(f"{d.name}/device", pid)
        if d.zeroconf:
            announced = time.time()
    if d.onvif:
        pid = spawn(ns, [PYTHON, os.path.join(PEERS_DIR, "onvif_device.py"), cfg],
                    st.path(f"{d.name}/onvif.log"))
        st.add_proc(f"{d.name}/onvif", pid)
        if d.network:  # its service is out of the laptop's reach: its log says
            _wait_for_log(st.path(f"{d.name}/onvif.log"), re.compile(r"^[0-9.]+ ready\b", re.M),
                          f"{d.name}: the ONVIF fake did not start")
    if d.maker:
        log = st.path(f"{d.name}/{d.maker.protocol}.log")
        pid = spawn(ns, [PYTHON, os.path.join(PEERS_DIR, f"{d.maker.protocol}_camera.py"),
                         cfg], log)
        st.add_proc(f"{d.name}/{d.maker.protocol}", pid)
        _wait_for_log(log, re.compile(r"^[0-9.]+ ready\b", re.M),
                      f"{d.name}: the {d.maker.protocol} fake did not start")
    return announced


def _relay(st, site):
    log = st.path("relay.log")
    pid = spawn(st.ns("loss"), [PYTHON, os.path.join(PEERS_DIR, "lossy_relay.py"), "la", "lb",
                                str(site.loss), "--seed", str(site.loss_seed),
                                "--stats", st.path("relay.json")], log)
    st.add_proc("relay", pid)
    _wait_for_log(log, re.compile(r"lossy_relay:"), "the lossy relay did not start")


def _wait_for_log(path, pattern, failure):
    """Waits until the log at path matches pattern; LabError(failure) when
    it does not within READY_TIMEOUT."""
    deadline = time.monotonic() + READY_TIMEOUT
    while time.monotonic() < deadline:
        with open(path, encoding="utf-8", errors="replace") as f:
            if pattern.search(f.read()):
                return
        time.sleep(0.05)
    raise LabError(failure)


def _dnsmasq(st, site):
    net = site.network()
    argv = ["dnsmasq", "--conf-file=/dev/null", "--keep-in-foreground",
            "--bind-interfaces", "--interface=eth0", "--except-interface=lo",
            "--no-resolv", "--no-hosts", "--no-ping", "--local=/#/",
            f"--pid-file={st.path('dnsmasq.pid')}", f"--log-facility={st.path('dnsmasq.log')}",
            "--log-queries", "--log-dhcp"]
    if site.dhcp:
        argv += ["--dhcp-authoritative",
                 f"--dhcp-range={site.dhcp_pool[0]},{site.dhcp_pool[1]},{net.netmask},1h",
                 f"--dhcp-leasefile={st.path('dnsmasq.leases')}",
                 f"--dhcp-option=option:router,{site.router}"]
        if site.dhcp_dns_servers:
            argv.append(f"--dhcp-option=option:dns-server,{','.join(site.dhcp_dns_servers)}")
        else:  # dnsmasq offers itself unless told to offer nothing
            argv.append("--dhcp-option=option:dns-server")
    if site.dns:
        argv += [f"--host-record={name},{a}" for name, addrs in site.dns_records.items()
                 for a in addrs]
    else:
        argv.append("--port=0")
    pid = spawn(st.ns("rtr"), argv, st.path("dnsmasq.out"), private_run=True)
    st.add_proc("dnsmasq", pid)


def _chrony(st):
    conf = st.path("chrony.conf")
    with open(conf, "w", encoding="utf-8") as f:
        # Serves its own clock; with -x it never touches the system clock,
        # which the namespaces share with the host.
        f.write(f"local stratum 8\nallow all\ncmdport 0\nbindcmdaddress /\n"
                f"pidfile {st.path('chronyd.pid')}\n")
    pid = spawn(st.ns("wan"), ["chronyd", "-x", "-n", "-f", conf], st.path("chronyd.log"),
                private_run=True)
    st.add_proc("chronyd", pid)


def _avahi(st, ns, d):
    etc = st.path(f"{d.name}/avahi")
    os.makedirs(os.path.join(etc, "services"), exist_ok=True)
    ipv4 = "yes" if d.avahi.ipv4 else "no"
    with open(os.path.join(etc, "avahi-daemon.conf"), "w", encoding="utf-8") as f:
        f.write(f"[server]\nhost-name={d.name}\nuse-ipv4={ipv4}\nuse-ipv6=yes\n"
                "allow-interfaces=eth0\nenable-dbus=no\n"
                "[publish]\npublish-hinfo=no\npublish-workstation=no\n")
    txt = "".join(f"<txt-record>{escape(f'{k}={v}')}</txt-record>" for k, v in d.avahi.txt.items())
    with open(os.path.join(etc, "services", f"{d.name}.service"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" standalone="no"?>\n'
                '<!DOCTYPE service-group SYSTEM "avahi-service.dtd">\n'
                f"<service-group>\n  <name>{escape(d.avahi.instance)}</name>\n"
                f"  <service><type>{escape(d.avahi.type)}</type><port>{d.avahi.port}</port>"
                f"{txt}</service>\n</service-group>\n")
    # avahi reads /etc/avahi and writes /run/avahi-daemon, both fixed paths:
    # the namespace's own mount namespace gets private ones.
    pid = spawn(ns, ["avahi-daemon", "--no-chroot", "--no-drop-root", "--no-rlimits",
                     "-f", "/etc/avahi/avahi-daemon.conf"],
                st.path(f"{d.name}/avahi.log"), private_run=True,
                binds=[(etc, "/etc/avahi")], mkdirs=["/run/avahi-daemon"])
    st.add_proc(f"{d.name}/avahi", pid)


def _lighttpd(st, ns, d):
    c = d.axis_cgi
    base = st.path(d.name)
    www = os.path.join(base, "www")
    os.makedirs(os.path.join(www, "axis-cgi"), exist_ok=True)
    with open(os.path.join(www, "index.html"), "w", encoding="utf-8") as f:
        f.write("<html><body>Network camera</body></html>\n")
    shutil.copy(os.path.join(PEERS_DIR, "param.cgi"), os.path.join(www, "axis-cgi", "param.cgi"))
    with open(os.path.join(base, "params.txt"), "w", encoding="utf-8") as f:
        f.writelines(f"{k}={v}\n" for k, v in c.params.items())
    ha1 = hashlib.md5(f"{c.user}:{c.realm}:{c.password}".encode()).hexdigest()
    with open(os.path.join(base, "htdigest"), "w", encoding="utf-8") as f:
        f.write(f"{c.user}:{c.realm}:{ha1}\n")
    conf = os.path.join(base, "lighttpd.conf")

    def q(s):  # a lighttpd configuration string
        return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'
    with open(conf, "w", encoding="utf-8") as f:
        f.write(f'server.modules = ("mod_auth", "mod_authn_file", "mod_cgi", "mod_setenv")\n'
                f"server.document-root = {q(www)}\n"
                f"server.bind = {q(d.ip)}\nserver.port = 80\n"
                f"server.errorlog = {q(os.path.join(base, 'lighttpd.err'))}\n"
                'auth.backend = "htdigest"\n'
                f"auth.backend.htdigest.userfile = {q(os.path.join(base, 'htdigest'))}\n"
                f'auth.require = ("/axis-cgi/" => ("method" => "digest", "realm" => {q(c.realm)},'
                ' "require" => "valid-user", "algorithm" => "MD5"))\n'
                f'cgi.assign = (".cgi" => "{PYTHON}")\n'
                f'setenv.add-environment = ("LAB_PARAMS" => {q(os.path.join(base, "params.txt"))})\n')
        if c.ipv6:  # the link-local address too; IPv6 only (v6only is lighttpd's default)
            f.write('$SERVER["socket"] == "[::]:80" { }\n')
    pid = spawn(ns, ["lighttpd", "-D", "-f", conf], st.path(f"{d.name}/lighttpd.log"),
                private_run=True)
    st.add_proc(f"{d.name}/lighttpd", pid)


def _wait_ready(st):
    """Waits until every TCP peer accepts and DNS answers (checked from the
    laptop), every peer that says when it is ready has said so, then until
    the mDNS announcements are over."""
    p = run(exec_argv(st.laptop_ns, [PYTHON, LAB_SCRIPT, "_ready", "--state", st.dir,
                                     "--timeout", str(READY_TIMEOUT)]), check=False)
    if p.returncode != 0:
        raise LabError(f"peers not ready: {p.stdout.strip()} {p.stderr.strip()}".strip())
    for peer in st.site.peers:
        if peer.ready:
            _wait_for_log(st.path(f"{peer.name}.log"), re.compile(peer.ready, re.M),
                          f"peer {peer.name} not ready: no {peer.ready!r} in its log")
    delay = st.data["ready_at"] - time.time()
    if delay > 0:
        time.sleep(delay)


def ready_check(st, timeout):
    """Runs in the laptop namespace: polls every TCP peer and the DNS server."""
    from . import probes
    site = st.site
    tcp = [(x.ip, x.port) for x in site.listeners]
    present = [d for d in site.devices if not d.scheduled]
    tcp += [(d.ip, 80) for d in present if d.axis_cgi or d.http or d.upnp or d.zeroconf]
    # An ONVIF device's service opens after its WS-Discovery sockets.
    tcp += [(d.ip, d.onvif.port) for d in present if d.onvif and not d.network]
    tcp += [(a.rpartition(":")[0], int(a.rpartition(":")[2])) for a in site.ready_tcp]
    deadline = time.monotonic() + timeout
    pending = set(tcp)
    while pending and time.monotonic() < deadline:
        pending = {t for t in pending if probes.tcp_connect(*t, timeout=0.5) != "open"}
        if pending:
            time.sleep(0.1)
    dns_ok = not site.dns or not site.dns_records
    while not dns_ok and time.monotonic() < deadline:
        name = next(iter(site.dns_records))
        dns_ok = bool(probes.dig(site.router, name, timeout=1))
        if not dns_ok:
            time.sleep(0.1)
    missing = [f"{h}:{p}" for h, p in sorted(pending)] + ([] if dns_ok else ["dns"])
    if missing:
        print("not answering: " + " ".join(missing))
        return 1
    return 0

