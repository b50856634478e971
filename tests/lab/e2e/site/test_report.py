"""`sitekit discover --format json|csv` and `--all` on the demo store: the
documents parse, hold the table's devices with the lab's MAC addresses and
the makers that the IEEE registry gives for them; and `test --format json`
agrees with the text run."""
import csv
import io
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit.reports import check_test_json  # noqa: E402
from labkit.testing import LabTestCase, main, registry_maker, table  # noqa: E402


class DiscoverReports(LabTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        r = cls.lab.sitekit("--nobanner", "discover", "--format", "json")
        cls.json_run = r
        cls.doc = json.loads(r.stdout) if r.returncode == 0 else None

    def lab_mac(self, device):
        st = self.lab.state
        return st.data["macs"][st.ns(f"d-{device.name}")]

    def by_serial(self, devices):
        return {d["serial"]: d for d in devices if d["serial"]}

    def test_json_is_the_whole_standard_output(self):
        self.assertEqual(self.json_run.returncode, 0, self.json_run.stderr)
        doc = self.doc
        self.assertEqual(doc["schema"], 1)
        self.assertEqual(doc["program"]["name"], "sitekit")
        self.assertRegex(doc["started"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertGreaterEqual(doc["duration_ms"], 5000)
        eth0 = next(i for i in doc["interfaces"] if i["name"] == "eth0")
        self.assertIn({"ip": self.lab.site.laptop, "prefix_length": 24, "network": "10.23.0.0/24"},
                      eth0["addresses"])
        self.assertNotIn("\x1b", self.json_run.stdout)

    def test_json_holds_the_tables_devices_with_lab_macs(self):
        r = self.lab.sitekit("--nobanner", "discover")
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = {(v, m, s if s != "-" else "") for v, m, s, _, _ in table(r.stdout)}
        got = {(d["vendor"], d["model"], d["serial"]) for d in self.doc["devices"] if d["vendor"]}
        self.assertEqual(got, rows)
        by = self.by_serial(self.doc["devices"])
        for dev in self.lab.site.devices:
            if not dev.expect:
                continue
            with self.subTest(device=dev.name):
                d = by[dev.expect.serial]
                self.assertEqual((d["vendor"], d["model"]), (dev.expect.vendor, dev.expect.model))
                self.assertEqual(d["mac"], self.lab_mac(dev))
                self.assertTrue(d["found_by"] and d["identified_by"], d)

    def test_makers_from_the_registry(self):
        by = self.by_serial(self.doc["devices"])
        for name in ("axis1", "viv1"):  # an Axis and a Vivotek prefix
            dev = self.lab.site.device(name)
            with self.subTest(device=name):
                maker = registry_maker(self.lab_mac(dev))
                self.assertTrue(maker)
                self.assertEqual(by[dev.expect.serial]["mac_vendor"], maker)
        self.assertEqual(by["KD3A0031"]["mac_vendor"], "")  # a locally administered MAC

    def test_json_lists_plain_hosts_without_vendor(self):
        plain = {d["ip"]: d for d in self.doc["devices"] if not d["vendor"]}
        hosts_mac = self.lab.state.data["macs"][self.lab.state.ns("hosts")]
        for h in self.lab.site.hosts:
            self.assertEqual(plain[h]["mac"], hosts_mac, h)
            self.assertEqual(plain[h]["found_by"], ["ping"])

    def test_csv_round_trips(self):
        # Bytes as written: text mode would turn the CRLF line ends into LF.
        r = subprocess.run(self.lab.argv([self.lab.sitekit_bin, "--nobanner", "discover",
                                          "--format", "csv"]), capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        out = r.stdout.decode("utf-8")
        rows = list(csv.reader(io.StringIO(out, newline="")))
        self.assertEqual(rows[0], ["vendor", "model", "serial", "ip", "other_ips", "mac",
                                   "mac_vendor", "found_by", "identified_by"])
        again = io.StringIO(newline="")
        csv.writer(again, lineterminator="\r\n").writerows(rows)
        self.assertEqual(again.getvalue(), out)
        recs = {row[2]: dict(zip(rows[0], row)) for row in rows[1:] if row[2]}
        viv = self.lab.site.device("viv1")
        self.assertEqual(recs[viv.expect.serial]["mac_vendor"], registry_maker(self.lab_mac(viv)))
        self.assertIn(",", recs[viv.expect.serial]["mac_vendor"])  # "Vivotek, Inc." came quoted
        json_rows = {(d["vendor"], d["model"], d["serial"], d["mac"]) for d in self.doc["devices"]
                     if d["vendor"]}
        csv_rows = {(x[0], x[1], x[2], x[5]) for x in rows[1:] if x[0]}
        self.assertEqual(csv_rows, json_rows)

    def test_all_lists_plain_hosts_with_their_macs(self):
        r = self.lab.sitekit("--nobanner", "discover", "--all")
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = table(r.stdout)
        unidentified = {ip: serial for v, _, serial, ip, _ in rows if v == "(unidentified)"}
        hosts_mac = self.lab.state.data["macs"][self.lab.state.ns("hosts")]
        for h in self.lab.site.hosts:
            self.assertEqual(unidentified.get(h), hosts_mac, h)
        # The group comes last, after every identified vendor.
        vendors = [v for v, *_ in rows]
        self.assertEqual(vendors[vendors.index("(unidentified)"):],
                         ["(unidentified)"] * vendors.count("(unidentified)"))

    def test_test_json_matches_the_text_run(self):
        site = self.lab.site
        doc = check_test_json(self, self.lab, ["--xovis", "--dhcp"], ntp=site.ntp_name,
                              mgr=site.xovis_remote_mgr_ip)
        self.assertEqual([x["status"] for x in doc["tests"]], ["pass"] * 5)
        self.assertEqual(doc["answers"]["dns_server"], site.router)  # learnt by the DHCP check


if __name__ == "__main__":
    main()
