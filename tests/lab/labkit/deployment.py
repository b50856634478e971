"""The deployment values the binary was built with: the cloud endpoint names
and addresses and Brickstream's default remote manager.

They are read from the CMake file that defines them (cmake/Deployment.cmake,
or the build's own copy named by SITEKIT_LAB_DEPLOYMENT), so that the lab
serves exactly what the binary expects.
"""
import os
import re
from dataclasses import dataclass, field

from . import REPO_DIR

_SET = re.compile(r'^\s*set\(\s*SITEKIT_(\w+)\s+"([^"]*)"', re.M)


@dataclass
class Endpoint:
    """One sensor family's endpoint on one cloud."""
    host: str
    ips: list = field(default_factory=list)
    port: int = 0


@dataclass
class Deployment:
    tamsel_gcp: Endpoint
    tamsel_aws: Endpoint
    xovisbs_gcp: Endpoint
    xovisbs_aws: Endpoint
    bs_remote_mgr_ip: str

    def endpoints(self):
        return [self.tamsel_gcp, self.tamsel_aws, self.xovisbs_gcp, self.xovisbs_aws]


TAMSEL_PORT = 8278
XOVISBS_PORT = 443
BS_REMOTE_MGR_PORT = 2375
XOVIS_REMOTE_MGR_PORT = 443


def default_path():
    return os.environ.get("SITEKIT_LAB_DEPLOYMENT") or os.path.join(
        REPO_DIR, "cmake", "Deployment.cmake")


def load(path=None):
    with open(path or default_path(), encoding="utf-8") as f:
        values = dict(_SET.findall(f.read()))

    def endpoint(family, cloud, port):
        ips = [ip for ip in values[f"{family}_{cloud}_IPS"].split(";") if ip]
        return Endpoint(values[f"{family}_{cloud}_HOST"], ips, port)

    return Deployment(
        tamsel_gcp=endpoint("TAMSEL", "GCP", TAMSEL_PORT),
        tamsel_aws=endpoint("TAMSEL", "AWS", TAMSEL_PORT),
        xovisbs_gcp=endpoint("XOVISBS", "GCP", XOVISBS_PORT),
        xovisbs_aws=endpoint("XOVISBS", "AWS", XOVISBS_PORT),
        bs_remote_mgr_ip=values["BS_REMOTE_MGR_IP"],
    )
