"""`sitekit discover --cameras` among the hostile profile's devices, whose
answers to the makers' searches are the largest datagram, malformed XML and
JSON, entity declarations, an external DTD, JSON nested 10000 deep, a DHIP
header naming a body longer than its datagram, controls in a model, and a
flood of 500 SADP cameras from as many addresses and MACs: it ends within
the hostile run's time and memory bounds, each bad answer is logged and
skipped, the well-formed ones give their rows, and nothing a device sent
reaches the terminal or the log as a control character."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit import hostile as H  # noqa: E402
from labkit.testing import (BIDI, HEADING, LEVEL, LabTestCase, controls, main,  # noqa: E402
                            onvif_env, table, terminal_lines)

UNREADABLE = [ip for ip, kind in [*H.SADP_BAD.items(), *H.DAHUA_BAD.items()]
              if kind not in ("large", "controls")]


class HostileCameraSearches(LabTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.r, cls.wall, cls.rss_kb = cls.lab.sitekit_measured("-l", "--nobanner", "discover",
                                                               "--cameras", env=onvif_env())
        cls.rows = table(cls.r.stdout) or []
        print(f"\nhostile discover --cameras: {cls.wall:.1f} s, peak RSS {cls.rss_kb} kB",
              file=sys.stderr)

    def test_ends_in_time_and_memory(self):
        self.assertEqual(self.r.returncode, 0, self.r.stderr[-2000:])
        self.assertIn(HEADING, terminal_lines(self.r.stdout))
        self.assertLess(self.wall, 30)
        self.assertPeakResidentUnder(self.rss_kb, 64)

    def test_unreadable_answers_are_logged_and_give_no_row(self):
        self.assertEqual([ip for ip in UNREADABLE if ip not in self.r.stderr], [])
        self.assertEqual([r for r in self.rows if r[3] in UNREADABLE], [])

    def test_largest_datagrams_and_controls_give_rows(self):
        ips = {r[3]: r for r in self.rows}
        self.assertEqual(ips[H.CAM_LARGE_SADP][:2], ("Hikvision", "DS-2CD2143G0-I"))
        self.assertEqual(ips[H.CAM_LARGE_DAHUA][:2], ("Dahua", "IPC-HDW2431T-AS-S2"))
        self.assertTrue(ips[H.CAM_CONTROLS][1].startswith("DS"), ips[H.CAM_CONTROLS])
        self.assertEqual(controls(self.r.stdout, allowed="\n\r"), [])
        self.assertEqual(BIDI.findall(self.r.stdout), [])
        self.assertEqual(controls(LEVEL.sub("", self.r.stderr), allowed="\n\t"), [])

    def test_flood_of_cameras(self):
        # Each flood camera read is a row of its own (a sender and MAC each).
        # A reader that falls behind 2000 datagrams a second (a loaded
        # machine, a sanitizer build) loses what its socket buffer cannot
        # hold, as a real flood would make it: most are read all the same.
        flood = [r for r in self.rows if r[3].startswith("10.24.")]
        self.assertEqual(len({r[3] for r in flood}), len(flood))
        self.assertLessEqual(len(flood), H.CAM_FLOOD)
        self.assertGreater(len(flood), H.CAM_FLOOD // 2)
        print(f"\nSADP flood: {len(flood)} of {H.CAM_FLOOD} cameras read", file=sys.stderr)

    def test_store_devices_are_all_still_there(self):
        have = {r[:3] for r in self.rows}
        lost = [e for e in self.lab.site.expected_rows() if (e.vendor, e.model, e.serial) not in have]
        self.assertEqual(lost, [])


if __name__ == "__main__":
    main()
