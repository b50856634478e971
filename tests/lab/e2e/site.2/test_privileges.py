"""Root rights serve only to open sockets: `sitekit discover` and `sitekit
test --dhcp`, started as root in the laptop namespace, give them up for good
before they read anything from the network. Their ids are read from
/proc/<pid>/status all through the run."""
import os
import pwd
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit.procids import IdSampler  # noqa: E402
from labkit.sequence import answer_steps, result_lines  # noqa: E402
from labkit.testing import LabTestCase, main, strip_escapes, table  # noqa: E402

SUDO = {"SUDO_UID": "4321", "SUDO_GID": "4322"}  # an invoking user without a passwd entry


def environment(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("SUDO_UID", "SUDO_GID", "SUDO_USER", "SITEKIT_RUN_AS")}
    env.update(extra)
    return env


def nobody():
    pw = pwd.getpwnam("nobody")
    return pw.pw_uid, pw.pw_gid


class IdsCheck:
    def assertDropped(self, samples, uid, gid, what):
        """Once the process left root it never comes back; the samples in
        which it has left hold exactly uid and gid (real, effective, saved
        and filesystem ids) and no supplementary group."""
        first = next((i for i, s in enumerate(samples) if s.uid[0] != 0), None)
        self.assertIsNotNone(first, f"{what}: never left root: {samples[:3]}")
        for s in samples[first:]:
            self.assertEqual((s.uid, s.gid, s.groups), ((uid,) * 4, (gid,) * 4, ()), what)

    def assertLogOrder(self, log, first, then):
        self.assertIn(first, log)
        self.assertIn(then, log)
        self.assertLess(log.index(first), log.index(then), log)


class DiscoverGivesUpRoot(LabTestCase, IdsCheck):
    def discover(self, env):
        sampler = IdSampler()
        p = subprocess.Popen(self.lab.argv([self.lab.sitekit_bin, "-l", "--nobanner", "discover"]),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)
        sampler.start(p.pid)  # `ip netns exec` execs sitekit: the same pid
        out, err = p.communicate(timeout=120)
        return p.returncode, out, err, sampler.stop()

    def check_run(self, env, uid, gid, name):
        status, out, log, samples = self.discover(env)
        self.assertEqual(status, 0, log)
        self.assertDropped(samples, uid, gid, "discover")
        dropped = [s for s in samples if s.uid[0] != 0]
        # The samples cover the 5-second search.
        self.assertGreater(dropped[-1].at - dropped[0].at, 4.5, len(dropped))
        # Given up before any method starts, let alone reads a datagram.
        self.assertLogOrder(log, f"Continuing as user {name} (uid {uid}, gid {gid})",
                            "Starting discoverer:")
        # The same table as ever: every device of the store, identified
        # (the Axis probe's digest exchange runs libcurl, loaded after the drop).
        rows = table(out)
        self.assertIsNotNone(rows, out)
        have = sorted(r[:3] for r in rows if r[2] != "-")
        self.assertEqual(have, sorted((e.vendor, e.model, e.serial) for e in self.lab.site.expected_rows()), out)

    def test_as_nobody_without_sudo(self):
        uid, gid = nobody()
        self.check_run(environment(), uid, gid, "nobody")

    def test_as_the_user_that_ran_sudo(self):
        self.check_run(environment(**SUDO), 4321, 4322, "4321")

    def test_as_the_account_of_the_setting(self):
        pw = pwd.getpwnam("daemon")
        self.check_run(environment(SITEKIT_RUN_AS="daemon", **SUDO), pw.pw_uid, pw.pw_gid,
                       "daemon")


class SequenceGivesUpRoot(LabTestCase, IdsCheck):
    def test_dhcp_passes_and_the_later_steps_run_unprivileged(self):
        # The silent address makes the NTP and remote-manager steps last
        # their 5-second limits, long enough to be watched.
        sampler = IdSampler()
        site = self.lab.site
        r = self.lab.sitekit_pty("-l", "--nobanner", "test", "--xovis", "--dhcp",
                                 steps=answer_steps(ntp=site.silent_ip, mgr=site.silent_ip),
                                 env=environment(**SUDO), on_start=sampler.start, timeout=90)
        samples = sampler.stop()
        self.assertEqual(r.returncode, 0, r.output)
        self.assertEqual(result_lines(r.output), [
            "Testing DHCP...      OK",
            "Testing DNS...       OK",
            "Testing NTP...       FAIL (error querying NTP server)",
            "Testing endpoints... OK",
            f"Testing remote mgr...FAIL (error connecting to remote manager {site.silent_ip}:443)",
            "",
            "All tests complete.",
        ])
        self.assertDropped(samples, 4321, 4322, "test")
        self.assertLogOrder(r.stderr, "Continuing as user 4321 (uid 4321, gid 4322)",
                            "Sending DHCP request")

        def shown(text):
            """When text first appeared on the terminal."""
            for at, size in r.arrived:
                if text in strip_escapes(r.output.encode()[:size].decode("utf-8", "replace")):
                    return at
            self.fail(f"{text!r} never shown")

        for step, until in (("Testing NTP...", "Testing endpoints..."),
                            ("Testing endpoints...", "Testing remote mgr..."),
                            ("Testing remote mgr...", "All tests complete.")):
            during = sampler.between(shown(step), shown(until))
            with self.subTest(step=step):
                if step != "Testing endpoints...":  # over in milliseconds
                    self.assertGreater(len(during), 20)
                for s in during:
                    self.assertEqual((s.uid, s.gid, s.groups), ((4321,) * 4, (4322,) * 4, ()))


if __name__ == "__main__":
    main()
