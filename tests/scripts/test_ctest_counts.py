"""scripts/ctest-counts on the output of a real ctest run: a small project
whose tests pass, fail, are skipped (by exit status 77 and by an output
pattern, as GoogleTest's GTEST_SKIP is) or are disabled."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "ctest-counts")

PROJECT = r"""
cmake_minimum_required(VERSION 3.20)
project(counts NONE)
enable_testing()
add_test(NAME unit.pass COMMAND true)
add_test(NAME unit.pass2 COMMAND true)
add_test(NAME unit.fail COMMAND false)
add_test(NAME lab.site.up COMMAND sh -c "echo 'lab: not root'; exit 77")
set_tests_properties(lab.site.up PROPERTIES SKIP_RETURN_CODE 77 LABELS "lab;lab-site")
add_test(NAME ping_netns.lan24 COMMAND sh -c "exit 77")
set_tests_properties(ping_netns.lan24 PROPERTIES SKIP_RETURN_CODE 77 LABELS netns)
add_test(NAME Privileges.Drop COMMAND sh -c "echo '[  SKIPPED ] needs root'")
set_tests_properties(Privileges.Drop PROPERTIES
  SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" LABELS process)
add_test(NAME unit.off COMMAND true)
set_tests_properties(unit.off PROPERTIES DISABLED TRUE)
"""


class CtestCounts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="ctest-counts-")
        src, build = os.path.join(cls.tmp.name, "src"), os.path.join(cls.tmp.name, "build")
        os.makedirs(src)
        with open(os.path.join(src, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write(PROJECT)
        subprocess.run(["cmake", "-S", src, "-B", build], check=True, capture_output=True)

        def ctest(*args):
            return subprocess.run(["ctest", "--test-dir", build, *args], capture_output=True,
                                  text=True).stdout
        cls.output = ctest("-j2")
        cls.listing = os.path.join(cls.tmp.name, "must-run.txt")
        with open(cls.listing, "w", encoding="utf-8") as f:
            f.write(ctest("-N", "-L", "^(lab|netns)$"))
        cls.passing = ctest("-R", r"^unit\.pass")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def counts(self, output, *args):
        p = subprocess.run([sys.executable, SCRIPT, *args], input=output, capture_output=True,
                           text=True, check=True)
        first, *notes = p.stdout.splitlines()
        return tuple(int(n) for n in first.split()), sorted(notes)

    def test_skipped_tests_count_apart(self):
        # ctest says "67% tests passed, 1 tests failed out of 6": the three
        # skipped among the five it calls passed.
        self.assertIn("1 tests failed out of 6", self.output)
        self.assertEqual(self.counts(self.output),
                         ((2, 1, 3), ["skipped: Privileges.Drop", "skipped: lab.site.up",
                                      "skipped: ping_netns.lan24"]))

    def test_skipped_tests_that_must_run_count_as_failed(self):
        self.assertEqual(self.counts(self.output, "--must-run", self.listing),
                         ((2, 3, 1), ["must run, skipped: lab.site.up",
                                      "must run, skipped: ping_netns.lan24",
                                      "skipped: Privileges.Drop"]))

    def test_a_run_without_skips_and_one_without_summary(self):
        self.assertEqual(self.counts(self.passing, "--must-run", self.listing), ((2, 0, 0), []))
        self.assertEqual(self.counts("No tests were found!!!\n"), ((0, 1, 0), ["no ctest summary"]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
