"""`sitekit test` on a store network that fails in several ways (see the
cloudfail profile): every failure is reported on its own line and the
sequence always runs to its end."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit.sequence import answer_steps, result_lines  # noqa: E402
from labkit.testing import LabTestCase, main  # noqa: E402


class FailingSite(LabTestCase):
    def run_test(self, *flags, **answers):
        r = self.lab.sitekit_pty("--nobanner", "test", *flags, steps=answer_steps(**answers))
        self.assertEqual(r.returncode, 0, r.output)
        return result_lines(r.output)

    def test_no_dhcp_skips_dns_and_aws_endpoints_rescue_gcp(self):
        site = self.lab.site
        self.assertEqual(self.run_test("--xovis", "--dhcp", ntp=site.ntp_name,
                                       mgr=site.xovis_remote_mgr_ip), [
            "Testing DHCP...      FAIL (DHCP server did not respond)",
            "Testing DNS...       Skipping (No DNS server available)",
            "Testing NTP...       OK",
            "Testing endpoints... WARNING (GCP endpoint connect error)",
            "Testing AWS endpoints...OK",
            "Testing remote mgr...OK",
            "",
            "All tests complete.",
        ])

    def test_gcp_resolution_fails_and_aws_succeeds(self):
        lines = self.run_test("--brickstream", "--static", dns=self.lab.site.router,
                              ntp=self.lab.site.ntp_ip, mgr="")
        self.assertEqual(lines[:2], [
            "Testing DNS...       WARNING (GCP host resolution error)",
            "Testing AWS DNS...   OK",
        ])

    def test_both_clouds_fail_naming_the_aws_error(self):
        from labkit import deployment
        aws = deployment.load().tamsel_aws
        lines = self.run_test("--tamsel", "--static", dns=self.lab.site.router)
        self.assertEqual(lines, [
            "Testing DNS...       WARNING (GCP host resolution error)",
            f"Testing AWS DNS...   FAIL ('{aws.host}' resolved to an invalid IP '10.99.0.2')",
            "Testing endpoints... OK",
            "",
            "All tests complete.",
        ])


if __name__ == "__main__":
    main()
