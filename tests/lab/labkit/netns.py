"""Namespaces, links and the processes that run inside them."""
import os
import shlex
import signal
import subprocess
import time


class LabError(Exception):
    pass


def run(argv, input=None, check=True):
    """Runs a command in the calling namespace; its output is returned."""
    p = subprocess.run(argv, input=input, text=True, capture_output=True)
    if check and p.returncode != 0:
        raise LabError(f"{shlex.join(argv)}: exit {p.returncode}: {p.stderr.strip()}")
    return p


def ip_batch(ns, lines):
    """Many ip commands in one process (thousands of addresses take ~1 s)."""
    if lines:
        run(["ip", "-n", ns, "-batch", "-"] if ns else ["ip", "-batch", "-"],
            input="\n".join(lines) + "\n")


def exec_argv(ns, argv):
    return ["ip", "netns", "exec", ns, *argv]


def sysctl(ns, settings):
    run(exec_argv(ns, ["sysctl", "-q", "-w", *(f"{k}={v}" for k, v in settings.items())]))


def spawn(ns, argv, log_path, private_run=False, binds=(), mkdirs=()):
    """Starts a long-running process inside a namespace and returns its pid.

    `ip netns exec` gives the process a mount namespace of its own. With
    private_run, a fresh tmpfs covers /run there, so a daemon's pid files and
    sockets never land in the host's /run; binds are (source, target) pairs
    mounted after that, and mkdirs are made inside the new /run. The process
    gets a session of its own (a Ctrl+C at the terminal does not reach it;
    the teardown stops it) and writes to its log file, never to a pipe of
    ours, so that ctest does not wait for it.
    """
    if private_run or binds:
        steps = ["mount -n -t tmpfs -o size=4m,mode=0755 lab-run /run"]
        steps += [f"mkdir -p {shlex.quote(d)}" for d in mkdirs]
        steps += [f"mount -n --bind {shlex.quote(s)} {shlex.quote(t)}" for s, t in binds]
        argv = ["sh", "-c", " && ".join(steps) + ' && exec "$@"', "sh", *argv]
    return detach(exec_argv(ns, argv), log_path)


def detach(argv, log_path):
    """Starts argv in a session of its own, standard input from /dev/null,
    output to log_path (appended); returns its pid without waiting."""
    null = os.open(os.devnull, os.O_RDONLY | os.O_CLOEXEC)
    log = os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC, 0o644)
    try:
        return os.posix_spawnp(argv[0], argv, os.environ, setsid=True, file_actions=[
            (os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, log, 1),
            (os.POSIX_SPAWN_DUP2, log, 2)])
    finally:
        os.close(null)
        os.close(log)


def start_time(pid):
    """The process's start time in clock ticks since boot, or None if gone.

    Kept beside a pid so that a pid reused by another process is never
    signalled."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return None
    return int(stat[stat.rindex(b")") + 2:].split()[19])


def alive(proc):
    """proc is [pid, start time]."""
    pid, started = proc
    return start_time(pid) == started


def stop(procs, grace=2.0):
    """SIGTERM, then SIGKILL after the grace period, for every process of the
    list that is still the one that was started; waits until they are gone."""
    procs = [p for p in procs if alive(p)]
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid, _ in procs:
            _signal(pid, sig)
        deadline = time.monotonic() + grace
        while procs and time.monotonic() < deadline:
            _reap(procs)
            procs = [p for p in procs if alive(p) and not zombie(p[0])]
            if procs:
                time.sleep(0.05)


def ns_pids(ns):
    p = run(["ip", "netns", "pids", ns], check=False)
    return [int(x) for x in p.stdout.split()] if p.returncode == 0 else []


def _signal(pid, sig):
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass


def zombie(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return True
    return stat[stat.rindex(b")") + 2:stat.rindex(b")") + 3] == b"Z"


def _reap(procs):
    """Collects our own children among procs, so they don't stay zombies."""
    for pid, _ in procs:
        try:
            os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            pass
