"""What a lab site is made of: the store LAN, its router, the WAN behind it
and the devices on the LAN. Profiles are functions that build a Site; a new
profile (a failure case, say) starts from another one and changes a field.
"""
import dataclasses
import ipaddress
from dataclasses import dataclass, field
from typing import Optional

from . import deployment as deploy


@dataclass
class Service:
    """A DNS-SD service instance that a device announces over mDNS."""
    type: str  # without ".local.", e.g. "_axis-video._tcp"
    instance: str
    port: int = 80
    txt: dict = field(default_factory=dict)
    ipv4: bool = True  # False: announced over IPv6 only


@dataclass
class Description:
    """The root device of a UPnP description. None leaves the element out."""
    friendly_name: Optional[str]
    manufacturer: Optional[str]
    model_name: Optional[str]
    serial_number: Optional[str]
    device_type: str = "urn:schemas-upnp-org:device:Basic:1"
    # NOTIFY ssdp:alive when it starts and ssdp:byebye when it stops (UPnP
    # Device Architecture 1.1, 1.2); False: it only answers M-SEARCH.
    notify: bool = False


@dataclass
class Response:
    """What the device's web server answers for one path."""
    body: str = ""
    status: int = 200
    content_type: str = "text/plain"


@dataclass
class DigestCgi:
    """lighttpd asking for MD5 digest authentication below /axis-cgi/, with
    param.cgi answering the "name=value" lines of the groups asked for."""
    realm: str
    user: str
    password: str
    params: dict = field(default_factory=dict)
    ipv6: bool = True  # lighttpd listens on [::]:80 as well as on the device's IPv4 address


@dataclass
class Row:
    """The row of the device table that the device should give."""
    vendor: str
    model: str
    serial: str


@dataclass
class DeviceInfo:
    """What an ONVIF device's GetDeviceInformation answers."""
    manufacturer: str
    model: str
    firmware: str
    serial: str
    hardware_id: str


# The lab's ONVIF credentials: every fake ONVIF device that asks for them
# (HTTP digest or UsernameToken) takes these, and no other. Lab values, like
# the Axis cameras' root/quxo.
ONVIF_USER = "installer"
ONVIF_PASSWORD = "lab-onvif-7301"


@dataclass
class Onvif:
    """A fake ONVIF device (peers/onvif_device.py): a WS-Discovery responder
    on port 3702 and a device service on `port`."""
    info: DeviceInfo
    # "anonymous": GetDeviceInformation without credentials; "digest": HTTP
    # digest after a 401; "usernametoken": a WS-Security UsernameToken, else
    # HTTP 400 with a ter:NotAuthorized fault. GetSystemDateAndTime is
    # always answered.
    auth: str = "anonymous"
    port: int = 80
    path: str = "/onvif/device_service"
    # The hosts of its XAddrs, in the order sent: "{ip}" is its address,
    # "{ll}" its IPv6 link-local address, anything else as it stands.
    xaddr_hosts: list = field(default_factory=lambda: ["{ip}"])
    types: list = field(default_factory=lambda: ["NetworkVideoTransmitter", "Device"])
    scopes: list = field(default_factory=list)  # URIs as sent (onvif_wire.scope)
    scope_separator: str = " "
    soap: str = "1.2"  # of its ProbeMatches; the device service speaks 1.2
    prefixes: dict = field(default_factory=dict)  # over onvif_wire.PREFIXES
    epr_urn: bool = True  # its EPR Address "urn:uuid:..."; False: a bare "uuid:..."
    echo_message_id: bool = False  # its ProbeMatches' MessageID is the Probe's
    reply_from_3702: bool = True  # False: from an ephemeral port of its own
    duplicates: int = 1  # times each ProbeMatches is sent
    clock_offset: float = 0.0  # seconds its clock is ahead of the real one
    realm: str = "onvif"  # of its digest challenge
    user: str = ONVIF_USER
    password: str = ONVIF_PASSWORD
    # The row of `discover --onvif` with the lab's credentials, and without
    # any; None: the device's own `expect` (another probe's row).
    expect: Optional[Row] = None
    expect_without_credentials: Optional[Row] = None
    hello: bool = False  # multicasts a WS-Discovery Hello when it starts


@dataclass
class MakerCamera:
    """A camera that answers its maker's own search: Hikvision's SADP
    (peers/sadp_camera.py) or Dahua's (peers/dahua_camera.py), with the
    record the answer carries. `reply`: "unicast" to the searcher, or
    "multicast" to the protocol's group (how a camera set to another
    network answers)."""
    protocol: str  # "sadp" or "dahua"
    model: str
    serial: str
    firmware: str
    dsp: str = ""  # SADP's DSPVersion
    activated: bool = True
    gateway: str = ""
    dhcp: bool = False
    reply: str = "unicast"


