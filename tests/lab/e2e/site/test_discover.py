"""`sitekit discover` on the demo store, run in the lab's laptop namespace."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit.testing import HEADING, RULE, LabTestCase, main, terminal_lines  # noqa: E402


class DiscoverTable(LabTestCase):
    def test_heading_on_a_pipe(self):
        r = self.lab.sitekit("--nobanner", "discover")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = terminal_lines(r.stdout)
        self.assertIn(HEADING, lines, r.stdout)
        self.assertEqual(lines[lines.index(HEADING) + 1], RULE)
        self.assertNotIn("\x1b", r.stdout, "colour escapes on a pipe")

    def test_heading_bold_on_a_terminal(self):
        r = self.lab.sitekit_pty("--nobanner", "discover")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("\x1b[1m" + HEADING, r.output)
        self.assertIn(RULE, terminal_lines(r.output))


if __name__ == "__main__":
    main()
