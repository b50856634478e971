"""`sitekit discover --cameras` among the onvif profile's cameras, which
include cameras that answer their makers' own searches (SADP, Dahua's): one
of each on the store network, the installed Hikvision one answering ONVIF
too, one of each at its maker's factory address on the same segment (the
Hikvision one not yet activated), and an ONVIF camera on another network
that answers WS-Discovery on the link. Each gives a row with what its
answer said; the off-network and not-activated ones are marked after the
table; a camera found by SADP and ONVIF is one row; and nothing but the
searches' multicast and broadcast leaves the laptop for an address off the
store network."""
import ipaddress
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit.testing import (LabTestCase, PacketCapture, cell, expected_onvif_rows,  # noqa: E402
                            main, notes, onvif_env, table)


class Cameras(LabTestCase):
    def discover(self, *args, env=None):
        r = self.lab.sitekit("-l", "--nobanner", "discover", "--cameras", *args,
                             env=env or onvif_env(credentials=True), timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr[-3000:])
        return r

    def makers(self):
        return [d for d in self.lab.site.devices if d.maker]

    maxDiff = None

    def test_rows_and_marks(self):
        r = self.discover()
        rows = table(r.stdout)
        self.assertIsNotNone(rows, r.stdout)
        want = expected_onvif_rows(self.lab, True)
        vendors = {"sadp": "Hikvision", "dahua": "Dahua"}
        for d in self.makers():
            if not d.onvif:  # else GetDeviceInformation's row, among the ONVIF ones
                want.append((vendors[d.maker.protocol], cell(d.maker.model, 20),
                             cell(d.maker.serial, 20), d.ip, "-"))
        self.assertEqual(sorted(rows), sorted(want), r.stderr[-3000:])
        # The camera that answered SADP and ONVIF is one row.
        hik1 = self.lab.site.device("hik1")
        self.assertEqual(len([x for x in rows if x[3] == hik1.ip]), 1)
        lan = self.lab.site.lan
        self.assertEqual(notes(r.stdout), [
            f"Not on this network ({lan}): Dahua IPC-HFW1230S at 192.168.1.108/24, "
            "gateway 192.168.1.1 (its own settings)",
            f"Not on this network ({lan}): Hikvision DS-2CD1043G2-LIU at 192.168.1.64/24, "
            "gateway 192.168.1.1 (its own settings)",
            f"Not on this network ({lan}): Quillmoor QD-1120 at 192.168.0.90 (its own settings)",
            "Not activated: Hikvision DS-2CD1043G2-LIU at 192.168.1.64: set its first password "
            "before use",
        ])

    def test_document_fields(self):
        doc = json.loads(self.discover("--format", "json").stdout)
        by_ip = {d["ip"]: d for d in doc["devices"]}
        for d in self.makers():
            m, got = d.maker, by_ip[d.ip]
            with self.subTest(camera=d.name):
                self.assertEqual((got["model"], got["serial"], got["mac"]),
                                 (m.model, m.serial, d.mac))
                self.assertIn(m.protocol, got["found_by"])
                if d.onvif:  # GetDeviceInformation's firmware wins
                    self.assertEqual(got["firmware"], d.onvif.info.firmware)
                    self.assertIn("onvif", got["found_by"])
                else:
                    self.assertTrue(got["firmware"].startswith(m.firmware), got["firmware"])
                self.assertEqual(got["on_network"], not d.network)
                net = ipaddress.ip_interface(d.network or f"{d.ip}/{self.lab.site.prefixlen()}")
                self.assertEqual((got["netmask"], got["gateway"], got["dhcp"]),
                                 (str(net.netmask), m.gateway, m.dhcp))
                self.assertEqual(got["activated"], m.activated)
        far = by_ip["192.168.0.90"]
        self.assertEqual((far["on_network"], far["found_by"]), (False, ["onvif"]))
        # Without --cameras or --onvif the document stays as it was.
        plain = json.loads(self.lab.sitekit("--nobanner", "discover", "--format", "json",
                                            timeout=120).stdout)
        self.assertFalse([d for d in plain["devices"]
                          if "on_network" in d or {"sadp", "dahua", "onvif"} & set(d["found_by"])])

    def test_no_packet_to_a_foreign_address(self):
        laptop = self.lab.site.laptop
        with PacketCapture(self.lab, self.lab.state.laptop_ns, "ip") as cap:
            self.discover()
        lines = subprocess.run(["tcpdump", "-n", "-r", "-"], input=cap.data,
                               capture_output=True).stdout.decode(errors="replace").splitlines()
        pattern = re.compile(r" IP (\d+\.\d+\.\d+\.\d+)(?:\.\d+)? > (\d+\.\d+\.\d+\.\d+)(?:\.(\d+))?")
        sent, heard = set(), set()
        for line in lines:
            m = pattern.search(line)
            if not m:
                continue
            src, dst, port = m.groups()
            if src == laptop:
                sent.add((dst, port))
            else:
                heard.add(src)
        lan = ipaddress.ip_network(self.lab.site.lan)
        foreign = {(d, p) for d, p in sent
                   if ipaddress.ip_address(d) not in lan and not ipaddress.ip_address(d).is_multicast
                   and d != "255.255.255.255"}
        self.assertEqual(foreign, set())
        # The searches went out, and the cameras off the network answered.
        self.assertLessEqual({("239.255.255.250", "37020"), ("239.255.255.251", "37810"),
                              ("255.255.255.255", "37810"), ("239.255.255.250", "3702")}, sent)
        self.assertLessEqual({"192.168.1.64", "192.168.1.108", "192.168.0.90"}, heard)


if __name__ == "__main__":
    main()