@dataclass
class Device:
    """One device namespace on the LAN, with its own address and MAC."""
    name: str  # short: it is part of the namespace name
    ip: str
    avahi: Optional[Service] = None  # announced by avahi-daemon
    zeroconf: Optional[Service] = None  # announced by python3-zeroconf
    upnp: Optional[Description] = None  # answers M-SEARCH, serves /upnp/desc.xml
    http: dict = field(default_factory=dict)  # path -> Response, python server on :80
    axis_cgi: Optional[DigestCgi] = None  # lighttpd on :80 instead
    expect: Optional[Row] = None  # None: the table leaves it out
    more_ips: list = field(default_factory=list)  # further LAN addresses of its namespace
    # Whole prefixes that are local to its namespace (AnyIP: every address
    # of them can be bound or sent from); the router routes them to `ip`.
    anyip: list = field(default_factory=list)
    # Its MAC address; None: a locally administered one of the lab's own.
    mac: Optional[str] = None
    onvif: Optional[Onvif] = None  # a fake ONVIF device besides the rest
    no_ping: bool = False  # ignores ICMP echo (net.ipv4.icmp_echo_ignore_all)
    maker: Optional[MakerCamera] = None  # a maker's search answered besides
    # Set to another network on the LAN's segment: its address with the
    # prefix ("192.168.1.64/24"; `ip` is the address), no default route;
    # `onlink`: prefixes it reaches on the link all the same.
    network: Optional[str] = None
    onlink: list = field(default_factory=list)
    # Off the network until a test brings it (labkit/schedule.py): no
    # address, no program running after `up`.
    scheduled: bool = False

    @staticmethod
    def from_dict(d):
        def opt(cls, v):
            return None if v is None else cls(**v)
        return Device(
            name=d["name"], ip=d["ip"],
            avahi=opt(Service, d["avahi"]), zeroconf=opt(Service, d["zeroconf"]),
            upnp=opt(Description, d["upnp"]),
            http={p: Response(**r) for p, r in d["http"].items()},
            axis_cgi=opt(DigestCgi, d["axis_cgi"]), expect=opt(Row, d["expect"]),
            more_ips=list(d.get("more_ips", [])), anyip=list(d.get("anyip", [])),
            mac=d.get("mac"), onvif=_onvif(d.get("onvif")), no_ping=d.get("no_ping", False),
            maker=opt(MakerCamera, d.get("maker")), network=d.get("network"),
            onlink=list(d.get("onlink", [])), scheduled=d.get("scheduled", False))


def _onvif(d):
    if d is None:
        return None
    d = dict(d)
    d["info"] = DeviceInfo(**d["info"])
    for k in ("expect", "expect_without_credentials"):
        d[k] = None if d[k] is None else Row(**d[k])
    return Onvif(**d)


@dataclass
class Listener:
    """A TCP port that accepts connections in the WAN namespace."""
    ip: str
    port: int


@dataclass
class Peer:
    """Any other program a profile runs (a misbehaving server, say). `ns` is
    "rtr", "wan", "lap", "hosts" or a device's name; in argv, {python},
    {peers} (the peers directory) and {state} (the run's state directory)
    are filled in. Its log is <state>/<name>.log."""
    name: str
    ns: str
    argv: list
    private_run: bool = False  # a tmpfs over /run, for daemons that write there
    # A regular expression (multi-line) that its log matches once it serves:
    # the lab is up only then. None: it says nothing of the kind.
    ready: Optional[str] = None


