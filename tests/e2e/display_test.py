"""The private display's two helpers, tests/e2e/xdisplay.py and
scripts/display-env.sh, with window managers that are slow, never ready,
end at once or ignore SIGTERM: each returns only once the window manager
has taken over the screen, or fails within its limit with a message that
says what was not ready, and leaves nothing running; a window is closed
through the window manager only once it manages it.

Usage: display_test.py DISPLAY-ENV.SH
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import processes
import xdisplay
from xdisplay import XDisplay

SCRIPT = None
SIZE = "800x600x24"
MARKER = "TOVLEK_DISPLAY_TEST"
# A short limit, so that a window manager that is never ready fails soon.
LIMIT = 4
OPENBOX = ["openbox", "--sm-disable"]
# Window managers that are not ready at once: name, command, and what the
# helper does with it (None: returns once it is ready; else a part of the
# message it fails with). The slow one is openbox started two seconds late
# by a stand-in of that name (late_openbox), so that the helpers wait for it
# as they wait for openbox.
SLOW = ("slow", ["openbox", "--sm-disable"], None)
NEVER = ("never ready", ["sleep", "600"], "within %d s" % LIMIT)
ENDS = ("ends at once", ["false"], "the process ended")
DEAF = ("never ready, deaf to SIGTERM", ["sh", "-c", "trap '' TERM; exec sleep 600"], "within %d s" % LIMIT)
ROWS = [SLOW, NEVER, ENDS, DEAF]


def ignores_sigterm(pid):
    with open("/proc/%d/status" % pid) as f:
        ignored = next(line for line in f if line.startswith("SigIgn:")).split()[1]
    return bool(int(ignored, 16) & (1 << (signal.SIGTERM - 1)))


class Helpers(unittest.TestCase):
    def setUp(self):
        self.marker = tempfile.mkdtemp(prefix="tovlek-display-")
        self.env = dict(os.environ, **{MARKER: self.marker})
        self.env.pop("DISPLAY", None)
        self.addCleanup(os.rmdir, self.marker)
        self.addCleanup(self.assert_nothing_left)

    def assert_nothing_left(self):
        left = [processes.describe(pid) for pid in processes.marked(MARKER, self.marker)]
        processes.stop(MARKER, self.marker)
        self.assertEqual(left, [], "processes left running")

    def late_openbox(self):
        """A folder whose openbox starts the real one two seconds late."""
        folder = tempfile.mkdtemp(prefix="tovlek-late-openbox-")
        self.addCleanup(shutil.rmtree, folder)
        real = shutil.which("openbox")
        stand_in = os.path.join(folder, "openbox")
        with open(stand_in, "w") as f:
            f.write('#!/bin/sh\nsleep 2\nexec %s "$@"\n' % real)
        os.chmod(stand_in, 0o755)
        return folder

    def check_rows(self, start):
        """start(command) starts a display with this window manager and, if
        it started, checks it as it runs and stops it; it returns whether it
        started and what it printed."""
        late = self.late_openbox()
        path = self.env["PATH"]
        for name, command, failure in ROWS:
            with self.subTest(window_manager=name):
                self.env["PATH"] = late + os.pathsep + path if name == "slow" else path
                began = time.monotonic()
                started, message = start(command)
                took = time.monotonic() - began
                self.env["PATH"] = path
                if failure is None:
                    self.assertTrue(started, message)
                    self.assertGreaterEqual(took, 2.0)
                else:
                    self.assertFalse(started, "started with a window manager that is never ready")
                    self.assertIn("window manager %s" % command[0], message)
                    self.assertIn(failure, message)
                    # The limit, SIGTERM's limit at most, and a margin for a
                    # loaded machine.
                    self.assertLess(took, LIMIT + xdisplay.STOP_LIMIT + 3, message)
                self.assertEqual(processes.marked(MARKER, self.marker), [], "left running")

    def check_window_managed(self, env):
        """A window mapped as soon as the helper returned is managed, and
        closes through the window manager."""
        client = subprocess.Popen(["xmessage", "-title", "Probe window", "probe"], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            xdisplay.wait_until("the probe window managed", lambda: set(
                int(w) for w in subprocess.run(["xdotool", "search", "--name", "^Probe window$"], env=env,
                                               capture_output=True, text=True).stdout.split())
                & set(xdisplay.managed_windows(env)), timeout=10)
            subprocess.run(["wmctrl", "-c", "Probe window"], env=env, check=True)
            client.wait(timeout=10)  # closed
        finally:
            client.kill()
            client.wait()


class PythonHelper(Helpers):
    def start(self, command):
        try:
            display = XDisplay(SIZE, command, env=self.env, timeout=LIMIT)
        except RuntimeError as error:
            return False, str(error)
        try:
            self.assertTrue(xdisplay.window_manager_ready(display.env),
                            "returned before the window manager took over the screen")
            self.check_window_managed(display.env)
        finally:
            display.close()
        return True, ""

    def test_window_managers_that_are_not_ready_at_once(self):
        self.check_rows(self.start)

    def test_a_window_is_closed_once_it_is_managed(self):
        # The window is there before the window manager: asked to close at
        # once, it waits until the window manager, started two seconds
        # later, manages it.
        display = XDisplay(SIZE, env=self.env)
        self.addCleanup(display.close)
        client = subprocess.Popen(["xmessage", "-title", "Probe window", "probe"], env=display.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(client.wait)
        self.addCleanup(client.kill)
        xdisplay.wait_until("the probe window", lambda: display.windows_named("Probe window", visible=False))
        display._start(["sh", "-c", "sleep 2; exec openbox --sm-disable"])
        display.close_window("Probe window")
        client.wait(timeout=10)  # closed

    def test_stop_escalates_to_kill(self):
        display = XDisplay(SIZE, env=self.env)
        self.addCleanup(display.close)
        deaf = display._start(["sh", "-c", "trap '' TERM; exec sleep 600"])
        xdisplay.wait_until("SIGTERM ignored", lambda: ignores_sigterm(deaf.pid))
        began = time.monotonic()
        display.close()
        took = time.monotonic() - began
        self.assertEqual(deaf.returncode, -9, "killed after SIGTERM went unheard")
        self.assertGreaterEqual(took, xdisplay.STOP_LIMIT - 0.5)


class ScriptHelper(Helpers):
    def run_script(self, body, *args):
        return subprocess.run(["bash", "-c", ". \"$0\"; " + body, SCRIPT, *args],
                              env=dict(self.env, DISPLAY_READY_LIMIT=str(LIMIT)),
                              capture_output=True, text=True, timeout=120)

    def start(self, command):
        # Inside the script: whether the window manager is ready right after
        # display_start, then a window mapped at once, managed and closed.
        result = self.run_script('display_start %s "$@" || exit 3; display_wm_ready && echo ready;'
                                 ' xmessage -title "Probe window" probe & probe=$!;'
                                 ' display_wait "the probe window managed" $probe display_shown "Probe window"'
                                 ' && wmctrl -c "Probe window" && closed() { ! display_running $probe; }'
                                 ' && display_wait "the probe window closing" "" closed && echo closed;'
                                 ' display_stop' % SIZE, *command)
        if result.returncode == 3:
            return False, result.stderr
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.split(), ["ready", "closed"],
                         "display_start returned before the window manager was ready, or the window "
                         "was not managed: " + result.stderr)
        return True, result.stderr

    def test_window_managers_that_are_not_ready_at_once(self):
        self.check_rows(self.start)

    def test_stop_escalates_to_kill(self):
        flag = os.path.join(self.marker, "ignoring")
        self.addCleanup(os.remove, flag)
        result = self.run_script('display_start %s || exit 3;'
                                 ' sh -c "trap \\"\\" TERM; touch \\"\\$0\\"; exec sleep 600" "$1" &'
                                 ' display_wm_pid=$!; display_wait "SIGTERM ignored" "" test -e "$1";'
                                 ' began=$SECONDS; display_stop; echo $((SECONDS - began))' % SIZE, flag)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertGreaterEqual(int(result.stdout.split()[-1]), xdisplay.STOP_LIMIT - 1)


if __name__ == "__main__":
    SCRIPT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
