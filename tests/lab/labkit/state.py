"""The record of one lab run, kept as lab.json in its state directory.

It is written before every step that creates something, so that a teardown
from any process (the one that built the lab, `lab down`, or the guard that
outlives its owner) removes exactly what this run made, and nothing else.
"""
import fcntl
import json
import os
import secrets
from contextlib import contextmanager

from .site import Site

STATE_FILE = "lab.json"


class State:
    def __init__(self, directory, data):
        self.dir = os.path.abspath(directory)
        self.data = data

    @staticmethod
    def create(directory, profile):
        os.makedirs(directory, exist_ok=True)
        taken = os.listdir("/run/netns") if os.path.isdir("/run/netns") else []
        while True:  # never a prefix that another run's namespaces carry
            prefix = "sklab" + secrets.token_hex(2)
            if not any(ns.startswith(prefix + "-") for ns in taken):
                break
        return State(directory, {
            "profile": profile, "prefix": prefix, "up": False,
            "namespaces": [], "etc_netns": [], "etc_netns_made": False,
            "procs": {}, "guard": None, "capture": [], "ready_at": 0.0, "site": None,
        })

    @staticmethod
    def load(directory):
        with open(os.path.join(directory, STATE_FILE), encoding="utf-8") as f:
            return State(directory, json.load(f))

    @staticmethod
    def exists(directory):
        return os.path.exists(os.path.join(directory, STATE_FILE))

    def save(self):
        path = os.path.join(self.dir, STATE_FILE)
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(self.data, f, indent=1)
        os.replace(path + ".tmp", path)

    @contextmanager
    def locked(self):
        """Serialises teardowns of this run between processes."""
        with open(os.path.join(self.dir, "lock"), "w") as f:
            fcntl.flock(f, fcntl.LOCK_EX)
            yield

    def path(self, name):
        return os.path.join(self.dir, name)

    def ns(self, role):
        return f"{self.data['prefix']}-{role}"

    @property
    def laptop_ns(self):
        return self.ns("lap")

    @property
    def site(self):
        return Site.from_dict(self.data["site"])

    def add_proc(self, name, pid):
        from .netns import start_time
        self.data["procs"][name] = [pid, start_time(pid)]
        self.save()
