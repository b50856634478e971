"""The lab's own helpers that the end-to-end tests lean on: how a terminal
shows sitekit's output, the table parser, and the root-namespace capture
(which must report a packet it sees, or its "0 lab packets" means nothing)."""
import os
import socket
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from labkit import capture  # noqa: E402
from labkit import mdns_wire, onvif_wire  # noqa: E402
from labkit.heard import mdns_records  # noqa: E402
from labkit.watching import identity, wall  # noqa: E402
from labkit.site import site  # noqa: E402
from labkit.state import State  # noqa: E402
from labkit.testing import HEADING, RULE, screen_lines, table, terminal_lines  # noqa: E402
from labkit.verify import link_local  # noqa: E402


class ScreenLines(unittest.TestCase):
    def test_redraws_leave_what_the_terminal_shows(self):
        cases = [
            # A question drawn, an error above it, then collapsed to the answer.
            ("\x1b[1;92m?\x1b[0m Q \r\x1b[J\x1b[31mx bad\x1b[0m\r\n? Q \r\x1b[4C"
             "\r\x1b[1A\x1b[J? Q 10.1.1.1\r\n\r\nnext\r\n", ["? Q 10.1.1.1", "", "next"]),
            ("\x1b[?25l? Pick\r\n» a\r\n  b\r\x1b[2A\r\x1b[J? Pick b\r\n\x1b[?25h", ["? Pick b"]),
            ("abc\r\x1b[2Cx\x1b[K", ["abx"]),
            ("a\nb", ["a", " b"]),  # a line feed alone keeps the column
        ]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual(screen_lines(text), want)


class ScreenLinesFrames(unittest.TestCase):
    def test_a_frame_from_home_replaces_the_one_before(self):
        frames = ("\x1b[HStatus 1\x1b[K\r\nrow a\x1b[K\r\nrow b\x1b[K\x1b[J"
                  "\x1b[HStatus 2\x1b[K\r\nrow c\x1b[K\x1b[J\x1b[2;3Hx")
        self.assertEqual(screen_lines(frames), ["Status 2", "rox c"])


