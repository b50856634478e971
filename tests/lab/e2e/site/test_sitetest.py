"""The network tests, each by itself (tests/programs/sitetest_probe), against
the lab's real peers: dnsmasq for DHCP and DNS, chrony for NTP, TCP
listeners on the endpoint and remote-manager addresses."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit import deployment as deploy  # noqa: E402
from labkit.testing import LabTestCase, main  # noqa: E402


def probe_path():
    return os.environ.get("SITEKIT_SITETEST_PROBE") or os.path.join(
        os.path.dirname(os.environ["SITEKIT_BIN"]), "tests", "sitetest_probe")


class NetworkTests(LabTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dep = deploy.load()
        cls.probe = probe_path()

    def run_probe(self, *args):
        start = time.monotonic()
        r = self.lab.run([self.probe, *args], timeout=30)
        took = time.monotonic() - start
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.strip(), r.stderr, took

    def test_dhcp_offer_names_the_dns_server(self):
        out, log, _ = self.run_probe("dhcp")
        self.assertEqual(out, f"OK {self.lab.site.router}", log)
        for line in ("Binding to UDP address 0.0.0.0:68", "Setting socket timeout to 5s",
                     "Sending DHCP request to 255.255.255.255:67",
                     f"Returning DNS server: {self.lab.site.router}"):
            self.assertIn(line, log)

    def test_dns_answers_checked_against_the_expected_addresses(self):
        dns = self.lab.site.router
        for e in self.dep.endpoints():
            with self.subTest(host=e.host):
                out, log, _ = self.run_probe("dns", dns, e.host, *e.ips)
                self.assertEqual(out, "OK", log)
                # The server's answer may be a subset of what is expected.
                out, log, _ = self.run_probe("dns", dns, e.host, *e.ips, "203.0.113.250")
                self.assertEqual(out, "OK", log)
                # An address served but not expected fails, named.
                out, log, _ = self.run_probe("dns", dns, e.host, *e.ips[1:])
                self.assertEqual(out, f"FAIL ('{e.host}' resolved to an invalid IP '{e.ips[0]}')", log)
        out, log, _ = self.run_probe("dns", dns, "unknown-host.example.net", "203.0.113.20")
        self.assertEqual(out, "FAIL (DNS server returned no IPs for 'unknown-host.example.net')", log)
        out, log, took = self.run_probe("dns", self.lab.site.silent_ip, self.dep.xovisbs_gcp.host)
        self.assertEqual(out, "FAIL (error sending DNS query)", log)
        self.assertTrue(1.5 < took < 5, took)

    def test_ntp_from_chrony(self):
        out, log, _ = self.run_probe("ntp", self.lab.site.ntp_ip)
        self.assertEqual(out, "OK", log)
        self.assertIn("Received response '{", log)
        out, log, _ = self.run_probe("ntp", self.lab.site.unreachable_ip)
        self.assertEqual(out, "FAIL (error querying NTP server)", log)

    def test_endpoints(self):
        for e in self.dep.endpoints():
            with self.subTest(host=e.host):
                out, log, _ = self.run_probe("endpoints", str(e.port), *e.ips)
                self.assertEqual(out, "OK", log)
        # The second address has no listener on this port; the third is not tried.
        xa, ta = self.dep.xovisbs_aws, self.dep.tamsel_aws
        out, log, _ = self.run_probe("endpoints", "443", xa.ips[0], ta.ips[0], xa.ips[1])
        self.assertEqual(out, f"FAIL (error connecting to endpoint {ta.ips[0]}:443)", log)
        self.assertNotIn(f"Connecting to endpoint {xa.ips[1]}:443", log)
        site = self.lab.site
        out, log, _ = self.run_probe("endpoints", "443", site.unreachable_ip)
        self.assertEqual(out, f"FAIL (error connecting to endpoint {site.unreachable_ip}:443)", log)
        out, log, took = self.run_probe("endpoints", "443", site.silent_ip)
        self.assertEqual(out, f"FAIL (error connecting to endpoint {site.silent_ip}:443)", log)
        self.assertTrue(4 < took < 8, took)

    def test_remote_manager(self):
        site = self.lab.site
        for ip, port in ((self.dep.bs_remote_mgr_ip, deploy.BS_REMOTE_MGR_PORT),
                         (site.xovis_remote_mgr_ip, deploy.XOVIS_REMOTE_MGR_PORT)):
            out, log, _ = self.run_probe("remotemgr", ip, str(port))
            self.assertEqual(out, "OK", log)
        out, log, _ = self.run_probe("remotemgr", site.xovis_remote_mgr_ip, "2375")
        self.assertEqual(out, f"FAIL (error connecting to remote manager {site.xovis_remote_mgr_ip}:2375)", log)
        out, log, _ = self.run_probe("remotemgr", "2001:db8::50", "2375")
        self.assertEqual(out, "FAIL (error connecting to remote manager [2001:db8::50]:2375)", log)


if __name__ == "__main__":
    main()
