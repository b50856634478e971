"""The simulated store site: network namespaces, real daemons, fake devices."""
import os

LAB_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO_DIR = os.path.dirname(os.path.dirname(LAB_DIR))
PEERS_DIR = os.path.join(LAB_DIR, "peers")
LAB_SCRIPT = os.path.join(LAB_DIR, "lab")
# Peers and helpers run with the system interpreter: python3-zeroconf is a
# Debian package, invisible to other interpreters found first on PATH.
PYTHON = "/usr/bin/python3"
# ctest treats this exit status as "skipped".
SKIP = 77
