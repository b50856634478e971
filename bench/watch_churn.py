"""The watch section of bench/run: `sitekit discover --watch --format json`
beside 50 mDNS sensors that come and go every few seconds (lab profile
churn, peers/mdns_churn.py) for a given time, then a minute in which they
all stay and nothing happens. Every second it samples the watch's resident
size (VmRSS) and CPU time (utime + stime) from /proc.

Figures: peak RSS; the growth after the first minute (the size at the end
of the churn, and the largest after the first minute, less the size at one
minute); the CPU share of one core during the churn and during the quiet
minute; the events the watch wrote."""
import json
import os
import signal
import subprocess
import threading
import time

from labkit.netns import exec_argv

SETTLE = 20.0  # s after the sensors stay before the quiet minute is measured
QUIET = 60.0
TICKS = os.sysconf("SC_CLK_TCK")


def sample(pid):
    """(VmRSS in kB, CPU seconds) of pid, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, StopIteration):
        return None
    return rss, (int(fields[11]) + int(fields[12])) / TICKS


class Events:
    """Counts the watch's JSON lines by event, and those that do not parse."""

    def __init__(self, stream):
        self.counts, self.bad = {}, 0
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for line in stream:
            try:
                kind = json.loads(line)["event"]
            except (ValueError, KeyError, TypeError):
                self.bad += 1
                continue
            self.counts[kind] = self.counts.get(kind, 0) + 1


def run(st, sitekit, seconds, log=print):
    """Runs the watch for `seconds` of churn and the quiet minute; returns
    the figures and the samples [(s since start, RSS kB, CPU s)]."""
    p = subprocess.Popen(exec_argv(st.laptop_ns, [sitekit, "--nobanner", "discover", "--watch",
                                                  "--format", "json"]),
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True)
    events = Events(p.stdout)
    churn = st.data["procs"]["mdns_churn"][0]
    t0 = time.monotonic()
    samples = []

    def sample_until(end):
        while time.monotonic() < end:
            s = sample(p.pid)
            if s is None:
                raise RuntimeError(f"the watch ended early (status {p.poll()})")
            samples.append((time.monotonic() - t0, *s))
            if len(samples) % 60 == 0:
                log(f"watch: {samples[-1][0]:.0f} s, RSS {s[0] / 1024:.1f} MB, CPU {s[1]:.1f} s, "
                    f"events {events.counts}")
            time.sleep(max(0.0, t0 + len(samples) - time.monotonic()))

    try:
        sample_until(t0 + seconds)
        churn_end = len(samples) - 1
        os.kill(churn, signal.SIGUSR1)  # every sensor comes and stays
        sample_until(t0 + seconds + SETTLE)
        quiet_from = len(samples) - 1
        sample_until(t0 + seconds + SETTLE + QUIET)
    finally:
        p.send_signal(signal.SIGINT)
        try:
            status = p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            status = p.wait()
        events.thread.join(timeout=5)
    at_minute = next((s for s in samples if s[0] >= 60), samples[-1])
    after = [s for s in samples[:churn_end + 1] if s[0] >= 60]
    q0, q1 = samples[quiet_from], samples[-1]
    c0, c1 = samples[0], samples[churn_end]
    return {
        "churn_s": seconds, "status": status, "events": events.counts, "bad_lines": events.bad,
        "peak_rss_mb": max(s[1] for s in samples) / 1024,
        "rss_at_1min_mb": at_minute[1] / 1024,
        "rss_end_of_churn_mb": c1[1] / 1024,
        "growth_after_1min_mb": (c1[1] - at_minute[1]) / 1024,
        "largest_after_1min_mb": (max(s[1] for s in after) - at_minute[1]) / 1024 if after else None,
        "cpu_churn_pct": 100 * (c1[2] - c0[2]) / (c1[0] - c0[0]),
        "cpu_quiet_pct": 100 * (q1[2] - q0[2]) / (q1[0] - q0[0]),
        "samples": samples,
    }


def report(r):
    print(f"\nwatch beside 50 mDNS sensors coming and going ({r['churn_s'] / 60:.1f} min), then a "
          f"quiet minute; status {r['status']}, events {r['events']}, lines not JSON "
          f"{r['bad_lines']}")
    print("| peak RSS MB | RSS at 1 min | at the end of the churn | growth after 1 min "
          "(largest) | CPU during the churn | CPU in the quiet minute |")
    print("|---|---|---|---|---|---|")
    largest = r["largest_after_1min_mb"]
    print(f"| {r['peak_rss_mb']:.1f} | {r['rss_at_1min_mb']:.1f} | "
          f"{r['rss_end_of_churn_mb']:.1f} | {r['growth_after_1min_mb']:+.2f} "
          f"({'-' if largest is None else f'{largest:+.2f}'}) | {r['cpu_churn_pct']:.2f} % | "
          f"{r['cpu_quiet_pct']:.2f} % |")
