#!/usr/bin/python3
"""Cloud endpoints that serve real TLS: makes a certificate authority and one
server certificate with openssl(1) in DIR, then runs `openssl s_server` on
each address:port given until it is stopped.

    tls_endpoints.py DIR CA_NAME CERT_NAMES ADDR:PORT...

CERT_NAMES is a comma-separated list of DNS names (the first is also the
common name). DIR/ca.pem is the authority a client has to trust."""
import os
import signal
import subprocess
import sys


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def make_pki(d, ca_name, names):
    """ca.pem/ca.key and a server certificate for names (cert.pem/cert.key)."""
    os.makedirs(d, exist_ok=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    openssl("req", "-x509", *ec, "-subj", f"/CN={ca_name}", "-days", "2",
            "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.pem",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-new", *ec, "-subj", f"/CN={names[0]}",
            "-keyout", f"{d}/cert.key", "-out", f"{d}/cert.csr")
    with open(f"{d}/cert.ext", "w", encoding="utf-8") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "subjectAltName=" + ",".join(f"DNS:{n}" for n in names) + "\n")
    openssl("x509", "-req", "-in", f"{d}/cert.csr", "-CA", f"{d}/ca.pem",
            "-CAkey", f"{d}/ca.key", "-set_serial", "2", "-days", "2",
            "-extfile", f"{d}/cert.ext", "-out", f"{d}/cert.pem")
    os.chmod(d, 0o755)
    os.chmod(f"{d}/ca.pem", 0o644)


def main():
    d, ca_name, names, *addrs = sys.argv[1:]
    make_pki(d, ca_name, names.split(","))
    servers = [subprocess.Popen(["openssl", "s_server", "-accept", a, "-cert", f"{d}/cert.pem",
                                 "-key", f"{d}/cert.key", "-www", "-quiet"],
                                stdin=subprocess.DEVNULL) for a in addrs]
    print(f"TLS for {names} ({ca_name}) on {' '.join(addrs)}", flush=True)

    def stop(*_):
        for s in servers:
            s.terminate()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    for s in servers:
        s.wait()


if __name__ == "__main__":
    main()
