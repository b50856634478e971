"""`discover --interface` on a laptop with two interfaces, the default route
on the office network (eth1) and the store on eth0: without the flag the
sweep covers the office network, so the devices that only the sweep finds
are missing; with `--interface eth0` every store device is there."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit.testing import LabTestCase, main  # noqa: E402


class Interface(LabTestCase):
    def discover(self, *args):
        r = self.lab.sitekit("--nobanner", "discover", "--all", "--format", "json", *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        doc = json.loads(r.stdout)
        rows = {(d["vendor"], d["model"], d["serial"]) for d in doc["devices"] if d["vendor"]}
        ips = {d["ip"] for d in doc["devices"]}
        return doc, rows, ips, r.stderr

    def test_sweep_follows_the_chosen_interface(self):
        site = self.lab.site
        expected = {(e.vendor, e.model, e.serial) for e in site.expected_rows()}
        xovis = site.device("xovis1").expect  # the sweep alone finds it
        xovis = (xovis.vendor, xovis.model, xovis.serial)

        doc, rows, ips, _ = self.discover()
        self.assertEqual({i["name"] for i in doc["interfaces"]}, {"eth0", "eth1"})
        self.assertNotIn(xovis, rows)
        self.assertFalse(ips & set(site.hosts), "the store's plain hosts need the sweep")
        self.assertTrue(rows < expected, rows)  # multicast still reaches the store

        doc, rows, ips, log = self.discover("-l", "--interface", "eth0")
        self.assertEqual([i["name"] for i in doc["interfaces"]], ["eth0"])
        self.assertEqual(rows, expected)
        self.assertTrue(set(site.hosts) <= ips, sorted(ips))
        self.assertIn("Sweeping 10.23.0.0/24 on interface eth0 (its first IPv4 address 10.23.0.10)",
                      log)

    def test_an_interface_that_cannot_be_searched_is_refused(self):
        for name, why in (("eth9", 'no interface named "eth9"'), ("lo", 'interface "lo" is the loopback')):
            r = self.lab.sitekit("--nobanner", "discover", "--interface", name)
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertEqual(r.stdout, "\n")
            self.assertIn(why, r.stderr)
            self.assertIn("(interfaces that would do: eth0, eth1)", r.stderr)


if __name__ == "__main__":
    main()