@dataclass
class Site:
    profile: str
    lan: str = "10.23.0.0/24"
    router: str = "10.23.0.1"
    laptop: str = "10.23.0.10"
    # DHCP (dnsmasq on the router): the pool and the DNS servers of option 6.
    dhcp: bool = True
    dhcp_pool: tuple = ("10.23.0.240", "10.23.0.249")
    dhcp_dns_servers: list = field(default_factory=list)
    # DNS (dnsmasq on the router): name -> addresses; every other name is
    # answered NXDOMAIN, nothing is forwarded.
    dns: bool = True
    dns_records: dict = field(default_factory=dict)
    # The link between router and WAN namespace, and what lives behind it.
    wan_router: str = "172.31.255.1"
    wan_peer: str = "172.31.255.2"
    wan_addresses: list = field(default_factory=list)
    listeners: list = field(default_factory=list)
    ntp: bool = True  # chrony serving its own clock on ntp_ip
    ntp_ip: str = "203.0.113.123"
    ntp_name: str = "ntp.example.net"
    silent_ip: str = "198.51.100.99"  # the router drops what goes there
    unreachable_ip: str = "198.51.100.98"  # the router answers "unreachable"
    xovis_remote_mgr_ip: str = "203.0.113.51"
    bs_remote_mgr_ip: str = ""
    devices: list = field(default_factory=list)
    hosts: list = field(default_factory=list)  # plain hosts that only answer pings
    # Hosts among them that accept connections on port 80 and never answer
    # (peers/silent_http.py); the others refuse them.
    silent_hosts: list = field(default_factory=list)
    # Hosts among them that answer every HTTP request on port 80 with an
    # endless body (peers/endless_http.py).
    endless_hosts: list = field(default_factory=list)
    peers: list = field(default_factory=list)  # more programs (Peer)
    # Permanent neighbour entries in the laptop namespace for the hosts: the
    # kernel's neighbour table limit (gc_thresh3) is shared by all namespaces.
    pin_neighbours: bool = False
    # A lossy link between the laptop and the bridge: None plugs the laptop
    # straight in; a fraction puts peers/lossy_relay.py in a namespace of
    # its own between them, dropping that share of the frames each way
    # (drawn from loss_seed).
    loss: Optional[float] = None
    loss_seed: int = 23
    # A second network on the laptop's eth1 (the office Wi-Fi, say): its
    # gateway, at the network's first address in the namespace "office",
    # answers pings and holds the laptop's default route, so the store LAN
    # on eth0 is not the default route's network. None: one interface.
    office_lan: Optional[str] = None
    # TCP addresses ("ip:port") of peers that must accept before the lab is up.
    ready_tcp: list = field(default_factory=list)
    # The checks `verify` runs (labkit/verify.py); None: the standard ones.
    checks: Optional[list] = None
    # TLS on the Xovis/Brickstream endpoints: the names of their certificate
    # (empty: plain listeners), and whether the router intercepts it.
    tls_names: list = field(default_factory=list)
    tls_intercepted: bool = False
    # A second DHCP server on the LAN, at rogue_dhcp_ip, offering rogue_pool.
    rogue_dhcp: bool = False
    rogue_dhcp_ip: str = "10.23.0.99"
    rogue_pool: tuple = ("10.23.0.150", "10.23.0.159")
    # A LAN prefix the router routes to its WAN side and answers ARP for by
    # proxy (net.ipv4.conf.eth0.proxy_arp); None: no proxy ARP.
    proxy_arp: Optional[str] = None
    # Plain hosts among `hosts` whose namespace drops the echo requests sent
    # to them (iptables): hosts that only ARP finds.
    deaf_hosts: list = field(default_factory=list)

    def network(self):
        return ipaddress.ip_network(self.lan)

    def prefixlen(self):
        return self.network().prefixlen

    def device(self, name):
        return next(d for d in self.devices if d.name == name)

    def expected_rows(self):
        return [d.expect for d in self.devices if d.expect]

    def onvif_expectations(self, credentials=True):
        """(device, row) of every device that `discover --onvif` shows, with
        the lab's ONVIF credentials or without."""
        out = []
        for d in self.devices:
            o = d.onvif
            row = (o.expect if credentials else o.expect_without_credentials) if o else None
            if row or d.expect:
                out.append((d, row or d.expect))
        return out

    def to_dict(self):
        return dataclasses.asdict(self)

    @staticmethod
    def from_dict(d):
        d = dict(d)
        d["dhcp_pool"] = tuple(d["dhcp_pool"])
        d["rogue_pool"] = tuple(d.get("rogue_pool", Site.rogue_pool))
        d["listeners"] = [Listener(**x) for x in d["listeners"]]
        d["devices"] = [Device.from_dict(x) for x in d["devices"]]
        d["peers"] = [Peer(**x) for x in d["peers"]]
        return Site(**d)

    def used_addresses(self):
        return {self.router, self.laptop} | {a for d in self.devices for a in [d.ip, *d.more_ips]}

    def device_networks(self):
        """The networks of devices set to another network than the LAN."""
        return sorted({str(ipaddress.ip_network(d.network, strict=False))
                       for d in self.devices if d.network})

    def anyip_prefixes(self):
        return [p for d in self.devices for p in d.anyip]

    def fill_hosts(self):
        """Every address of the LAN that nothing else holds becomes a host."""
        pool = range(int(ipaddress.ip_address(self.dhcp_pool[0])),
                     int(ipaddress.ip_address(self.dhcp_pool[1])) + 1)
        used = self.used_addresses()
        self.hosts = [str(a) for a in self.network().hosts()
                      if str(a) not in used and int(a) not in pool]


def _xovis_info(serial, model):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<info>\n'
            f'  <serial-number>{serial}</serial-number>\n'
            f'  <device-type>{model}</device-type>\n'
            '  <fw-version>5.2.1</fw-version>\n</info>\n')


def _axis_params(model, serial):
    return {"root.Brand.Brand": "AXIS", "root.Brand.ProdShortName": model,
            "root.Properties.System.SerialNumber": serial}


def store_devices():
    """The cameras and sensors of the demo store."""
    return [
        # Axis camera announcing itself by avahi, model and serial number in
        # its instance name.
        Device("axis1", "10.23.0.21",
               avahi=Service("_axis-video._tcp", "AXIS P1375 - B8A44F1A0021",
                             txt={"macaddress": "B8A44F1A0021"}),
               axis_cgi=DigestCgi("AXIS_B8A44F1A0021", "root", "quxo",
                                  _axis_params("AXIS P1375", "B8A44F1A0021")),
               expect=Row("Axis", "P1375", "B8A44F1A0021"), mac="b8:a4:4f:1a:00:21"),
        # Axis camera renamed by its owner: only param.cgi (behind digest
        # authentication) tells model and serial number, over IPv4 and over
        # IPv6 (its link-local address).
        Device("axis2", "10.23.0.22",
               avahi=Service("_axis-video._tcp", "Entrance camera",
                             txt={"macaddress": "ACCC8E5E0022"}),
               axis_cgi=DigestCgi("AXIS_ACCC8E5E0022", "root", "quxo",
                                  _axis_params("AXIS M3106-L Mk II", "ACCC8E5E0022")),
               expect=Row("Axis", "M3106-L Mk II", "ACCC8E5E0022"), mac="ac:cc:8e:5e:00:22"),
        # Renamed Axis camera that announces itself over IPv6 only: its row
        # has its link-local address (the ping sweep finds its IPv4 address,
        # which tells nothing).
        Device("axis4", "10.23.0.23",
               avahi=Service("_axis-video._tcp", "Loading dock",
                             txt={"macaddress": "B8A44F1A0023"}, ipv4=False),
               axis_cgi=DigestCgi("AXIS_B8A44F1A0023", "root", "quxo",
                                  _axis_params("AXIS P1455-LE", "B8A44F1A0023")),
               expect=Row("Axis", "P1455-LE", "B8A44F1A0023")),
        Device("kd1", "10.23.0.31",
               zeroconf=Service("_korrindale._tcp", "Korrindale PC-3 KD3A0031",
                                txt={"model": "PC-3", "serial": "KD3A0031"}),
               expect=Row("Korrindale", "PC-3", "KD3A0031")),
        Device("kd2", "10.23.0.32",
               upnp=Description("Korrindale PC-2", "Korrindale", "PC-2", "KD2B0032"),
               expect=Row("Korrindale", "PC-2", "KD2B0032")),
        # Vivotek camera whose description lacks the serial number.
        Device("viv1", "10.23.0.41",
               upnp=Description("VIVOTEK FD9189-HT", "VIVOTEK INC.", "FD9189-HT", None),
               http={"/cgi-bin/anonymous/getparam.cgi": Response(
                   "system_info_modelname='FD9189-HT'\n"
                   "system_info_serialnumber='0002D1A30041'\n")},
               expect=Row("Vivotek", "FD9189-HT", "0002D1A30041"), mac="00:02:d1:a3:00:41"),
        Device("axis3", "10.23.0.42",
               upnp=Description("AXIS Q1615 Mk III - ACCC8E6F0042", "AXIS",
                                "AXIS Q1615 Mk III", "ACCC8E6F0042"),
               expect=Row("Axis", "Q1615 Mk III", "ACCC8E6F0042"), mac="ac:cc:8e:6f:00:42"),
        Device("other", "10.23.0.43",
               upnp=Description("Larkfield LA-10", "Larkfield Audio", "LA-10", "LF100043"),
               expect=Row("Larkfield Audio", "LA-10", "LF100043")),
        Device("nomaker", "10.23.0.44",
               upnp=Description("Media Renderer", "", "Media Renderer", "MR000044")),
        Device("xovis1", "10.23.0.51",
               http={"/api/info": Response(_xovis_info("80:1F:12:D0:00:51", "PC2S"),
                                           content_type="application/xml")},
               expect=Row("Xovis", "PC2S", "80:1F:12:D0:00:51")),
    ]


