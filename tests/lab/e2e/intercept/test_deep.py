"""`sitekit test --deep` behind a firewall that intercepts TLS (sslsplit
with its own authority): the TLS line names the firewall's authority and a
scripted run ends with status 3."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit.deep import json_tests, result_lines, run_test  # noqa: E402
from labkit.testing import LabTestCase, main  # noqa: E402

INTERCEPTED = ('certificate issued by "Store Firewall CA" is not trusted: '
               'TLS is intercepted')


class Intercepted(LabTestCase):
    def test_tls_fails_naming_the_firewall(self):
        r = run_test(self.lab, "--xovis", "--dhcp", "--deep")
        self.assertEqual(r.returncode, 3, r.stdout + r.stderr)
        lines = result_lines(r.stdout)
        self.assertIn("Testing endpoints... OK", lines)
        self.assertIn("Testing DHCP servers...OK", lines)
        self.assertIn(f"Testing TLS...       FAIL ({INTERCEPTED})", lines)

    def test_without_deep_the_site_passes(self):
        r = run_test(self.lab, "--xovis", "--dhcp")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_json_names_issuer_and_error(self):
        r = run_test(self.lab, "--brickstream", "--static", "--deep", "--format", "json")
        self.assertEqual(r.returncode, 3, r.stderr)
        tls = json_tests(r.stdout)["TLS"]
        self.assertEqual((tls["status"], tls["message"]), ("fail", f"FAIL ({INTERCEPTED})"))
        for d in tls["details"]:
            self.assertEqual(d["issuer"], "Store Firewall CA")
            # sslsplit sends its own root along with the forged certificate.
            self.assertEqual(d["verify_error"], "self-signed certificate in certificate chain")


if __name__ == "__main__":
    main()
