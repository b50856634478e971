"""DNS-SD over multicast DNS in `sitekit discover` on the demo store: every
device that announces a service through a real mDNS responder (avahi-daemon,
python3-zeroconf) answers the PTR queries over IPv4 and over IPv6 (one
camera over IPv6 only), and each answer becomes a raw device of its own, one
per address."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit.testing import LabTestCase, main, strip_escapes  # noqa: E402
from labkit.verify import device_link_local  # noqa: E402

ENTRY = re.compile(r"\n(?=(?:ERRO|WARN|INFO|DEBU)\[\d+\] )")
RESPONSE = re.compile(r"^DEBU\[\d+\] \S+ DNS-SD response from (\S+):\n")


def label_text(label):
    """One DNS label in presentation form."""
    out = ""
    for b in label.encode():
        c = chr(b)
        if b < 0x20 or b >= 0x7F:
            out += f"\\{b:03d}"
        else:
            out += ("\\" + c) if c in " \"'().;@\\" else c
    return out


def responses(log):
    """sender -> the dump of each DNS-SD response it sent, in log order."""
    out = {}
    for entry in ENTRY.split(log):
        m = RESPONSE.match(entry)
        if m:
            out.setdefault(m.group(1), []).append(entry[m.end():])
    return out


class DnssdDiscovery(LabTestCase):
    def test_every_announcing_device_over_both_families(self):
        r = self.lab.sitekit("-l", "--nobanner", "discover")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("Failed to start discovery engine DNS-SD", r.stdout)
        log = strip_escapes(r.stderr)
        got = responses(log)
        st = self.lab.state
        announcing = [(d, d.avahi or d.zeroconf) for d in self.lab.site.devices
                      if d.avahi or d.zeroconf]
        self.assertTrue(announcing)
        for d, svc in announcing:
            v6 = device_link_local(st, d)
            ptr = f"{svc.type}.local.\t"
            target = f"\tPTR\t{label_text(svc.instance)}.{svc.type}.local."
            for sender in (d.ip, v6) if svc.ipv4 else (v6,):
                with self.subTest(device=d.name, sender=sender):
                    # The listen task of each socket takes a sender's first
                    # datagram only.
                    self.assertEqual(len(got.get(sender, [])), 1, log)
                    dump = got[sender][0]
                    self.assertIn(ptr, dump)
                    self.assertIn(target, dump)
                    self.assertIn(f"\tSRV\t0 0 {svc.port} ", dump)
                    for k, v in svc.txt.items():
                        self.assertIn(f'"{k}={v}"', dump)
                    self.assertNotIn(f"Error processing response from {sender}:", log)
            # Raw devices: the IPv6 one from DNS-SD alone, the IPv4 address
            # from DNS-SD and from the ping sweep (or from the sweep alone).
            self.assertEqual(log.count(f"Processing raw device: {v6} "), 1, d.name)
            self.assertEqual(log.count(f"Processing raw device: {d.ip} "), 2 if svc.ipv4 else 1,
                             d.name)
            if svc.ipv4:
                self.assertIn(f"\tA\t{d.ip}", got[d.ip][0])
            else:
                self.assertNotIn(d.ip, got)


if __name__ == "__main__":
    main()
