"""The end of the user's session, as it reaches the running program on Linux:
SIGTERM or SIGHUP, or the X server going away. The program ends as closing
its window does: exit code 0, no question, nothing written. A save under way
when the signal comes is finished first; a program whose loop cannot take
the signal (it waits on an X server that no longer answers) ends all the same.

Usage: session_end_test.py PATH-TO-TOVLEK (inside dbus-run-session).
"""

import os
import resource
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import desktop
from desktop import find, frame, wait_for
import e2e_test
from e2e_test import DesktopTestCase
from xdisplay import XDisplay

FILE = b"100\r\n250\r\nanteckning\r\n"
SYS_POLL = 7  # on x86-64


def snapshot(run):
    """What a write would change: the folder's names, the file's bytes and times."""
    entries = sorted(os.listdir(run.dir))
    if not os.path.exists(run.file):
        return entries, None, None
    info = os.stat(run.file)
    return entries, run.file_bytes(), (info.st_mtime_ns, info.st_ino)


def wait_for_the_end(program, what, timeout=15):
    try:
        return program.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        raise AssertionError("%s did not end the program within %d s" % (what, timeout)) from None


def task_states(pid):
    """The scheduler state of each thread of the process, by thread id."""
    states = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                states[int(task)] = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            pass
    return states


def signal_pending(pid, signum):
    """Whether signum waits to be taken by the process or one of its threads."""
    bit = 1 << (signum - 1)
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                for line in f:
                    if line.startswith(("SigPnd:", "ShdPnd:")) and int(line.split()[1], 16) & bit:
                        return True
        except OSError:
            pass
    return False


def waits_on_the_x_server(pid):
    """Whether the main thread waits in poll on one descriptor with no time
    limit, as Xlib's and xcb's wait for a reply does; the event loop polls
    several."""
    try:
        with open("/proc/%d/syscall" % pid) as f:
            call = f.read().split()
    except OSError:
        return False
    # poll(fds, 1, -1); the time limit shows as an int.
    return (len(call) > 3 and call[0] == str(SYS_POLL) and int(call[2], 16) == 1
            and int(call[3], 16) & 0xffffffff == 0xffffffff)