def site(dep=None):
    """The demo store: the devices above, ten plain hosts, every peer up."""
    dep = dep or deploy.load()
    s = Site("site")
    s.dhcp_dns_servers = [s.router]
    s.dns_records = {e.host: list(e.ips) for e in dep.endpoints()}
    s.dns_records[s.ntp_name] = [s.ntp_ip]
    s.bs_remote_mgr_ip = dep.bs_remote_mgr_ip
    s.listeners = [Listener(ip, e.port) for e in dep.endpoints() for ip in e.ips]
    s.listeners.append(Listener(dep.bs_remote_mgr_ip, deploy.BS_REMOTE_MGR_PORT))
    s.listeners.append(Listener(s.xovis_remote_mgr_ip, deploy.XOVIS_REMOTE_MGR_PORT))
    s.wan_addresses = sorted({x.ip for x in s.listeners} | {s.ntp_ip},
                             key=ipaddress.ip_address)
    s.devices = store_devices()
    s.hosts = [f"10.23.0.{i}" for i in range(60, 70)]
    return s


def scale24(dep=None):
    """The store with every free address of its /24 answering pings."""
    s = site(dep)
    s.profile = "scale24"
    s.fill_hosts()
    return s


def scale21(dep=None):
    """The store on a /21: about 2000 hosts answer pings."""
    s = site(dep)
    s.profile = "scale21"
    s.lan = "10.23.0.0/21"
    s.pin_neighbours = True
    s.fill_hosts()
    return s


def _silent(s, count):
    """The first count hosts of s hold port 80 open and never answer."""
    s.silent_hosts = s.hosts[:count]
    # The listener is up once the first and the last accept.
    s.ready_tcp = [f"{a}:80" for a in (s.silent_hosts[0], s.silent_hosts[-1])]
    return s


def silent24(dep=None):
    """The /24 store where 200 of the plain hosts accept connections on port
    80 and never answer (tills, PCs behind a desktop firewall); the rest
    refuse them."""
    s = scale24(dep)
    s.profile = "silent24"
    return _silent(s, 200)


def silent21(dep=None):
    """The /21 store with 1800 such silent hosts and the rest refusing."""
    s = scale21(dep)
    s.profile = "silent21"
    return _silent(s, 1800)


def endless21(dep=None):
    """The /21 store where 500 of the plain hosts answer every HTTP request
    (/api/info, param.cgi, getparam.cgi, any path) with 200 and a body that
    never ends, as fast as it is read; the rest refuse. Every one of them
    is asked whether it is a Xovis sensor at once."""
    s = scale21(dep)
    s.profile = "endless21"
    s.endless_hosts = s.hosts[:500]
    s.ready_tcp = [f"{a}:80" for a in (s.endless_hosts[0], s.endless_hosts[-1])]
    s.checks = ["dhcp", "dns", "ntp", "tcp", "digest", "http", "mdns", "ssdp", "ping", "endless"]
    return s


def lossy24(dep=None):
    """The /24 store (~240 live hosts) behind a link that drops 10 % of the
    frames each way (`lab up lossy24 --loss PERCENT` sets another share)."""
    s = scale24(dep)
    s.profile = "lossy24"
    s.loss = 0.1
    s.checks = ["loss"]
    return s


