#!/usr/bin/python3
"""A store firewall that inspects TLS: in the router's namespace, TCP to port
443 of the given addresses that arrives from the LAN is redirected to sslsplit, which answers with a
certificate of its own authority ("Store Firewall CA", made here in DIR) and
relays to the real server.

    intercept.py DIR LAN_INTERFACE ADDRESS..."""
import os
import subprocess
import sys

PORT = 10443


def main():
    d, lan, *addresses = sys.argv[1:]
    os.makedirs(d, exist_ok=True)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=Store Firewall CA",
                    "-days", "2", "-keyout", f"{d}/firewall-ca.key", "-out", f"{d}/firewall-ca.pem",
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    for a in addresses:
        subprocess.run(["iptables", "-t", "nat", "-A", "PREROUTING", "-i", lan, "-p", "tcp",
                        "-d", a, "--dport", "443", "-j", "REDIRECT", "--to-ports", str(PORT)],
                       check=True)
    print(f"intercepting TLS from {lan} to {' '.join(addresses)} on port {PORT}", flush=True)
    # -D: foreground, debug log; -u root: no user switch (the namespace is
    # the lab's own); ssl 0.0.0.0 PORT: the original destination from
    # netfilter.
    os.execvp("sslsplit", ["sslsplit", "-D", "-u", "root", "-k", f"{d}/firewall-ca.key",
                           "-c", f"{d}/firewall-ca.pem", "ssl", "0.0.0.0", str(PORT)])


if __name__ == "__main__":
    main()
