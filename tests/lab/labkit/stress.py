"""Many discovery runs in the lab's laptop namespace, each stopped by SIGINT
or SIGTERM at a random moment (or not at all), with the checks that every
run must pass whatever the moment:

- no sanitizer report (a ThreadSanitizer build halts on its first race);
- no hang: every run ends within its time limit;
- the exit status: 0 with the table printed, 1 without it after a signal
  (a signal that comes once the table is printed is not acted upon); killed
  by the signal itself only before the run had started;
- no socket and no pipe open when the process ends normally (every
  socket and every task's wake-up pipe belongs to work that is over):
  sitekit lists its descriptors just before it exits (SITEKIT_FD_REPORT),
  and its standard streams here are files. After a signal the
  process ends at once while its tasks still run (a socket closes when the
  last task that uses it lets go), so there is no such list then: the
  process takes its descriptors with it.
"""
import os
import random
import signal
import subprocess
import tempfile
import time
from dataclasses import dataclass

from .testing import RULE, terminal_lines

SEARCH = 5.0  # the discovery methods search this long
PHASES = ["none", "start", "search", "processing", "end"]


@dataclass
class Outcome:
    n: int
    phase: str
    signame: str
    delay: float
    status: int
    took: float
    problems: list

    def line(self):
        what = "no signal" if self.phase == "none" else \
            f"{self.signame} at {self.delay:.2f} s ({self.phase})"
        verdict = "ok" if not self.problems else "FAIL: " + "; ".join(self.problems)
        return f"run {self.n:3}: {what:32} exit {self.status:3} in {self.took:5.1f} s: {verdict}"


def one_run(lab, n, phase, signum, delay, timeout, keep):
    """Runs sitekit once and sends signum after delay (phase "none": never);
    a failed run's standard error is kept in the directory keep."""
    with tempfile.TemporaryDirectory(prefix="sitekit-stress-") as tmp:
        fds = os.path.join(tmp, "fds")
        # sitekit writes the report after it has given up root for another
        # account (nobody, or the user that ran sudo): it may create files
        # here, not list them.
        os.chmod(tmp, 0o733)
        # A stop signal ends the process while its tasks run (by design:
        # exit at once, no static destructors), so a task that has just
        # ended is not joined yet: ThreadSanitizer calls that a thread leak.
        # Runs without a signal keep the check.
        leaks = 1 if phase == "none" else 0
        env = dict(os.environ, SITEKIT_FD_REPORT=fds, LC_ALL="C.UTF-8",
                   TSAN_OPTIONS=f"halt_on_error=1:exitcode=66:second_deadlock_stack=1:"
                                f"report_thread_leaks={leaks}",
                   ASAN_OPTIONS="abort_on_error=1:detect_leaks=0",
                   UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1")
        out, err = open(os.path.join(tmp, "out"), "w+b"), open(os.path.join(tmp, "err"), "w+b")
        started = time.monotonic()
        # `ip netns exec` execs the command: the pid is sitekit's own.
        p = subprocess.Popen(lab.argv([lab.sitekit_bin, "-l", "--nobanner", "discover"]),
                             stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env)
        problems = []
        try:
            if phase != "none":
                try:
                    p.wait(timeout=delay)
                except subprocess.TimeoutExpired:
                    p.send_signal(signum)
            p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            problems.append(f"still running after {timeout:.0f} s")
        took = time.monotonic() - started
        out.seek(0)
        err.seek(0)
        stdout = out.read().decode("utf-8", "replace")
        stderr = err.read().decode("utf-8", "replace")
        out.close()
        err.close()
        report = open(fds).read() if os.path.exists(fds) else None
    problems += check(p.returncode, phase, signum, stdout, stderr, report)
    if problems:
        os.makedirs(keep, exist_ok=True)
        path = os.path.join(keep, f"run-{n}.stderr")
        with open(path, "w", encoding="utf-8") as f:
            f.write(stderr)
        problems.append(f"standard error in {path}")
    return Outcome(n, phase, signal.Signals(signum).name, delay, p.returncode, took, problems)


def check(status, phase, signum, stdout, stderr, report):
    problems = []
    if "ThreadSanitizer" in stderr or "AddressSanitizer" in stderr or "runtime error:" in stderr:
        problems.append("sanitizer report")
    printed = RULE in terminal_lines(stdout)
    started = "Starting discoverer:" in stderr
    if status == -signum and phase != "none" and not started:
        return problems  # the default action, before the run blocked the signal
    want = 0 if printed or phase == "none" else 1
    if status != want:
        problems.append(f"exit {status}, expected {want} (table {'printed' if printed else 'not printed'})")
    if report is None:
        # A build without the test hooks writes no report: nothing to check.
        if status == 0 and os.environ.get("SITEKIT_LAB_FD_REPORT", "1") == "1":
            problems.append("no descriptor report (a build without -DSITEKIT_TEST_HOOKS=ON?)")
        return problems
    left = [line for line in report.splitlines() if " socket " in line or line.endswith(" pipe")]
    if status == 0 and left:
        problems.append(f"sockets or pipes open at exit: {left}")
    return problems


def measure(lab, timeout, keep):
    """One undisturbed run: its length bounds the random moments."""
    r = one_run(lab, 0, "none", signal.SIGINT, 0, timeout, keep)
    return r, max(r.took, SEARCH + 0.5)


def moment(rng, phase, length):
    if phase == "start":
        return rng.uniform(0.0, 0.5)
    if phase == "search":
        return rng.uniform(0.5, SEARCH)
    if phase == "processing":
        return rng.uniform(SEARCH, max(SEARCH + 0.1, length - 0.3))
    if phase == "end":
        return rng.uniform(length - 0.5, length + 0.3)
    return 0.0


def stress(lab, runs, seed, keep, timeout=90.0, say=print):
    """Runs the whole series; returns the outcomes (the first is the
    undisturbed run that measures the length). Failed runs leave their
    standard error in the directory keep."""
    rng = random.Random(seed)
    first, length = measure(lab, timeout, keep)
    say(first.line() + f" (length {length:.1f} s)")
    outcomes = [first]
    for n in range(1, runs):
        phase = rng.choice(PHASES)
        signum = rng.choice([signal.SIGINT, signal.SIGTERM])
        r = one_run(lab, n, phase, signum, moment(rng, phase, length), timeout, keep)
        say(r.line())
        outcomes.append(r)
    return outcomes
