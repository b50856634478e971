#!/usr/bin/python3
"""param.cgi of an Axis camera, run by lighttpd behind digest authentication.
For action=list it prints the "name=value" line of every parameter in the
groups asked for (a comma-separated list; a group is a name or a prefix of
names; none asks for all); the parameters come from the file named by LAB_PARAMS."""
import os
import sys
from urllib.parse import parse_qs

q = parse_qs(os.environ.get("QUERY_STRING", ""))
with open(os.environ["LAB_PARAMS"], encoding="utf-8") as f:
    params = [line.rstrip("\n").split("=", 1) for line in f if "=" in line]

out = sys.stdout
out.write("Content-Type: text/plain\r\n\r\n")
if q.get("action", [""])[0] != "list":
    out.write("# Request failed: unknown action\n")
    sys.exit(0)
groups = ",".join(q.get("group", [])).split(",")
for name, value in params:
    if not any(groups) or any(g and (name == g or name.startswith(g + ".")) for g in groups):
        out.write(f"{name}={value}\n")
