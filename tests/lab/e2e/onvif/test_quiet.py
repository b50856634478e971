"""`sitekit discover` without --onvif in the onvif profile: not one
datagram to port 3702 leaves the laptop, and the table is the store's, as
before: the cameras that only ONVIF identifies, the wsdd host among them,
give no row."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit import LAB_DIR, PYTHON  # noqa: E402
from labkit.testing import LabTestCase, PacketCapture, expected_rows, main, table  # noqa: E402


class WithoutOnvif(LabTestCase):
    def test_no_probe_and_the_same_table(self):
        with PacketCapture(self.lab, self.lab.state.laptop_ns, "udp port 3702") as cap:
            r = self.lab.sitekit("--nobanner", "discover", timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr[-3000:])
        self.assertEqual(cap.packets, 0)
        self.assertEqual(sorted(table(r.stdout)), expected_rows(self.lab))

    def test_the_capture_sees_a_probe(self):
        with PacketCapture(self.lab, self.lab.state.laptop_ns, "udp port 3702") as cap:
            r = self.lab.run([PYTHON, "-c", PROBE, LAB_DIR], timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertGreater(cap.packets, 0)


PROBE = """
import socket, sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1])
from labkit import onvif_wire as W
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.sendto(W.probe([]), (W.DISCOVERY_GROUP_V4, W.DISCOVERY_PORT))
"""


if __name__ == "__main__":
    main()
