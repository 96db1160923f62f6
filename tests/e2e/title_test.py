"""The application title, from the executable's name, as the caption of
the error boxes.

Usage: title_test.py PATH-TO-TOVLEK (inside dbus-run-session).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import desktop
from desktop import find, wait_for
import e2e_test
from e2e_test import DesktopTestCase


def window_names(env, window):
    """_NET_WM_NAME and WM_NAME of an X window, as bytes."""
    out = subprocess.run(["xprop", "-id", window, "_NET_WM_NAME", "WM_NAME"], env=env,
                         capture_output=True).stdout
    names = {}
    for line in out.splitlines():
        match = re.match(rb"(\w+)\((\w+)\) = (.*)$", line)
        if match:
            value = match.group(3)
            names[match.group(1).decode()] = value[1:-1] if value.startswith(b'"') else value
    return names


def run_in_new_folder(screen, executable, env=None, file_bytes=None):
    directory = tempfile.mkdtemp(prefix="tovlek-run-")
    if file_bytes is not None:
        with open(os.path.join(directory, "tovlek.txt"), "wb") as f:
            f.write(file_bytes)
    return subprocess.Popen([executable], cwd=directory, env=env or screen.env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Texts(DesktopTestCase):

    def start_process(self, executable, env=None, file_bytes=None):
        process = run_in_new_folder(self.screen, executable, env, file_bytes)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        return process

    def test_error_box_caption_is_the_title_from_the_executable_name(self):
        folder = tempfile.mkdtemp(prefix="tovlek-bin-")
        self.addCleanup(shutil.rmtree, folder, True)
        cases = [
            # The name in Windows-1252, not UTF-8: every character is kept.
            (b"M\xd6NEY", "Möney"),
            (b"M\xc3\x96NEY.bin", "Möney"),
            # Nothing before the first dot: the caption is empty.
            (b".tovlek", ""),
        ]
        for name, title in cases:
            with self.subTest(name):
                executable = os.path.join(folder.encode(), name)
                shutil.copy(e2e_test.PROGRAM, executable)
                # No balance file: an error box comes up at once.
                process = self.start_process(executable)
                app = desktop.application(process.pid)
                box = wait_for("the error box", lambda: find(app, "alert"))
                self.assertIsNotNone(find(box, "label", "Cannot open file tovlek.txt."))
                windows = wait_for("the box's X window", lambda: subprocess.run(
                    ["xdotool", "search", "--onlyvisible", "--pid", str(process.pid)],
                    env=self.screen.env, capture_output=True, text=True).stdout.split())
                self.assertEqual(len(windows), 1, "only the box shows before it is answered")
                names = window_names(self.screen.env, windows[0])
                self.assertEqual(names.get("_NET_WM_NAME"), title.encode(), names)
                self.screen.click(find(box, "push button", "OK"))
                window = wait_for("the main window", lambda: e2e_test.frame(app, e2e_test.MAIN_TITLE))
                self.assertIsNotNone(window)
                self.screen.close_window(e2e_test.MAIN_TITLE)
                self.assertEqual(process.wait(timeout=15), 0)

    def test_main_window_carries_the_program_icon(self):
        process = self.start_process(e2e_test.PROGRAM, file_bytes=b"100\r\n250\r\n")
        windows = wait_for("the main window's X window", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(process.pid), "--name", e2e_test.MAIN_TITLE],
            env=self.screen.env, capture_output=True, text=True).stdout.split())
        out = subprocess.run(["xprop", "-id", windows[0], "_NET_WM_ICON"], env=self.screen.env,
                             capture_output=True, text=True).stdout
        self.assertEqual(re.findall(r"Icon \((\d+) x (\d+)\)", out), [("32", "32")], out[:200])


if __name__ == "__main__":
    e2e_test.PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
