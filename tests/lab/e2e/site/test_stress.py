"""Discovery runs stopped by SIGINT or SIGTERM at random moments, with the
build under test (labkit/stress.py has the checks): 12 runs with the TSan
build, which the series is for, 4 with the others. The figures in
docs/dev/robustness.md come from `tests/lab/stress` with the TSan build."""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit.stress import stress  # noqa: E402
from labkit.testing import LabTestCase, main, sanitizer  # noqa: E402


class StopAtRandomMoments(LabTestCase):
    def test_every_run_ends_cleanly(self):
        default = 12 if sanitizer(self.lab.sitekit_bin) == "tsan" else 4
        runs = int(os.environ.get("SITEKIT_STRESS_RUNS", default))
        seed = int(os.environ.get("SITEKIT_STRESS_SEED", random.randrange(1 << 32)))
        print(f"\nseed {seed}", file=sys.stderr)
        keep = os.path.join(self.lab.state.dir, "stress-failures")
        outcomes = stress(self.lab, runs, seed, keep,
                          say=lambda line: print(line, file=sys.stderr))
        failed = [o.line() for o in outcomes if o.problems]
        self.assertEqual(failed, [], f"seed {seed}")


if __name__ == "__main__":
    main()
