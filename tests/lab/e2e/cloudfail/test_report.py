"""`sitekit test --format json` on a failing store network: every check's
status and message match the text run, and the clouds that decided."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit.reports import check_test_json  # noqa: E402
from labkit.testing import LabTestCase, main  # noqa: E402


class FailingSiteReport(LabTestCase):
    def test_xovis_dhcp(self):
        site = self.lab.site
        doc = check_test_json(self, self.lab, ["--xovis", "--dhcp"], ntp=site.ntp_name,
                              mgr=site.xovis_remote_mgr_ip)
        by = {x["name"]: x for x in doc["tests"]}
        self.assertEqual(by["DHCP"]["status"], "fail")
        self.assertEqual(by["DNS"]["status"], "skipped")
        self.assertEqual((by["endpoints"]["status"], by["endpoints"]["cloud"]), ("pass", "AWS"))
        self.assertEqual(doc["answers"]["ntp_server"], site.ntp_name)

    def test_brickstream_static_aws_dns(self):
        site = self.lab.site
        doc = check_test_json(self, self.lab, ["--brickstream", "--static"], dns=site.router,
                              ntp=site.ntp_ip, mgr="")
        by = {x["name"]: x for x in doc["tests"]}
        self.assertEqual((by["DNS"]["status"], by["DNS"]["cloud"]), ("pass", "AWS"))
        self.assertEqual((doc["sensor"], doc["network"]), ("brickstream", "static"))


if __name__ == "__main__":
    main()
