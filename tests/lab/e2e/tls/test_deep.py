"""`sitekit test --deep` on a healthy store whose endpoints serve TLS that
the lab's authority issued: both deep lines pass, and without --deep the
output is the standard one."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit.deep import json_tests, result_lines, run_test  # noqa: E402
from labkit.testing import LabTestCase, main  # noqa: E402

STANDARD = ["Testing DHCP...      OK",
            "Testing DNS...       OK",
            "Testing NTP...       OK",
            "Testing endpoints... OK"]


class HealthyTLS(LabTestCase):
    def test_both_deep_lines_pass(self):
        r = run_test(self.lab, "--xovis", "--dhcp", "--deep")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(result_lines(r.stdout), STANDARD + [
            "Testing address...   Not applicable (the DHCP server hands out free addresses)",
            "Testing DHCP servers...OK",
            "Testing TLS...       OK",
            "",
            "All tests complete."])

    def test_without_deep_nothing_changes(self):
        r = run_test(self.lab, "--xovis", "--dhcp")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(result_lines(r.stdout), STANDARD + ["", "All tests complete."])

    def test_static_and_tamsel(self):
        r = run_test(self.lab, "--brickstream", "--static", "--deep")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        lines = result_lines(r.stdout)
        self.assertFalse(any("DHCP servers" in l for l in lines), lines)
        self.assertIn("Testing TLS...       OK", lines)
        self.assertIn("Testing address...   OK", lines)
        r = run_test(self.lab, "--tamsel", "--static", "--deep")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("Testing TLS...       Not applicable (Tamsel endpoints on port 8278)",
                      result_lines(r.stdout))

    def test_json_details(self):
        r = run_test(self.lab, "--xovis", "--dhcp", "--deep", "--format", "json")
        self.assertEqual(r.returncode, 0, r.stderr)
        tests = json_tests(r.stdout)
        self.assertEqual(tests["DHCP servers"]["status"], "pass")
        self.assertEqual([d["server"] for d in tests["DHCP servers"]["details"]],
                         [self.lab.site.router])
        tls = tests["TLS"]
        self.assertEqual((tls["status"], tls["cloud"]), ("pass", "GCP"))
        for d in tls["details"]:
            self.assertEqual((d["issuer"], d["verify_error"], d["problem"]),
                             ("Lab Cloud CA", "", ""))


if __name__ == "__main__":
    main()
