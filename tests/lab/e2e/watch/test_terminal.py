"""`sitekit discover --watch` on a terminal, the lab standing still: the
alternate screen with the live table, Ctrl+C ending it at once, and the
final table on the normal screen as one discovery prints it."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from labkit import schedule  # noqa: E402
from labkit.ptyrun import Resize  # noqa: E402
from labkit.testing import (HEADING, LabTestCase, main, sanitizer, screen_lines,  # noqa: E402
                            terminal_lines)

ENTER, LEAVE = "\x1b[?1049h", "\x1b[?1049l"
STATUS = re.compile(r"^Watching: (\d+) devices, search (\d+)(, next in \d+ s| running)$")
# Ctrl+C ends the watch within 150 ms; the bound leaves room for a loaded
# machine, and for a sanitizer build's slower exit.
CTRL_C_BOUND = 0.5
CTRL_C_BOUND_SANITIZER = 1.0
SHORT = 6  # rows of the shortened window: room for one row


class WatchOnTerminal(LabTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        schedule.reset(cls.lab.state)
        # Ctrl+C once the first search is over and its rows are drawn.
        cls.r = cls.lab.sitekit_pty("--nobanner", "discover", "--watch", timeout=90, steps=[
            (r"Watching: \d+ devices, search 1, next in [1-7] s", "\x03")])
        cls.single = cls.lab.sitekit_pty("--nobanner", "discover", timeout=90)
        # A window made short once the rows are drawn: the frame follows it.
        cls.short = cls.lab.sitekit_pty("--nobanner", "discover", "--watch", timeout=90, steps=[
            (r"Watching: \d+ devices, search 1, next in [1-7] s", Resize(SHORT, 120)),
            (r"… \d+ more", "\x03")])

    def test_live_table_on_the_alternate_screen(self):
        out = self.r.output
        self.assertIn(ENTER, out)
        self.assertLess(out.index(ENTER), out.index(LEAVE))
        # The last frame, without the terminal's echo of Ctrl+C.
        screen = screen_lines(out[out.index(ENTER) + len(ENTER):out.index(LEAVE)]
                              .replace("^C", ""))
        m = STATUS.match(screen[0])
        self.assertTrue(m, screen[:3])
        heading = next((line for line in screen if line.startswith(HEADING)), None)
        self.assertIsNotNone(heading, screen)
        self.assertTrue(heading.endswith("First seen"), heading)
        rows = screen[screen.index(heading) + 2:]
        for name in ("kd1", "xovis1", "axis3"):
            d = self.lab.site.device(name)
            with self.subTest(device=name):
                row = next((r for r in rows if d.expect.serial in r), None)
                self.assertIsNotNone(row, rows)
                self.assertRegex(row, rf"^{re.escape(d.expect.vendor)}\s.*\s\d\d:\d\d:\d\d$")
        self.assertEqual(int(m.group(1)), len([r for r in rows if r.strip()]))

    def test_a_shorter_window_gets_a_shorter_frame(self):
        out = self.short.output
        frame = out[:out.index(LEAVE)].rsplit("\x1b[H", 1)[1].replace("^C", "")
        lines = screen_lines("\x1b[H" + frame)
        while lines and not lines[-1].strip():
            lines.pop()
        self.assertLessEqual(len(lines), SHORT, lines)
        self.assertRegex(lines[-1], r"^… \d+ more$")
        self.assertTrue(STATUS.match(lines[0]), lines)

    def test_ctrl_c_ends_it_at_once(self):
        took = self.r.ended_at - self.r.sent_at[-1]
        bound = CTRL_C_BOUND_SANITIZER if sanitizer(self.lab.sitekit_bin) else CTRL_C_BOUND
        print(f"Ctrl+C to the end: {took * 1000:.0f} ms (bound {bound * 1000:.0f} ms)")
        self.assertLess(took, bound)

    def test_final_table_as_one_discovery_prints_it(self):
        self.assertEqual(self.single.returncode, 0, self.single.stderr[-2000:])
        self.assertEqual(self.r.returncode, self.single.returncode, self.r.stderr[-2000:])
        after = terminal_lines(self.r.output.split(LEAVE, 1)[1])
        once = terminal_lines(self.single.output)
        self.assertIn(HEADING, once)
        self.assertIn(HEADING, after)
        self.assertEqual(after[after.index(HEADING):], once[once.index(HEADING):])


if __name__ == "__main__":
    main()
