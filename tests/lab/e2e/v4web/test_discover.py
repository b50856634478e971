"""`sitekit discover` on the store with a renamed camera whose web server
does not listen on IPv6 (the v4web profile): the camera's answer over IPv6
can't be identified, so it gives a row of its own with the vendor and the
link-local address alone, beside the camera's full row. Every other device
keeps its one row. A site check that lists the camera once counts that
second row as the camera (it has the camera's MAC address), not as an
unexpected device."""
import os
import sys
import tempfile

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

    def test_its_second_row_is_no_unexpected_device(self):
        with tempfile.TemporaryDirectory() as d:
            os.chmod(d, 0o755)  # the run continues as an unprivileged user
            path = os.path.join(d, "store.csv")
            with open(path, "w", encoding="utf-8") as f:
                f.write("vendor,model,serial,ip\n")
                for vendor, model, serial, ip, _ in expected_rows(self.lab):
                    f.write(f"{vendor},{model},{serial if serial != '-' else ''},{ip}\n")
            r = self.lab.sitekit("--nobanner", "discover", "--expect", path)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        n = len(expected_rows(self.lab))
        self.assertIn(f"Site check: {n} found, 0 moved, 0 missing, 0 unexpected\n", r.stdout)
        # The table still shows the row.
        ll = device_link_local(self.lab.state, self.lab.site.device("axis5"))
        self.assertIn(("Axis", "", "-", ll, "-"), table(r.stdout))


if __name__ == "__main__":
    main()
