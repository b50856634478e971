"""What the cameras' device services see of `sitekit discover --onvif`,
from their own logs, and what a capture in the laptop's namespace holds:
the clock asked first, then GetDeviceInformation through the scheme the
camera asks for (HTTP digest after a 401, a UsernameToken with a
PasswordDigest after a 400 NotAuthorized fault, on the camera's own clock,
hours ahead), never PasswordText, never both at once, no authenticated
question without credentials, and the password nowhere in clear."""
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit import site as sites  # noqa: E402
from labkit.testing import LabTestCase, LogTail, PacketCapture, main, onvif_env  # noqa: E402


def requests(text):
    """The "request" entries of a fake's log."""
    return [json.loads(m) for m in re.findall(r"^[0-9.]+ request (\{.*\})$", text, re.M)]


class DeviceServiceRequests(LabTestCase):
    def run_discover(self, credentials):
        """The requests each fake saw during one run, by device name, the
        capture of the laptop's traffic and the log."""
        cams = [d for d in self.lab.site.devices if d.onvif]
        logs = {d.name: LogTail(self.lab.state.path(f"{d.name}/onvif.log")) for d in cams}
        with PacketCapture(self.lab, self.lab.state.laptop_ns, "ip or ip6") as cap:
            r = self.lab.sitekit("-l", "--nobanner", "discover", "--onvif",
                                 env=onvif_env(credentials), timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr[-3000:])
        return {n: requests(t.read()) for n, t in logs.items()}, cap, r.stderr

    def test_with_credentials(self):
        seen, cap, log = self.run_discover(credentials=True)
        everything = [q for qs in seen.values() for q in qs]
        self.assertTrue(everything)
        self.assertEqual([q for q in everything if q["token"] == "PasswordText"], [])
        self.assertEqual([q for q in everything if q["http_auth"] and q["token"]], [])
        self.assertEqual([q for q in everything if q["password_in_clear"]], [])
        self.assertNotIn(sites.ONVIF_PASSWORD.encode(), cap.data)
        self.assertNotIn(sites.ONVIF_PASSWORD, log)
        for d in self.lab.site.devices:
            if not (d.onvif and d.onvif.expect):
                continue
            with self.subTest(device=d.name, auth=d.onvif.auth):
                qs = seen[d.name]
                actions = [q["action"] for q in qs]
                if d.network:  # off the network: asked nothing, credentials least of all
                    self.assertEqual(actions, [])
                    continue
                self.assertIn("GetSystemDateAndTime", actions)
                self.assertLess(actions.index("GetSystemDateAndTime"),
                                actions.index("GetDeviceInformation"))
                # Asked once for each address it answered the Probe from
                # (IPv4, IPv6): an endpoint is a claim, not an identity.
                answered = [q for q in qs if q["action"] == "GetDeviceInformation"
                            and q["status"] == 200]
                self.assertIn(len(answered), (1, 2), qs)
                how = {"anonymous": (None, None), "digest": ("Digest", None),
                       "usernametoken": (None, "PasswordDigest")}[d.onvif.auth]
                for a in answered:
                    self.assertEqual((a["http_auth"], a["token"]), how)
                # The one question without credentials that makes the
                # camera tell its scheme aside, nothing refused: the answer
                # and the clock were right the first time.
                first = {"ok", "challenged: no Authorization", "refused: no UsernameToken"}
                self.assertEqual([q["outcome"] for q in qs if q["outcome"] not in first], [])

    def test_no_authenticated_question_without_credentials(self):
        seen, _, _ = self.run_discover(credentials=False)
        everything = [q for qs in seen.values() for q in qs]
        self.assertTrue(everything)
        self.assertEqual([q for q in everything if q["http_auth"] or q["token"]], [])


if __name__ == "__main__":
    main()
