"""`sitekit discover` among the hostile profile's devices: it ends within
its time limits, stays small, and neither the table nor the log carries a
control character that a device sent; the JSON and CSV documents carry
none either, and no CSV cell a device wrote starts a spreadsheet formula."""
import csv
import io
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit import hostile as H  # noqa: E402
from labkit.testing import (BIDI, HEADING, LEVEL, LabTestCase, controls, main,  # noqa: E402
                            table, terminal_lines)
from labkit.verify import link_local  # noqa: E402


class HostileDiscovery(LabTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.r, cls.wall, cls.rss_kb = cls.lab.sitekit_measured("-l", "--nobanner", "discover")
        print(f"\nhostile discover: {cls.wall:.1f} s, peak RSS {cls.rss_kb} kB", file=sys.stderr)

    def test_ends_in_time(self):
        self.assertEqual(self.r.returncode, 0, self.r.stderr[-2000:])
        self.assertIn(HEADING, terminal_lines(self.r.stdout))
        # 5 s of search, up to 2 s more for a description fetch under way,
        # then the slowest question (5 s): about 12 s; a generous bound.
        self.assertLess(self.wall, 30)

    def test_peak_memory_under_64_mb(self):
        self.assertPeakResidentUnder(self.rss_kb, 64)

    def test_every_misbehaving_sender_is_logged_and_skipped(self):
        parse, fetch = "error parsing UDP response packet", "error retrieving device description"
        want = {ip: parse for ip, kind in H.MDNS.items() if kind != "control"}
        want[link_local(self.lab.state.data["macs"][self.lab.state.ns(f"d-{H.NS}")])] = parse
        # A LOCATION at another host off the network (.78), of another scheme
        # (.79) or at a link-local address that is not the sender (.80) is
        # never fetched.
        refused = "error retrieving location URL"
        want.update({H.ENDLESS: fetch, H.DRIP: fetch, "10.23.0.78": refused, "10.23.0.79": refused,
                     "10.23.0.80": refused, "10.23.0.81": parse,
                     H.ESCAPE_XML: "error parsing device description"})
        missing = [f"{ip}: {err}" for ip, err in want.items()
                   if f"Error processing response from {ip}: {err}" not in self.r.stderr]
        self.assertEqual(missing, [])

    def test_probes_give_up_on_bad_servers(self):
        asked = [H.ENDLESS, H.DRIP, H.GZIP_BOMB, H.ESCAPE, *H.BAD_AUTH]
        missing = [ip for ip in asked if f"Error querying device {ip}: " not in self.r.stderr]
        self.assertEqual(missing, [])
        # The Axis probe meets each malformed challenge, the Xovis probe too.
        twice = [ip for ip in H.BAD_AUTH if self.r.stderr.count(f"Error querying device {ip}: ") != 2]
        self.assertEqual(twice, [])

    def test_rows_of_the_bad_namespace_carry_neutralised_text(self):
        rows = table(self.r.stdout)
        bad = sorted(r for r in rows if r[3] in H.LAN_ADDRESSES or r[3].startswith("10.24."))
        want = [(*H.CONTROL_ROW, "10.23.0.88", "-"),
                *[("Axis", m, "-", ip, "-") for ip, m in H.BAD_AUTH_MODELS.items()],
                # Cut to 20 characters after neutralising.
                ("Vivotek", r"\x1b[2J\x1b]0;title…", r"\x1b[31mS\x9b1\x1bP", H.ESCAPE, "-"),
                ("Xovis", r"PC\x85\x9d0;x\x9c", r"\x9b2J-77", H.ESCAPE_XML, "-"),
                # A terminal is no spreadsheet: the texts as they are.
                (H.FORMULA_VENDOR[:14] + "…", H.FORMULA_MODEL, H.FORMULA_SERIAL, H.FORMULA, "-")]
        self.assertEqual(bad, sorted(want))
        # The store's own devices are all still there.
        have = {r[:3] for r in rows}
        lost = [e for e in self.lab.site.expected_rows() if (e.vendor, e.model, e.serial) not in have]
        self.assertEqual(lost, [])

    def test_flood_fills_the_queue_and_the_rest_is_dropped(self):
        merging = re.findall(r"Merging \d+ devices", self.r.stderr)
        full = self.r.stderr.count("Channel full. Ignoring device: 10.24.")
        self.assertEqual((merging, full > 0), (["Merging 5000 devices"], True), f"{full} dropped")

    def test_no_control_character_reaches_the_terminal(self):
        self.assertEqual(controls(self.r.stdout, allowed="\n\r"), [])
        log = LEVEL.sub("", self.r.stderr)
        self.assertEqual(controls(log, allowed="\n\t"), [])


# The bad namespace's identified devices: (vendor, model, serial) as each
# sent them (the Vivotek's lone byte 0x9b, which is not UTF-8, as the text
# \x9b), and as the CSV holds them (the table's neutralised text, not cut,
# and a ' before a formula).
SENT = {
    H.ESCAPE: ("Vivotek", "\x1b[2J\x1b]0;title\x07FD\\x9b31m", "\x1b[31mS\x9b1\x1bP"),
    H.ESCAPE_XML: ("Xovis", H.XOVIS_C1_MODEL, H.XOVIS_C1_SERIAL),
    H.FORMULA: (H.FORMULA_VENDOR, H.FORMULA_MODEL, H.FORMULA_SERIAL),
}
IN_CSV = {
    H.ESCAPE: ("Vivotek", r"\x1b[2J\x1b]0;title\x07FD\x9b31m", r"\x1b[31mS\x9b1\x1bP"),
    H.ESCAPE_XML: ("Xovis", r"PC\x85\x9d0;x\x9c", r"\x9b2J-77"),
    H.FORMULA: ("'" + H.FORMULA_VENDOR, "'" + H.FORMULA_MODEL, "'" + H.FORMULA_SERIAL),
}


class HostileDocuments(LabTestCase):
    """The JSON and CSV reports of a run among the hostile devices, as bytes."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.out = {}
        for fmt in ("json", "csv"):
            r = subprocess.run(cls.lab.argv([cls.lab.sitekit_bin, "--nobanner", "discover",
                                             "--format", fmt]),
                               capture_output=True, timeout=180, stdin=subprocess.DEVNULL)
            cls.out[fmt] = r

    def text(self, fmt):
        r = self.out[fmt]
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])
        return r.stdout.decode("utf-8")  # well-formed UTF-8 throughout

    def test_json_escapes_every_control_and_keeps_the_values(self):
        text = self.text("json")
        self.assertEqual(controls(text), [])
        self.assertEqual(BIDI.findall(text), [])
        devices = {d["ip"]: d for d in json.loads(text)["devices"]}
        got = {ip: (devices[ip]["vendor"], devices[ip]["model"], devices[ip]["serial"])
               for ip in SENT if ip in devices}
        self.assertEqual(got, SENT)

    def test_csv_cells_are_neutralised_and_never_formulas(self):
        text = self.text("csv")
        self.assertEqual(controls(text.replace("\r\n", "\n")), [])
        rows = list(csv.reader(io.StringIO(text, newline="")))
        header = rows[0]
        self.assertEqual(header[:4], ["vendor", "model", "serial", "ip"])
        texts = [header.index(c) for c in ("vendor", "model", "serial", "mac_vendor")]
        formulas = [r[i] for r in rows[1:] for i in texts if r[i][:1] in ("=", "+", "-", "@")]
        self.assertEqual(formulas, [])
        got = {r[3]: tuple(r[:3]) for r in rows[1:] if r[3] in IN_CSV}
        self.assertEqual(got, IN_CSV)
        # The same devices as the JSON document.
        doc = json.loads(self.text("json"))
        self.assertEqual(sorted(r[3] for r in rows[1:] if r[0]),
                         sorted(d["ip"] for d in doc["devices"] if d["vendor"]))


if __name__ == "__main__":
    main()
