"""The store visit on the demo store: `discover --expect` against a list
with one device missing, one moved and one not listed (those three
verdicts, exit status 3), against a list that matches and against the JSON
report of an earlier run (exit status 0); and a scripted `test` that asks
nothing, runs without a terminal and tells its result by its exit status."""
import csv
import io
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit.testing import LabTestCase, main  # noqa: E402


def verdict_rows(stdout):
    """(verdict, vendor, serial, expected ip, found ip) of the site check's
    rows; the summary line."""
    lines = stdout.splitlines()
    start = next(i for i, ln in enumerate(lines) if ln.startswith("Site check against "))
    rows = []
    for ln in lines[start + 3:]:
        if not ln.strip():
            break
        f = ln.split()
        rows.append((f[0], f[-3], f[-2], f[-1]))  # verdict, serial, expected, found
    summary = next(ln for ln in lines[start:] if ln.startswith("Site check: "))
    return rows, summary


class Visit(LabTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tmp = tempfile.TemporaryDirectory()
        os.chmod(cls.tmp.name, 0o755)  # the run continues as an unprivileged user
        r = cls.lab.sitekit("--nobanner", "discover", "--format", "json")
        cls.first = r
        cls.doc = json.loads(r.stdout) if r.returncode == 0 else None

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def write(self, name, text):
        path = os.path.join(self.tmp.name, name)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        return path

    def identified(self):
        self.assertEqual(self.first.returncode, 0, self.first.stderr)
        return [d for d in self.doc["devices"] if d["vendor"]]

    def expected_csv(self, devices, extra=()):
        out = io.StringIO(newline="")
        w = csv.writer(out, lineterminator="\n")
        out.write("# the demo store, ground floor\n")
        w.writerow(["vendor", "model", "serial", "ip"])
        for d in devices:
            w.writerow([d["vendor"], d["model"], d["serial"], d["ip"]])
        w.writerows(extra)
        return out.getvalue()

    def test_missing_moved_and_unlisted_give_their_verdicts_and_status_3(self):
        devs = self.identified()
        kd2 = self.lab.site.device("kd2")
        listed = []
        for d in devs:
            if d["vendor"] == "Larkfield Audio":
                continue  # present but not listed
            if d["serial"] == kd2.expect.serial:
                d = dict(d, ip="10.23.0.39")  # the list has it elsewhere
            listed.append(d)
        path = self.write("mismatch.csv", self.expected_csv(
            listed, [["Xovis", "PC2S", "80:1F:12:D0:00:99", "10.23.0.52"]]))
        r = self.lab.sitekit("--nobanner", "discover", "--expect", path)
        self.assertEqual(r.returncode, 3, r.stderr)
        rows, summary = verdict_rows(r.stdout)
        odd = sorted(x for x in rows if x[0] != "found")
        self.assertEqual(odd, [("missing", "80:1F:12:D0:00:99", "10.23.0.52", "-"),
                               ("moved", kd2.expect.serial, "10.23.0.39", kd2.ip),
                               ("unexpected", "LF100043", "-", "10.23.0.43")])
        self.assertEqual(summary, f"Site check: {len(devs) - 2} found, 1 moved, 1 missing, 1 unexpected")
        # The device table comes first, as without the list.
        self.assertLess(r.stdout.index("Vendor          Model"), r.stdout.index("Site check against"))

    def test_a_matching_list_and_the_last_report_give_status_0(self):
        devs = self.identified()
        path = self.write("match.csv", self.expected_csv(devs))
        r = self.lab.sitekit("--nobanner", "discover", "--expect", path, "--format", "csv")
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = list(csv.DictReader(io.StringIO(r.stdout, newline="")))
        self.assertEqual({x["verdict"] for x in rows if x["vendor"]}, {"found"})
        self.assertEqual(len([x for x in rows if x["vendor"]]), len(devs))

        last = self.write("last-visit.json", self.first.stdout)
        r = self.lab.sitekit("--nobanner", "discover", "--expect", last, "--format", "json")
        self.assertEqual(r.returncode, 0, r.stderr)
        check = json.loads(r.stdout)["site_check"]
        self.assertTrue(check["match"], check)
        self.assertEqual(check["summary"], {"found": len(devs), "moved": 0, "missing": 0,
                                            "unexpected": 0})
        self.assertEqual(check["expected"], last)

    def scripted(self, *flags):
        site = self.lab.site
        return self.lab.sitekit("--nobanner", "test", "--xovis", "--static", *flags,
                                "--ntp-server", site.ntp_name, "--remote-mgr",
                                site.xovis_remote_mgr_ip, "--yes")  # standard input: /dev/null

    def test_scripted_test_runs_to_the_end_without_a_terminal(self):
        r = self.scripted("--dns-server", self.lab.site.router)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for line in ("Testing DNS...       OK", "Testing NTP...       OK",
                     "Testing endpoints... OK", "Testing remote mgr...OK", "All tests complete."):
            self.assertIn(line, r.stdout)
        self.assertNotIn("Hit enter", r.stdout)
        self.assertNotIn("DNS server IP", r.stdout)

        # A DNS server that never answers: the test fails, and says so by status.
        r = self.scripted("--dns-server", self.lab.site.silent_ip)
        self.assertEqual(r.returncode, 3, r.stdout + r.stderr)
        self.assertIn("FAIL (error sending DNS query)", r.stdout)
        self.assertIn("All tests complete.", r.stdout)

        r = self.scripted("--dns-server", "10.23.0")
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr, 'Error: --dns-server "10.23.0": Invalid IP address\n')
        self.assertEqual(r.stdout, "\n")


if __name__ == "__main__":
    main()