class TerminalLines(unittest.TestCase):
    def test_carriage_returns_and_escapes(self):
        cases = [
            ("\rSearching... |\r               \rVendor", ["Vendor"]),
            ("abcdef\rXY", ["XYcdef"]),
            ("\x1b[1mbold\x1b[0m\nnext  ", ["bold", "next"]),
            ("a\r\nb", ["a", "b"]),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual(terminal_lines(text), want)


class Table(unittest.TestCase):
    def test_rows_by_column(self):
        row = "\r{:15} {:20} {:20} {:20} {:20}\n".format
        out = ("\n\r  \r" + HEADING + "\n" + RULE + "\n" +
               row("Axis", "Q1615 Mk III", "ACCC8E6F0042", "10.23.0.42", "-") +
               row("Axis", "M3106-L Mk II", "-", "10.23.0.22", "fe80::5b:ff:fe00:5") + "\n" +
               row("Larkfield Audio", "Model with a very…", "LF100043", "10.23.0.43", "-") + "\n")
        self.assertEqual(table(out), [
            ("Axis", "Q1615 Mk III", "ACCC8E6F0042", "10.23.0.42", "-"),
            ("Axis", "M3106-L Mk II", "-", "10.23.0.22", "fe80::5b:ff:fe00:5"),
            ("Larkfield Audio", "Model with a very…", "LF100043", "10.23.0.43", "-"),
        ])
        self.assertIsNone(table("no table here\n"))


class Announcements(unittest.TestCase):
    def test_mdns_records_of_an_announcement_and_its_goodbye(self):
        args = ("_korrindale._tcp.local.", "Korrindale PC-3 KC000001", "kc1.local.",
                "10.23.0.101", 80, {"model": "PC-3"})
        for ttl in (120, 0):
            with self.subTest(ttl=ttl):
                rs = mdns_records(mdns_wire.service_response(*args, ttl=ttl))
                self.assertEqual([(o, t) for o, t, _ in rs], [
                    ("_korrindale._tcp.local", 12),
                    ("korrindale pc-3 kc000001._korrindale._tcp.local", 33),
                    ("korrindale pc-3 kc000001._korrindale._tcp.local", 16),
                    ("kc1.local", 1)])
                self.assertEqual({t for _, _, t in rs}, {ttl})
        self.assertEqual(mdns_records(b"\0" * 12), [])  # a query
        loop = mdns_wire.message("loop", "10.0.0.1")
        self.assertEqual(mdns_records(loop), [])

    def test_hello_reads_back(self):
        m = {"epr": "urn:uuid:1", "types": ["NetworkVideoTransmitter"],
             "scopes": ["onvif://www.onvif.org/name/X"], "xaddrs": ["http://10.23.0.101/x"]}
        h = onvif_wire.read_hello(onvif_wire.hello(m, "urn:uuid:2", 5))
        self.assertEqual((h.epr, h.xaddrs, h.message_id), ("urn:uuid:1", m["xaddrs"], "urn:uuid:2"))
        self.assertEqual(h.types, {(onvif_wire.NVT_NS, "NetworkVideoTransmitter")})
        with self.assertRaises(ValueError):
            onvif_wire.read_hello(onvif_wire.probe_matches([m], "urn:uuid:3", "urn:uuid:4"))

    def test_event_times_and_identities(self):
        self.assertEqual(wall("1970-01-01T00:00:01.250Z"), 1.25)
        self.assertIsNone(wall("1970-01-01T00:00:01Z"))
        self.assertEqual(identity({"vendor": "Axis", "serial": "S1", "ip": "10.0.0.1"}),
                         ("Axis", "S1"))
        self.assertEqual(identity({"vendor": "", "serial": "", "ip": "10.0.0.1"}), "10.0.0.1")


class LinkLocal(unittest.TestCase):
    def test_eui64(self):
        self.assertEqual(link_local("02:5b:00:00:00:04"), "fe80::5b:ff:fe00:4")


@unittest.skipUnless(os.geteuid() == 0, "capturing needs root")
class Capture(unittest.TestCase):
    def test_reports_a_lab_packet_and_only_those(self):
        with tempfile.TemporaryDirectory() as d:
            st = State.create(d, "site")
            real = capture.interfaces
            capture.interfaces = lambda: ["lo"]  # loopback: the one place we may send to
            try:
                capture.start(st, site())
            finally:
                capture.interfaces = real
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.sendto(b"x", ("127.0.0.1", 5353))  # the mDNS port: a lab packet
            s.sendto(b"x", ("127.0.0.1", 5399))  # not one
            s.close()
            report = capture.finish(st)
        self.assertEqual(report, ["capture on lo: 1 lab packets"])
        self.assertIn("127.0.0.1.5353", st.data["leaked"][0])

    def test_suite_watch_spares_the_resolver(self):
        with tempfile.TemporaryDirectory() as d:
            st = State(d, {"capture": []})
            real = capture.interfaces
            capture.interfaces = lambda: ["lo"]
            try:
                # (on loopback every packet is seen as incoming: no -Q out)
                capture.start_filter(st, capture.suite_filter(["127.0.0.53"]))
            finally:
                capture.interfaces = real
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.sendto(b"x", ("127.0.0.1", 123))   # NTP: may not leave
            s.sendto(b"x", ("127.0.0.53", 53))   # the machine's resolver: may
            s.sendto(b"x", ("127.0.0.1", 5399))  # neither port nor range
            s.close()
            capture.finish(st)
        self.assertEqual(len(st.data["leaked"]), 1, st.data["leaked"])
        self.assertIn("127.0.0.1.123", st.data["leaked"][0])

    def test_resolvers(self):
        with tempfile.NamedTemporaryFile("w") as f:
            f.write("# x\nnameserver 10.255.255.53\nnameserver fe80::1%eth0\nsearch example.net\n")
            f.flush()
            self.assertEqual(capture.resolvers(f.name), ["10.255.255.53", "fe80::1"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
