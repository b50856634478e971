"""WS-Discovery and ONVIF device-service messages as the lab's fake devices
(peers/onvif_device.py, peers/bad_onvif.py) send them and the verify step
reads them: SOAP 1.2 or 1.1 envelopes, WS-Addressing 2004/08, WS-Discovery
2005/04. Elements are told apart by namespace URI, never by prefix; a QName
in content (Types) is expanded with the declarations in force where it
stands."""
import base64
import datetime
import hashlib
import io
import uuid
import xml.etree.ElementTree as ET
from urllib.parse import quote

SOAP12 = "http://www.w3.org/2003/05/soap-envelope"
SOAP11 = "http://schemas.xmlsoap.org/soap/envelope/"
WSA = "http://schemas.xmlsoap.org/ws/2004/08/addressing"
WSD = "http://schemas.xmlsoap.org/ws/2005/04/discovery"
NVT_NS = "http://www.onvif.org/ver10/network/wsdl"
DEVICE_NS = "http://www.onvif.org/ver10/device/wsdl"
SCHEMA_NS = "http://www.onvif.org/ver10/schema"
ERROR_NS = "http://www.onvif.org/ver10/error"
WSSE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
WSU = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"
TOKEN_PROFILE = ("http://docs.oasis-open.org/wss/2004/01/"
                 "oasis-200401-wss-username-token-profile-1.0")
PASSWORD_DIGEST = TOKEN_PROFILE + "#PasswordDigest"
PASSWORD_TEXT = TOKEN_PROFILE + "#PasswordText"

# WS-Discovery's APP_MAX_DELAY: a ProbeMatches waits up to this long (s).
MAX_DELAY = 0.5
# SOAP-over-UDP 3.2: a repeated unicast message waits 50 to 250 ms.
REPEAT_DELAY = (0.05, 0.25)
DISCOVERY_GROUP_V4 = "239.255.255.250"
DISCOVERY_GROUP_V6 = "ff02::c"
DISCOVERY_PORT = 3702
DISCOVERY_TO = "urn:schemas-xmlsoap-org:ws:2005:04:discovery"
ANONYMOUS = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous"
PROBE_ACTION = WSD.rsplit("/", 1)[0] + "/discovery/Probe"
PROBE_MATCHES_ACTION = PROBE_ACTION + "Matches"
HELLO_ACTION = PROBE_ACTION.rsplit("/", 1)[0] + "/Hello"

# The device types by name, as site.Onvif.types lists them.
TYPES = {"NetworkVideoTransmitter": NVT_NS, "Device": DEVICE_NS}
# Prefixes a message uses for each namespace; a device may choose others.
PREFIXES = {"env": "s", "wsa": "a", "wsd": "d", "nvt": "dn", "dev": "tds"}


def scope(kind, value):
    """An ONVIF scope URI with its value percent-encoded (RFC 3986 2.1)."""
    return f"onvif://www.onvif.org/{kind}/{quote(value, safe='')}"


def endpoint(name, urn=True):
    """The EPR Address of the lab's ONVIF device `name`: "urn:uuid:..." or,
    without urn, a bare "uuid:..."."""
    ident = uuid.uuid5(uuid.NAMESPACE_DNS, name + ".onvif.lab")
    return ("urn:" if urn else "") + f"uuid:{ident}"


def xaddrs(o, ip, ll):
    """The XAddrs of a device (a site.Onvif or its dict) whose address is ip
    and whose IPv6 link-local address is ll."""
    o = o if isinstance(o, dict) else o.__dict__
    port = "" if o["port"] == 80 else f":{o['port']}"
    hosts = [h.format(ip=ip, ll=ll) for h in o["xaddr_hosts"]]
    return [f"http://{f'[{h}]' if ':' in h else h}{port}{o['path']}" for h in hosts]


def new_message_id():
    return f"urn:uuid:{uuid.uuid4()}"


class Element:
    """A parsed element with the namespace declarations in force at it."""

    def __init__(self, node, nsmap):
        self.node = node
        self.nsmap = nsmap

    def expand(self, qname):
        """(namespace URI, local name) of a QName in content; None when its
        prefix is not declared."""
        prefix, _, local = qname.rpartition(":")
        uri = self.nsmap.get(prefix)
        return None if uri is None and prefix else (uri or "", local)


