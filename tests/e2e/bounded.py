"""Runs a test script with a time limit, and stops all that it started
when the limit is reached or the run is told to stop.

Usage: bounded.py SECONDS SCRIPT [ARGS...]

SCRIPT runs in this process, as "python3 SCRIPT ARGS..." would run it. When
SECONDS have passed, or SIGTERM, SIGINT or SIGHUP arrives, the test that is
running fails with Stopped and no further test starts, so that the tests'
own clean-ups run: their desktops, Wine sessions and scratch folders go the
way they go after a failure. Then every process that the run started is
stopped, found by a marker in its environment wherever it went, daemons
that left their parent included. The run then fails.

Every temporary file that the tests make through Python's tempfile goes into
a folder of the run's own, which is removed at the end, however the run
ended.

Should the clean-ups themselves hang, the processes are stopped and this
process ends GRACE seconds later all the same.

A run that is killed outright (CTest kills a test that outlives its TIMEOUT
with SIGKILL) can clean up nothing; so SECONDS is below the test's TIMEOUT,
and this process takes in the processes that leave their parent (a child
subreaper), so that a kill of the test's process tree reaches them too.
"""

import ctypes
import os
import runpy
import shutil
import signal
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import processes  # noqa: E402

MARKER = "TOVLEK_TEST_RUN"
GRACE = 60.0
PR_SET_CHILD_SUBREAPER = 36


class Stopped(BaseException):
    """The run's time is up, or it was told to stop. Not an Exception, so
    that no helper that waits and retries on errors takes it for one."""


_stopped = threading.Event()
_marker_value = "%d-%d" % (os.getpid(), int.from_bytes(os.urandom(4), "little"))
_scratch = None


def _sweep():
    left = processes.stop(MARKER, _marker_value)
    if left:
        print("bounded: processes would not stop: " + "; ".join(left), file=sys.stderr)


def _last_resort():
    """Runs GRACE seconds after the stop: the clean-ups have hung."""
    if not _stopped.wait(0):
        return
    print("bounded: the clean-ups did not finish; stopping everything", file=sys.stderr)
    _sweep()
    shutil.rmtree(_scratch, ignore_errors=True)
    sys.stderr.flush()
    os._exit(1)


def _stop(number, _frame):
    if _stopped.is_set():
        return  # already stopping: let the clean-ups go on
    _stopped.set()
    reason = "time limit reached" if number == signal.SIGALRM else signal.Signals(number).name
    print("\nbounded: %s; stopping the tests" % reason, file=sys.stderr)
    sys.stderr.flush()
    # The running test fails below, a test looping over subtests stops at
    # this failure (fail fast), and no further test starts.
    for result in list(unittest.signals._results):
        result.failfast = True
        result.stop()
    timer = threading.Timer(GRACE, _last_resort)
    timer.daemon = True
    timer.start()
    raise Stopped(reason)


def main():
    global _scratch
    seconds, script, args = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    os.environ[MARKER] = _marker_value
    # Open to other users: some tests run the program as another user in a
    # folder of their own in it.
    _scratch = tempfile.mkdtemp(prefix="tovlek-bounded-")
    os.chmod(_scratch, 0o755)
    # Only this process's own temporary files: an exported TMPDIR reaches
    # Wine, whose UI Automation between two processes then fails
    # (UiaNodeFromHandle gives E_NOTIMPL).
    tempfile.tempdir = _scratch
    for number in (signal.SIGALRM, signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, _stop)
    signal.alarm(seconds)

    sys.argv = [script] + args
    sys.path[0] = os.path.dirname(os.path.abspath(script))
    code = 0
    try:
        runpy.run_path(script, run_name="__main__")
    except SystemExit as end:
        code = end.code if isinstance(end.code, int) else (0 if end.code is None else 1)
    except Stopped:
        code = 1
    signal.alarm(0)
    if _stopped.is_set():
        _sweep()
        code = code or 1
    shutil.rmtree(_scratch, ignore_errors=True)
    sys.exit(code)


if __name__ == "__main__":
    main()
