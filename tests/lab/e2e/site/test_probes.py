"""The vendor probes on the demo store: `sitekit -l discover` in the laptop
namespace, one table row per simulated device, and on the devices' side the
questions that were (or were not) asked.

The requests that reach the Axis cameras are seen by tcpdump in their
namespaces, for the time of one discovery. For the merge by serial,
the site's UPnP Axis camera announces itself by DNS-SD as well, for the time
of that test only.
"""
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit import PEERS_DIR, PYTHON  # noqa: E402
from labkit.netns import exec_argv  # noqa: E402
from labkit.testing import LabTestCase, LogTail, expected_row, main, table  # noqa: E402
from labkit.verify import device_link_local  # noqa: E402

PARAM_CGI = ("/axis-cgi/param.cgi?action=list"
             "&group=root.Brand.ProdShortName%2Croot.Properties.System.SerialNumber")
GETPARAM_CGI = "/cgi-bin/anonymous/getparam.cgi?system_info_modelname=&system_info_serialnumber="


class VendorProbes(LabTestCase):
    def device_log(self, name, file):
        return LogTail(self.lab.state.path(f"{name}/{file}"))

    def discover(self, **env):
        environ = {k: v for k, v in os.environ.items() if not k.startswith("SITEKIT_AXIS_")}
        environ.update(env)
        r = self.lab.sitekit("-l", "--nobanner", "discover", env=environ, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = table(r.stdout)
        self.assertIsNotNone(rows, r.stdout)
        return rows, r.stderr

    def device_row(self, rows, d):
        """The one row with the device's serial number. A camera that answers
        DNS-SD over IPv6 too gives a second record, with its link-local
        address (the answer carries no A record), which merges into the same
        row under the IPv4 address."""
        mine = [r for r in rows if r[2] == d.expect.serial]
        self.assertEqual(len(mine), 1, f"rows for {d.name}: {rows}")
        self.assertEqual(mine[0][3], expected_row(self.lab, d)[3], mine[0])
        return mine[0]

    def test_one_row_per_device_and_the_questions_asked(self):
        site = self.lab.site
        viv_log = self.device_log("viv1", "device.log")
        xovis_log = self.device_log("xovis1", "device.log")
        with RequestCapture(self.lab, site.device("axis1")) as axis1, \
                RequestCapture(self.lab, site.device("axis2")) as axis2, \
                RequestCapture(self.lab, site.device("axis4")) as axis4:
            rows, log = self.discover()

        cases = [  # device, how it is found and identified
            ("axis1", "DNS-SD; instance name gives model and serial"),
            ("axis2", "DNS-SD; renamed, asked through digest"),
            ("axis4", "DNS-SD over IPv6 only; renamed, asked at its link-local address"),
            ("axis3", "UPnP; model less its brand"),
            ("kd1", "DNS-SD text entries"),
            ("kd2", "UPnP description"),
            ("viv1", "UPnP without serial; asked"),
            ("xovis1", "api/info"),
        ]
        for name, how in cases:
            with self.subTest(device=name, how=how):
                d = site.device(name)
                row = self.device_row(rows, d)
                self.assertEqual(row[:3], (d.expect.vendor, d.expect.model, d.expect.serial))

        self.assertNotIn(f"Querying device http://{site.device('axis1').ip}/axis-cgi/", log)
        self.assertIn(f"Querying device http://{site.device('axis2').ip}{PARAM_CGI}", log)
        for name in ("axis2", "axis4"):  # and at the link-local address, through the laptop's eth0
            ll = device_link_local(self.lab.state, site.device(name))
            self.assertIn(f"Querying device http://[{ll}%25eth0]{PARAM_CGI}", log)
            self.assertIn(f"Processing raw device: {ll} ", log)
            self.assertNotIn(f"Error querying device {ll}", log)
        self.assertNotIn("quxo", log)  # the password is never logged
        self.assertIn(f'"GET {GETPARAM_CGI} HTTP/1.1" 200', viv_log.read())
        self.assertIn('"GET /api/info HTTP/1.1" 200', xovis_log.read())

        # At the cameras' port 80: the Xovis probe asks every address for
        # api/info, but only the renamed cameras are asked for their
        # parameters, once without and once with the answer to the digest
        # challenge, at each address they answered DNS-SD from.
        self.assertIn("/api/info", axis1.requests)  # the capture works
        self.assertNotIn("/axis-cgi/", " ".join(axis1.requests))
        self.assertEqual([r for r in axis2.requests if r.startswith("/axis-cgi/")],
                         [PARAM_CGI] * 4)
        self.assertEqual([r for r in axis4.requests if r.startswith("/axis-cgi/")],
                         [PARAM_CGI] * 2)

    def test_refused_credentials_keep_the_axis_record(self):
        axis2 = self.lab.site.device("axis2")
        rows, log = self.discover(SITEKIT_AXIS_USER="root", SITEKIT_AXIS_PASSWORD="not-the-one")
        self.assertIn(f"Error querying device {axis2.ip}: HTTP error: 401 Unauthorized", log)
        self.assertNotIn("not-the-one", log)
        # Vendor "Axis" with what the name gave: nothing. Without a serial
        # number the records merge by address, so an answer over IPv6 makes
        # a row of its own.
        self.assertIn(("Axis", "", "-", axis2.ip, "-"), rows)
        self.assertNotIn(axis2.expect.serial, [r[2] for r in rows])
        # The camera identified by its name needs no credentials.
        axis1 = self.lab.site.device("axis1")
        self.assertEqual(self.device_row(rows, axis1)[:3],
                         ("Axis", axis1.expect.model, axis1.expect.serial))

    def test_camera_seen_by_dnssd_and_upnp_is_one_row(self):
        # The site's UPnP Axis camera announces itself by DNS-SD as well, for
        # this test only, under the name that carries its model and serial.
        d = next(d for d in self.lab.site.devices if d.upnp and d.upnp.manufacturer == "AXIS")
        service = {"type": "_axis-video._tcp", "instance": f"AXIS {d.expect.model} - "
                   f"{d.expect.serial}", "port": 80, "txt": {}}
        with DnssdAnnouncer(self.lab, d, service):
            rows, log = self.discover()
        # Both records were identified with the serial, then merged.
        self.assertIn(f"dnssdDeviceInfo:{{Manufacturer:AXIS InstanceName:{service['instance']} ",
                      log)
        self.assertIn(f"Processing Axis device: {{ip:{d.ip} upnpDescDevice:", log)
        processed = re.findall(r"Processed Axis device: \{[^}]*serial:" +
                               re.escape(d.expect.serial) + r"\}", log)
        self.assertGreaterEqual(len(processed), 2, log)
        row = self.device_row(rows, d)
        self.assertEqual(row[:3], (d.expect.vendor, d.expect.model, d.expect.serial))


ANNOUNCER = """
import json, sys
sys.path.insert(0, sys.argv[1])
import device
zc = device.announce(json.loads(sys.argv[2]))
print("announced", flush=True)
sys.stdin.read()  # until the test closes its end
zc.unregister_all_services()
zc.close()
"""


class RequestCapture:
    """The HTTP request targets that reach a device's port 80 while in use,
    seen by tcpdump in the device's namespace."""

    def __init__(self, lab, device):
        # --immediate-mode: a packet reaches tcpdump at once, not with the
        # next buffer block, so none is lost when it is stopped.
        self.argv = exec_argv(lab.state.ns(f"d-{device.name}"), [
            "tcpdump", "-i", "eth0", "-n", "-l", "-s", "0", "--immediate-mode",
            "tcp dst port 80"])
        self.proc = None
        self.requests = []

    def __enter__(self):
        self.proc = subprocess.Popen(self.argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, errors="replace")
        while True:  # tcpdump says so once its filter is in place
            line = self.proc.stderr.readline()
            if not line or line.startswith("listening on"):
                break
        if not line:
            self.__exit__()
            raise AssertionError("tcpdump did not start")
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        out, _ = self.proc.communicate(timeout=10)
        # One summary line per packet; tcpdump names an HTTP request in it.
        self.requests = re.findall(r"HTTP: GET (\S+) HTTP/1\.1", out)


class DnssdAnnouncer:
    """A DNS-SD service of one device, announced from the device's own
    namespace (python3-zeroconf, as the lab's own devices) while in use."""

    def __init__(self, lab, device, service):
        self.argv = exec_argv(lab.state.ns(f"d-{device.name}"), [
            PYTHON, "-c", ANNOUNCER, PEERS_DIR,
            json.dumps({"name": device.name, "ip": device.ip, "zeroconf": service})])
        self.proc = None

    def __enter__(self):
        self.proc = subprocess.Popen(self.argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        line = self.proc.stdout.readline()
        if line.strip() != "announced":
            self.__exit__()
            raise AssertionError(f"DNS-SD announcer did not start: {line!r}")
        return self

    def __exit__(self, *exc):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


if __name__ == "__main__":
    main()
