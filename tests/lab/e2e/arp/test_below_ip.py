"""Below IP: the sweep asks by ARP too, so hosts that ignore ICMP echo are
found (the Xovis sensor gets its row, a PC its MAC), two hosts on one
address give the conflict line, and the router's proxy ARP invents no host;
`test --static --deep` probes the laptop's address (RFC 5227)."""
import ipaddress
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit.deep import result_lines, run_test  # noqa: E402
from labkit.netns import run  # noqa: E402
from labkit.site import ARP_DUP, ARP_DUP_MACS, ARP_PC, ARP_TAKEN  # noqa: E402
from labkit.testing import LabTestCase, main, terminal_lines  # noqa: E402

CONFLICT = "Address conflict: "


class BelowIP(LabTestCase):
    def test_discover_finds_pingless_hosts_and_the_conflict(self):
        r = self.lab.sitekit("--nobanner", "discover", "--all", timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])
        lines = terminal_lines(r.stdout)
        rows = [line.split() for line in lines if line.startswith(("Xovis", "(unidentified)"))]
        # The sensor drops pings: ARP finds it and the Xovis probe asks it.
        self.assertIn(["Xovis", "PC2S", "80:1F:12:D0:00:51", "10.23.0.51", "-"], rows)
        # The PC drops pings too: its row carries the MAC of its ARP reply.
        self.assertIn(["(unidentified)", "02:00:5e:10:00:80", ARP_PC, "-"], rows)
        # The shared address names no MAC on its row, both on its line.
        self.assertIn(["(unidentified)", "-", ARP_DUP, "-"], rows)
        conflicts = [line for line in lines if line.startswith(CONFLICT)]
        self.assertEqual(len(conflicts), 1, conflicts)
        self.assertTrue(conflicts[0].startswith(f"{CONFLICT}{ARP_DUP} is used by "), conflicts)
        for mac in ARP_DUP_MACS:
            self.assertIn(mac, conflicts[0])
        # The router answers ARP for all of its proxied prefix: no host there.
        proxied = ipaddress.ip_network(self.lab.site.proxy_arp)
        invented = [r for r in rows if ipaddress.ip_address(r[-2]) in proxied]
        self.assertEqual(invented, [])

    def test_address_probe_free_and_taken(self):
        r = run_test(self.lab, "--tamsel", "--static", "--deep")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("Testing address...   OK", result_lines(r.stdout))

        # The laptop takes the address "holder" holds, as an installer
        # would with the sensor's planned address while the sensor is on.
        site, ns = self.lab.site, self.lab.state.laptop_ns
        n = ipaddress.ip_network(site.lan).prefixlen

        def readdress(a):
            run(["ip", "-n", ns, "addr", "flush", "dev", "eth0"])
            run(["ip", "-n", ns, "addr", "add", f"{a}/{n}", "dev", "eth0"])
            run(["ip", "-n", ns, "route", "replace", "default", "via", site.router])

        readdress(ARP_TAKEN)
        try:
            r = run_test(self.lab, "--tamsel", "--static", "--deep")
        finally:
            readdress(site.laptop)
        self.assertEqual(r.returncode, 3, r.stdout + r.stderr)
        holder = self.lab.site.device("holder").mac
        self.assertIn(f"Testing address...   FAIL ({ARP_TAKEN} is in use by {holder})",
                      result_lines(r.stdout))


if __name__ == "__main__":
    main()
