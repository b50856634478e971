"""Tears a lab run down: its processes (by pid), its namespaces and its
/etc/netns entries. Idempotent, and safe to run from several processes."""
import os
import shutil

from . import capture
from .netns import alive, ip_batch, ns_pids, run, start_time, stop, zombie


def _namespaces():
    return set(run(["ip", "netns", "list"]).stdout.split())


def teardown(st, purge=False):
    """Returns a report (lines). Sets st.data["left_behind"] to what is still
    there afterwards and st.data["leaked"] to the lab packets captured."""
    with st.locked():
        d = st.data
        guard = d.get("guard")
        if guard and guard[0] != os.getpid():
            stop([guard])
        procs = list(d["procs"].values())
        stop(procs)
        # Whatever else runs inside our namespaces was started by this run
        # (a CGI of lighttpd, say).
        leftovers = [[pid, start_time(pid)] for ns in d["namespaces"] for pid in ns_pids(ns)]
        leftovers = [p for p in leftovers if p[1] is not None]
        stop(leftovers)
        ip_batch(None, [f"netns del {ns}" for ns in d["namespaces"] if ns in _namespaces()])
        for ns in d["etc_netns"]:
            shutil.rmtree(f"/etc/netns/{ns}", ignore_errors=True)
        if d["etc_netns_made"]:
            try:
                os.rmdir("/etc/netns")
            except OSError:
                pass  # another lab still uses it
        report = capture.finish(st)

        left = [f"namespace {ns}" for ns in sorted(set(d["namespaces"]) & _namespaces())]
        left += [f"/etc/netns/{ns}" for ns in d["etc_netns"] if os.path.exists(f"/etc/netns/{ns}")]
        left += [f"process {p[0]}" for p in procs + leftovers if alive(p) and not zombie(p[0])]
        d.update(up=False, procs={}, guard=None, namespaces=[], etc_netns=[],
                 etc_netns_made=False, capture=[], left_behind=left)
        st.save()
    if purge:
        shutil.rmtree(st.dir, ignore_errors=True)
    return report
