"""Bad input through the built program, driven from outside: strange balance
files, unreadable ones, every kind of text that is not an amount, and two
instances in one directory. Each failure gives its error box, the program
keeps running, and the file changes only when a save succeeds.

Usage: bad_input_test.py PATH-TO-TOVLEK (inside dbus-run-session).
"""

import os
import random
import subprocess
import sys
import tempfile
import time
import unittest

import desktop
from desktop import find, wait_for
import e2e_test
from e2e_test import MAIN_TITLE, DesktopTestCase


def as_text(line):
    """A balance file's bytes as the program shows them: Windows-1252, the
    five bytes it leaves unassigned as the controls of the same value."""
    return "".join(bytes([b]).decode("cp1252", errors="ignore") or chr(b) for b in line)


def first_line(content):
    """Line 1 of a balance file, by the program's rule."""
    text = content.split(b"\0")[0]
    for i, byte in enumerate(text):
        if byte in b"\r\n":
            return text[:i]
    return text


def box_text(box):
    """What an error box says: its label, or for a long text its text area
    with the line breaks it was given for display taken out."""
    label = find(box, "label")
    if label is not None and label.name:
        return label.name
    area = find(box, "text")
    text = area.queryText()
    return text.getText(0, text.characterCount).replace("\n", "")


def answer(screen, run, box):
    screen.click(find(box, "push button", "OK"))
    wait_for("the box to close", lambda: find(run.app(), "alert") is None)


PRESSER = r"""
import sys
import pyatspi
pid, name = int(sys.argv[1]), sys.argv[2]
app = next(a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.get_process_id() == pid)
button = pyatspi.findDescendant(app, lambda n: n.getRoleName() == "push button" and n.name == name)
action = button.queryAction()
index = next(i for i in range(action.nActions) if action.getName(i).lower() in ("press", "click"))
print("ready", flush=True)
for line in sys.stdin:
    action.doAction(index)
    print("done", flush=True)
"""


