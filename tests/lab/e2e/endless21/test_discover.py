"""`sitekit discover` on a /21 store where 500 plain hosts answer every HTTP
request with an endless body (peers/endless_http.py): each is asked whether
it is a Xovis sensor, all at about the same time, and what their answers
may hold together is bounded, so the process stays small; the store's own
devices, whose answers are a few hundred octets, are all still identified."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit.testing import (HEADING, LabTestCase, expected_rows, main,  # noqa: E402
                            strip_escapes, table, terminal_lines)


class EndlessBodies(LabTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(cls.lab.state.path("endless_http.log"), encoding="utf-8") as f:
            before = len(f.read().splitlines())
        cls.r, cls.wall, cls.rss_kb = cls.lab.sitekit_measured("-l", "--nobanner", "discover")
        with open(cls.lab.state.path("endless_http.log"), encoding="utf-8") as f:
            cls.asked = [line.split(" ", 1) for line in f.read().splitlines()[before:]]
        print(f"\nendless21 discover: {cls.wall:.1f} s, peak RSS {cls.rss_kb} kB", file=sys.stderr)

    def test_every_device_in_time(self):
        self.assertEqual(self.r.returncode, 0, self.r.stderr[-2000:])
        self.assertIn(HEADING, terminal_lines(self.r.stdout))
        rows = table(self.r.stdout)
        missing = [row for row in expected_rows(self.lab) if row not in rows]
        self.assertEqual(missing, [])
        # 5 s of search, then one question's limit (5 s) at the most.
        self.assertLess(self.wall, 30)

    def test_peak_memory_under_64_mb(self):
        self.assertPeakResidentUnder(self.rss_kb, 64)

    def test_every_endless_host_was_asked_and_failed(self):
        endless = sorted(self.lab.site.endless_hosts)
        got = sorted(a for a, line in self.asked if line == "GET /api/info HTTP/1.1")
        self.assertEqual(got, endless)
        log = strip_escapes(self.r.stderr)
        failed = set(re.findall(r"Error querying device (\S+): GET \S+: ", log))
        self.assertEqual(sorted(set(endless) - failed), [])


if __name__ == "__main__":
    main()
