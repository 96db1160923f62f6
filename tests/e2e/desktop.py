"""A private X desktop for driving the real program as a user would.

Starts Xvfb, a window manager and the accessibility bus; finds windows and
controls through the accessibility interface (what screen readers use) and
presses them with real X input through xdotool.

Everything started with the desktop's environment (env) carries a marker in
it, and close() stops every process that carries it: the X server, the
window manager, the accessibility buses, the program runs of the tests and
whatever any of them started in turn.
"""

import os
import shutil
import subprocess
import tempfile
import time

import pyatspi

import processes
from xdisplay import XDisplay, wait_until

# The environment variable that marks what a desktop started; its value is
# the desktop's own scratch folder.
MARKER = "TOVLEK_E2E_DESKTOP"


def wait_for(what, predicate, timeout=15.0, interval=0.1):
    """Polls predicate until it returns something true, and returns it."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = predicate()
        except Exception:  # the accessibility tree changes under us
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


class Desktop:
    def __init__(self):
        self.runtime = tempfile.mkdtemp(prefix="tovlek-e2e-")
        os.chmod(self.runtime, 0o700)
        self.processes = []
        self.display = None
        self.env = dict(os.environ, **{MARKER: self.runtime})
        try:
            self._start_desktop()
        except BaseException:
            self.close()
            raise

    def _start_desktop(self):
        self.env.update(XDG_RUNTIME_DIR=self.runtime,
                        QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.display = XDisplay("1280x1024x24", ["openbox"], env=self.env)
        self.env = self.display.env
        os.environ.update(DISPLAY=self.env["DISPLAY"], XDG_RUNTIME_DIR=self.runtime)
        launcher = self._start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        wait_until("the accessibility bus on the session bus", self._accessibility_bus, alive=launcher)

    def _accessibility_bus(self):
        """Whether the accessibility bus's launcher owns its name and gives
        the bus's address (asked without starting one through D-Bus)."""
        def ask(*call):
            return subprocess.run(["dbus-send", "--session", "--print-reply", *call], env=self.env,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=10).stdout
        owned = ask("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus")
        return "boolean true" in owned and "unix:" in ask(
            "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress")

    def _start(self, command, **kwargs):
        process = subprocess.Popen(command, env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)
        self.processes.append(process)
        return process

    def close(self):
        """Stops every process that carries this desktop's marker, whoever
        started it, and removes the scratch folder."""
        left = processes.stop(MARKER, self.runtime)
        if self.display is not None:
            self.display.close()
        for process in self.processes:
            process.wait()
        shutil.rmtree(self.runtime, ignore_errors=True)
        if left:
            raise RuntimeError("processes would not stop: " + "; ".join(left))

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, check=True,
                              capture_output=True, text=True).stdout

    def close_window(self, title):
        """Asks the window with exactly this title to close, as its close box
        does, once the window manager manages it."""
        self.display.close_window(title)

    def windows_named(self, title):
        """X windows showing with exactly this title."""
        return self.display.windows_named(title)

    def click(self, node):
        extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        x, y = extents.x + extents.width // 2, extents.y + extents.height // 2
        self.xdotool("mousemove", "--sync", str(x), str(y), "click", "1")

    def type_into(self, node, text):
        """Clicks into an edit box, empties it and types text, as a user would."""
        self.click(node)
        self.xdotool("key", "ctrl+a", "BackSpace")
        if text.isascii():
            if text:
                self.xdotool("type", "--delay", "5", "--", text)
        else:
            # Other scripts arrive as an input method delivers them.
            node.queryEditableText().setTextContents(text)
        wait_for("the typed text", lambda: node.queryText().getText(0, -1) == text)

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True)


def application(pid):
    """The accessibility node of the running program with this process id."""
    def find():
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == pid:
                return app
        return None
    return wait_for("the program on the accessibility bus", find)


def find(root, role, name=None):
    """The first showing node under root with this role (and name)."""
    def matches(node):
        return (node.getRoleName() == role and (name is None or node.name == name)
                and node.getState().contains(pyatspi.STATE_SHOWING))
    return pyatspi.findDescendant(root, matches)


def frame(app, title):
    for child in app:
        if child is not None and child.name == title:
            return child
    return None