class Presser:
    """Presses one button of one running instance through the accessibility
    interface, in a process of its own, so that two instances can be pressed
    at the same moment: press() returns at once, wait() when the press has
    been handled (after any error box it opened was answered)."""

    def __init__(self, screen, run, name):
        self.process = subprocess.Popen([sys.executable, "-W", "ignore", "-c", PRESSER,
                                         str(run.process.pid), name],
                                        env=screen.env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise AssertionError("the presser found no button " + name)

    def press(self):
        self.process.stdin.write("press\n")
        self.process.stdin.flush()

    def wait(self):
        if self.process.stdout.readline().strip() != "done":
            raise AssertionError("the press was not handled")

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class BadInput(DesktopTestCase):

    def deposit_cash(self, run, window, text):
        self.screen.type_into(find(window, "text", "Tovlek:"), text)
        self.screen.click(find(window, "push button", "sätt in"))

    def check_file(self, name, content, start_error, save_error, saved):
        """Starts with this file, deposits 1 to cash, and checks what follows."""
        with self.subTest(name):
            run = self.start(content)
            if start_error is not None:
                box = run.error_box()
                self.assertEqual(wait_for("the box's text", lambda: box_text(box)), start_error)
                answer(self.screen, run, box)
            window = run.main_window()
            self.deposit_cash(run, window, "1")
            if save_error is not None:
                box = run.error_box()
                self.assertEqual(wait_for("the box's text", lambda: box_text(box)), save_error)
                answer(self.screen, run, box)
                self.assertEqual(run.file_bytes(), content, "the file changed")
            else:
                wait_for("the save", lambda: run.file_bytes() == saved)
            self.assertIsNone(run.process.poll(), "the program ended")
            self.assertEqual(run.close(), 0)

    def test_strange_balance_files(self):
        noise = random.Random(7)
        random_bytes = b"\xff" + bytes(noise.randrange(256) for _ in range(4096)) + b"\n\n"
        long_line = b"x" * (1 << 20)
        unread = "kunde inte läsas när programmet startade, så saldona sparas inte: filen har inte ändrats."
        # Its first NUL comes before any line end: one line, not an amount.
        self.assertNotIn(b"\n", random_bytes.split(b"\0")[0])
        self.check_file("random bytes", random_bytes,
                        "'%s' is not a valid integer value." % as_text(first_line(random_bytes)),
                        "List index out of bounds (1)", None)
        self.check_file("NUL ends the text", b"5\r\n7\x00\r\n9\r\n", None, None, b"6\r\n7\r\n")
        self.check_file("byte-order mark", b"\xef\xbb\xbf100\r\n250\r\n",
                        "'ï»¿100' is not a valid integer value.", "Rad 1 i tovlek.txt " + unread, None)
        self.check_file("a megabyte line", b"1\r\n2\r\n" + long_line + b"\r\n", None, None,
                        b"2\r\n2\r\n" + long_line + b"\r\n")
        # Too long to read in a box: its beginning and end are shown.
        huge = b"x" * (8 << 20)
        message = "'%s' is not a valid integer value" % huge.decode()
        head, tail = (4 << 20) - 4096, len(message) - 4096
        shown = "%s[... %d characters not shown ...]%s." % (message[:head], tail - head, message[tail:])
        self.check_file("an 8 MiB first line", huge + b"\r\n250\r\n", shown,
                        "Rad 1 i tovlek.txt " + unread, None)
        self.check_file("only NULs", b"\x00" * 100, "List index out of bounds (0)",
                        "List index out of bounds (0)", None)

    def test_directory_named_like_the_file(self):
        directory = tempfile.mkdtemp(prefix="tovlek-run-")
        os.mkdir(os.path.join(directory, "tovlek.txt"))
        process = subprocess.Popen([e2e_test.PROGRAM], cwd=directory, env=self.screen.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(process.kill)
        app = desktop.application(process.pid)
        box = wait_for("an error box", lambda: find(app, "alert"))
        self.assertIsNotNone(find(box, "label", "Cannot open file tovlek.txt."))
        self.screen.click(find(box, "push button", "OK"))
        window = wait_for("the main window", lambda: desktop.frame(app, MAIN_TITLE))
        self.screen.type_into(find(window, "text", "Tovlek:"), "1")
        self.screen.click(find(window, "push button", "sätt in"))
        box = wait_for("an error box", lambda: find(app, "alert"))
        self.assertIsNotNone(find(box, "label", "List index out of bounds (0)"))
        self.screen.click(find(box, "push button", "OK"))
        self.assertTrue(os.path.isdir(os.path.join(directory, "tovlek.txt")))
        self.screen.close_window(MAIN_TITLE)
        self.assertEqual(process.wait(timeout=15), 0)

    def test_texts_that_are_not_amounts(self):
        run = self.start(b"100\r\n250\r\n")
        window = run.main_window()
        cash = find(window, "text", "Tovlek:")
        # Found anew, until found: right after a box closes, a search of the
        # window's accessibility tree can come back empty (seen under load).
        deposit = lambda: wait_for("the deposit button", lambda: find(window, "push button", "sätt in"))
        texts = ["", " ", "-", "+", "$", "x", "0x", "42 ", "4 2", "- 5", "+-5", "--5", "-$10",
                 "-0x10", "+$10", "00x10", "$-5", "$ 5", "12a", "1.5", "1,5", "1e3", "1 000",
                 "0xg", "2147483648", "-2147483649", "$100000000", "å", "日本語", "سلام", "Привет",
                 "<b>1</b>"]
        for text in texts:
            with self.subTest(text=text):
                self.screen.type_into(cash, text)
                self.screen.click(deposit())
                box = run.error_box()
                self.assertIsNotNone(find(box, "label", "'%s' is not a valid integer value." % text))
                answer(self.screen, run, box)
        # A tab cannot be typed into the box (it moves the focus), so it is put there.
        cash.queryEditableText().setTextContents("\t42")
        self.screen.click(deposit())
        box = run.error_box()
        self.assertEqual(box_text(box), "'\t42' is not a valid integer value.")
        answer(self.screen, run, box)

        # A megabyte, as if pasted: the box still fits and its OK button works.
        cash.queryEditableText().setTextContents("7" * (1 << 20))
        wait_for("the pasted text", lambda: cash.queryText().characterCount == 1 << 20)
        self.screen.click(deposit())
        box = run.error_box()
        self.assertEqual(box_text(box), "'%s' is not a valid integer value." % ("7" * (1 << 20)))
        ok = find(box, "push button", "OK")
        extents = ok.queryComponent().getExtents(desktop.pyatspi.DESKTOP_COORDS)
        self.assertTrue(0 <= extents.x and extents.x + extents.width <= 1280)
        self.assertTrue(0 <= extents.y and extents.y + extents.height <= 1024)
        answer(self.screen, run, box)

        self.assertEqual(run.file_bytes(), b"100\r\n250\r\n")
        self.assertIsNone(run.process.poll())
        self.assertEqual(run.close(), 0)

    def test_unreadable_file(self):
        directory = tempfile.mkdtemp(prefix="tovlek-run-")
        os.chmod(directory, 0o777)
        path = os.path.join(directory, "tovlek.txt")
        with open(path, "wb") as f:
            f.write(b"1\r\n2\r\n")
        os.chmod(path, 0)
        command = [e2e_test.PROGRAM]
        env = dict(self.screen.env)
        if os.geteuid() == 0:
            # Root may read anything: run as an ordinary user for this case.
            runtime = tempfile.mkdtemp(prefix="tovlek-nobody-")
            os.chown(runtime, 65534, 65534)
            env["XDG_RUNTIME_DIR"] = runtime
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
        process = subprocess.Popen(command, cwd=directory, env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(process.kill)
        # No accessibility bus for another user: watch the windows instead.
        title = os.path.basename(e2e_test.PROGRAM).lower()
        wait_for("the error box", lambda: self.screen.windows_named(title))
        self.assertEqual(self.screen.windows_named(MAIN_TITLE), [])
        box = self.screen.windows_named(title)[0]
        self.screen.xdotool("windowactivate", "--sync", box, "key", "Return")
        wait_for("the main window", lambda: self.screen.windows_named(MAIN_TITLE))
        self.assertIsNone(process.poll())
        self.screen.close_window(MAIN_TITLE)
        self.assertEqual(process.wait(timeout=15), 0)
        os.chmod(path, 0o600)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"1\r\n2\r\n")

    def summary_of(self, window):
        return find(window, "label").name

    def test_two_instances_and_an_editor_keep_every_change(self):
        """Presses in two windows on one file, one after the other, and an
        editor's changes between them: each press goes to what the file holds,
        and each window shows what the file held after its own press."""
        first = self.start(b"10\r\n20\r\n")
        first_window = first.main_window()
        second = self.start(None, directory=first.dir)
        second_window = second.main_window()
        # The second window beside the first, so each can be clicked.
        wid = self.side_by_side(second)

        def summary(cash, bank):
            return ("du har %dkr och på banken \n%dkr i ett sammanlagt värde av \n%dkr"
                    % (cash, bank, cash + bank))

        def edit(content, in_place=False):
            """An editor saves the file: by a new file renamed over it, or
            written over in place."""
            path = os.path.join(first.dir, "tovlek.txt")
            if in_place:
                with open(path, "r+b") as f:
                    f.write(content)
                    f.truncate()
            else:
                with open(path + ".redigerad", "wb") as f:
                    f.write(content)
                os.rename(path + ".redigerad", path)

        self.screen.type_into(find(first_window, "text", "Tovlek:"), "5")
        self.screen.type_into(find(second_window, "text", "Bank:"), "1")
        cash, bank = 10, 20
        for round_ in range(1, 6):
            with self.subTest(round=round_):
                self.screen.click(find(first_window, "push button", "sätt in"))
                cash += 5
                wait_for("the first save", lambda: first.file_bytes() == b"%d\r\n%d\r\n" % (cash, bank))
                wait_for("the first's summary",
                         lambda: self.summary_of(first_window) == summary(cash, bank))
                self.screen.click(find(second_window, "push button", "Sätt in"))
                bank += 1
                wait_for("the second save", lambda: first.file_bytes() == b"%d\r\n%d\r\n" % (cash, bank))
                wait_for("the second's summary",
                         lambda: self.summary_of(second_window) == summary(cash, bank))

        # An editor adds a note and corrects the bank balance by hand.
        edit(b"%d\r\n1000\r\nanteckning\r\n" % cash)
        self.screen.click(find(first_window, "push button", "sätt in"))
        wait_for("the save after the editor's",
                 lambda: first.file_bytes() == b"%d\r\n1000\r\nanteckning\r\n" % (cash + 5))
        wait_for("the first's summary", lambda: self.summary_of(first_window) == summary(cash + 5, 1000))
        cash += 5
        # The note changed in place, at once, to text of the same length.
        edit(b"%d\r\n1000\r\nANTECKNING\r\n" % cash, in_place=True)
        self.screen.click(find(first_window, "push button", "sätt in"))
        wait_for("the save after the note changed",
                 lambda: first.file_bytes() == b"%d\r\n1000\r\nANTECKNING\r\n" % (cash + 5))
        cash += 5
        self.screen.click(find(second_window, "push button", "Sätt in"))
        wait_for("the second's save after the editor's",
                 lambda: first.file_bytes() == b"%d\r\n1001\r\nANTECKNING\r\n" % cash)
        wait_for("the second's summary", lambda: self.summary_of(second_window) == summary(cash, 1001))

        # A balance that is not an amount: refused, and the file kept.
        bad = b"%d\r\nabc\r\nANTECKNING\r\n" % cash
        edit(bad)
        before = self.summary_of(second_window)
        self.screen.click(find(second_window, "push button", "Sätt in"))
        box = wait_for("the error box", lambda: find(second.app(), "alert"))
        self.assertEqual(box_text(box), "'abc' is not a valid integer value.")
        self.assertEqual(first.file_bytes(), bad)
        self.assertEqual(self.summary_of(second_window), before)
        answer(self.screen, second, box)
        self.assertEqual(first.file_bytes(), bad)

        self.assertIsNone(second.process.poll(), "the second instance ended")
        subprocess.run(["wmctrl", "-i", "-c", wid], env=self.screen.env, check=True)
        self.assertEqual(second.process.wait(timeout=15), 0)
        self.assertEqual(first.close(), 0)

    def side_by_side(self, second):
        """Moves the second instance's window beside the first one's."""
        def second_frame():
            listing = subprocess.run(["wmctrl", "-l", "-p"], env=self.screen.env,
                                     capture_output=True, text=True).stdout
            for line in listing.splitlines():
                fields = line.split(None, 4)
                if fields[2] == str(second.process.pid) and fields[4] == MAIN_TITLE:
                    return fields[0]
            return None
        wid = wait_for("the second window", second_frame)
        self.screen.xdotool("windowmove", "--sync", wid, "800", "134")
        time.sleep(0.5)
        return wid

    def test_two_instances_saving_at_once(self):
        """Both press at the same moment, many times: every press is in the
        file or was refused with its error box and changed nothing on screen,
        and each window shows what the file held after its own press."""
        # Large enough that a save takes a while (some 5 MB).
        further = b"".join(b"anteckning nummer %d\r\n" % i for i in range(200_000))
        first = self.start(b"10\r\n20\r\n" + further)
        first_window = first.main_window()
        second = self.start(None, directory=first.dir)
        second_window = second.main_window()
        wid = self.side_by_side(second)
        # The first deposits 1 in cash, the second 1 in the bank, each press.
        self.screen.type_into(find(first_window, "text", "Tovlek:"), "1")
        self.screen.type_into(find(second_window, "text", "Bank:"), "1")

        # Real X clicks on two windows reach the second only after the window
        # manager has moved the focus, which waits for the first: one presser
        # for each instance, on the accessibility bus, presses at a word.
        first_presser = Presser(self.screen, first, "sätt in")
        second_presser = Presser(self.screen, second, "Sätt in")
        self.addCleanup(first_presser.close)
        self.addCleanup(second_presser.close)

        def balances(window):
            """The cash and bank a window's summary shows."""
            text = self.summary_of(window)
            lines = text.split("\n")
            return int(lines[0].split()[2][:-2]), int(lines[1].split("kr")[0])

        saved = {"first": 0, "second": 0}
        refused = {"first": 0, "second": 0}
        shown = {"first": (10, 20), "second": (10, 20)}
        windows = {"first": first_window, "second": second_window}
        runs = {"first": first, "second": second}
        for press in range(1, 21):
            with self.subTest(press=press):
                before = dict(saved)
                first_presser.press()
                second_presser.press()
                # A press is handled once its window shows the press or its
                # error box is up: the program answers only between events.
                boxes = {}
                for name in ("first", "second"):
                    ours = 0 if name == "first" else 1

                    def handled():
                        box = find(runs[name].app(), "alert")
                        if box is not None:
                            return ("box", box)
                        now = balances(windows[name])
                        if now[ours] == (10, 20)[ours] + saved[name] + 1:
                            return ("saved", now)
                        return None
                    kind, what = wait_for("the %s's press" % name, handled)
                    if kind == "box":
                        self.assertIsNotNone(find(what, "label", "Cannot create file tovlek.txt."),
                                             "%s's box has another text" % name)
                        self.assertEqual(balances(windows[name]), shown[name],
                                         "a refused press changed %s's summary" % name)
                        boxes[name] = what
                        refused[name] += 1
                    else:
                        saved[name] += 1
                        shown[name] = what
                content = first.file_bytes()
                self.assertTrue(content == b"%d\r\n%d\r\n" % (10 + saved["first"], 20 + saved["second"])
                                + further, "a press was lost: the file holds %r" % content[:20])
                # Each window shows the file as its own save left it: the
                # other's press of this round is in it or not yet.
                for name, other in (("first", "second"), ("second", "first")):
                    if name in boxes:
                        continue
                    ours = 0 if name == "first" else 1
                    theirs = (10, 20)[1 - ours]
                    self.assertIn(shown[name][1 - ours],
                                  (theirs + before[other], theirs + saved[other]),
                                  "%s shows no file that was" % name)
                for name in boxes:
                    # Away first: a pointer already where the OK button
                    # is would not move, and the click would wait for it.
                    self.screen.xdotool("mousemove", "0", "0")
                    answer(self.screen, runs[name], boxes[name])
                first_presser.wait()
                second_presser.wait()
        print("\npresses refused while the other saved: first %(first)d, second %(second)d"
              % refused)
        self.assertGreater(refused["first"] + refused["second"], 0,
                           "no two saves overlapped: the test showed nothing of the locks")
        subprocess.run(["wmctrl", "-i", "-c", wid], env=self.screen.env, check=True)
        self.assertEqual(second.process.wait(timeout=15), 0)
        self.assertEqual(first.close(), 0)

    def test_a_million_further_lines(self):
        """Load and save still work; time and memory are measured and reported."""
        figures = []
        for count in (10_000, 100_000, 1_000_000):
            content = b"1\r\n2\r\n" + b"".join(b"rad %d\r\n" % i for i in range(count))
            began = time.monotonic()
            run = self.start(content)
            window = run.main_window()
            wait_for("the summary", lambda: find(window, "label").name.startswith("du har 1kr"),
                     timeout=120)
            loaded = time.monotonic() - began
            self.deposit_cash(run, window, "1")
            began = time.monotonic()
            wait_for("the save", lambda: run.file_bytes()[:3] == b"2\r\n", timeout=120)
            saved = time.monotonic() - began
            with open("/proc/%d/status" % run.process.pid) as status:
                peak = next(line.split()[1] for line in status if line.startswith("VmHWM"))
            self.assertEqual(run.file_bytes(), b"2\r\n2\r\n" + content[6:])
            self.assertEqual(run.close(), 0)
            figures.append((count, len(content), loaded, saved, int(peak)))
        print("\nfurther lines, file bytes, start to summary s, press to saved s, peak RSS KiB")
        for row in figures:
            print("%9d %10d %8.2f %8.2f %9d" % row)


if __name__ == "__main__":
    e2e_test.PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