def cloudfail(dep=None):
    """A store whose network fails the test sequence in several ways: no
    DHCP server; the Xovis/Brickstream GCP name resolves to a wrong address
    and its GCP endpoint accepts no connection (AWS is healthy); both Tamsel
    names resolve wrongly (GCP not at all)."""
    dep = dep or deploy.load()
    s = site(dep)
    s.profile = "cloudfail"
    s.dhcp = False
    s.dns_records[dep.xovisbs_gcp.host] = ["10.99.0.1"]
    del s.dns_records[dep.tamsel_gcp.host]
    s.dns_records[dep.tamsel_aws.host] = dep.tamsel_aws.ips[:1] + ["10.99.0.2"]
    gcp = set(dep.xovisbs_gcp.ips)
    s.listeners = [x for x in s.listeners if not (x.ip in gcp and x.port == dep.xovisbs_gcp.port)]
    return s


def v4web(dep=None):
    """The store plus a renamed Axis camera that announces itself over IPv4
    and IPv6 but whose web server listens on IPv4 only: its answer over IPv6
    can't be identified and gives a row of its own (vendor alone, link-local
    address)."""
    s = site(dep)
    s.profile = "v4web"
    s.devices.append(
        Device("axis5", "10.23.0.24",
               avahi=Service("_axis-video._tcp", "Back office",
                             txt={"macaddress": "ACCC8E5E0024"}),
               axis_cgi=DigestCgi("AXIS_ACCC8E5E0024", "root", "quxo",
                                  _axis_params("AXIS M3057-PLVE", "ACCC8E5E0024"), ipv6=False),
               expect=Row("Axis", "M3057-PLVE", "ACCC8E5E0024")))
    return s


def hostile(dep=None):
    """The store with devices that misbehave (labkit/hostile.py): endless,
    dripping and gzip-bomb web servers, malformed Digest challenges, terminal
    escapes in device texts, SSDP locations that lead nowhere, malformed mDNS
    answers, 8000 mDNS responders, oversized, malformed and hostile
    WS-Discovery answers and a flood of them, a DHCP server with malformed
    options and NTP servers that answer 47 and 1000 octets."""
    from . import hostile as H
    s = site(dep)
    s.profile = "hostile"
    s.dhcp = False  # bad_dhcp.py answers instead
    s.ntp = False  # bad_ntp.py answers on ntp_ip instead
    s.wan_addresses = sorted(set(s.wan_addresses) | set(H.NTP), key=ipaddress.ip_address)
    s.devices.append(Device(H.NS, H.LAN_ADDRESSES[0], more_ips=H.LAN_ADDRESSES[1:],
                            anyip=[H.FLOOD_PREFIX]))
    # Each logs "<time> ready" once it serves (the flood: once every
    # responder's answer is made and its socket listens).
    ready = r"^[0-9.]+ ready\b"
    s.peers += [Peer("bad_http", H.NS, ["{python}", "{peers}/bad_http.py"], ready=ready),
                Peer("bad_mdns", H.NS, ["{python}", "{peers}/bad_mdns.py", s.laptop],
                     ready=ready),
                Peer("mdns_flood", H.NS, ["{python}", "{peers}/mdns_flood.py", s.laptop],
                     ready=ready),
                Peer("bad_dhcp", H.NS, ["{python}", "{peers}/bad_dhcp.py"], ready=ready),
                Peer("bad_onvif", H.NS, ["{python}", "{peers}/bad_onvif.py"], ready=ready),
                Peer("bad_cameras", H.NS, ["{python}", "{peers}/bad_cameras.py"], ready=ready),
                Peer("bad_ntp", "wan", ["{python}", "{peers}/bad_ntp.py"], ready=ready)]
    s.ready_tcp = [f"{a}:80" for a in H.HTTP_ADDRESSES]
    s.checks = ["dns", "tcp", "digest", "http", "mdns", "ping", "hostile_ssdp", "hostile_http",
                "hostile_mdns", "hostile_flood", "hostile_dhcp", "hostile_ntp", "hostile_onvif",
                "hostile_cameras"]
    return s


