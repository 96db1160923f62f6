"""What a screen-reader user hears: Orca itself reads the built program.

Orca runs on the private desktop's accessibility bus with a speech server of
its own, whose synthesizer writes to no sound device. What Orca says, and
when it cuts short what it was saying and while handling what, is read from
its debug output.

Usage: orca_test.py PATH-TO-TOVLEK (inside dbus-run-session).
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import tty
import unittest

import desktop
from desktop import find, frame, wait_for

PROGRAM = None
MAIN_TITLE = "Tovlek v2.00"

SPEECH_SERVER_CONFIG = """\
AudioOutputMethod "libao"
AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"
DefaultModule espeak-ng
DisableAutoSpawn
"""

UTTERANCE_START = re.compile(r"^\S+ - SPEECH OUTPUT: '(.*)$")
UTTERANCE_END = re.compile(r"'\s?\{'established'.*\}\s*$")
# The event Orca is handling, and where it stops whatever is being said.
HANDLING = re.compile(r"^vvvvv PROCESS (.*) vvvvv$")
INTERRUPTION = re.compile(r"^\S+ - DEFAULT: Interrupting presentation$")
# The user's own key presses and mouse buttons, for which Orca stops speaking.
USER_INPUT = re.compile(r"ATSPI_KEY_PRESSED_EVENT|OBJECT EVENT mouse:button:")
SUMMARY = re.compile(r"du har (-?\d+)kr och på banken\s+(-?\d+)kr i ett sammanlagt värde av\s+"
                     r"(-?\d+)kr")


class Orca:
    """Orca and its speech server, in one process group of their own."""

    def __init__(self, env, scratch):
        self.scratch = scratch
        self.lock = threading.Lock()
        # What Orca said, each utterance as its text, and each interruption
        # as what Orca was handling when it made it, in order.
        self.timeline = []
        self._handling = None
        self._partial = None
        home = os.path.join(scratch, "home")
        server_config = os.path.join(scratch, "speechd")
        os.makedirs(os.path.join(server_config, "modules"))
        os.makedirs(home)
        with open(os.path.join(server_config, "speechd.conf"), "w") as f:
            f.write(SPEECH_SERVER_CONFIG)
        open(os.path.join(server_config, "modules", "espeak-ng.conf"), "w").close()
        # libao reads this from HOME: the synthesizer's sound goes nowhere.
        with open(os.path.join(home, ".libao"), "w") as f:
            f.write("default_driver=null\n")
        socket = os.path.join(scratch, "speechd.sock")
        server_log = os.path.join(scratch, "speechd-log")
        os.makedirs(server_log)
        self.env = dict(env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"),
                        SPEECHD_ADDRESS="unix_socket:" + socket)

        # The speech server runs in the foreground and leads the group; its
        # synthesizer module and Orca join it.
        self.server = subprocess.Popen(
            ["speech-dispatcher", "--run-single", "--timeout", "0",
             "--communication-method", "unix_socket", "--socket-path", socket,
             "--config-dir", server_config, "--log-dir", server_log,
             "--pid-file", os.path.join(scratch, "speechd.pid")],
            env=self.env, cwd=scratch, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            process_group=0)
        self.group = self.server.pid
        self.orca = None
        try:
            wait_for("the speech server", lambda: os.path.exists(socket))
            self._start_orca()
        except BaseException:
            self.stop()
            raise

    def _start_orca(self):
        # Orca writes its debug file line by line only when it is a terminal.
        self._pty, self._tty = os.openpty()
        tty.setraw(self._tty)
        threading.Thread(target=self._read_debug_output, daemon=True).start()
        # Only one Orca runs per user; wait for another test's to end.
        deadline = time.monotonic() + 300
        while True:
            out = open(os.path.join(self.scratch, "orca.out"), "w+")
            self.orca = subprocess.Popen(
                ["orca", "--user-prefs", os.path.join(self.scratch, "orca-prefs"),
                 "--debug-file=" + os.ttyname(self._tty)],
                env=self.env, cwd=self.scratch, stdout=out, stderr=subprocess.STDOUT,
                process_group=self.group)
            try:
                wait_for("Orca to start", lambda: self.orca.poll() is not None
                         or self.heard(lambda text: text == "Screen reader on."), timeout=60)
            finally:
                out.seek(0)
                message = out.read()
                out.close()
            if self.orca.poll() is None:
                return
            if "already running" not in message or time.monotonic() > deadline:
                raise AssertionError("Orca did not start: " + message)
            time.sleep(2)

    def _read_debug_output(self):
        with open(os.path.join(self.scratch, "orca-debug.txt"), "wb") as copy:
            pending = b""
            while True:
                try:
                    data = os.read(self._pty, 65536)
                except OSError:
                    break
                if not data:
                    break
                copy.write(data)
                pending += data
                *lines, pending = pending.split(b"\n")
                for line in lines:
                    self._take(line.decode("utf-8", "replace"))

    def _take(self, line):
        """Gathers utterances, one of which may run over several lines, and
        interruptions."""
        if self._partial is None:
            handling = HANDLING.match(line.strip())
            if handling is not None:
                self._handling = handling.group(1)
                return
            if INTERRUPTION.match(line.strip()):
                with self.lock:
                    self.timeline.append(("interruption", self._handling))
                return
            start = UTTERANCE_START.match(line)
            if start is None:
                return
            text = start.group(1)
        else:
            text = self._partial + "\n" + line.strip()
        if UTTERANCE_END.search(text):
            with self.lock:
                self.timeline.append(("utterance", UTTERANCE_END.sub("", text)))
            self._partial = None
        else:
            self._partial = text

    def utterances(self):
        with self.lock:
            return [what for kind, what in self.timeline if kind == "utterance"]

    def heard(self, predicate, since=0):
        return any(predicate(text) for text in self.utterances()[since:])

    def wait_to_hear(self, what, predicate, since=0, timeout=30):
        try:
            wait_for(what, lambda: self.heard(predicate, since), timeout=timeout)
        except AssertionError as error:
            raise AssertionError("%s; what Orca said since:\n%s"
                                 % (error, "\n".join(self.utterances()[since:]))) from None

    def interruptions_before(self, predicate):
        """For each utterance predicate picks, what Orca was handling at each
        interruption it made since the utterance before it: what cut off
        whatever was being said for it."""
        with self.lock:
            timeline = list(self.timeline)
        found = []
        since = []
        for kind, what in timeline:
            if kind == "interruption":
                since.append(what)
                continue
            if predicate(what):
                found.append((what, since))
            since = []
        return found

    def stop(self):
        try:
            os.killpg(self.group, signal.SIGTERM)
        except ProcessLookupError:
            pass
        for process in (self.orca, self.server):
            if process is None:
                continue
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        try:
            os.killpg(self.group, signal.SIGKILL)
        except ProcessLookupError:
            pass
        for process in (self.orca, self.server):
            if process is not None:
                process.wait()
        if hasattr(self, "_tty"):
            os.close(self._tty)


def summaries(utterances):
    """The balances in each utterance that speaks the summary."""
    return [tuple(int(n) for n in SUMMARY.search(text).groups())
            for text in utterances if SUMMARY.search(text)]


class ScreenReader(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.screen = desktop.Desktop()
        cls.scratch = tempfile.mkdtemp(prefix="tovlek-orca-")
        try:
            cls.orca = Orca(cls.screen.env, cls.scratch)
        except BaseException:
            cls.screen.close()
            shutil.rmtree(cls.scratch, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.orca.stop()
        cls.screen.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def start(self, file_bytes):
        directory = tempfile.mkdtemp(prefix="run-", dir=self.scratch)
        self.file = os.path.join(directory, "tovlek.txt")
        with open(self.file, "wb") as f:
            f.write(file_bytes)
        process = subprocess.Popen([PROGRAM], cwd=directory, env=self.screen.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        app = desktop.application(process.pid)
        return wait_for("the main window", lambda: frame(app, MAIN_TITLE))

    def saved(self, what, content):
        def check():
            with open(self.file, "rb") as f:
                return f.read() == content
        wait_for(what, check)

    def said(self):
        return "\nWhat Orca said:\n" + "\n".join(self.orca.utterances())

    def test_the_summary_is_heard_at_the_start_and_after_each_change(self):
        before = len(self.orca.utterances())
        window = self.start(b"100\r\n250\r\n")
        orca = self.orca

        # The window opens: its title, then the summary with the file's balances.
        orca.wait_to_hear("the summary at the start", SUMMARY.search, before)
        heard = orca.utterances()[before:]
        title = next((i for i, text in enumerate(heard) if text == MAIN_TITLE + "."), None)
        first = next(i for i, text in enumerate(heard) if SUMMARY.search(text))
        self.assertIsNotNone(title, self.said())
        self.assertLess(title, first, "the summary came before the window's title" + self.said())
        self.assertEqual(summaries(heard), [(100, 250, 350)], self.said())
        # Alone: not with the captions the window is built with, nor twice.
        spoken = next(text for text in heard if SUMMARY.search(text))
        self.assertEqual(spoken.count("du har"), 1, self.said())
        for caption in ("Bank:", "Tovlek:"):
            self.assertNotIn(caption, spoken, self.said())

        label = find(window, "label")
        place = label.queryComponent().getExtents(desktop.pyatspi.DESKTOP_COORDS)

        # A deposit by mouse: the new summary, once, after the button's name.
        self.screen.type_into(find(window, "text", "Bank:"), "250")
        button = find(window, "push button", "Sätt in")
        self.screen.click(button)
        self.saved("the deposit saved", b"100\r\n500\r\n")
        orca.wait_to_hear("the summary after the deposit",
                          lambda text: (100, 500, 600) in summaries([text]), before)

        # What a sighted user sees stays as it was: the label shows the new
        # summary in its place, and the focus stays on the pressed button.
        self.assertEqual(label.name, "du har 100kr och på banken \n500kr i ett sammanlagt "
                         "värde av \n600kr")
        moved = label.queryComponent().getExtents(desktop.pyatspi.DESKTOP_COORDS)
        self.assertEqual((moved.x, moved.y), (place.x, place.y))
        self.assertTrue(button.getState().contains(desktop.pyatspi.STATE_FOCUSED))

        # A withdrawal by keyboard: Tab from the cash box to its buttons.
        self.screen.type_into(find(window, "text", "Tovlek:"), "30")
        self.screen.xdotool("key", "Tab", "Tab", "Tab", "space")
        self.saved("the withdrawal saved", b"70\r\n500\r\n")
        orca.wait_to_hear("the summary after the withdrawal",
                          lambda text: (70, 500, 570) in summaries([text]), before)

        # A text that is not an amount: the error box as an alert, and no summary.
        # Pressed by keyboard: Orca takes a click's window when it handles the
        # click, and one handled only once the box is up (a loaded machine)
        # makes the box its window without a word, and then ignores the box's
        # activation.
        self.screen.type_into(find(window, "text", "Tovlek:"), "abc")
        typed = len(orca.utterances())
        self.screen.xdotool("key", "Tab", "Tab")
        orca.wait_to_hear("the deposit button", lambda text: text == "sätt in push button.", typed)
        failed = len(orca.utterances())
        self.screen.xdotool("key", "space")
        orca.wait_to_hear("the alert", lambda text: text.startswith("alert"), failed)
        orca.wait_to_hear("the error's text",
                          lambda text: text == "'abc' is not a valid integer value.", failed)
        orca.wait_to_hear("the OK button", lambda text: text == "OK push button.", failed)
        self.screen.xdotool("key", "Return")
        orca.wait_to_hear("the window again", lambda text: text == MAIN_TITLE + ".", failed)
        # Orca speaks events in their order: once it has spoken a later one,
        # it has spoken whatever the failed press gave it.
        back = len(orca.utterances())
        self.screen.xdotool("key", "Tab")
        orca.wait_to_hear("the next button", lambda text: text == "Ta ut push button.", back)

        heard = orca.utterances()[before:]
        self.assertEqual(summaries(heard), [(100, 250, 350), (100, 500, 600), (70, 500, 570)],
                         "each summary once, and none after the failed press" + self.said())
        self.assertEqual(summaries(orca.utterances()[failed:]), [], self.said())

        # Politely: no summary cut off what Orca was saying. Orca itself stops
        # speaking for each key and each mouse button pressed, and on a loaded
        # machine it may handle a click only after saying what the click made
        # it say: such an interruption just before a summary is no fault of it.
        sent = orca.interruptions_before(lambda text: "du har " in text)
        self.assertEqual(len(sent), 3, sent)
        self.assertEqual([(text, causes) for text, causes in sent
                          if any(not USER_INPUT.search(cause or "") for cause in causes)], [],
                         "a summary cut off what was being said" + self.said())


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