def parse(data):
    """(root element, {element: namespace declarations in force}); raises
    ET.ParseError for a document that is not well-formed."""
    scopes, stack, pending, root = {}, [{}], {}, None
    for event, item in ET.iterparse(io.BytesIO(data), events=("start-ns", "start", "end")):
        if event == "start-ns":
            pending[item[0]] = item[1]
        elif event == "start":
            nsmap = dict(stack[-1], **pending)
            pending = {}
            stack.append(nsmap)
            scopes[item] = nsmap
            root = item if root is None else root
        else:
            stack.pop()
    return root, scopes


def tag(ns, local):
    return f"{{{ns}}}{local}"


def find(node, *path):
    """The element reached by one child per (namespace, local name) step;
    None when a step is missing."""
    for ns, local in path:
        node = None if node is None else node.find(tag(ns, local))
    return node


def text(node):
    return "" if node is None else (node.text or "").strip()


def envelope_parts(root):
    """(SOAP namespace, Header, Body) of an envelope of either version."""
    for soap in (SOAP12, SOAP11):
        if root.tag == tag(soap, "Envelope"):
            return soap, root.find(tag(soap, "Header")), root.find(tag(soap, "Body"))
    return None, None, None


class Probe:
    """A WS-Discovery Probe: its MessageID, Types (a set of expanded names;
    empty: any device) and Scopes."""

    def __init__(self, message_id, types, scopes):
        self.message_id, self.types, self.scopes = message_id, types, scopes


def read_probe(data):
    """The Probe that data carries, or None for anything else (a Hello, a
    ProbeMatches, a malformed datagram)."""
    try:
        root, scopes = parse(data)
    except ET.ParseError:
        return None
    soap, header, body = envelope_parts(root)
    probe = find(body, (WSD, "Probe"))
    if probe is None:
        return None
    types = set()
    types_el = probe.find(tag(WSD, "Types"))
    for qname in text(types_el).split():
        name = Element(types_el, scopes[types_el]).expand(qname)
        # An undeclared prefix names no type that anyone has.
        types.add(name or ("", "\0" + qname))
    return Probe(text(find(header, (WSA, "MessageID"))), types,
                 text(probe.find(tag(WSD, "Scopes"))).split())


def probe(types, message_id=None):
    """A Probe in ONVIF's form (SOAP 1.2) whose one Types element ANDs the
    (namespace, local name) pairs of types; none: any device."""
    decls = "".join(f' xmlns:t{i}="{ns}"' for i, (ns, _) in enumerate(types))
    qnames = " ".join(f"t{i}:{local}" for i, (_, local) in enumerate(types))
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<s:Envelope xmlns:s="{SOAP12}" xmlns:a="{WSA}" xmlns:d="{WSD}"{decls}><s:Header>'
            f"<a:Action>{PROBE_ACTION}</a:Action>"
            f"<a:MessageID>{message_id or new_message_id()}</a:MessageID>"
            f"<a:To>{DISCOVERY_TO}</a:To></s:Header><s:Body><d:Probe>"
            + (f"<d:Types>{qnames}</d:Types>" if types else "")
            + "</d:Probe></s:Body></s:Envelope>").encode()


def probe_matches(matches, relates_to, message_id, soap="1.2", prefixes=None,
                  separator=" "):
    """A ProbeMatches message. matches: dicts with epr, types (names of
    TYPES), scopes (URIs) and xaddrs; separator goes between scopes."""
    return _message(PROBE_MATCHES_ACTION, "ProbeMatches", "ProbeMatch", matches, message_id,
                    lambda wsa, wsd: f"<{wsa}RelatesTo>{relates_to}</{wsa}RelatesTo>"
                    f"<{wsa}To>{ANONYMOUS}</{wsa}To>", soap, prefixes, separator)


def hello(match, message_id, instance_id, number=1):
    """A Hello (WS-Discovery 2005/04 4.1), multicast by a device that joins
    the network: match as probe_matches takes one, its AppSequence of
    instance_id and message number."""
    return _message(HELLO_ACTION, None, "Hello", [match], message_id,
                    lambda wsa, wsd: f"<{wsa}To>{DISCOVERY_TO}</{wsa}To>"
                    f'<{wsd}AppSequence InstanceId="{instance_id}" MessageNumber="{number}"/>')


