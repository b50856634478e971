"""`sitekit discover --onvif` among the hostile profile's devices, whose
WS-Discovery answers are the largest datagram, thousands of scopes,
truncated, malformed, entity declarations, an external DTD, terminal
controls in the scopes, many EPRs in one message and a flood of them from
two hosts, and whose device services never end, drip or answer 32 MiB: it
ends within the hostile run's time and memory bounds, each bad answer is
logged and skipped, and nothing a device sent reaches the terminal or the
log as a control character."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit import hostile as H  # noqa: E402
from labkit.testing import (BIDI, HEADING, LEVEL, LabTestCase, controls, main,  # noqa: E402
                            onvif_env, table, terminal_lines)

UNREADABLE = [ip for ip, kind in H.ONVIF.items()
              if kind in ("truncated", "malformed", "entity", "external")]


class HostileOnvifDiscovery(LabTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.r, cls.wall, cls.rss_kb = cls.lab.sitekit_measured("-l", "--nobanner", "discover",
                                                               "--onvif", env=onvif_env())
        cls.rows = table(cls.r.stdout) or []
        print(f"\nhostile discover --onvif: {cls.wall:.1f} s, peak RSS {cls.rss_kb} kB",
              file=sys.stderr)

    def test_ends_in_time(self):
        self.assertEqual(self.r.returncode, 0, self.r.stderr[-2000:])
        self.assertIn(HEADING, terminal_lines(self.r.stdout))
        self.assertLess(self.wall, 30)  # the bound of the run without --onvif

    def test_peak_memory_under_64_mb(self):
        self.assertPeakResidentUnder(self.rss_kb, 64)

    def test_unreadable_answers_are_logged_and_give_no_row(self):
        log = self.r.stderr
        self.assertEqual([ip for ip in UNREADABLE if ip not in log], [])
        self.assertEqual([r for r in self.rows if r[3] in UNREADABLE], [])

    def test_answers_without_a_vendor_give_no_row(self):
        nameless = [*H.ONVIF_FLOOD, *(ip for ip, k in H.ONVIF.items() if k == "matches")]
        self.assertEqual([r for r in self.rows if r[3] in nameless], [])

    def test_failed_questions_leave_the_row_of_the_scopes(self):
        # The endless, dripping and huge device services: their names and
        # hardware, no serial number.
        got = sorted(r for r in self.rows if r[3] in H.ONVIF_NAMED)
        want = sorted((name, H.ONVIF[ip].upper(), "-", ip, "-")
                      for ip, name in H.ONVIF_NAMED.items())
        self.assertEqual(got, want)

    def test_controls_in_scopes_are_neutralised(self):
        row = [r for r in self.rows if r[3] == H.ONVIF_CONTROLS]
        self.assertEqual(len(row), 1, self.rows)
        self.assertTrue(row[0][0].startswith("Lobby"), row)
        self.assertEqual(controls(self.r.stdout, allowed="\n\r"), [])
        self.assertEqual(BIDI.findall(self.r.stdout), [])
        self.assertEqual(controls(LEVEL.sub("", self.r.stderr), allowed="\n\t"), [])

    def test_store_devices_are_all_still_there(self):
        have = {r[:3] for r in self.rows}
        lost = [e for e in self.lab.site.expected_rows() if (e.vendor, e.model, e.serial) not in have]
        self.assertEqual(lost, [])


if __name__ == "__main__":
    main()
