"""`sitekit discover --watch --format csv` is refused before any search."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit.testing import LabTestCase, main  # noqa: E402


class WatchRefusesCsv(LabTestCase):
    def test_csv_is_refused(self):
        r = self.lab.sitekit("--nobanner", "discover", "--watch", "--format", "csv", timeout=10)
        self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
        self.assertIn("Error: --watch writes a table or JSON Lines, not CSV",
                      r.stderr.splitlines())
        self.assertEqual(r.stdout, "")


if __name__ == "__main__":
    main()
