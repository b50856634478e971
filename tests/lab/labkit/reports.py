"""Runs `sitekit test --format json` on a pseudo-terminal that answers the
questions, with the document on a file of its own, and compares it with a
text run of the same answers."""
import json
import os
import shlex
import tempfile

from .sequence import answer_steps, text_results


def test_json(lab, flags, **answers):
    """(returncode, document, terminal output) of `test --format json`."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "report.json")
        cmd = [lab.sitekit_bin, "--nobanner", "test", "--format", "json", *flags]
        # The questions go to standard error, which is the terminal; the
        # document alone goes to the file.
        shell = f"exec {shlex.join(cmd)} 2>&1 >{shlex.quote(path)}"
        r = lab.run_pty(["sh", "-c", shell], steps=answer_steps(**answers))
        with open(path, encoding="utf-8") as f:
            text = f.read()
    return r.returncode, json.loads(text), r.output


def check_test_json(case, lab, flags, **answers):
    """The JSON run's checks are those of the text run, with the same status
    and message."""
    t = lab.sitekit_pty("--nobanner", "test", *flags, steps=answer_steps(**answers))
    case.assertEqual(t.returncode, 0, t.output)
    rc, doc, output = test_json(lab, flags, **answers)
    case.assertEqual(rc, 0, output)
    case.assertEqual(doc["schema"], 1)
    got = [(x["name"], x["status"], x["message"]) for x in doc["tests"]]
    case.assertEqual(got, text_results(t.output))
    for x in doc["tests"]:
        case.assertIsInstance(x["duration_ms"], int)
        if x["name"] in ("DNS", "endpoints") and x["status"] != "skipped":
            case.assertIn(x["cloud"], ("GCP", "AWS"))
    return doc
