"""Verify checks for the TLS and DHCP-servers profiles (tls, intercept,
rogue), each proven with a standard client: `openssl s_client
-verify_return_error` against every TLS endpoint, nmap's
broadcast-dhcp-discover for the DHCP servers on the LAN."""
import re
import subprocess

from . import deployment as deploy
from .verify import expect


def _s_client(st, ip, port, host):
    p = subprocess.run(["openssl", "s_client", "-connect", f"{ip}:{port}", "-servername", host,
                        "-verify_return_error", "-verify_hostname", host,
                        "-CAfile", st.path("tls/ca.pem")],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=10)
    return p.returncode, p.stdout + p.stderr


def check_tls(site, st):
    """Every Xovis/Brickstream endpoint verifies against the lab's authority,
    or fails as the profile says: an issuer of the firewall, or another name."""
    dep = deploy.load()
    seen = []
    for e in (dep.xovisbs_gcp, dep.xovisbs_aws):
        for ip in e.ips:
            rc, out = _s_client(st, ip, e.port, e.host)
            where = f"{ip}:{e.port} ({e.host})"
            if site.tls_intercepted:
                expect(rc != 0 and "Store Firewall CA" in out,
                       f"{where}: not intercepted by the firewall's authority: {out[-300:]}")
                seen.append("intercepted")
            elif e.host not in site.tls_names:
                expect(rc != 0 and "hostname mismatch" in out,
                       f"{where}: no hostname mismatch: {out[-300:]}")
                seen.append("wrong name")
            else:
                expect(rc == 0 and "Verify return code: 0 (ok)" in out,
                       f"{where}: does not verify: {out[-300:]}")
                seen.append("verified")
    return f"{len(seen)} endpoints: {', '.join(sorted(set(seen)))} (openssl s_client)"


def check_dhcp_servers(site, st):
    """nmap's broadcast-dhcp-discover on the LAN: the store's server and,
    with rogue_dhcp, the second one, each offering from its own pool."""
    p = subprocess.run(["nmap", "-e", "eth0", "--script", "broadcast-dhcp-discover",
                        "--script-args", "broadcast-dhcp-discover.timeout=3"],
                       capture_output=True, text=True, timeout=60)
    servers = sorted(set(re.findall(r"Server Identifier: ([0-9.]+)", p.stdout)))
    want = sorted([site.router] + ([site.rogue_dhcp_ip] if site.rogue_dhcp else []))
    expect(servers == want, f"servers {servers}, expected {want}: {p.stdout[-400:]}")
    return f"{len(servers)} DHCP server(s): {' '.join(servers)} (nmap broadcast-dhcp-discover)"


CHECKS = [("tls", check_tls), ("dhcp_servers", check_dhcp_servers)]
