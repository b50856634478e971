"""The ping sweep of `sitekit discover` on the demo store: the laptop's /24
is pinged whole, and every address that something in the lab holds answers
once (the router, the laptop itself, the devices and the plain hosts)."""
import os
from collections import Counter
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit.testing import LabTestCase, main, strip_escapes  # noqa: E402

REPLY = re.compile(r"Processing ICMP echo reply from: (\S+)")
PINGED = re.compile(r"Pinging address: (\S+)")


class PingSweep(LabTestCase):
    def test_every_live_address_once_and_nothing_else(self):
        r = self.lab.sitekit("-l", "--nobanner", "discover")
        self.assertEqual(r.returncode, 0, r.stderr)
        log = strip_escapes(r.stderr)
        site = self.lab.site
        self.assertIn(f"Using default IP address: {site.laptop}", log)
        self.assertIn("Pinging 256 IPs", log)
        self.assertNotIn("Network too large", r.stdout)
        self.assertNotIn("Failed to start discovery engine ping", r.stdout)

        # Every address once; the silent ones again (up to three requests),
        # the live ones never.
        requests = Counter(PINGED.findall(log))
        self.assertEqual(sorted(requests), sorted(str(a) for a in site.network()))
        live = site.used_addresses() | set(site.hosts)
        self.assertEqual({a: n for a, n in requests.items() if a in live and n != 1}, {})
        self.assertLessEqual(max(requests.values()), 3)
        replies = REPLY.findall(log)
        self.assertEqual(set(replies), live)
        self.assertEqual(len(replies), len(live), "an address answered twice")


if __name__ == "__main__":
    main()
