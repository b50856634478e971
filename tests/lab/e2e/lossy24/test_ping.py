"""The ping sweep of `sitekit discover` behind a link that drops 10 % of the
frames each way (the relay's seed is fixed): the repeats of the silent
addresses find nearly all of the live ones, none asked more than three
times. One run is a chance draw (which frames the relay drops depends on
the order the senders send in): the bound here, 95 %, keeps it from failing
by chance (one pass alone finds about 81 %); the 97 % of the medians is the
bench's figure, and the namespace test (every address there has time for
all its repeats) holds the sweep to it."""
import os
import re
import sys
from collections import Counter

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit.testing import LabTestCase, main, strip_escapes  # noqa: E402

REPLY = re.compile(r"Processing ICMP echo reply from: (\S+)")
PINGED = re.compile(r"Pinging address: (\S+)")


class LossySweep(LabTestCase):
    def test_repeats_find_nearly_every_live_address(self):
        site = self.lab.site
        self.assertAlmostEqual(site.loss, 0.1)
        r = self.lab.sitekit("-l", "--nobanner", "discover")
        self.assertEqual(r.returncode, 0, r.stderr)
        log = strip_escapes(r.stderr)
        live = site.used_addresses() | set(site.hosts)
        found = set(REPLY.findall(log))
        self.assertLessEqual(found, live)
        self.assertGreaterEqual(len(found), 0.95 * len(live),
                                f"found {len(found)} of {len(live)}")
        requests = Counter(PINGED.findall(log))
        self.assertEqual(sorted(requests), sorted(str(a) for a in site.network()))
        self.assertLessEqual(max(requests.values()), 3)
        self.assertGreater(sum(requests.values()), len(requests), "nothing was asked again")


if __name__ == "__main__":
    main()