def _message(action, outer, inner, matches, message_id, header, soap="1.2", prefixes=None,
             separator=" "):
    """An envelope whose body holds, inside `outer` (or directly when None),
    one `inner` element per match; header(wsa, wsd): more header elements,
    given the prefixes with their colons."""
    p = dict(PREFIXES, **(prefixes or {}))
    env, wsa, wsd = p["env"], p["wsa"], p["wsd"]
    soap_ns = SOAP12 if soap == "1.2" else SOAP11

    def el(prefix, name):
        return f"{prefix}:{name}" if prefix else name

    def qname(t):
        return f"{p['nvt'] if t == 'NetworkVideoTransmitter' else p['dev']}:{t}"

    def decl(prefix, uri):
        return f' xmlns:{prefix}="{uri}"' if prefix else f' xmlns="{uri}"'

    body = "".join(
        f"<{el(wsd, inner)}>"
        f"<{el(wsa, 'EndpointReference')}><{el(wsa, 'Address')}>{m['epr']}"
        f"</{el(wsa, 'Address')}></{el(wsa, 'EndpointReference')}>"
        f"<{el(wsd, 'Types')}>{' '.join(qname(t) for t in m['types'])}</{el(wsd, 'Types')}>"
        f"<{el(wsd, 'Scopes')}>{separator.join(m['scopes'])}</{el(wsd, 'Scopes')}>"
        f"<{el(wsd, 'XAddrs')}>{' '.join(m['xaddrs'])}</{el(wsd, 'XAddrs')}>"
        f"<{el(wsd, 'MetadataVersion')}>1</{el(wsd, 'MetadataVersion')}>"
        f"</{el(wsd, inner)}>" for m in matches)
    if outer:
        body = f"<{el(wsd, outer)}>{body}</{el(wsd, outer)}>"
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n'
            f"<{env}:Envelope xmlns:{env}=\"{soap_ns}\"{decl(wsa, WSA)}"
            f"{decl(wsd, WSD)} xmlns:{p['nvt']}=\"{NVT_NS}\" xmlns:{p['dev']}=\"{DEVICE_NS}\">"
            f"<{env}:Header>"
            f"<{el(wsa, 'MessageID')}>{message_id}</{el(wsa, 'MessageID')}>"
            + header(el(wsa, ""), el(wsd, "")) +
            f"<{el(wsa, 'Action')}>{action}</{el(wsa, 'Action')}>"
            f"</{env}:Header><{env}:Body>{body}</{env}:Body></{env}:Envelope>").encode()


class Match:
    """One ProbeMatch as read: EPR address, types (expanded names), scopes,
    XAddrs, and the message's SOAP version, MessageID and RelatesTo."""

    def __init__(self, **kw):
        self.__dict__.update(kw)


def read_probe_matches(data):
    """Every ProbeMatch of a ProbeMatches message; raises ValueError for
    anything else."""
    return _read_matches(data, "ProbeMatches", "ProbeMatch")


def read_hello(data):
    """The one Match of a Hello message; raises ValueError for anything
    else."""
    return _read_matches(data, None, "Hello")[0]


def _read_matches(data, outer, inner):
    try:
        root, scopes = parse(data)
    except ET.ParseError as e:
        raise ValueError(f"not XML: {e}") from None
    soap, header, body = envelope_parts(root)
    parent = find(body, (WSD, outer)) if outer else body
    found = [] if parent is None else parent.findall(tag(WSD, inner))
    if not found:
        raise ValueError(f"no {inner} in {root.tag}")
    out = []
    for pm in found:
        types_el = pm.find(tag(WSD, "Types"))
        out.append(Match(
            soap=soap, message_id=text(find(header, (WSA, "MessageID"))),
            relates_to=text(find(header, (WSA, "RelatesTo"))),
            epr=text(find(pm, (WSA, "EndpointReference"), (WSA, "Address"))),
            types={Element(types_el, scopes[types_el]).expand(q)
                   for q in text(types_el).split()} if types_el is not None else set(),
            scopes=text(pm.find(tag(WSD, "Scopes"))).split(),
            xaddrs=text(pm.find(tag(WSD, "XAddrs"))).split()))
    return out


