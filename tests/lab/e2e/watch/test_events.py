"""`sitekit discover --watch --all --onvif` on a pipe (JSON Lines) while
devices come and go: one run of about 80 s that the checks below read.

The run, from the first search's event S1 (searches every 15 s):
  S1+8   the avahi camera comes (it announces ~1.5 s later); the PC falls
         silent (no echo, no address)
  S1+11  the ONVIF camera comes and says Hello
  S1+13  the UPnP camera says ssdp:byebye and leaves
  S1+23  the UPnP camera comes back and says ssdp:alive
  after the PC's gone event (three searches later), it comes back; once it
  is found again, SIGINT.
A listener beside the run (labkit/heard.py) tells when each announcement
reached the laptop."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit import schedule  # noqa: E402
from labkit.heard import RemoteListener  # noqa: E402
from labkit.site import WATCH_DNSSD, WATCH_HOST, WATCH_ONVIF, WATCH_UPNP  # noqa: E402
from labkit.testing import LabTestCase, LogTail, main  # noqa: E402
from labkit.watch_checks import announced, hello_of, notified  # noqa: E402
from labkit.watching import EVENTS, WatchRun, identity, wall  # noqa: E402

AT_ONCE = 1.0  # s: an announcement's device is found (or gone) within this
SEARCH_EVERY = 15.0


def row_identity(d):
    """identity() of the row that device d of the site gives."""
    return (d.expect.vendor, d.expect.serial) if d.expect else d.ip


class WatchEvents(LabTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        lab, st, site = cls.lab, cls.lab.state, cls.lab.site
        schedule.reset(st)
        cls.cam, cls.onvif, cls.upnp, cls.pc = (site.device(n) for n in (
            WATCH_DNSSD, WATCH_ONVIF, WATCH_UPNP, WATCH_HOST))
        cls.onvif_id = (cls.onvif.onvif.expect.vendor, cls.onvif.onvif.expect.serial)
        xovis_log = LogTail(st.path("xovis1/device.log"))
        t = cls.t = {}
        try:
            with RemoteListener(lab.argv) as heard, \
                    WatchRun(lab, "--nobanner", "discover", "--watch", "--all", "--onvif") as w:
                cls.w, cls.heard = w, heard
                s1 = w.search(1, 15)
                if s1 is None:
                    raise AssertionError(f"no first search event: {w.lines[:5]} {w.stderr[-2000:]}")

                def at(offset):
                    time.sleep(max(0.0, s1 + offset - time.time()))
                at(8)
                t["cam"] = schedule.arrive(st, cls.cam.name)
                t["pc_away"] = schedule.leave(st, cls.pc.name)
                at(11)
                t["onvif"] = schedule.arrive(st, cls.onvif.name)
                at(13)
                t["upnp_away"] = schedule.leave(st, cls.upnp.name)
                at(23)
                t["upnp_back"] = schedule.arrive(st, cls.upnp.name)
                # Gone after the third search without it: about S1+50.
                w.wait_for(lambda e: e.get("event") == "gone"
                           and identity(e["device"]) == cls.pc.ip,
                           s1 + 4 * SEARCH_EVERY + 20 - time.time())
                t["pc_back"] = schedule.arrive(st, cls.pc.name)
                w.wait_for(lambda e: e.get("event") == "found" and identity(e["device"]) == cls.pc.ip
                           and wall(e["time"]) > t["pc_back"], 2 * SEARCH_EVERY + 10)
                w.stop()
            with open(st.path("watch_events.jsonl"), "w", encoding="utf-8") as f:
                f.writelines(w.lines)  # for a look after a failure
            cls.xovis_asked = xovis_log.read().count("/api/info")
            schedule.reset(st)
            # What one discovery asks the Xovis sensor, for comparison.
            xovis_log = LogTail(st.path("xovis1/device.log"))
            cls.single = lab.sitekit("--nobanner", "discover", "--all", "--onvif", timeout=120)
            cls.xovis_asked_once = xovis_log.read().count("/api/info")
        finally:
            schedule.reset(st)
        print(f"watch ran {time.time() - w.started:.0f} s: {len(w.events)} events, "
              f"{sum(e.get('event') == 'search' for e in w.events)} searches", flush=True)

    def first_heard(self, match, after):
        hs = [h for h in self.heard.heard if h.t >= after and match(h)]
        self.assertTrue(hs, "the listener heard nothing of the kind")
        return hs[0].t

    def assertAtOnce(self, kind, who, heard_at):
        """The first `kind` event of who after heard_at came within AT_ONCE."""
        es = [e for e in self.w.of(who, (kind,)) if wall(e["time"]) >= heard_at - 0.2]
        self.assertTrue(es, f"no {kind} event for {who}: {self.w.of(who)}")
        late = wall(es[0]["time"]) - heard_at
        print(f"{who}: {kind} {late * 1000:.0f} ms after the announcement reached the laptop")
        self.assertLessEqual(late, AT_ONCE)
        return es[0]

    def test_every_line_is_an_event(self):
        self.assertEqual(self.w.returncode, 0, self.w.stderr[-3000:])
        self.assertEqual(self.w.bad, [])
        self.assertTrue(all(line.endswith("\n") for line in self.w.lines))
        for e in self.w.events:
            with self.subTest(event=e):
                self.assertIn(e.get("event"), EVENTS)
                self.assertIsNotNone(wall(e.get("time")), "time is not UTC with milliseconds")
                if e["event"] == "search":
                    self.assertEqual(set(e), {"event", "time", "n"})
                else:
                    self.assertEqual(set(e), {"event", "time", "device"})
                    self.assertTrue({"vendor", "model", "serial", "ip", "found_by"} <= set(e["device"]))

    def test_searches_count_up_every_15_s(self):
        searches = [e for e in self.w.events if e["event"] == "search"]
        self.assertEqual([e["n"] for e in searches], list(range(1, len(searches) + 1)))
        self.assertGreaterEqual(len(searches), 5)
        times = [wall(e["time"]) for e in searches]
        gaps = [round(b - a, 1) for a, b in zip(times, times[1:])]
        self.assertTrue(all(SEARCH_EVERY - 1 <= g <= SEARCH_EVERY + 6 for g in gaps), gaps)

    def test_announced_camera_found_at_once(self):
        inst = self.cam.avahi.instance.lower()
        heard_at = self.first_heard(lambda h: announced(h, self.cam.ip, inst), self.t["cam"])
        e = self.assertAtOnce("found", row_identity(self.cam), heard_at)
        self.assertEqual((e["device"]["model"], e["device"]["ip"]), (self.cam.expect.model,
                                                                     self.cam.ip))

    def test_onvif_camera_found_at_once_after_its_hello(self):
        heard_at = self.first_heard(lambda h: hello_of(h, self.onvif.ip), self.t["onvif"])
        e = self.assertAtOnce("found", self.onvif_id, heard_at)
        self.assertEqual(e["device"]["ip"], self.onvif.ip)

    def test_upnp_camera_gone_at_once_after_its_byebye(self):
        heard_at = self.first_heard(lambda h: notified(h, self.upnp.ip, "ssdp:byebye"),
                                    self.t["upnp_away"])
        self.assertAtOnce("gone", row_identity(self.upnp), heard_at)

    def test_upnp_camera_back_at_once_as_itself(self):
        heard_at = self.first_heard(lambda h: notified(h, self.upnp.ip, "ssdp:alive"),
                                    self.t["upnp_back"])
        e = self.assertAtOnce("found", row_identity(self.upnp), heard_at)
        self.assertEqual((e["device"]["model"], e["device"]["ip"]), (self.upnp.expect.model,
                                                                     self.upnp.ip))
        self.assertEqual([x["event"] for x in self.w.of(row_identity(self.upnp), ("found", "gone"))],
                         ["found", "gone", "found"])

    def test_silent_host_gone_after_three_searches_and_back_as_itself(self):
        searches = [wall(e["time"]) for e in self.w.events if e["event"] == "search"]
        missed = [s for s in searches if s > self.t["pc_away"]]
        events = self.w.of(self.pc.ip, ("found", "gone"))
        self.assertEqual([e["event"] for e in events], ["found", "gone", "found"], events)
        gone = wall(events[1]["time"])
        self.assertGreaterEqual(len(missed), 4)
        print(f"{self.pc.ip}: gone {gone - missed[2]:.1f} s after the third search without it began")
        self.assertGreater(gone, missed[2], "gone before three searches went without it")
        self.assertLess(gone, missed[3], "still there after three searches without it")
        found_again = wall(events[2]["time"])
        self.assertGreater(found_again, self.t["pc_back"])
        self.assertEqual(events[2]["device"]["ip"], self.pc.ip)

    def test_no_device_identified_twice_while_unchanged(self):
        whos = {identity(e["device"]) for e in self.w.events if "device" in e}
        for who in whos:
            kinds = [e["event"] for e in self.w.of(who, ("found", "gone"))]
            with self.subTest(device=who):
                self.assertNotIn("found, found", ", ".join(kinds))
                self.assertNotIn("gone, gone", ", ".join(kinds))
        steady = [row_identity(self.lab.site.device(n)) for n in ("kd1", "xovis1")] + \
            self.lab.site.hosts
        for who in steady:  # "changed" may follow as the sweep adds its method
            with self.subTest(device=who):
                self.assertEqual([e["event"] for e in self.w.of(who, ("found", "gone"))],
                                 ["found"])
        # The HTTP questions: the Xovis sensor is asked as often in the whole
        # watch as in one discovery.
        self.assertEqual(self.single.returncode, 0, self.single.stderr[-2000:])
        self.assertGreater(self.xovis_asked_once, 0)
        self.assertEqual(self.xovis_asked, self.xovis_asked_once)


if __name__ == "__main__":
    main()