def onvif_cameras():
    """Cameras of makers without a probe of their own, which only ONVIF
    identifies: one per kind of authentication, in the shapes that real
    devices answer WS-Discovery with."""
    from .onvif_wire import scope
    return [
        # Anonymous: GetDeviceInformation answers anyone, so the row is
        # whole without credentials too.
        Device("onvif1", "10.23.0.101", onvif=Onvif(
            DeviceInfo("Quillmoor", "QD-2041", "2.4.1 build 230512", "QM2041A0101", "QD2041-R2"),
            scopes=[scope("type", "video_encoder"), scope("Profile", "Streaming"),
                    scope("name", "Quillmoor QD-2041"), scope("hardware", "QD-2041"),
                    scope("location", "Sales floor"), "http://www.example.net/store/114"],
            expect=Row("Quillmoor", "QD-2041", "QM2041A0101"),
            expect_without_credentials=Row("Quillmoor", "QD-2041", "QM2041A0101"))),
        # HTTP digest on port 8000; its XAddrs start with its link-local,
        # zeroconf and loopback addresses; SOAP 1.1, a bare "uuid:" EPR, only
        # the name and hardware scopes, prefixes of its own.
        Device("onvif2", "10.23.0.102", onvif=Onvif(
            DeviceInfo("Dravenko", "DV-4K-B", "V5.7.3", "DVK4KB230102", "88"),
            auth="digest", port=8000, realm="Dravenko IP camera",
            xaddr_hosts=["{ll}", "169.254.23.102", "127.0.0.1", "{ip}"],
            scopes=[scope("name", "DRAVENKO"), scope("hardware", "DV-4K-B")],
            soap="1.1", epr_urn=False,
            prefixes={"env": "SOAP-ENV", "wsa": "wsa", "wsd": "wsdd", "nvt": "tdn",
                      "dev": "tds"},
            expect=Row("Dravenko", "DV-4K-B", "DVK4KB230102"),
            expect_without_credentials=Row("DRAVENKO", "DV-4K-B", ""))),
        # UsernameToken, its clock three hours ahead, port 2020; answers from
        # another port than 3702, three times, echoing the Probe's MessageID;
        # no vendor scope at all, so without credentials its vendor is the
        # maker of its MAC (0018F5) in the IEEE registry; scopes on lines of
        # their own, the MAC one with "-".
        Device("onvif3", "10.23.0.103", mac="00:18:f5:0a:01:03", onvif=Onvif(
            DeviceInfo("Ostrel", "OS-20IR", "1.0.9", "OS20IR-0103", "OS20IR-HW1"),
            auth="usernametoken", port=2020, clock_offset=3 * 3600,
            xaddr_hosts=["{ip}", "{ll}"],
            scopes=[scope("type", "Network_Video_Transmitter"), scope("hardware", "OS-20IR"),
                    scope("location", "Loading bay"), scope("MAC", "00-18-F5-0A-01-03"),
                    scope("Profile", "Streaming"), "odm:name:OS20IR"],
            scope_separator="\n ", reply_from_3702=False, duplicates=3, echo_message_id=True,
            # "d" is the device service's namespace here, not WS-Discovery's.
            prefixes={"wsa": "wsa5", "wsd": "wsdisc", "dev": "d"},
            expect=Row("Ostrel", "OS-20IR", "OS20IR-0103"),
            expect_without_credentials=Row(
                "Shenzhen Streaming Video Technology Company Limited", "OS-20IR", ""))),
        # A recorder behind digest on port 8899 that answers Probes for the
        # Device type only, with a manufacturer scope.
        Device("onvif4", "10.23.0.104", mac="02:5b:aa:0a:01:04", onvif=Onvif(
            DeviceInfo("Varnholt", "VR-1608", "4.30.85", "VH1608-0104", "VR1608"),
            auth="digest", port=8899, realm="Varnholt", types=["Device"],
            scopes=[scope("manufacturer", "Varnholt Systems"), scope("hardware", "VR-1608"),
                    scope("name", "NVR back office"), scope("mac", "02:5b:aa:0a:01:04"),
                    scope("type", "NVR")],
            prefixes={"wsd": "wsd", "dev": "tds"},
            expect=Row("Varnholt", "VR-1608", "VH1608-0104"),
            expect_without_credentials=Row("Varnholt Systems", "VR-1608", ""))),
    ]


def onvif(dep=None):
    """The store plus ONVIF cameras of makers that only ONVIF identifies
    (anonymous, behind HTTP digest, behind a UsernameToken with the clock
    three hours ahead), the Axis camera 10.23.0.21 answering ONVIF too, a
    file server running wsdd, a WS-Discovery responder that is no camera,
    and the cameras of makers' own searches (maker_cameras)."""
    from .onvif_wire import scope
    s = site(dep)
    s.profile = "onvif"
    axis1 = s.device("axis1")
    axis1.onvif = Onvif(DeviceInfo("AXIS", "P1375", "10.12.182", "B8A44F1A0021", "7C4"),
                        auth="digest", port=8080, realm="AXIS_B8A44F1A0021",
                        xaddr_hosts=["{ip}", "{ll}"],
                        scopes=[scope("name", "AXIS"), scope("hardware", "P1375"),
                                scope("Profile", "Streaming")])
    s.devices += onvif_cameras() + maker_cameras(s.lan)
    s.devices.append(Device("nas", WSDD_IP))
    # Debian's wsdd on the namespace's eth0 only: multicast, unicast and its
    # HTTP metadata service stay there.
    s.peers.append(Peer("wsdd", "nas", ["{python}", "/usr/sbin/wsdd", "--interface", "eth0",
                                        "--hostname", "STORE-NAS", "--workgroup", "STORE114",
                                        "--verbose"],
                        ready=r"joined multicast group \('ff02::c'"))
    s.checks = [n for n, _ in _standard_checks()] + ["onvif_probe", "onvif_http", "onvif_util",
                                                      "onvif_nmap", "wsdd", "cameras"]
    return s


WSDD_IP = "10.23.0.105"  # the file server that runs wsdd