def request(operation, header=""):
    """A device-service request (SOAP 1.2) for an operation without
    parameters (GetSystemDateAndTime, GetDeviceInformation)."""
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<s:Envelope xmlns:s="{SOAP12}" xmlns:tds="{DEVICE_NS}">'
            f"<s:Header>{header}</s:Header>"
            f"<s:Body><tds:{operation}/></s:Body></s:Envelope>").encode()


def response(body):
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<env:Envelope xmlns:env="{SOAP12}" xmlns:tds="{DEVICE_NS}" xmlns:tt="{SCHEMA_NS}" '
            f'xmlns:ter="{ERROR_NS}"><env:Body>{body}</env:Body></env:Envelope>').encode()


def fault(code, subcode, reason):
    """A SOAP 1.2 Fault: Code/Value code, Code/Subcode/Value subcode."""
    return response(
        f"<env:Fault><env:Code><env:Value>{code}</env:Value><env:Subcode>"
        f"<env:Value>{subcode}</env:Value></env:Subcode></env:Code><env:Reason>"
        f'<env:Text xml:lang="en">{reason}</env:Text></env:Reason></env:Fault>')


def date_and_time(t):
    """GetSystemDateAndTime's answer for the POSIX time t (UTC)."""
    d = datetime.datetime.fromtimestamp(int(t), datetime.timezone.utc)
    when = (f"<tt:Time><tt:Hour>{d.hour}</tt:Hour><tt:Minute>{d.minute}</tt:Minute>"
            f"<tt:Second>{d.second}</tt:Second></tt:Time><tt:Date><tt:Year>{d.year}</tt:Year>"
            f"<tt:Month>{d.month}</tt:Month><tt:Day>{d.day}</tt:Day></tt:Date>")
    return response(
        "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>"
        "<tt:DateTimeType>Manual</tt:DateTimeType><tt:DaylightSavings>false</tt:DaylightSavings>"
        "<tt:TimeZone><tt:TZ>GMT0</tt:TZ></tt:TimeZone>"
        f"<tt:UTCDateTime>{when}</tt:UTCDateTime><tt:LocalDateTime>{when}</tt:LocalDateTime>"
        "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>")


def read_date_and_time(data):
    """The POSIX time of a GetSystemDateAndTime answer's UTCDateTime."""
    root, _ = parse(data)
    utc = find(envelope_parts(root)[2], (DEVICE_NS, "GetSystemDateAndTimeResponse"),
               (DEVICE_NS, "SystemDateAndTime"), (SCHEMA_NS, "UTCDateTime"))
    f = {e.tag.split("}")[1]: int(text(e)) for part in utc for e in part}
    return datetime.datetime(f["Year"], f["Month"], f["Day"], f["Hour"], f["Minute"],
                             f["Second"], tzinfo=datetime.timezone.utc).timestamp()


INFO_FIELDS = ["Manufacturer", "Model", "FirmwareVersion", "SerialNumber", "HardwareId"]


def device_information(values):
    """GetDeviceInformation's answer; values in INFO_FIELDS order."""
    from xml.sax.saxutils import escape
    fields = "".join(f"<tds:{k}>{escape(v)}</tds:{k}>" for k, v in zip(INFO_FIELDS, values))
    return response(f"<tds:GetDeviceInformationResponse>{fields}"
                    "</tds:GetDeviceInformationResponse>")


def read_device_information(data):
    """{field: text} of a GetDeviceInformation answer."""
    root, _ = parse(data)
    r = find(envelope_parts(root)[2], (DEVICE_NS, "GetDeviceInformationResponse"))
    return {k: text(r.find(tag(DEVICE_NS, k))) for k in INFO_FIELDS} if r is not None else {}


def utc_text(t):
    """xsd:dateTime in UTC with milliseconds, as UsernameToken's Created."""
    d = datetime.datetime.fromtimestamp(t, datetime.timezone.utc)
    return d.strftime("%Y-%m-%dT%H:%M:%S.") + f"{d.microsecond // 1000:03d}Z"


