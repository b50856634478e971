"""`sitekit discover --onvif` among the onvif profile's cameras: with the
lab's ONVIF credentials every camera's row is what GetDeviceInformation
answered; without them, or with a wrong password, the row still appears
with what its WS-Discovery scopes (and its MAC's maker) tell. The Axis
camera that answers ONVIF too is one row, the Axis probe's; the file server
that runs wsdd, a WS-Discovery responder, is none. The fakes answer after a
random delay, some of them several times: each case runs 3 times
(SITEKIT_ROWS_RUNS sets another count)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit import site as sites  # noqa: E402
from labkit.testing import (LabTestCase, LogTail, expected_onvif_rows, main,  # noqa: E402
                            onvif_env, registry_maker, table)


class OnvifRows(LabTestCase):
    def discover(self, env, *args):
        r = self.lab.sitekit("-l", "--nobanner", "discover", "--onvif", *args, env=env,
                             timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr[-3000:])
        rows = table(r.stdout)
        self.assertIsNotNone(rows, r.stdout)
        return rows, r.stderr

    def test_rows_with_and_without_credentials(self):
        cases = [
            ("credentials", onvif_env(credentials=True), True),
            ("none", onvif_env(), False),
            ("wrong password", onvif_env(credentials=True,
                                         SITEKIT_ONVIF_PASSWORD="not-the-lab-one"), False),
        ]
        runs = int(os.environ.get("SITEKIT_ROWS_RUNS", 3))
        for what, env, credentials in cases:
            want = expected_onvif_rows(self.lab, credentials)
            for run in range(1, runs + 1):
                with self.subTest(credentials=what, run=run):
                    rows, log = self.discover(env)
                    self.assertEqual(sorted(rows), want, log[-3000:])
                    for secret in ("not-the-lab-one", sites.ONVIF_PASSWORD):
                        self.assertNotIn(secret, log)

    def test_maker_of_the_mac_names_a_camera_without_vendor_scopes(self):
        d = self.lab.site.device("onvif3")
        self.assertFalse([s for s in d.onvif.scopes if "/name/" in s or "/manufacturer/" in s])
        self.assertEqual(d.onvif.expect_without_credentials.vendor, registry_maker(d.mac))

    def test_axis_camera_and_wsdd_host(self):
        axis = self.lab.site.device("axis1")
        axis_log = LogTail(self.lab.state.path("axis1/onvif.log"))
        wsdd_log = LogTail(self.lab.state.path("wsdd.log"))
        rows, log = self.discover(onvif_env(credentials=True))
        # The Axis camera answered the search and gave one row, its probe's.
        self.assertIn(f'"sender": "{self.lab.site.laptop}:', axis_log.read())
        self.assertEqual([r for r in rows if r[3] == axis.ip],
                         [("Axis", axis.expect.model, axis.expect.serial, axis.ip, "-")])
        # The Probes reached wsdd, which gave no row.
        self.assertRegex(wsdd_log.read(), rf'{self.lab.site.laptop}:\d+\(eth0\) - - "Probe ')
        self.assertNotIn(sites.WSDD_IP, [r[3] for r in rows])


if __name__ == "__main__":
    main()