def maker_cameras(lan):
    """Cameras fresh from the box and installed: a Hikvision camera (SADP)
    and a Dahua camera on the store network, the installed Hikvision one
    answering ONVIF too; one of each at its maker's factory address on the
    same segment (the Hikvision one not yet activated); and an ONVIF camera
    on another network that answers WS-Discovery on the link."""
    from .onvif_wire import scope
    hik_sn = "DS-2CD2143G0-I20190101AAWRC12345678"
    return [
        Device("hik1", "10.23.0.74", mac="c0:56:e3:00:00:74",
               maker=MakerCamera("sadp", "DS-2CD2143G0-I", hik_sn, "V5.5.0build 170725",
                                 "V7.3 build 170721", gateway="10.23.0.1"),
               onvif=Onvif(DeviceInfo("HIKVISION", "DS-2CD2143G0-I", "V5.5.0 build 170725",
                                      hik_sn, "88"),
                           scopes=[scope("type", "video_encoder"), scope("name", "HIKVISION"),
                                   scope("hardware", "DS-2CD2143G0-I")],
                           expect=Row("HIKVISION", "DS-2CD2143G0-I", hik_sn),
                           expect_without_credentials=Row("HIKVISION", "DS-2CD2143G0-I",
                                                          hik_sn))),
        Device("hik2", "192.168.1.64", network="192.168.1.64/24", mac="c0:56:e3:00:01:64",
               maker=MakerCamera("sadp", "DS-2CD1043G2-LIU", "DS-2CD1043G2-LIU20230405AAWRK7654321",
                                 "V5.7.3build 220112", "V7.3 build 220110", activated=False,
                                 gateway="192.168.1.1", reply="multicast")),
        Device("dh1", "10.23.0.108", mac="38:af:29:00:01:08",
               maker=MakerCamera("dahua", "IPC-HDW2431T-AS-S2", "5J0A1B2PAZ0108",
                                 "2.800.0000000.25.R", gateway="10.23.0.1")),
        Device("dh2", "192.168.1.108", network="192.168.1.108/24", mac="38:af:29:00:02:08",
               maker=MakerCamera("dahua", "IPC-HFW1230S", "6G0B2C3QAZ0208", "2.622.0000000.31.R",
                                 gateway="192.168.1.1", reply="multicast")),
        Device("onvif5", "192.168.0.90", network="192.168.0.90/24", onlink=[lan],
               mac="02:5b:aa:0a:00:90", onvif=Onvif(
                   DeviceInfo("Quillmoor", "QD-1120", "1.2.0", "QM1120A0090", "QD1120"),
                   scopes=[scope("name", "Quillmoor"), scope("hardware", "QD-1120")],
                   expect=Row("Quillmoor", "QD-1120", ""),
                   expect_without_credentials=Row("Quillmoor", "QD-1120", ""))),
    ]


def twohomed(dep=None):
    """The store seen from a laptop with a second interface (eth1, the
    office network 10.77.0.0/24) that holds the default route: the sweep
    follows it unless told the interface."""
    s = site(dep)
    s.profile = "twohomed"
    s.office_lan = "10.77.0.0/24"
    # Multicast and broadcast probes leave by the default route's
    # interface: verify what does not depend on it.
    s.checks = ["dns", "tcp", "http", "ping"]
    return s


def _tls_endpoints(s, dep, names=None):
    """The Xovis/Brickstream endpoints of s serve real TLS (openssl s_server,
    peers/tls_endpoints.py) with a certificate for names (default: both
    endpoint host names) from the lab's own authority, "Lab Cloud CA", whose
    certificate is <state>/tls/ca.pem: the trust store a run is given with
    SSL_CERT_FILE. Their plain listeners go."""
    eps = [dep.xovisbs_gcp, dep.xovisbs_aws]
    addrs = [f"{ip}:{e.port}" for e in eps for ip in e.ips]
    s.listeners = [x for x in s.listeners if f"{x.ip}:{x.port}" not in addrs]
    names = names or [e.host for e in eps]
    s.peers.append(Peer("tls_endpoints", "wan", ["{python}", "{peers}/tls_endpoints.py",
                                                 "{state}/tls", "Lab Cloud CA", ",".join(names),
                                                 *addrs]))
    s.ready_tcp += addrs
    s.tls_names = names
    s.checks = (s.checks or [n for n, _ in _standard_checks()]) + ["tls"]
    return s


def _standard_checks():
    from .verify import CHECKS
    return CHECKS


def tls(dep=None):
    """The store whose cloud endpoints serve TLS with a certificate that the
    lab's authority issued for their names: `test --deep` passes with
    SSL_CERT_FILE=<state>/tls/ca.pem."""
    dep = dep or deploy.load()
    s = site(dep)
    s.profile = "tls"
    return _tls_endpoints(s, dep)


def intercept(dep=None):
    """The tls store behind a firewall that inspects TLS: the router sends
    the LAN's port 443 of the endpoints to sslsplit (peers/intercept.py), which answers with
    certificates of its own authority, "Store Firewall CA"."""
    dep = dep or deploy.load()
    s = tls(dep)
    s.profile = "intercept"
    ips = [ip for e in (dep.xovisbs_gcp, dep.xovisbs_aws) for ip in e.ips]
    s.peers.append(Peer("intercept", "rtr", ["{python}", "{peers}/intercept.py", "{state}/tls",
                                              "eth0", *ips]))
    s.tls_intercepted = True
    return s


def rogue(dep=None):
    """The tls store with two faults: its endpoints' certificate is for
    another name, and a second DHCP server (a consumer router someone plugged
    in: dnsmasq at 10.23.0.99, pool .150-.159) answers beside the store's."""
    dep = dep or deploy.load()
    s = site(dep)
    s.profile = "rogue"
    _tls_endpoints(s, dep, names=["portal.example.org"])
    s.devices.append(Device("rogue", s.rogue_dhcp_ip))
    s.peers.append(Peer("rogue_dhcp", "rogue", [
        "dnsmasq", "--conf-file=/dev/null", "--keep-in-foreground", "--bind-interfaces",
        "--interface=eth0", "--except-interface=lo", "--port=0", "--no-ping",
        "--pid-file={state}/rogue_dhcp.pid", "--log-facility={state}/rogue_dhcp.dnsmasq.log",
        "--log-dhcp", "--dhcp-leasefile={state}/rogue_dhcp.leases",
        f"--dhcp-range={s.rogue_pool[0]},{s.rogue_pool[1]},255.255.255.0,1h",
        f"--dhcp-option=option:router,{s.rogue_dhcp_ip}",
        f"--dhcp-option=option:dns-server,{s.router}"], private_run=True))
    s.rogue_dhcp = True
    # The first offer may be the rogue's: nmap lists every server instead.
    s.checks = [c if c != "dhcp" else "dhcp_servers" for c in s.checks]
    return s


