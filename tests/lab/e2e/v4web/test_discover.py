"""`sitekit discover` on the store with a renamed camera whose web server
does not listen on IPv6 (the v4web profile): the camera's answer over IPv6
can't be identified, so it gives a row of its own with the vendor and the
link-local address alone, beside the camera's full row. Every other device
keeps its one row."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit.testing import LabTestCase, expected_rows, main, strip_escapes, table  # noqa: E402
from labkit.verify import device_link_local  # noqa: E402


class CameraWithoutIPv6WebServer(LabTestCase):
    def test_its_ipv6_answer_gives_a_row_of_its_own(self):
        d = self.lab.site.device("axis5")
        self.assertFalse(d.axis_cgi.ipv6)
        ll = device_link_local(self.lab.state, d)
        r = self.lab.sitekit("-l", "--nobanner", "discover")
        self.assertEqual(r.returncode, 0, r.stderr)
        log = strip_escapes(r.stderr)
        self.assertEqual(sorted(table(r.stdout)),
                         sorted(expected_rows(self.lab) + [("Axis", "", "-", ll, "-")]), r.stdout)
        self.assertIn(f"Error querying device {ll}: GET http://[{ll}%25eth0]/axis-cgi/param.cgi?",
                      log)
        self.assertIn("Couldn't connect to server", log)


if __name__ == "__main__":
    main()