class FrozenDisk:
    """A small ext4 file system of its own holding the balance file, mounted
    in a mount namespace of the program's own, which can be frozen
    (fsfreeze): a save then waits in the kernel, uninterruptibly, until it is
    thawed. Read afterwards through debugfs, with nothing mounted."""

    def __init__(self, test, content):
        self.folder = tempfile.mkdtemp(prefix="tovlek-disk-")
        files = os.path.join(self.folder, "files")
        os.mkdir(files)
        with open(os.path.join(files, "tovlek.txt"), "wb") as f:
            f.write(content)
        self.image = os.path.join(self.folder, "disk.img")
        self.mount_point = os.path.join(self.folder, "mnt")
        os.mkdir(self.mount_point)
        subprocess.run(["mkfs.ext4", "-q", "-F", "-d", files, self.image, "8M"], check=True,
                       stdout=subprocess.DEVNULL)
        self.test = test
        self.program = None

    def start(self, env):
        # unshare and sh end in exec: the process is the program's.
        self.program = subprocess.Popen(
            ["unshare", "-m", "--propagation", "private", "sh", "-c",
             'mount -o loop "$0" "$1" && cd "$1" && exec "$2"',
             self.image, self.mount_point, e2e_test.PROGRAM],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Thawed before the program is killed: a frozen save cannot be.
        self.test.addCleanup(lambda: self.program.poll() is None and (
            self.program.kill(), self.program.wait()))
        self.test.addCleanup(self.thaw)
        return self.program

    def fsfreeze(self, flag):
        return subprocess.run(["nsenter", "-t", str(self.program.pid), "-m", "fsfreeze", flag,
                               self.mount_point], capture_output=True, text=True)

    def freeze(self):
        result = self.fsfreeze("-f")
        self.test.assertEqual(result.returncode, 0, "fsfreeze: " + result.stderr)

    def thaw(self):
        if self.program is not None and self.program.poll() is None:
            self.fsfreeze("-u")

    def listing(self):
        return subprocess.run(["debugfs", "-R", "ls -p /", self.image], check=True,
                              capture_output=True, text=True).stdout

    def file_bytes(self):
        return subprocess.run(["debugfs", "-R", "cat /tovlek.txt", self.image], check=True,
                              capture_output=True).stdout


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

    # A signal that comes while a save is under way ends the program once
    # the save has finished: the file holds the new balances, whole. The save
    # is held up for real, on a frozen file system. A signal is taken by the
    # thread it interrupts, so the first waits until the save goes on; a
    # second, while the first is pending, is taken by another thread at once,
    # and the save is then held until well past the time after which the
    # program ends itself when its loop does not (2.5 s).
    SAVE_ROWS = [
        # name, signal, a second signal, seconds the save is held after it
        ("SIGTERM", signal.SIGTERM, None, 0.0),
        ("SIGHUP", signal.SIGHUP, None, 0.0),
        ("SIGHUP then SIGTERM, the save held past the loop's time",
         signal.SIGHUP, signal.SIGTERM, 4.0),
    ]

    def test_signal_during_a_save_lets_it_finish(self):
        # Lines beyond the balances, so that a save cut short shows.
        rest = b"".join(b"rad %d\r\n" % i for i in range(20000))
        for name, signum, second, held in self.SAVE_ROWS:
            with self.subTest(name):
                disk = FrozenDisk(self, b"100\r\n250\r\n" + rest)
                program = disk.start(self.screen.env)
                window = wait_for("the main window",
                                  lambda: frame(desktop.application(program.pid), e2e_test.MAIN_TITLE))
                wait_for("the summary", lambda: find(window, "label").name.startswith("du har 100kr"))
                self.screen.type_into(find(window, "text", "Bank:"), "5")
                disk.freeze()
                self.screen.click(find(window, "push button", "Sätt in"))
                wait_for("the save to wait on the frozen disk",
                         lambda: task_states(program.pid).get(program.pid) == "D")
                program.send_signal(signum)
                wait_for("the signal to reach it", lambda: signal_pending(program.pid, signum))
                if second is not None:
                    program.send_signal(second)
                    wait_for("the second signal to be taken",
                             lambda: not signal_pending(program.pid, second))
                time.sleep(held)
                self.assertIsNone(program.poll(), "the program ended while its save waited")
                disk.thaw()
                self.assertEqual(wait_for_the_end(program, signal.Signals(signum).name), 0)
                self.assertEqual(disk.file_bytes(), b"100\r\n255\r\n" + rest,
                                 "the save did not finish")
                self.assertNotIn(".tmp", disk.listing())

    # The loop's thread can wait for ever outside the loop, on an X server
    # that no longer answers; SIGTERM and SIGHUP end the program all the same,
    # with 0, and nothing is written.

    def test_signal_while_the_x_server_does_not_answer(self):
        for signum in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(signum).name):
                display = XDisplay("800x600x24", env=self.screen.env)
                self.addCleanup(display.close)
                directory = tempfile.mkdtemp(prefix="tovlek-run-")
                path = os.path.join(directory, "tovlek.txt")
                with open(path, "wb") as f:
                    f.write(FILE)
                program = subprocess.Popen([e2e_test.PROGRAM], cwd=directory, env=display.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                # Killed before the server goes on, which then ends.
                self.addCleanup(lambda d=display: os.kill(d.xvfb.pid, signal.SIGCONT))
                self.addCleanup(lambda p=program: p.poll() is None and (p.kill(), p.wait()))
                wait_for("the window on the private display", lambda: subprocess.run(
                    ["xdotool", "search", "--onlyvisible", "--name", "^%s$" % e2e_test.MAIN_TITLE],
                    env=display.env, capture_output=True).returncode == 0)
                info = os.stat(path)
                os.kill(display.xvfb.pid, signal.SIGSTOP)
                program.send_signal(signum)
                self.assertEqual(wait_for_the_end(program, signal.Signals(signum).name), 0)
                after = os.stat(path)
                self.assertEqual((after.st_mtime_ns, after.st_ino), (info.st_mtime_ns, info.st_ino))
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), FILE)
                self.assertEqual(os.listdir(directory), ["tovlek.txt"])

    def test_signal_after_a_failed_save_at_a_tight_descriptor_limit(self):
        """At 12 free descriptors a save fails for want of one, and the error
        box's first paint can wait for ever on the X server (a shared-memory
        image whose descriptor cannot be passed); so, at times, does the
        window's own first paint. At other times the box is painted, or the
        X connection breaks and the program ends by itself, with 0. The
        program is started again until its main thread is seen waiting on
        the X server (it was in 1 to 5 runs, 2 cores busy). Where start-up
        itself is stuck at 12 (on the session bus) twice, 13 is tried."""
        title = os.path.basename(e2e_test.PROGRAM).split(".")[0]
        title = title[:1] + title[1:].lower()
        failed_starts = 0
        outcomes = []
        for attempt in range(5):
            limit = 12 + failed_starts // 2
            directory = tempfile.mkdtemp(prefix="tovlek-run-")
            path = os.path.join(directory, "tovlek.txt")
            with open(path, "wb") as f:
                f.write(FILE)
            info = os.stat(path)
            program = subprocess.Popen(
                [e2e_test.PROGRAM], cwd=directory, env=self.screen.env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
            self.addCleanup(lambda p=program: p.poll() is None and (p.kill(), p.wait()))
            try:
                window = wait_for("the main window", lambda: (
                    self.screen.windows_named(e2e_test.MAIN_TITLE)), timeout=15)[0]
            except AssertionError:
                program.kill()
                program.wait()
                failed_starts += 1
                outcomes.append("no window at %d" % limit)
                continue

            def active():
                subprocess.run(["xdotool", "windowactivate", "--sync", window],
                               env=self.screen.env, capture_output=True, timeout=5)
                return self.screen.xdotool("getactivewindow").strip() == window

            def box_or_end():
                return self.screen.windows_named(title) or program.poll() is not None
            try:
                wait_for("the window to be active", active, timeout=10)
            except AssertionError:
                pass  # a window that takes no focus has not got through its first paint
            else:
                # The cash box has the focus; two tabs on is its deposit button.
                self.screen.xdotool("type", "5")
                self.screen.xdotool("key", "Tab", "Tab", "space")
                wait_for("the save's error box at %d descriptors" % limit, box_or_end)
            try:
                stuck = wait_for("a wait on the X server",
                                 lambda: waits_on_the_x_server(program.pid), timeout=3)
            except AssertionError:
                stuck = False
            if program.poll() is None:
                program.send_signal(signal.SIGTERM)
                self.assertEqual(wait_for_the_end(program, "SIGTERM (%s)" % (
                    "waiting on the X server" if stuck else "in the loop")), 0)
            else:
                # Its X connection broke (so short of descriptors, a build
                # with the sanitizers ends so at start-up): not this case.
                stuck = False
            after = os.stat(path)
            self.assertEqual((after.st_mtime_ns, after.st_ino), (info.st_mtime_ns, info.st_ino))
            with open(path, "rb") as f:
                self.assertEqual(f.read(), FILE)
            self.assertEqual(os.listdir(directory), ["tovlek.txt"])
            outcomes.append("waiting on X" if stuck else
                            "ended with %d" % program.returncode if program.returncode else "not stuck")
            if stuck:
                print("at %d descriptors: %s" % (limit, ", ".join(outcomes)))
                return
        # Five runs without that wait are rare; the stopped X server of the
        # test above holds the same case every time.
        self.skipTest("in 5 runs the program was never seen waiting on the X server: " +
                      ", ".join(outcomes))

if __name__ == "__main__":
    e2e_test.PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
