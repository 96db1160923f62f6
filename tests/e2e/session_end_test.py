"""The end of the user's session, as it reaches the running program on Linux:
SIGTERM or SIGHUP, or the X server going away. The program ends as closing
its window does: exit code 0, no question, nothing written.

Usage: session_end_test.py PATH-TO-TOVLEK (inside dbus-run-session).
"""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from desktop import find, wait_for
import e2e_test
from e2e_test import DesktopTestCase
from xdisplay import XDisplay

FILE = b"100\r\n250\r\nanteckning\r\n"


def snapshot(run):
    """What a write would change: the folder's names, the file's bytes and times."""
    entries = sorted(os.listdir(run.dir))
    if not os.path.exists(run.file):
        return entries, None, None
    info = os.stat(run.file)
    return entries, run.file_bytes(), (info.st_mtime_ns, info.st_ino)


class SessionEnd(DesktopTestCase):

    def end_session(self, run, signum):
        before = snapshot(run)
        # A write after this would show in the file's time even on a coarse clock.
        time.sleep(0.05)
        run.process.send_signal(signum)
        self.assertEqual(run.process.wait(timeout=15), 0, signal.Signals(signum).name)
        self.assertEqual(snapshot(run), before, "something was written at the end")

    def test_signal_while_the_window_is_open(self):
        for signum in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(signum).name):
                run = self.start(FILE)
                window = run.main_window()
                # A deposit first, so the program has saved once in this run.
                self.screen.type_into(find(window, "text", "Bank:"), "5")
                self.screen.click(find(window, "push button", "Sätt in"))
                wait_for("the save", lambda: run.file_bytes() == b"100\r\n255\r\nanteckning\r\n")
                self.end_session(run, signum)

    def test_signal_while_an_error_box_is_open(self):
        for signum in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(signum).name):
                run = self.start(FILE)
                window = run.main_window()
                self.screen.type_into(find(window, "text", "Tovlek:"), "abc")
                self.screen.click(find(window, "push button", "sätt in"))
                run.error_box()
                self.end_session(run, signum)

    def test_signal_while_the_start_up_error_box_is_open(self):
        # No balance file: the box comes before the window; the window never
        # opens and no file is created.
        for signum in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(signum).name):
                run = self.start(None)
                run.error_box()
                self.end_session(run, signum)
                self.assertFalse(os.path.exists(run.file))

    def test_the_x_server_going_away(self):
        # A display of its own, so that the others' desktop stays.
        display = XDisplay("800x600x24", env=self.screen.env)
        self.addCleanup(display.close)
        env = display.env
        directory = tempfile.mkdtemp(prefix="tovlek-run-")
        path = os.path.join(directory, "tovlek.txt")
        with open(path, "wb") as f:
            f.write(FILE)
        program = subprocess.Popen([e2e_test.PROGRAM], cwd=directory, env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(lambda: program.poll() is None and (program.kill(), program.wait()))
        wait_for("the window on the private display", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^%s$" % e2e_test.MAIN_TITLE],
            env=env, capture_output=True).returncode == 0)
        info = os.stat(path)
        display.xvfb.kill()
        display.xvfb.wait()
        code = program.wait(timeout=15)
        message = program.stderr.read().decode(errors="replace")
        self.assertEqual(code, 0, message)
        after = os.stat(path)
        self.assertEqual((after.st_mtime_ns, after.st_ino), (info.st_mtime_ns, info.st_ino))
        with open(path, "rb") as f:
            self.assertEqual(f.read(), FILE)
        self.assertEqual(os.listdir(directory), ["tovlek.txt"])


if __name__ == "__main__":
    e2e_test.PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
