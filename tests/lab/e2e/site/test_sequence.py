"""`sitekit test` on the healthy demo store, driven through its questions on
a pseudo-terminal in the lab's laptop namespace."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit.sequence import answer_steps, result_lines  # noqa: E402
from labkit.testing import LabTestCase, main, strip_escapes, terminal_lines  # noqa: E402


class HealthySite(LabTestCase):
    def run_test(self, *flags, **answers):
        r = self.lab.sitekit_pty("--nobanner", "test", *flags, steps=answer_steps(**answers))
        self.assertEqual(r.returncode, 0, r.output)
        return r

    def test_xovis_on_dhcp_all_ok(self):
        r = self.run_test("--xovis", "--dhcp", ntp=self.lab.site.ntp_name,
                          mgr=self.lab.site.xovis_remote_mgr_ip)
        self.assertNotIn("requires root", r.output)  # already root: no relaunch
        self.assertEqual(result_lines(r.output), [
            "Testing DHCP...      OK",
            "Testing DNS...       OK",
            "Testing NTP...       OK",
            "Testing endpoints... OK",
            "Testing remote mgr...OK",
            "",
            "All tests complete.",
        ])
        lines = terminal_lines(r.output)
        self.assertIn("? Remote manager IP (optional)", "\n".join(lines))
        self.assertIn("» Connect your laptop to the same switch that the sensor will be "
                      "connected to.", lines)

    def test_tamsel_static_asks_only_the_dns_server(self):
        # Leading zeros are accepted and read as decimal, not octal.
        padded = ".".join(f"{int(x):03d}" for x in self.lab.site.router.split("."))
        r = self.run_test("--tamsel", "--static", dns=padded)
        self.assertNotIn("NTP server", r.output)
        self.assertNotIn("Remote manager", r.output)
        self.assertIn("  To avoid IP conflicts, ensure that the sensor is disconnected.",
                      terminal_lines(r.output))
        self.assertEqual(result_lines(r.output), [
            "Testing DNS...       OK",
            "Testing endpoints... OK",
            "",
            "All tests complete.",
        ])

    def test_brickstream_enter_takes_the_default_remote_manager(self):
        r = self.run_test("--brickstream", "--static", dns=self.lab.site.router,
                          ntp=self.lab.site.ntp_ip, mgr="")
        default = self.lab.site.bs_remote_mgr_ip
        self.assertIn(f"Remote manager IP ({default})", strip_escapes(r.output))
        self.assertEqual(result_lines(r.output)[-3], "Testing remote mgr...OK")
        # The log names the address and Brickstream's port.
        r = self.lab.sitekit_pty("-l", "--nobanner", "test", "--brickstream", "--static",
                                 steps=answer_steps(dns=self.lab.site.router,
                                                    ntp=self.lab.site.ntp_ip, mgr=""))
        self.assertIn(f"Connecting to remote manager at {default}:2375", r.stderr)

    def test_menu_leads_to_the_questions(self):
        r = self.lab.sitekit_pty("--nobanner", steps=[
            (r"Select operation", "\r"),            # Test network
            (r"Select sensor type", "xov\r"),       # filter, then Enter
            (r"Select network type", "\x1b[B\r"),   # down to Static IP
        ] + answer_steps(dns=self.lab.site.router, ntp=self.lab.site.ntp_ip, mgr=""))
        self.assertEqual(r.returncode, 0, r.output)
        self.assertEqual(result_lines(r.output)[0], "Testing DNS...       OK")


if __name__ == "__main__":
    main()
