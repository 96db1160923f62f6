"""Start-up that cannot reach its end: no display at all, or a display or a
session bus that never answers.

With no display the program says so on standard error and ends with 1, with
no core dump. While start-up is stuck, before the event loop runs, SIGTERM
and SIGHUP end it at once with 0, and nothing is written.

Usage: start_up_test.py PATH-TO-TOVLEK (inside dbus-run-session).
"""

import os
import resource
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import e2e_test
from e2e_test import DesktopTestCase

FILE = b"100\r\n250\r\nanteckning\r\n"
NO_DISPLAY = "tovlek: there is no display to show the window on"


def balance_folder():
    directory = tempfile.mkdtemp(prefix="tovlek-run-")
    with open(os.path.join(directory, "tovlek.txt"), "wb") as f:
        f.write(FILE)
    return directory


def snapshot(directory):
    """What a write would change: the names, the file's bytes and times."""
    path = os.path.join(directory, "tovlek.txt")
    info = os.stat(path)
    with open(path, "rb") as f:
        return sorted(os.listdir(directory)), f.read(), info.st_mtime_ns, info.st_ino


def free_display_number():
    """A display number that no X server listens on, locally or by TCP."""
    for number in range(900, 1000):
        if os.path.exists("/tmp/.X11-unix/X%d" % number):
            continue
        probe = socket.socket(socket.AF_UNIX)
        try:
            probe.connect("\0/tmp/.X11-unix/X%d" % number)
        except OSError:
            return number
        finally:
            probe.close()
    raise RuntimeError("no free display number")


def core_dumps_allowed():
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


class NoDisplay(unittest.TestCase):

    def test_says_so_and_ends_without_a_core_dump(self):
        base = {k: v for k, v in os.environ.items()
                if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE")}
        # A Wayland desktop without XWayland: its socket listens, and the
        # program, which shows its window on X only, says that it needs X.
        runtime = tempfile.mkdtemp(prefix="tovlek-runtime-")
        os.chmod(runtime, 0o700)
        wayland = socket.socket(socket.AF_UNIX)
        self.addCleanup(wayland.close)
        wayland.bind(os.path.join(runtime, "wayland-7"))
        wayland.listen(16)
        on_wayland = {"WAYLAND_DISPLAY": "wayland-7", "XDG_RUNTIME_DIR": runtime,
                      "XDG_SESSION_TYPE": "wayland"}
        needs_x = ("tovlek: this program needs an X display (XWayland on a Wayland desktop); "
                   "DISPLAY is not set.\n")
        cases = {
            "DISPLAY not set": ({}, NO_DISPLAY + " (DISPLAY is not set).\n"),
            "DISPLAY empty": ({"DISPLAY": ""}, NO_DISPLAY + " (DISPLAY is not set).\n"),
            "no server at DISPLAY": ({"DISPLAY": ":%d" % free_display_number()}, "cannot be reached).\n"),
            "a Wayland desktop, no DISPLAY": (on_wayland, needs_x),
            "a Wayland desktop, DISPLAY empty": (dict(on_wayland, DISPLAY=""), needs_x),
        }
        for name, (env, message) in cases.items():
            with self.subTest(name):
                directory = balance_folder()
                before = snapshot(directory)
                result = subprocess.run([e2e_test.PROGRAM], cwd=directory, env=dict(base, **env),
                                        capture_output=True, text=True, timeout=60,
                                        preexec_fn=core_dumps_allowed)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertTrue(result.stderr.endswith(message), result.stderr)
                self.assertTrue(result.stderr.startswith("tovlek: "), result.stderr)
                self.assertNotIn("einstall", result.stderr)
                self.assertEqual(snapshot(directory), before)


class Listener:
    """A socket that takes connections and never answers on them."""

    def __init__(self, family, address):
        self.socket = socket.socket(family)
        self.socket.bind(address)
        self.socket.listen(16)
        self.connections = []

    def wait_for_a_connection(self, timeout=30):
        ready, _, _ = select.select([self.socket], [], [], timeout)
        if not ready:
            raise AssertionError("the program never connected")
        self.connections.append(self.socket.accept()[0])

    def close(self):
        for connection in self.connections:
            connection.close()
        self.socket.close()


class StuckStartUp(DesktopTestCase):

    def end_while_stuck(self, listener, env):
        for signum in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(signum).name):
                directory = balance_folder()
                before = snapshot(directory)
                program = subprocess.Popen([e2e_test.PROGRAM], cwd=directory, env=env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.addCleanup(lambda p=program: p.poll() is None and (p.kill(), p.wait()))
                listener.wait_for_a_connection()
                time.sleep(0.5)  # waiting for the answer now
                self.assertIsNone(program.poll(), "start-up was not stuck")
                program.send_signal(signum)
                try:
                    code = program.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    self.fail("the signal did not end the stuck start-up")
                self.assertEqual(code, 0)
                self.assertEqual(snapshot(directory), before, "something was written")

    def test_a_display_that_never_answers(self):
        for number in range(50, 100):
            try:
                listener = Listener(socket.AF_INET, ("127.0.0.1", 6000 + number))
                break
            except OSError:
                continue
        self.addCleanup(listener.close)
        env = dict(self.screen.env, DISPLAY="127.0.0.1:%d" % number)
        self.end_while_stuck(listener, env)

    def test_a_session_bus_that_never_answers(self):
        folder = tempfile.mkdtemp(prefix="tovlek-bus-")
        path = os.path.join(folder, "bus")
        listener = Listener(socket.AF_UNIX, path)
        self.addCleanup(listener.close)
        env = dict(self.screen.env, DBUS_SESSION_BUS_ADDRESS="unix:path=" + path)
        env.pop("AT_SPI_BUS_ADDRESS", None)
        self.end_while_stuck(listener, env)


    def test_a_tight_file_descriptor_limit(self):
        """With few free descriptors Qt's start-up waits on the session bus
        for ever. The limit at which it does depends on the desktop, so the
        lowest of these that leaves the program stuck is taken."""
        for limit in range(9, 17):
            directory = balance_folder()
            before = snapshot(directory)
            program = subprocess.Popen(
                [e2e_test.PROGRAM], cwd=directory, env=self.screen.env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
            self.addCleanup(lambda p=program: p.poll() is None and (p.kill(), p.wait()))
            time.sleep(3)  # time enough to start, or to get stuck
            if program.poll() is not None:
                continue  # too few to start at all
            if self.screen.windows_named(e2e_test.MAIN_TITLE):
                program.kill()
                program.wait()
                self.skipTest("no descriptor limit left start-up stuck")
            program.send_signal(signal.SIGTERM)
            try:
                code = program.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.fail("SIGTERM did not end the start-up stuck at %d descriptors" % limit)
            self.assertEqual(code, 0)
            self.assertEqual(snapshot(directory), before, "something was written")
            return
        self.skipTest("no descriptor limit left start-up stuck")


if __name__ == "__main__":
    e2e_test.PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
