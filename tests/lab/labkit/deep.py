"""Running `sitekit test --deep` scripted in the lab, trusting the lab's own
authority (SSL_CERT_FILE=<state>/tls/ca.pem, SSL_CERT_DIR empty so that the
machine's roots play no part)."""
import json
import os


def deep_env(lab):
    env = dict(os.environ)
    env["SSL_CERT_FILE"] = lab.state.path("tls/ca.pem")
    env["SSL_CERT_DIR"] = "/nonexistent"
    return env


def run_test(lab, sensor="--xovis", network="--dhcp", *more):
    """The scripted run's CompletedProcess; Xovis answers the NTP server and
    no remote manager."""
    site = lab.site
    answers = ["--dns-server", site.router] if network == "--static" else []
    if sensor != "--tamsel":
        answers += ["--ntp-server", site.ntp_name, "--remote-mgr", ""]
    return lab.sitekit("--nobanner", "test", sensor, network, *answers, "--yes", *more,
                       env=deep_env(lab))


def result_lines(stdout):
    lines = stdout.splitlines()
    start = next(i for i, l in enumerate(lines) if l.startswith("Testing "))
    return lines[start:]


def json_tests(stdout):
    """name -> test object of a --format json run."""
    return {t["name"]: t for t in json.loads(stdout)["tests"]}
