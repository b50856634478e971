"""UPnP in `sitekit discover` on the demo store, and device queries with
digest authentication against a real lighttpd (tests/programs/query_probe).
The fake UPnP devices answer the M-SEARCH with one datagram per target and
serve their description over HTTP; the Axis cameras' lighttpd asks for MD5
digest credentials and adds charset="UTF-8" to its challenge."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit.testing import LabTestCase, main, strip_escapes, table  # noqa: E402

AXIS_GROUPS = "root.Brand.ProdShortName,root.Properties.System.SerialNumber"


def probe_path():
    return os.path.join(os.path.dirname(os.environ["SITEKIT_BIN"]), "tests", "query_probe")


class UpnpDiscovery(LabTestCase):
    def test_descriptions_reach_the_table(self):
        r = self.lab.sitekit("-l", "--nobanner", "discover")
        self.assertEqual(r.returncode, 0, r.stderr)
        log = strip_escapes(r.stderr)
        rows = table(r.stdout)
        self.assertIsNotNone(rows, r.stdout)
        by_ip = {row[3]: row for row in rows}
        for d in self.lab.site.devices:
            if not d.upnp:
                continue
            with self.subTest(device=d.name):
                # Several answers per device, one description fetch.
                self.assertEqual(log.count(f"UPnP device desc from {d.ip}:\n"), 1, log)
                self.assertNotIn(f"Error processing response from {d.ip}:", log)
        # A maker without a probe of its own: the description's values as they are.
        other = self.lab.site.device("other")
        self.assertIn(other.ip, by_ip, r.stdout)
        self.assertEqual(by_ip[other.ip][:3], (other.expect.vendor, other.expect.model,
                                                other.expect.serial))
        # An empty manufacturer: identified, then left out of the table.
        nomaker = self.lab.site.device("nomaker")
        self.assertIn(f"Processing raw device: {nomaker.ip} ", log)
        self.assertNotIn(nomaker.ip, by_ip, r.stdout)
        self.assertNotIn(nomaker.upnp.serial_number, r.stdout)


class DigestQuery(LabTestCase):
    def query(self, *args):
        return self.lab.run([probe_path(), *args], timeout=30)

    def test_lighttpd_accepts_the_digest_answer(self):
        cams = [d for d in self.lab.site.devices if d.axis_cgi]
        self.assertTrue(cams)
        for d in cams:
            cgi = d.axis_cgi
            with self.subTest(device=d.name):
                r = self.query(d.ip, "axis-cgi/param.cgi", cgi.user, cgi.password,
                               "action=list", f"group={AXIS_GROUPS}")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                want = "".join(f"{k}={cgi.params[k]}\n" for k in AXIS_GROUPS.split(","))
                self.assertEqual(r.stdout, want)

    def test_lighttpd_refuses_wrong_credentials(self):
        d = next(d for d in self.lab.site.devices if d.axis_cgi)
        for user, password in ((d.axis_cgi.user, d.axis_cgi.password + "x"), ("", "")):
            with self.subTest(user=user):
                r = self.query(d.ip, "axis-cgi/param.cgi", user, password, "action=list")
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stdout, "error: HTTP error: 401 Unauthorized\n")


if __name__ == "__main__":
    main()
