"""`sitekit discover` on a /24 store where 200 plain hosts accept connections
on port 80 and never answer (peers/silent_http.py): the questions to them
run at once, so the run ends about one question's time limit after the
search, with every vendor device in the table."""
import os
import re
import select
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit.testing import (LabTestCase, expected_rows, main, sanitizer, strip_escapes,  # noqa: E402
                            table)

# 5 s of search and one 5-second question limit, with room for a busy machine
# (one question after another, 20 at a time, took 55 s here).
RUN_BOUND = 15.0
SIGINT_BOUND = 0.150


class SilentSite(LabTestCase):
    def silent_log(self):
        with open(self.lab.state.path("silent_http.log"), encoding="utf-8") as f:
            return f.read().splitlines()

    def test_ends_within_one_limit_with_every_row(self):
        before = len(self.silent_log())
        t0 = time.monotonic()
        r = self.lab.sitekit("--nobanner", "-l", "discover", timeout=60)
        took = time.monotonic() - t0
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])
        self.assertLess(took, RUN_BOUND)
        rows = table(r.stdout)
        for row in expected_rows(self.lab):
            self.assertIn(row, rows)

        # Each silent host was asked once, for api/info, and its question
        # ended in a time-out warning of the Xovis probe.
        asked = [line.split(" ", 1) for line in self.silent_log()[before:]]
        silent = set(self.lab.site.silent_hosts)
        got = sorted(a for a, line in asked if line == "GET /api/info HTTP/1.1")
        self.assertEqual(got, sorted(silent))
        log = strip_escapes(r.stderr)
        timed_out = re.findall(r"WARN.*Error querying device (\S+): GET \S+: Operation timed out", log)
        self.assertEqual(sorted(timed_out), sorted(silent))

    def test_sigint_while_processing_ends_at_once(self):
        env = dict(os.environ)
        if sanitizer(self.lab.sitekit_bin) == "tsan":
            # ThreadSanitizer's runtime sleeps 1 s at exit unless told not to.
            env["TSAN_OPTIONS"] = ":".join(filter(None, [env.get("TSAN_OPTIONS"),
                                                         "atexit_sleep_ms=0"]))
        p = subprocess.Popen(self.lab.argv([self.lab.sitekit_bin, "--nobanner", "discover"]),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, env=env)
        seen = b""
        deadline = time.monotonic() + 20
        try:
            while b"Processing..." not in seen and time.monotonic() < deadline:
                if select.select([p.stdout], [], [], 1.0)[0]:
                    chunk = os.read(p.stdout.fileno(), 4096)
                    if not chunk:
                        break
                    seen += chunk
            self.assertIn(b"Processing...", seen)
            time.sleep(1.0)  # every silent host's question is under way
            sent = time.monotonic()
            os.kill(p.pid, signal.SIGINT)  # ip netns exec execs sitekit itself
            status = p.wait(timeout=10)
            took = time.monotonic() - sent
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        rest = p.stdout.read()
        p.stdout.close()
        self.assertEqual(status, 1)
        self.assertLess(took, SIGINT_BOUND)
        self.assertNotIn(b"Vendor", seen + rest)


if __name__ == "__main__":
    main()
