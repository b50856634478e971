"""Driving `sitekit test` through its questions on a pseudo-terminal."""
from .testing import terminal_lines

ENTER = "\r"
DOWN = "\x1b[B"


def answer_steps(dns=None, ntp=None, mgr=None):
    """The pty steps that answer the text questions that will be asked
    (None: the question is not expected), then press Enter at the
    instructions."""
    steps = []
    if dns is not None:
        steps.append((r"DNS server IP", dns + ENTER))
    if ntp is not None:
        steps.append((r"NTP server", ntp + ENTER))
    if mgr is not None:
        steps.append((r"Remote manager IP", mgr + ENTER))
    steps.append((r"Hit enter to run the test", ENTER))
    return steps


def result_lines(output):
    """The lines from the first "Testing" line to "All tests complete."."""
    lines = terminal_lines(output)
    start = next(i for i, l in enumerate(lines) if l.startswith("Testing "))
    return lines[start:lines.index("All tests complete.") + 1]


def text_results(output):
    """(name, status, message) of each check in a text run: a check that fell
    back to AWS is the one line that follows its warning."""
    out = []
    lines = result_lines(output)
    i = 0
    while i < len(lines) and lines[i].startswith("Testing "):
        label, _, result = lines[i][len("Testing "):].partition("...")
        result = result.strip()
        if result.startswith("WARNING"):
            i += 1
            result = lines[i].partition("...")[2].strip()
        status = "pass" if result == "OK" else "skipped" if result.startswith("Skipping") else "fail"
        out.append((label, status, result))
        i += 1
    return out
