"""A private X display: Xvfb on a display number of its own and, if asked,
a window manager on it.

Used by the end-to-end tests here, by the Windows tests under Wine
(tests/win32gui) and by the benchmarks; the scripts have the same in
scripts/display-env.sh.
"""

import os
import shutil
import subprocess
import time


class XDisplay:
    """Xvfb with one screen of size (such as "1280x1024x24") on a free
    display number, which Xvfb picks and writes once it accepts clients
    (-displayfd), then window_manager (a command, or None).

    env is the environment the processes start with (by default this
    process's); self.env is a copy of it with DISPLAY set. self.xvfb is the
    X server's process, self.processes all that were started, the server
    first."""

    def __init__(self, size, window_manager=None, env=None, timeout=15.0):
        self.env = dict(os.environ if env is None else env)
        self.processes = []
        try:
            read_end, write_end = os.pipe()
            try:
                self.xvfb = self._start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", size,
                                         "-nolisten", "tcp"], pass_fds=(write_end,))
            finally:
                os.close(write_end)
            with os.fdopen(read_end) as displayfd:
                number = displayfd.readline().strip()
            if not number:
                raise RuntimeError("Xvfb did not start")
            self.name = ":" + number
            self.env["DISPLAY"] = self.name
            self._wait_until_ready(timeout)
            if window_manager:
                self._start(window_manager)
        except BaseException:
            self.close()
            raise

    def _start(self, command, **kwargs):
        process = subprocess.Popen(command, env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, **kwargs)
        self.processes.append(process)
        return process

    def _wait_until_ready(self, timeout):
        """Until a client can talk to the server (where xdpyinfo is there)."""
        if shutil.which("xdpyinfo") is None:
            return
        deadline = time.monotonic() + timeout
        while subprocess.run(["xdpyinfo"], env=self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL).returncode != 0:
            if self.xvfb.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the display %s does not answer" % self.name)
            time.sleep(0.1)

    def close(self):
        """Ends the window manager and the server, if they still run, and
        waits for them."""
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
            process.wait()
        self.processes = []
