"""`sitekit test --deep` on a store with a second DHCP server and endpoints
whose certificate is for another name: the DHCP-servers line warns naming
both servers, the TLS line fails on the name."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit import deployment as deploy  # noqa: E402
from labkit.deep import json_tests, result_lines, run_test  # noqa: E402
from labkit.testing import LabTestCase, main  # noqa: E402


class RogueServerAndWrongName(LabTestCase):
    def test_lines(self):
        site = self.lab.site
        r = run_test(self.lab, "--xovis", "--dhcp", "--deep")
        self.assertEqual(r.returncode, 3, r.stdout + r.stderr)
        lines = result_lines(r.stdout)
        servers = next(l for l in lines if l.startswith("Testing DHCP servers..."))
        # The servers are named in the order they answered.
        m = re.fullmatch(r"Testing DHCP servers\.\.\.WARN \(2 DHCP servers answered: "
                         r"(\S+) offered (\S+), (\S+) offered (\S+)\)", servers)
        self.assertIsNotNone(m, servers)
        offers = dict([m.group(1, 2), m.group(3, 4)])
        self.assertEqual(sorted(offers), sorted([site.router, site.rogue_dhcp_ip]))
        self.assertTrue(offers[site.rogue_dhcp_ip].startswith("10.23.0.15"), offers)
        gcp = deploy.load().xovisbs_gcp
        self.assertIn(f'Testing TLS...       FAIL (certificate of {gcp.ips[0]}:443 is for '
                      f'"portal.example.org", not "{gcp.host}")', lines)

    def test_a_warning_alone_leaves_the_exit_status(self):
        # Tamsel: no TLS to judge; the second server only warns.
        r = run_test(self.lab, "--tamsel", "--dhcp", "--deep", "--format", "json")
        tests = json_tests(r.stdout)
        self.assertEqual(tests["DHCP servers"]["status"], "warn")
        self.assertEqual(len(tests["DHCP servers"]["details"]), 2)
        self.assertEqual(tests["TLS"]["status"], "not_applicable")
        # A DHCP network's server hands out free addresses: no address probe.
        self.assertEqual(tests["address"]["status"], "not_applicable")
        # The rogue server names the store's DNS server too: the rest passes.
        self.assertTrue(all(t["status"] == "pass" for n, t in tests.items()
                            if n not in ("DHCP servers", "TLS", "address")), tests)
        self.assertEqual(r.returncode, 0, r.stderr)


if __name__ == "__main__":
    main()