def parse_utc(value):
    """The POSIX time of an xsd:dateTime in UTC ("...Z" or "+00:00"), with or
    without fractional seconds; None when it is not one."""
    try:
        d = datetime.datetime.fromisoformat(value.strip().replace("Z", "+00:00"))
    except ValueError:
        return None
    return d.timestamp() if d.utcoffset() == datetime.timedelta(0) else None


def password_digest(nonce, created, password):
    """Base64(SHA-1(nonce octets || Created || password)) (WS-Security
    UsernameToken Profile 1.0, 3.1)."""
    return base64.b64encode(hashlib.sha1(nonce + created.encode() + password.encode())
                            .digest()).decode()


# The largest UDP payload over IPv4: 65535 less the IPv4 and UDP headers.
LARGEST_DATAGRAM = 65535 - 20 - 8


def bad_probe_matches(kind, sender, relates_to):
    """The ProbeMatches of one kind of labkit.hostile.ONVIF from sender, for
    the Probe relates_to; the same octets for the same Probe."""
    from . import hostile as H
    mid = f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_URL, relates_to + sender)}"
    xaddrs = [f"http://{sender}/onvif/device_service"]
    types = ["NetworkVideoTransmitter", "Device"]

    def message(scopes, matches=None):
        return probe_matches(matches or [{"epr": endpoint(sender), "types": types,
                                          "scopes": scopes, "xaddrs": xaddrs}],
                             relates_to, mid)
    named = [scope("name", kind.capitalize()), scope("hardware", kind.upper())]
    if kind == "large":  # filled up to the largest datagram with one last scope
        doc = message(named + [scope("location", "")])
        return message(named + [scope("location", "x" * (LARGEST_DATAGRAM - len(doc)))])
    if kind == "scopes":  # as many short ones as fit, then the name and hardware
        room, n = LARGEST_DATAGRAM - len(message(named)), 0
        while room >= len(f"x:{n} "):
            room -= len(f"x:{n} ")
            n += 1
        return message([f"x:{i}" for i in range(n)] + named)
    if kind == "truncated":
        doc = message(named)
        return doc[:len(doc) * 2 // 3]
    if kind == "malformed":
        return message(named).replace(b"</d:Scopes>", b"\x1b[2J</d:Scope>")
    if kind == "entity":
        levels = "".join(f'<!ENTITY e{i} "{f"&e{i - 1};" * 10}">' for i in range(1, 6))
        doc = message(["&e5;"])
        return doc.replace(b"?>\n", f'?>\n<!DOCTYPE s:Envelope [<!ENTITY e0 "laughs">'
                                   f"{levels}]>\n".encode(), 1)
    if kind == "external":
        doc = message(["&x;"])
        return doc.replace(b"?>\n", f'?>\n<!DOCTYPE s:Envelope SYSTEM "http://{sender}/soap.dtd" '
                                   '[<!ENTITY x SYSTEM "file:///etc/passwd">]>\n'.encode(), 1)
    if kind == "controls":
        return message([scope("name", H.ONVIF_CONTROL_NAME),
                        "onvif://www.onvif.org/hardware/" + H.ONVIF_CONTROL_HARDWARE,
                        scope("location", "\x1b]52;c;cm0gLXJmIH4=\x07"),
                        scope("MAC", "\x1b[31m00-00-00-00-00-00")])
    if kind == "matches":
        return message([], [{"epr": endpoint(f"{sender}/{i}"), "types": types,
                             "scopes": [scope("type", "video_encoder")], "xaddrs": xaddrs}
                            for i in range(H.ONVIF_MATCHES)])
    if kind in ("endless", "drip", "huge_info"):
        return message([scope("name", H.ONVIF_NAMED[sender]), scope("hardware", kind.upper())])
    raise ValueError(kind)


def flood_probe_matches(sender, index, relates_to):
    """One datagram of the flood: a ProbeMatches with an EPR of its own and
    no vendor scope."""
    return probe_matches([{"epr": endpoint(f"{sender}/flood/{index}"),
                           "types": ["NetworkVideoTransmitter", "Device"],
                           "scopes": [scope("type", "video_encoder")],
                           "xaddrs": [f"http://{sender}/onvif/device_service"]}],
                         relates_to, f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_URL, relates_to)}")
