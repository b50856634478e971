"""One row per physical device. The store's cameras and sensors answer
DNS-SD over IPv4 and IPv6 (one camera over IPv6 only), so a device may give
several records, and which of them a worker finishes first is not fixed:
`sitekit discover` runs 10 times (5 times with a sanitizer build, whose runs
say nothing new about the order; SITEKIT_ROWS_RUNS sets another count, for a
longer soak), and every table holds exactly one row per device, with its
IPv4 address as the primary one wherever it has one."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit.testing import LabTestCase, expected_rows, main, sanitizer, table  # noqa: E402


class OneRowPerDevice(LabTestCase):
    def test_every_run(self):
        want = expected_rows(self.lab)
        # Renamed cameras (model and serial number from param.cgi alone)
        # among them, one of them only over IPv6.
        self.assertTrue(any(d.expect and d.avahi and not d.avahi.ipv4 for d in self.lab.site.devices))
        runs = int(os.environ.get("SITEKIT_ROWS_RUNS", 5 if sanitizer(self.lab.sitekit_bin) else 10))
        for run in range(1, runs + 1):
            r = self.lab.sitekit("--nobanner", "discover")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(sorted(table(r.stdout)), want, f"run {run} of {runs}:\n{r.stdout}")


if __name__ == "__main__":
    main()
