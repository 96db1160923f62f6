"""The built program under a real X server, driven from outside.

Usage: e2e_test.py PATH-TO-TOVLEK (inside dbus-run-session).
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest

import desktop
from desktop import find, frame, wait_for

PROGRAM = None
MAIN_TITLE = "Tovlek v2.00"


class Run:
    """One run of the program in a directory of its own."""

    def __init__(self, screen, file_bytes, directory=None):
        """Starts the program with this balance file (None: no file), or in
        the directory of another run, with the file as it is there."""
        self.screen = screen
        self.dir = directory or tempfile.mkdtemp(prefix="tovlek-run-")
        self.file = os.path.join(self.dir, "tovlek.txt")
        if directory is None and file_bytes is not None:
            with open(self.file, "wb") as f:
                f.write(file_bytes)
        self.process = subprocess.Popen([PROGRAM], cwd=self.dir, env=screen.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.title = os.path.basename(PROGRAM).split(".")[0]
        self.title = self.title[:1] + self.title[1:].lower()

    def app(self):
        return desktop.application(self.process.pid)

    # The accessibility interface shows a window before the window manager
    # has mapped it; input sent before reaches nothing.
    def main_window(self):
        window = wait_for("the main window", lambda: frame(self.app(), MAIN_TITLE))
        self.screen.display.wait_shown(MAIN_TITLE, self.process.pid)
        return window

    def error_box(self):
        box = wait_for("an error box", lambda: find(self.app(), "alert"))
        self.screen.display.wait_shown(self.title, self.process.pid)
        return box

    def file_bytes(self):
        with open(self.file, "rb") as f:
            return f.read()

    def close(self):
        self.screen.close_window(MAIN_TITLE)
        return self.process.wait(timeout=15)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class DesktopTestCase(unittest.TestCase):
    """Tests that start the program on one private desktop."""

    @classmethod
    def setUpClass(cls):
        cls.screen = desktop.Desktop()

    @classmethod
    def tearDownClass(cls):
        cls.screen.close()

    def start(self, file_bytes, directory=None):
        run = Run(self.screen, file_bytes, directory)
        self.addCleanup(run.kill)
        return run


class EndToEnd(DesktopTestCase):

    def test_deposit_withdraw_error_and_close(self):
        run = self.start(b"100\r\n250\r\nanteckning\r\n")
        window = run.main_window()
        wait_for("the summary", lambda: find(window, "label").name.startswith("du har 100kr"))
        cash = find(window, "text", "Tovlek:")
        bank = find(window, "text", "Bank:")
        self.assertIsNotNone(cash)
        self.assertIsNotNone(bank)
        # The cash box has the focus when the window opens.
        self.assertTrue(cash.getState().contains(desktop.pyatspi.STATE_FOCUSED))

        self.screen.type_into(bank, "250")
        self.screen.click(find(window, "push button", "Sätt in"))
        wait_for("the deposit saved", lambda: run.file_bytes() == b"100\r\n500\r\nanteckning\r\n")

        self.screen.type_into(cash, "30")
        self.screen.click(find(window, "push button", "Ta ut"))
        wait_for("the withdrawal saved", lambda: run.file_bytes() == b"70\r\n500\r\nanteckning\r\n")
        wait_for("the new summary", lambda: find(window, "label").name ==
                 "du har 70kr och på banken \n500kr i ett sammanlagt värde av \n570kr")

        # A text that is not an amount: an error box, and nothing changes.
        self.screen.type_into(cash, "abc")
        self.screen.click(find(window, "push button", "sätt in"))
        box = run.error_box()
        wait_for("the box's window, captioned with the program's title",
                 lambda: self.screen.windows_named(run.title))
        self.assertIsNotNone(find(box, "label", "'abc' is not a valid integer value."))
        # While it is open the main window takes no clicks.
        self.screen.click(find(window, "push button", "Ta ut"))
        time.sleep(0.5)
        self.assertEqual(run.file_bytes(), b"70\r\n500\r\nanteckning\r\n")
        self.screen.click(find(box, "push button", "OK"))
        wait_for("the box to close", lambda: not self.screen.windows_named(run.title))
        # The window works again.
        self.screen.type_into(cash, "1")
        self.screen.xdotool("key", "Tab", "Tab", "space")  # to the deposit button, then press it
        wait_for("the deposit by keyboard", lambda: run.file_bytes().startswith(b"71\r\n"))

        self.assertEqual(run.close(), 0)
        self.assertEqual(run.file_bytes(), b"71\r\n500\r\nanteckning\r\n")

    def test_missing_file_shows_its_error_before_the_window(self):
        run = self.start(None)
        box = run.error_box()
        self.assertIsNotNone(find(box, "label", "Cannot open file tovlek.txt."))
        self.assertEqual(self.screen.windows_named(MAIN_TITLE), [],
                         "the main window showed before the error box was answered")
        self.screen.click(find(box, "push button", "OK"))
        window = run.main_window()
        self.assertEqual(wait_for("the design text", lambda: find(window, "label").name), "tovlek")

        # A press changes the balance on screen; the save reports that the
        # file has no balances, and no file is created.
        self.screen.type_into(find(window, "text", "Bank:"), "5")
        self.screen.click(find(window, "push button", "Sätt in"))
        box = run.error_box()
        self.assertIsNotNone(find(box, "label", "List index out of bounds (0)"))
        self.screen.xdotool("key", "Return")
        wait_for("the box to close", lambda: not self.screen.windows_named(run.title))
        self.assertTrue(find(window, "label").name.startswith("du har 0kr"))

        self.assertEqual(run.close(), 0)
        self.assertFalse(os.path.exists(run.file))


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
