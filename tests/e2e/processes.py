"""Finding and stopping processes by a marker in their environment.

A test puts NAME=VALUE into the environment of what it starts; everything
those processes start in turn inherits it, daemons that leave their parent
included, so the marker finds them all however far they wander from the
process tree.
"""

import os
import signal
import time


def marked(name, value):
    """Ids of the running processes whose environment holds name=value."""
    needle = ("%s=%s" % (name, value)).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                environment = f.read().split(b"\0")
        except OSError:  # gone meanwhile, or not ours to read
            continue
        # A process that has ended but not yet been collected by its parent
        # shows an empty environment, so it is not counted.
        if needle in environment:
            found.append(int(entry))
    return found


def describe(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return "%d %s" % (pid, f.read().replace(b"\0", b" ").decode(errors="replace").strip())
    except OSError:
        return "%d (gone)" % pid


def _signal_all(pids, number):
    for pid in pids:
        try:
            os.kill(pid, number)
        except ProcessLookupError:
            pass


def _wait_gone(name, value, timeout):
    deadline = time.monotonic() + timeout
    while True:
        left = marked(name, value)
        if not left or time.monotonic() > deadline:
            return left
        time.sleep(0.05)


def stop(name, value, grace=3.0):
    """Stops every process marked name=value: asks them to end (SIGTERM, so
    that an X server removes its socket), then kills what is left. Returns
    the descriptions of any that would not die."""
    for _ in range(5):
        pids = marked(name, value)
        if not pids:
            return []
        _signal_all(pids, signal.SIGTERM)
        left = _wait_gone(name, value, grace)
        if left:
            _signal_all(left, signal.SIGKILL)
            _wait_gone(name, value, grace)
    return [describe(pid) for pid in marked(name, value)]
