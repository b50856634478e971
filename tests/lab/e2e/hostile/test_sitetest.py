"""`sitekit test` against the hostile profile's DHCP server (malformed
options, answers that must be ignored) and NTP servers (replies of 47 and
1000 octets)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit import hostile as H  # noqa: E402
from labkit.sequence import answer_steps, result_lines  # noqa: E402
from labkit.testing import LabTestCase, main  # noqa: E402


class HostileServers(LabTestCase):
    def run_test(self, *flags, **answers):
        r = self.lab.sitekit_pty("-l", "--nobanner", "test", *flags, steps=answer_steps(**answers))
        self.assertEqual(r.returncode, 0, r.output)
        return r

    def test_malformed_offers_skipped_and_short_ntp_reply_refused(self):
        site = self.lab.site
        r = self.run_test("--xovis", "--dhcp", ntp=site.ntp_name, mgr=site.xovis_remote_mgr_ip)
        self.assertEqual(result_lines(r.output)[:3], [
            # The runt, the other xid, the missing and the two-octet type and
            # the ACK are passed over; the offer after them names a DNS server
            # in three octets.
            "Testing DHCP...      FAIL (DHCP response did not contain a DNS server)",
            "Testing DNS...       Skipping (No DNS server available)",
            "Testing NTP...       FAIL (error querying NTP server)",
        ])
        self.assertEqual(r.stderr.count("Ignoring invalid UDP packet"),
                         len(H.DHCP_REPLIES) - 1, r.stderr)
        self.assertIn("short NTP response: 47 octets", r.stderr)

    def test_long_ntp_reply_read_to_its_48th_octet(self):
        r = self.run_test("--brickstream", "--static", dns=self.lab.site.router, ntp=H.NTP_LONG,
                          mgr="")
        self.assertIn("Testing NTP...       OK", result_lines(r.output))


if __name__ == "__main__":
    main()
