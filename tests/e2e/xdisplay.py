"""A private X display: Xvfb on a display number of its own and, if asked,
a window manager on it.

Used by the end-to-end tests here, by the Windows tests under Wine
(tests/win32gui) and by the benchmarks; the scripts have the same in
scripts/display-env.sh, with the same limits, the same readiness questions
and the same way to stop.

Nothing here is trusted after a fixed sleep. The display is ready when
Xvfb has written its display number (it does once it accepts clients) and
a client's request is answered. A window manager is ready when it has taken
over the screen: the root window's _NET_SUPPORTING_WM_CHECK names a window
whose own _NET_SUPPORTING_WM_CHECK names itself, which a window manager sets
once it redirects the screen's windows to itself, so that every window
mapped from then on is managed. A window is managed once the window manager
lists it in the root window's _NET_CLIENT_LIST.
"""

import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time

# Seconds until the display, its window manager or a window is to be ready.
READY_LIMIT = 20.0
# Seconds that a process asked to end (SIGTERM) has before it is killed.
STOP_LIMIT = 5.0

_WINDOW_ID = re.compile(r"# (0x[0-9a-fA-F]+)")


def _xprop(env, *args):
    """xprop's output, or None when the display does not answer."""
    try:
        result = subprocess.run(["xprop", *args], env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=READY_LIMIT)
    except subprocess.TimeoutExpired:
        return None
    return result.stdout if result.returncode == 0 else None


def window_manager_ready(env):
    """Whether a window manager has taken over the display env names."""
    root = _xprop(env, "-root", "_NET_SUPPORTING_WM_CHECK")
    found = _WINDOW_ID.search(root or "")
    if not found:
        return False
    own = _xprop(env, "-id", found.group(1), "_NET_SUPPORTING_WM_CHECK")
    checked = _WINDOW_ID.search(own or "")
    return bool(checked) and int(checked.group(1), 16) == int(found.group(1), 16)


def managed_windows(env):
    """The X windows the window manager manages (_NET_CLIENT_LIST)."""
    listing = _xprop(env, "-root", "_NET_CLIENT_LIST") or ""
    if "#" not in listing:
        return []
    return [int(w, 16) for w in re.findall(r"0x[0-9a-fA-F]+", listing.split("#", 1)[1])]


def wait_until(what, predicate, timeout=READY_LIMIT, interval=0.05, alive=None):
    """Polls predicate until it is true; past timeout, or once the process
    alive names has ended, fails with a message that says what did not
    happen."""
    deadline = time.monotonic() + timeout
    while not predicate():
        if alive is not None and alive.poll() is not None:
            raise RuntimeError("%s: the process ended (exit status %s)" % (what, alive.returncode))
        if time.monotonic() > deadline:
            raise RuntimeError("%s: not within %g s" % (what, timeout))
        time.sleep(interval)


def stop(process, limit=STOP_LIMIT):
    """Asks the process to end (SIGTERM), kills it if it has not within
    limit seconds, and waits for it."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            process.kill()
    process.wait()


class XDisplay:
    """Xvfb with one screen of size (such as "1280x1024x24") on a free
    display number, which Xvfb picks and writes once it accepts clients
    (-displayfd), then window_manager (a command, or None), each waited for
    until ready, at most timeout seconds; past it, RuntimeError says which,
    and nothing started is left running.

    env is the environment the processes start with (by default this
    process's); self.env is a copy of it with DISPLAY set. self.xvfb is the
    X server's process, self.processes all that were started, the server
    first."""

    def __init__(self, size, window_manager=None, env=None, timeout=READY_LIMIT):
        self.env = dict(os.environ if env is None else env)
        self.processes = []
        self.scratch = None
        try:
            read_end, write_end = os.pipe()
            try:
                # -noreset: a server resets when its last client leaves and
                # drops a client that connects meanwhile; the readiness
                # questions are clients.
                self.xvfb = self._start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", size,
                                         "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,))
            finally:
                os.close(write_end)
            with os.fdopen(read_end) as displayfd:
                number = self._display_number(displayfd, timeout)
            self.name = ":" + number
            self.env["DISPLAY"] = self.name
            wait_until("the display %s answering" % self.name,
                       lambda: _xprop(self.env, "-root", "-len", "0", "WM_NAME") is not None,
                       timeout, alive=self.xvfb)
            if window_manager:
                # openbox names itself on the root window before it takes
                # map requests: a window mapped in between may never be
                # managed. Its --startup command runs once it is running,
                # and is waited for too.
                started = None
                if window_manager[0] == "openbox":
                    self.scratch = tempfile.mkdtemp()
                    started = os.path.join(self.scratch, "started")
                    window_manager = list(window_manager) + ["--startup", "touch " + started]
                wm = self._start(window_manager)
                wait_until("the window manager %s taking over the display %s" % (window_manager[0], self.name),
                           lambda: window_manager_ready(self.env) and (
                               started is None or os.path.exists(started)), timeout, alive=wm)
        except BaseException:
            self.close()
            raise

    def _display_number(self, displayfd, timeout):
        deadline = time.monotonic() + timeout
        text = ""
        while not text.endswith("\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([displayfd], [], [], left)[0]:
                raise RuntimeError("Xvfb did not start: no display number within %g s" % timeout)
            chunk = os.read(displayfd.fileno(), 64).decode()
            if not chunk:
                raise RuntimeError("Xvfb did not start (exit status %s)" % self.xvfb.wait())
            text += chunk
        return text.strip()

    def _start(self, command, **kwargs):
        process = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)
        self.processes.append(process)
        return process

    def wait_managed(self, window, timeout=READY_LIMIT):
        """Until the window manager manages the X window (an id as xdotool
        gives it), so that requests through it (wmctrl) reach the window."""
        wait_until("the window 0x%x managed by the window manager" % int(window),
                   lambda: int(window) in managed_windows(self.env), timeout)

    def windows_named(self, title, visible=True, pid=None):
        """X windows with exactly this title (by default those showing; of
        the process pid, if given)."""
        result = subprocess.run(["xdotool", "search", *(["--onlyvisible"] if visible else []),
                                 *(["--pid", str(pid)] if pid else []), "--name", "^%s$" % title],
                                env=self.env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        return result.stdout.split()

    def wait_shown(self, title, pid=None, timeout=READY_LIMIT):
        """Until a window with exactly this title (of the process pid, if
        given) shows: managed by the window manager and mapped, so that a
        click or a key reaches it."""
        wait_until("the window %r shown by the window manager" % title, lambda: set(
            int(w) for w in self.windows_named(title, pid=pid)) & set(managed_windows(self.env)), timeout)

    def close_window(self, title, timeout=READY_LIMIT):
        """Asks the window with exactly this title to close, as its close box
        does, once the window manager manages it (before, the request
        reaches nothing, or wmctrl finds no list of windows at all)."""
        wait_until("the window %r managed by the window manager" % title, lambda: set(
            int(w) for w in self.windows_named(title, visible=False)) & set(managed_windows(self.env)),
            timeout)
        subprocess.run(["wmctrl", "-c", title], env=self.env, stdin=subprocess.DEVNULL, check=True)

    def close(self):
        """Ends the window manager and then the server, if they still run
        (SIGTERM, then SIGKILL past STOP_LIMIT), and waits for them."""
        for process in reversed(self.processes):
            stop(process)
        self.processes = []
        if self.scratch:
            shutil.rmtree(self.scratch, ignore_errors=True)
            self.scratch = None