ARP_PC = "10.23.0.80"
ARP_DUP = "10.23.0.90"
ARP_DUP_MACS = ("02:77:00:00:00:29", "02:77:00:00:99:41")
ARP_TAKEN = "10.23.0.95"  # held by "holder": the static address a laptop must not take


def arp(dep=None):
    """The store below IP: the Xovis sensor and a PC ignore ICMP echo, two
    hosts hold one address, another holds the address a laptop is about to
    take, and the router answers ARP by proxy for 10.23.0.192/26 (routed to
    its WAN side, where nothing lives)."""
    s = site(dep)
    s.profile = "arp"
    s.device("xovis1").no_ping = True
    s.devices += [Device("pc", ARP_PC, mac="02:00:5e:10:00:80", no_ping=True),
                  Device("dup1", ARP_DUP, mac=ARP_DUP_MACS[0]),
                  Device("dup2", ARP_DUP, mac=ARP_DUP_MACS[1]),
                  Device("holder", ARP_TAKEN, mac="02:00:5e:10:00:95")]
    s.proxy_arp = "10.23.0.192/26"
    s.checks = ["dns", "http", "ping", "arp"]
    return s


def deaf24(dep=None):
    """The /24 store where a third of the plain hosts drop ICMP echo (a
    desktop firewall's default): only ARP finds them."""
    s = scale24(dep)
    s.profile = "deaf24"
    s.deaf_hosts = s.hosts[::3]
    s.checks = ["dns", "http", "arp"]
    return s


# The watch profile's devices that come and go, by role.
WATCH_DNSSD = "axis1"  # a camera announced by avahi, brought by the test
WATCH_ONVIF = "onvif1"  # an ONVIF camera that says Hello, brought by the test
WATCH_UPNP = "axis3"  # a UPnP camera that says ssdp:byebye when it leaves
WATCH_HOST = "pc"  # a plain host that falls silent


def watch(dep=None):
    """A small store where devices come and go when a test says so
    (labkit/schedule.py): an Axis camera announced by avahi and an ONVIF
    camera that multicasts a Hello, both off the network until brought; a
    UPnP camera that says ssdp:alive and ssdp:byebye; a PC that can fall
    silent (no echo, no address); a Korrindale sensor, a Xovis sensor and
    two plain hosts that stay."""
    s = site(dep)
    s.profile = "watch"
    store = {d.name: d for d in store_devices()}
    dnssd, upnp = store[WATCH_DNSSD], store[WATCH_UPNP]
    dnssd.scheduled = True
    upnp.upnp.notify = True
    onvif = next(d for d in onvif_cameras() if d.name == WATCH_ONVIF)
    onvif.scheduled = True
    onvif.onvif.hello = True
    s.devices = [store["kd1"], store["xovis1"], upnp, dnssd, onvif,
                 Device(WATCH_HOST, "10.23.0.80", mac="02:00:5e:10:00:80")]
    s.hosts = ["10.23.0.60", "10.23.0.61"]
    s.checks = ["http", "mdns", "ssdp", "ping", "watch"]
    return s


# The addresses of the churn profile's mDNS devices.
CHURN_ADDRESSES = [f"10.23.0.{i}" for i in range(100, 150)]


def churn(dep=None):
    """The store's Xovis sensor and two plain hosts beside 50 Korrindale
    sensors (peers/mdns_churn.py, one namespace holding their addresses)
    that announce themselves and say goodbye over mDNS every few seconds,
    each from its own address, until told to stay (SIGUSR1)."""
    s = site(dep)
    s.profile = "churn"
    s.devices = [d for d in store_devices() if d.name == "xovis1"]
    s.devices.append(Device("churn", CHURN_ADDRESSES[0], more_ips=CHURN_ADDRESSES[1:]))
    s.hosts = ["10.23.0.60", "10.23.0.61"]
    s.peers.append(Peer("mdns_churn", "churn", ["{python}", "{peers}/mdns_churn.py",
                                                *CHURN_ADDRESSES], ready=r"^[0-9.]+ ready\b"))
    s.checks = ["http", "ping", "churn"]
    return s


PROFILES = {"site": site, "twohomed": twohomed, "scale24": scale24, "scale21": scale21,
            "silent24": silent24, "silent21": silent21, "endless21": endless21,
            "lossy24": lossy24,
            "cloudfail": cloudfail, "v4web": v4web, "hostile": hostile, "onvif": onvif,
            "tls": tls, "intercept": intercept, "rogue": rogue, "arp": arp,
            "deaf24": deaf24, "watch": watch, "churn": churn}


def make(profile, dep=None, loss=None):
    """The profile's site; loss (a percentage) puts a lossy link in front of
    the laptop, or changes the one the profile has."""
    try:
        s = PROFILES[profile](dep)
    except KeyError:
        raise SystemExit(f"lab: unknown profile {profile!r} "
                         f"(known: {', '.join(PROFILES)})") from None
    if loss is not None:
        if not 0 <= loss <= 100:
            raise SystemExit("lab: --loss is a percentage from 0 to 100")
        s.loss = loss / 100
        s.checks = ["loss"]
    return s
