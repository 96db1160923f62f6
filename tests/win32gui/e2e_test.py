"""The built Tovlek.exe under Wine, driven from outside as a user would.

Usage: e2e_test.py TOVLEK.EXE INSPECT.EXE LAUNCH.EXE [unittest arguments]
       e2e_test.py --zip TOVLEK-WIN64.ZIP TOVLEK.EXE INSPECT.EXE LAUNCH.EXE [...]

The second form runs the program as it is shipped: the Release, stripped
Tovlek.exe unpacked from the zip, against the built TOVLEK.EXE. Its bytes
come from another build of the same sources, so by default it gets the
tests of what can differ (SHIPPED_TESTS): the same resources and imports,
and the program starting, taking presses and keys, and closing. The rest
the first form shows of both.

Input is real X input through xdotool; what the program shows is read back
through the Windows API by the inspector (texts, places, styles, focus,
owners). With DISPLAY and WINEPREFIX set (the Windows test command sets
both and runs a wineserver), those are used; otherwise this starts a
virtual display, a window manager and a wineserver of its own on a prefix
beside the program, and stops them at the end.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

# The private display, shared with the Linux end-to-end tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "e2e"))
from xdisplay import XDisplay, managed_windows  # noqa: E402

TOVLEK = INSPECT = LAUNCH = None
BUILT = ARCHIVE = None  # the built Tovlek.exe; the zip, when the shipped one runs
SESSION = None
MAIN_TITLE = "Tovlek v2.00"

# Window styles and messages.
WS_VSCROLL, WS_HSCROLL = 0x00200000, 0x00100000
WS_CAPTION, WS_SYSMENU, WS_THICKFRAME = 0x00C00000, 0x00080000, 0x00040000
WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_TABSTOP = 0x00020000, 0x00010000, 0x00010000
WS_EX_CLIENTEDGE, WS_EX_TOOLWINDOW, WS_EX_APPWINDOW = 0x200, 0x80, 0x40000
BS_TYPEMASK, BS_PUSHBUTTON = 0xF, 0x0
WM_SYSCOMMAND, SC_CLOSE, SC_RESTORE = 0x0112, 0xF060, 0xF120
SC_MINIMIZE, SC_MAXIMIZE, WM_CLOSE = 0xF020, 0xF030, 0x0010
WM_HSCROLL, WM_VSCROLL = 0x0114, 0x0115
SB_LINEDOWN, SB_PAGEDOWN, SB_TOP, SB_BOTTOM = 1, 3, 6, 7
EVENT_OBJECT_LIVEREGIONCHANGED, OBJID_CLIENT, CHILDID_SELF = "0x8019", -4, 0
LIVE_POLITE = 1

# The window's controls: class, left, top, width and height (None: fits its
# text), and the text shown at start.
DESIGN = {
    "Label1": ("Static", 16, 8, None, None, "tovlek"),
    "Label2": ("Static", 16, 128, None, 13, "Bank:"),
    "Label3": ("Static", 16, 48, None, 13, "Tovlek:"),
    "Edit1": ("Edit", 16, 64, 121, 21, ""),
    "Edit2": ("Edit", 16, 144, 121, 21, ""),
    "Button1": ("Button", 16, 96, 49, 25, "sätt in"),
    "Button2": ("Button", 72, 96, 41, 25, "Ta ut"),
    "Button3": ("Button", 16, 176, 49, 25, "Sätt in"),
    "Button4": ("Button", 72, 176, 41, 25, "ta ut"),
}
TAB_ORDER = ["Edit1", "Edit2", "Button1", "Button2", "Button3", "Button4"]
# The controls in creation order: their IDs are 100 on.
DESIGN_ORDER = list(DESIGN)


def summary(cash, bank):
    return ("du har %dkr och på banken \n\r%dkr i ett sammanlagt värde av \n\r%dkr"
            % (cash, bank, cash + bank))


def balance_file(cash, bank):
    return b"%d\r\n%d\r\n" % (cash, bank)


def wait_for(what, predicate, timeout=20.0, interval=0.1):
    """Polls predicate until it returns something true, and returns it."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


def x_windows_shown(env, title):
    """The X windows with exactly this title that show: mapped, and managed
    by the window manager."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title], env=env,
                           capture_output=True, text=True).stdout.split()
    managed = managed_windows(env)
    return [w for w in found if int(w) in managed]


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Session:
    """The display, the window manager and the Wine prefix the tests run in."""

    display = None  # the private display, where the session started one

    def __init__(self, build_dir):
        self.own_server = False
        self.env = dict(os.environ)
        # Names and arguments beyond ASCII reach Wine as UTF-8.
        self.env.update(LC_ALL="C.UTF-8", WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                        DBUS_SESSION_BUS_ADDRESS="disabled:")
        if self.env.get("DISPLAY") and self.env.get("WINEPREFIX"):
            return
        self.env["WINEPREFIX"] = os.path.join(build_dir, "wineprefix")
        # Without a window manager Wine waits two seconds at every close.
        self.display = XDisplay("1280x1024x24", ["openbox", "--sm-disable"], env=self.env)
        self.env = self.display.env
        # The wineserver keeps the display it starts with. Its output and
        # that of the first program go nowhere: Wine's background processes
        # inherit them and would hold a pipe open.
        prefix = self.env["WINEPREFIX"]
        os.makedirs(prefix, exist_ok=True)
        self.own_server = True
        self._quiet(["wineserver", "-p"])
        if not os.path.exists(os.path.join(prefix, ".tovlek-ready")):
            self._quiet(["wineboot", "-i"])
            fonts = os.path.join(prefix, "drive_c", "windows", "Fonts")
            os.makedirs(fonts, exist_ok=True)
            for name in os.listdir("/usr/share/wine/fonts"):
                shutil.copy(os.path.join("/usr/share/wine/fonts", name), fonts)
            open(os.path.join(prefix, ".tovlek-ready"), "w").close()
        self._quiet(["wine", "cmd", "/c", "exit", "0"])

    def _quiet(self, command):
        subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    def close(self):
        self.inspect("kill", "Tovlek.exe", check=False)
        if self.own_server:
            self._quiet(["wineserver", "-k"])
            self._quiet(["wineserver", "-w"])
        if self.display is not None:
            self.display.close()

    def inspect(self, *args, check=True):
        # Its output goes to a file, not a pipe: a Wine background process
        # that this call happens to start would inherit a pipe and hold it.
        # Reading the windows or a live setting changes nothing, so a run
        # that failed or hung (under Wine the inspector can fail while a
        # window it lists is being destroyed, and a UI Automation query
        # between processes can hang) is made again; a command that acts is
        # made once.
        attempts = 3 if args and args[0] in ("windows", "live") else 1
        for attempt in range(attempts):
            with tempfile.TemporaryFile() as out:
                try:
                    result = subprocess.run(["wine", INSPECT, *args], env=self.env,
                                            stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.DEVNULL, timeout=60)
                except subprocess.TimeoutExpired:
                    if attempt + 1 == attempts:
                        raise AssertionError("inspect %s did not end within 60 s, %d times; then %s"
                                             % (args, attempts, self.hang_report()))
                    continue
                out.seek(0)
                text = out.read().decode("utf-8")
            if result.returncode == 0:
                break
            time.sleep(0.2)
        if check and result.returncode != 0:
            raise AssertionError("inspect %s failed" % (args,))
        return text

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, check=True,
                              capture_output=True, text=True).stdout

    def hang_report(self):
        """What a reading that hangs leaves to go on: whether Tovlek.exe's
        windows answer (a window whose thread hangs reads as empty text), and
        the Wine processes of the prefix."""
        try:
            with tempfile.TemporaryFile() as out:
                subprocess.run(["wine", INSPECT, "windows", "Tovlek.exe"], env=self.env, stdin=subprocess.DEVNULL,
                               stdout=out, stderr=subprocess.DEVNULL, timeout=60)
                out.seek(0)
                windows = [(w["text"], [c["text"] for c in w["children"]])
                           for w in json.loads(out.read().decode("utf-8") or "[]")]
        except (subprocess.TimeoutExpired, ValueError) as error:
            windows = "not read: %s" % error
        running = []
        needle = ("WINEPREFIX=%s" % self.env["WINEPREFIX"]).encode()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if needle not in f.read().split(b"\0"):
                        continue
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    running.append(f.read().split(b"\0")[0].decode(errors="replace"))
            except OSError:
                continue
        return "the windows and their controls' texts: %s; the prefix's processes: %s" % (windows, running)


class DensitySession(Session):
    """A prefix of its own, a copy of the tests' one, whose screen has another
    density, with a wineserver of its own on the same display."""

    def __init__(self, base, dpi):
        self.own_server = True
        self.env = dict(base.env)
        self.dir = tempfile.mkdtemp(prefix="tovlek-dpi-", dir=os.path.dirname(TOVLEK))
        prefix = os.path.join(self.dir, "prefix")
        # The running wineserver may save its registry meanwhile, through a
        # temporary file that is gone before cp reaches it: copy again.
        for attempt in range(5):
            shutil.rmtree(prefix, ignore_errors=True)
            if subprocess.run(["cp", "-a", base.env["WINEPREFIX"], prefix]).returncode == 0:
                break
            if attempt == 4:
                raise AssertionError("cannot copy the Wine prefix")
        self.env["WINEPREFIX"] = prefix
        # Read when the wineserver starts: set, then start it again.
        self._quiet(["wine", "reg", "add",
                     r"HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts",
                     "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"])
        self._quiet(["wineserver", "-k"])
        self._quiet(["wineserver", "-w"])
        self._quiet(["wineserver", "-p"])
        self._quiet(["wine", "cmd", "/c", "exit", "0"])

    def close(self):
        super().close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Run:
    """One run of Tovlek.exe in a directory of its own."""

    def __init__(self, file_bytes, show="none", exe_name="Tovlek.exe", session=None):
        """Starts the program on this balance file (None: no file), with a
        show state (a wShowWindow value, or none) and as a file of this name,
        in the session given (by default the tests' own)."""
        self.session = session or SESSION
        self.dir = tempfile.mkdtemp(prefix="tovlek-win-")
        self.file = os.path.join(self.dir, "tovlek.txt")
        self.exe_name = exe_name
        if file_bytes is not None:
            with open(self.file, "wb") as f:
                f.write(file_bytes)
        program = TOVLEK
        if exe_name != "Tovlek.exe":
            program = os.path.join(self.dir, exe_name)
            shutil.copy(TOVLEK, program)
        self.process = subprocess.Popen(["wine", LAUNCH, show, windows_path(program)], cwd=self.dir,
                                        env=self.session.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # -- reading the program's windows --

    def windows(self):
        return json.loads(self.session.inspect("windows", self.exe_name) or "[]")

    def main_form(self, windows=None):
        for window in windows if windows is not None else self.windows():
            if window["text"] == MAIN_TITLE and window["children"]:
                return window
        return None

    def shown_form(self):
        """The main form once it shows, with Label1 laid out, and its X window
        mapped and managed by the window manager (Windows calls it visible
        before), so that input reaches it."""
        form = wait_for("the main window", lambda: (lambda f: f if f and f["visible"] else None)(
            self.main_form()))
        wait_for("the main window shown by the window manager", lambda: x_windows_shown(
            self.session.env, MAIN_TITLE))
        return form

    def app_window(self, windows):
        form = self.main_form(windows)
        return next(w for w in windows if w["hwnd"] == form["owner"])

    def boxes(self, windows=None):
        return [w for w in (windows if windows is not None else self.windows())
                if w["class"] == "#32770" and w["visible"]]

    def error_box(self):
        return wait_for("an error box", lambda: (self.boxes() or [None])[0])

    def no_box(self):
        wait_for("the error box to close", lambda: not self.boxes())

    def long_error_box(self, form, edit="Edit1", button="Button1", scaled=lambda value: value):
        """Puts a text too long for a message box into the edit box and
        presses the button: the box of our own comes up."""
        pasted = os.path.join(self.dir, "long.txt")
        with open(pasted, "w", encoding="utf-8") as f:
            f.write("x" * 5000)
        self.session.inspect("settext", control(form, edit, scaled)["hwnd"], windows_path(pasted))
        self.click(control(form, button, scaled))
        box = self.error_box()
        wait_for("the long box's text", lambda: any(
            c["class"].lower() == "edit" for c in (self.boxes() or [{"children": []}])[0]["children"]))
        return self.boxes()[0]

    def file_bytes(self):
        with open(self.file, "rb") as f:
            return f.read()

    # -- acting as the user --

    def click(self, control):
        x, y, width, height = control["screen"]
        self.session.xdotool("mousemove", "--sync", str(x + width // 2), str(y + height // 2),
                        "click", "1")

    # Keys go to the X window that has the focus. Windows may call a window
    # active before the window manager has made its X window active; keys
    # sent then reach another window or none.
    def key(self, *keys):
        self.wait_active()
        self.session.xdotool("key", "--delay", "60", *keys)

    def type(self, text):
        self.wait_active()
        self.session.xdotool("type", "--delay", "40", text)

    def wait_active(self):
        """Until the window manager's active X window is one of this run's
        program (its _NET_WM_PID a process of this executable)."""
        def active():
            window = subprocess.run(["xdotool", "getactivewindow"], env=self.session.env,
                                    capture_output=True, text=True).stdout.strip()
            pid = subprocess.run(["xprop", "-id", window, "_NET_WM_PID"], env=self.session.env,
                                 capture_output=True, text=True).stdout.rpartition("= ")[2].strip()
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    command = f.read().decode(errors="replace").lower()
            except OSError:
                return False
            return bool(window and pid) and self.exe_name.lower() in command
        wait_for("%s's window active on the X display" % self.exe_name, active)

    def post(self, window, message, wparam, lparam=0):
        self.session.inspect("post", window["hwnd"], str(message), str(wparam), str(lparam))

    def exit_code(self):
        return self.process.wait(timeout=30)

    def kill(self):
        if self.process.poll() is None:
            self.session.inspect("kill", self.exe_name, check=False)
            self.process.wait(timeout=30)
        shutil.rmtree(self.dir, ignore_errors=True)


class Watch:
    """The live region events of other programs, as a screen reader gets
    them: an out-of-context event hook in a process of its own."""

    def __init__(self):
        fd, self.path = tempfile.mkstemp(prefix="tovlek-events-", suffix=".jsonl")
        os.close(fd)
        self.process = subprocess.Popen(["wine", INSPECT, "watch", windows_path(self.path)],
                                        env=SESSION.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the event watch to begin", lambda: self.lines()[:1] == [{"watching": True}])

    def lines(self):
        with open(self.path, encoding="utf-8") as f:
            return [json.loads(line) for line in f.read().splitlines(keepends=True)
                    if line.endswith("\n")]

    def events(self, window):
        return [e for e in self.lines()[1:] if e["hwnd"] == window["hwnd"]]

    def wait_events(self, window, count):
        """The window's events once there are at least count of them."""
        return wait_for("%d live region events" % count, lambda: (
            lambda events: events if len(events) >= count else None)(self.events(window)))

    def stop(self):
        open(self.path + ".stop", "w").close()
        try:
            self.process.wait(timeout=30)
        finally:
            if self.process.poll() is None:
                self.process.kill()
            for path in (self.path, self.path + ".stop"):
                os.remove(path)


def live_setting(window):
    """The control's LiveSetting as UI Automation gives it to a client, or
    None when it gives none."""
    return json.loads(SESSION.inspect("live", window["hwnd"]))["live"]


def control(form, name, scaled=lambda value: value):
    """A control of the form, found by its kind and its place in the design
    (through scaled, at another density)."""
    kind, left, top = DESIGN[name][0], scaled(DESIGN[name][1]), scaled(DESIGN[name][2])
    for child in form["children"]:
        if child["class"].lower() == kind.lower() and child["rect"][:2] == [left, top]:
            return child
    raise AssertionError("no %s at %d,%d" % (name, left, top))


def focused(run):
    """The name of the control with the focus, wherever it stands."""
    form = run.main_form()
    for child in form["children"]:
        if child["hwnd"] == form["focus"] and 100 <= child["id"] < 100 + len(DESIGN_ORDER):
            return DESIGN_ORDER[child["id"] - 100]
    return form["focus"]


class WindowsTestCase(unittest.TestCase):
    def start(self, file_bytes, **kwargs):
        run = Run(file_bytes, **kwargs)
        self.addCleanup(run.kill)
        return run

    def text_file(self, run, text):
        """A file holding text, for the inspector's settext."""
        path = os.path.join(run.dir, "text.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def wait_focus(self, run, name):
        wait_for("the focus in " + name, lambda: focused(run) == name, timeout=10)

    def wait_label(self, run, text):
        wait_for("Label1 to show " + repr(text),
                 lambda: control(run.main_form(), "Label1")["text"] == text, timeout=10)

    def assert_error_box(self, run, caption, text):
        """The box that is up: caption, text, the stop icon, a single OK;
        owned by the application's window, the main form disabled."""
        box = run.error_box()
        windows = run.windows()
        self.assertEqual(box["text"], caption)
        buttons = [c for c in box["children"] if c["class"].lower() == "button"]
        self.assertEqual([b["text"] for b in buttons], ["OK"])
        texts = [c["text"] for c in box["children"] if c["class"].lower() in ("static", "edit")]
        self.assertIn(text, [t.replace("\r\n", "") if len(t) > 1000 else t for t in texts])
        form = run.main_form(windows)
        self.assertEqual(box["owner"], form["owner"], "owned by the application's window")
        self.assertFalse(form["enabled"], "the main form is disabled while a box is open")
        self.assert_stop_icon(run, box)
        return box

    def assert_stop_icon(self, run, box):
        """The box shows the stop icon (MB_ICONSTOP), read from the screen:
        its icon's pixels are those of the system's hand icon, and differ
        from the other system icons."""
        icons = [c for c in box["children"] if c["class"].lower() == "static" and not c["text"]]
        self.assertEqual(len(icons), 1, "one icon")
        shown = json.loads(run.session.inspect("icon", icons[0]["hwnd"]))
        self.assertEqual(shown["hand"], 0, "the stop icon: %s" % shown)
        for other in ("exclamation", "asterisk", "question", "application"):
            self.assertGreater(shown[other], 0, other)


class UserSession(WindowsTestCase):
    """A user's session: the window as it opens, typing, the four buttons,
    the keyboard, an error box and the end."""

    def test_window_as_it_opens(self):
        run = self.start(balance_file(100, 250))
        form = run.shown_form()
        windows = run.windows()
        app = run.app_window(windows)

        self.assertEqual(form["screen"], [486, 134, 243, 243], "the exact outer rectangle")
        for flag in (WS_CAPTION, WS_SYSMENU, WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX):
            self.assertTrue(form["style"] & flag, hex(flag))
        self.assertFalse(form["zoomed"] or form["iconic"])
        self.assertFalse(form["style"] & (WS_VSCROLL | WS_HSCROLL), "no scroll bars at this size")

        # One taskbar entry: the application's window, with the title and
        # icon; the main form is owned by it and has none of its own.
        self.assertEqual(app["text"], "Tovlek")
        self.assertTrue(app["visible"])
        self.assertEqual(app["owner"], "0x0")
        self.assertFalse(app["exstyle"] & WS_EX_TOOLWINDOW)
        self.assertFalse(form["exstyle"] & WS_EX_APPWINDOW)
        taskbar = [w for w in windows if w["visible"] and not w["exstyle"] & WS_EX_TOOLWINDOW
                   and (w["owner"] == "0x0" or w["exstyle"] & WS_EX_APPWINDOW)]
        self.assertEqual([w["hwnd"] for w in taskbar], [app["hwnd"]])
        # Wine hands each window's icon to X: the program icon, 32 by 32.
        for title in ("Tovlek", MAIN_TITLE):
            for window in SESSION.xdotool("search", "--name", "^%s$" % title).split():
                icon = subprocess.run(["xprop", "-id", window, "_NET_WM_ICON"], env=SESSION.env,
                                      capture_output=True, text=True).stdout
                self.assertIn("Icon (32 x 32)", icon, title)

        for name, (kind, left, top, width, height, text) in DESIGN.items():
            with self.subTest(control=name):
                c = control(form, name)
                if name == "Label1":
                    text = summary(100, 250)
                self.assertEqual(c["text"], text)
                if width is not None:
                    self.assertEqual(c["rect"][2], width)
                if height is not None:
                    self.assertEqual(c["rect"][3], height)
                self.assertEqual(bool(c["style"] & WS_TABSTOP), name in TAB_ORDER)
                if kind == "Edit":
                    self.assertTrue(c["exstyle"] & WS_EX_CLIENTEDGE)
                    self.assertGreaterEqual(c["limit"], 0x7FFFFFFE, "no length limit of its own")
                if kind == "Button":
                    self.assertEqual(c["style"] & BS_TYPEMASK, BS_PUSHBUTTON, "not a default button")

        # Labels take the size DrawText gives their text in the window's
        # font; the summary's LF CR separators are one line break each.
        for name in ("Label1", "Label2", "Label3"):
            c = control(form, name)
            drawn = c["text"].replace("\n\r", "\\r\\n")
            measured = json.loads(SESSION.inspect("measure", "MS Sans Serif", "-11", drawn))
            self.assertEqual(c["rect"][2:], measured["size"], name)
        self.assertEqual(control(form, "Label1")["rect"][3], 39, "three lines of 13 pixels")
        self.assertEqual(form["focus"], control(form, "Edit1")["hwnd"], "Edit1 has the focus first")

        run.key("alt+F4")
        self.assertEqual(run.exit_code(), 0)
        self.assertEqual(run.file_bytes(), balance_file(100, 250), "closing writes nothing")

    def test_buttons_keyboard_and_error_box(self):
        run = self.start(balance_file(100, 250))
        form = run.shown_form()
        edit1, edit2 = control(form, "Edit1"), control(form, "Edit2")

        # Deposit and withdraw with the mouse.
        run.click(edit1)
        run.type("50")
        run.click(control(form, "Button1"))
        self.wait_label(run, summary(150, 250))
        self.assertEqual(run.file_bytes(), balance_file(150, 250))
        run.click(edit2)
        run.type("$10")
        run.click(control(form, "Button4"))
        self.wait_label(run, summary(150, 234))
        self.assertEqual(run.file_bytes(), balance_file(150, 234))

        # The tab order, forwards and backwards, wrapping around. (What Tab
        # and a click select in an edit box is the dialog manager's own.)
        run.click(edit1)
        self.wait_focus(run, "Edit1")
        for name in TAB_ORDER[1:] + TAB_ORDER[:1]:
            run.key("Tab")
            self.wait_focus(run, name)
        run.key("shift+Tab")
        self.wait_focus(run, "Button4")
        run.key("shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab")
        self.wait_focus(run, "Edit2")

        # Enter and Escape in an edit box press nothing.
        run.key("Return", "Escape")
        run.click(edit1)
        run.key("Return", "Escape")
        time.sleep(0.5)
        self.assertEqual(control(run.main_form(), "Label1")["text"], summary(150, 234))
        self.assertEqual(run.file_bytes(), balance_file(150, 234))
        self.assertFalse(run.boxes())

        # Enter and Space on a focused button press it, once each.
        run.key("Tab", "Tab", "Tab")
        self.wait_focus(run, "Button2")
        run.key("Return")
        self.wait_label(run, summary(100, 234))
        run.key("space")
        self.wait_label(run, summary(50, 234))
        run.key("Escape")
        time.sleep(0.3)
        self.assertEqual(run.file_bytes(), balance_file(50, 234))

        # A text that is no amount: the error box, the main form disabled;
        # clicks on it do nothing; OK gives the window back, active.
        run.click(edit2)
        run.key("shift+Tab")
        self.wait_focus(run, "Edit1")
        run.type("tjugo")
        run.click(control(form, "Button1"))
        box = self.assert_error_box(run, "Tovlek", "'tjugo' is not a valid integer value.")
        run.click(control(form, "Button2"))
        time.sleep(0.5)
        self.assertEqual(len(run.boxes()), 1, "a disabled window takes no click")
        ok = next(c for c in box["children"] if c["text"] == "OK")
        run.click(ok)
        run.no_box()
        form = wait_for("the main form enabled and active", lambda: (
            lambda f: f if f["enabled"] and f["active"] == f["hwnd"] else None)(run.main_form()))
        self.assertEqual(run.file_bytes(), balance_file(50, 234), "nothing changed")
        self.assertEqual(control(form, "Label1")["text"], summary(50, 234))

        run.key("alt+F4")
        self.assertEqual(run.exit_code(), 0)

    def test_megabyte_of_text_gives_a_box_whose_ok_can_be_reached(self):
        run = self.start(balance_file(1, 2))
        form = run.shown_form()
        pasted = os.path.join(run.dir, "pasted.txt")
        with open(pasted, "w", encoding="utf-8") as f:
            f.write("å" * 1_000_000)
        SESSION.inspect("settext", control(form, "Edit1")["hwnd"], windows_path(pasted))
        run.click(control(form, "Button1"))
        box = self.assert_error_box(run, "Tovlek", "'" + "å" * 1_000_000 + "' is not a valid integer value.")
        ok = next(c for c in box["children"] if c["text"] == "OK")
        x, y, width, height = box["screen"]
        self.assertTrue(0 <= x and x + width <= 1280 and 0 <= y and y + height <= 1024,
                        "the box fits the screen: %s" % box["screen"])
        run.click(ok)
        run.no_box()
        self.assertEqual(run.file_bytes(), balance_file(1, 2))
        run.key("alt+F4")
        self.assertEqual(run.exit_code(), 0)


class Announcements(WindowsTestCase):
    """The summary as a screen reader is told it: Label1 is a polite live
    region, and each of its later texts raises one live region event."""

    def watch(self):
        watch = Watch()
        self.addCleanup(watch.stop)
        return watch

    def assert_announced(self, events, texts):
        self.assertEqual([e["text"] for e in events], texts)
        for e in events:
            self.assertEqual((e["event"], e["object"], e["child"]),
                             (EVENT_OBJECT_LIVEREGIONCHANGED, OBJID_CLIENT, CHILDID_SELF))

    def test_once_at_first_activation_and_once_per_change(self):
        watch = self.watch()
        run = self.start(balance_file(100, 250))
        form = run.shown_form()
        label = control(form, "Label1")
        # The summary set while the window was built is announced once,
        # when the window is first active; the design's text never is.
        self.assert_announced(watch.wait_events(label, 1), [summary(100, 250)])
        self.assertEqual(live_setting(label), LIVE_POLITE)
        for name in ("Label2", "Label3", "Edit1", "Button1"):
            self.assertNotEqual(live_setting(control(form, name)), LIVE_POLITE, name)
        form = run.main_form()
        self.assertEqual(form["focus"], control(form, "Edit1")["hwnd"], "the focus stays")
        self.assertEqual(control(form, "Label1")["rect"], label["rect"], "the label stays")

        run.click(control(form, "Edit1"))
        run.type("50")
        run.click(control(form, "Button1"))
        self.assert_announced(watch.wait_events(label, 2), [summary(100, 250), summary(150, 250)])
        self.assertEqual(focused(run), "Button1", "the focus stays on the button pressed")

        # A press that fails changes nothing and announces nothing: the next
        # change is the next event.
        run.click(control(form, "Edit2"))
        run.type("tjugo")
        run.click(control(form, "Button3"))
        box = run.error_box()
        run.click(next(c for c in box["children"] if c["text"] == "OK"))
        run.no_box()
        run.click(control(form, "Button2"))
        self.wait_label(run, summary(100, 250))
        self.assert_announced(watch.wait_events(label, 3),
                              [summary(100, 250), summary(150, 250), summary(100, 250)])
        run.key("alt+F4")
        self.assertEqual(run.exit_code(), 0)

    def test_a_change_before_the_first_activation_waits_for_it(self):
        # Started as the taskbar entry only: the window is built, its
        # summary set, but it is not active until restored.
        watch = self.watch()
        run = self.start(balance_file(3, 4), show="7")
        app = wait_for("the taskbar entry", lambda: (
            lambda ws: next((w for w in ws if w["class"] == "TApplication" and w["iconic"]), None))(
                run.windows()))
        label = control(run.main_form(), "Label1")
        self.assertEqual(watch.events(label), [], "nothing while the window was never active")
        run.post(app, WM_SYSCOMMAND, SC_RESTORE)
        run.shown_form()
        self.assert_announced(watch.wait_events(label, 1), [summary(3, 4)])
        run.key("alt+F4")
        self.assertEqual(run.exit_code(), 0)

    def test_no_summary_no_announcement_at_first_activation(self):
        # The file could not be read: the label keeps its design text, so
        # the first activation announces nothing; the first press does.
        watch = self.watch()
        run = self.start(None)
        run.error_box()
        run.key("Return")
        form = run.shown_form()
        label = control(form, "Label1")
        run.click(control(form, "Edit1"))
        run.type("7")
        run.click(control(form, "Button1"))
        run.error_box()  # the save fails; the summary changed all the same
        self.assert_announced(watch.wait_events(label, 1), [summary(7, 0)])
        run.key("Return")
        run.no_box()
        run.key("alt+F4")
        self.assertEqual(run.exit_code(), 0)


class ModalBox(WindowsTestCase):
    """While an error box is open nothing but the box acts: Close and
    Minimize through the taskbar entry or on the main window bring the box
    forward; after OK the window that was active is active again, with the
    focus on the button pressed."""

    REQUESTS = [("taskbar Close", "app", WM_SYSCOMMAND, SC_CLOSE),
                ("taskbar Minimize", "app", WM_SYSCOMMAND, SC_MINIMIZE),
                ("taskbar Maximize", "app", WM_SYSCOMMAND, SC_MAXIMIZE),
                ("close the application", "app", WM_CLOSE, 0),
                ("window Close", "form", WM_SYSCOMMAND, SC_CLOSE),
                ("window Minimize", "form", WM_SYSCOMMAND, SC_MINIMIZE),
                ("close the window", "form", WM_CLOSE, 0)]

    def open_box(self, run, form, kind):
        if kind == "system":
            run.click(control(form, "Edit2"))
            run.type("tjugo")
            run.click(control(form, "Button3"))
            return run.error_box()
        return run.long_error_box(form, edit="Edit2", button="Button3")

    def test_close_and_minimize_during_a_box_bring_the_box_forward(self):
        for kind in ("system", "long"):
            with self.subTest(box=kind):
                run = Run(balance_file(10, 20))
                try:
                    self.check_requests_during_a_box(run, kind)
                finally:
                    run.kill()

    def check_requests_during_a_box(self, run, kind):
        form = run.shown_form()
        box = self.open_box(run, form, kind)
        box_x = self.x_box()
        for name, target, message, wparam in self.REQUESTS:
            with self.subTest(request=name):
                # Another program is in front: the box is to come back.
                other = self.other_program()
                SESSION.xdotool("windowactivate", "--sync", other)
                wait_for("the other program in front", lambda: self.x_above(other, box_x))
                windows = run.windows()
                window = run.app_window(windows) if target == "app" else run.main_form(windows)
                run.post(window, message, wparam)
                wait_for("the box in front", lambda: self.x_above(box_x, other), timeout=10)
                time.sleep(0.3)
                self.assertIsNone(run.process.poll(), "the program still runs")
                windows = run.windows()
                self.assertEqual([b["hwnd"] for b in run.boxes(windows)], [box["hwnd"]],
                                 "the box is still there")
                self.assertEqual(windows[0]["foreground"], box["hwnd"], "the box is the foreground")
                main, app = run.main_form(windows), run.app_window(windows)
                self.assertTrue(main["visible"] and not main["iconic"] and not main["zoomed"])
                self.assertFalse(app["iconic"], "not minimized")
                self.assertFalse(main["enabled"])
        # In front, it takes the click; answered, the program goes on.
        run.click(next(c for c in box["children"] if c["text"] == "OK"))
        run.no_box()
        self.stop_other_program()
        SESSION.inspect("settext", control(form, "Edit2")["hwnd"], windows_path(self.text_file(run, "5")))
        run.click(control(form, "Button3"))
        self.wait_label(run, summary(10, 25))
        self.assertEqual(run.file_bytes(), balance_file(10, 25))
        run.post(run.app_window(run.windows()), WM_SYSCOMMAND, SC_CLOSE)
        self.assertEqual(run.exit_code(), 0, "Close through the taskbar ends it now")

    @staticmethod
    def x_stacking():
        """The X windows the window manager stacks, bottom first."""
        out = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], env=SESSION.env,
                             capture_output=True, text=True).stdout
        return [int(w, 16) for w in out.split("#")[-1].replace(",", " ").split()]

    def x_above(self, upper, lower):
        stack = self.x_stacking()
        return int(upper) in stack and int(lower) in stack and stack.index(int(upper)) > stack.index(int(lower))

    def x_box(self):
        """The error box's X window: the one named like the application that
        is transient for another."""
        for window in SESSION.xdotool("search", "--onlyvisible", "--name", "^Tovlek$").split():
            transient = subprocess.run(["xprop", "-id", window, "WM_TRANSIENT_FOR"], env=SESSION.env,
                                       capture_output=True, text=True).stdout
            if "window id" in transient:
                return window
        raise AssertionError("no X window for the box")

    def other_program(self):
        """The X window of another program, started once."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Notepad"],
                               env=SESSION.env, capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        self.notepad = subprocess.Popen(["wine", "notepad"], env=SESSION.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_other_program)
        return wait_for("another program", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "Notepad"], env=SESSION.env,
            capture_output=True, text=True).stdout.split())[0]

    def stop_other_program(self):
        if getattr(self, "notepad", None) is not None:
            SESSION.inspect("kill", "notepad.exe", check=False)
            self.notepad.wait(timeout=30)
            self.notepad = None

    FOCUS_CASES = [("mouse", "Button1", "Edit1"), ("mouse", "Button4", "Edit2"),
                   ("Space", "Button2", "Edit1"), ("Enter", "Button3", "Edit2")]

    def test_after_ok_the_window_is_active_with_the_focus_on_the_button_pressed(self):
        run = self.start(balance_file(1, 2))
        form = run.shown_form()
        for kind in ("system", "long"):
            for how, button, edit in self.FOCUS_CASES:
                with self.subTest(box=kind, press=how, button=button):
                    if kind == "system":
                        SESSION.inspect("settext", control(form, edit)["hwnd"], windows_path(
                            self.text_file(run, "tjugo")))
                    else:
                        SESSION.inspect("settext", control(form, edit)["hwnd"], windows_path(
                            self.text_file(run, "x" * 5000)))
                    if how == "mouse":
                        run.click(control(form, button))
                    else:
                        run.click(control(form, edit))
                        while focused(run) != button:
                            run.key("Tab")
                        run.key("space" if how == "Space" else "Return")
                    box = run.error_box()
                    run.key("Return")
                    run.no_box()
                    form = wait_for("the main form enabled and active", lambda: (
                        lambda f: f if f["enabled"] and f["active"] == f["hwnd"] else None)(run.main_form()))
                    self.assertEqual(focused(run), button, "the focus on the button pressed")
        self.assertEqual(run.file_bytes(), balance_file(1, 2))
        run.key("alt+F4")
        self.assertEqual(run.exit_code(), 0)

    def test_long_box_keyboard(self):
        # OK has the focus; Tab goes to the text and back; Enter, Space and
        # Escape each close it.
        run = self.start(balance_file(1, 2))
        form = run.shown_form()
        for key in ("Return", "space", "Escape"):
            with self.subTest(key=key):
                box = run.long_error_box(form)
                ok = next(c for c in box["children"] if c["text"] == "OK")
                text = next(c for c in box["children"] if c["class"].lower() == "edit")
                self.assertEqual(box["text"], "Tovlek")
                self.assertEqual(text["text"].replace("\r\n", ""),
                                 "'" + "x" * 5000 + "' is not a valid integer value.")
                self.assert_stop_icon(run, box)
                box_focus = lambda: next(b for b in run.boxes() if b["hwnd"] == box["hwnd"])["focus"]
                wait_for("the focus on OK", lambda: box_focus() == ok["hwnd"], timeout=10)
                run.key("Tab")
                wait_for("the focus on the text", lambda: box_focus() == text["hwnd"], timeout=10)
                run.key("Tab")
                wait_for("the focus on OK again", lambda: box_focus() == ok["hwnd"], timeout=10)
                run.key(key)
                run.no_box()
        self.assertEqual(run.file_bytes(), balance_file(1, 2))
        run.key("alt+F4")
        self.assertEqual(run.exit_code(), 0)


class HeldKeys(WindowsTestCase):
    """A held Enter or Space on a button, its key repeating, presses it
    once."""

    def test_a_held_key_presses_once(self):
        run = self.start(balance_file(0, 0))
        form = run.shown_form()
        run.click(control(form, "Edit1"))
        run.type("5")
        run.key("Tab", "Tab")
        self.wait_focus(run, "Button1")
        for key in ("Return", "space"):
            with self.subTest(key=key):
                cash = int(run.file_bytes().split(b"\r\n")[0])
                SESSION.xdotool("keydown", key)
                time.sleep(1.5)  # well past the X server's repeat delay
                SESSION.xdotool("keyup", key)
                time.sleep(0.5)
                self.assertEqual(control(run.main_form(), "Label1")["text"], summary(cash + 5, 0))
                self.assertEqual(run.file_bytes(), balance_file(cash + 5, 0))
        run.key("alt+F4")
        self.assertEqual(run.exit_code(), 0)


class Handles(WindowsTestCase):
    """Presses and boxes leave no GDI or USER objects behind: after a first
    round the counts stay as they are over many more."""

    def test_presses_and_boxes_keep_the_handle_counts(self):
        run = self.start(balance_file(0, 0))
        form = run.shown_form()
        SESSION.inspect("settext", control(form, "Edit1")["hwnd"], windows_path(self.text_file(run, "3")))
        SESSION.inspect("settext", control(form, "Edit2")["hwnd"], windows_path(self.text_file(run, "tre")))

        def round_(presses, boxes, long_boxes):
            run.click(control(form, "Button1"))
            for _ in range(presses - 1):
                SESSION.xdotool("click", "1")
            run.click(control(form, "Button3"))
            for i in range(boxes):
                if i:
                    SESSION.xdotool("click", "1")
                run.error_box()
                run.key("Return")
                run.no_box()
            for _ in range(long_boxes):
                run.long_error_box(form, edit="Edit2", button="Button4")
                run.key("Return")
                run.no_box()
                SESSION.inspect("settext", control(form, "Edit2")["hwnd"],
                                windows_path(self.text_file(run, "tre")))
            return json.loads(SESSION.inspect("handles", run.exe_name))

        first = round_(2, 2, 1)
        self.assertGreater(first["gdi"], 0, first)
        self.assertGreater(first["user"], 0, first)
        later = round_(30, 15, 4)
        self.assertEqual((later["gdi"], later["user"]), (first["gdi"], first["user"]),
                         "GDI (%s) and USER (%s) objects" % (first["gdi_from"], first["user_from"]))
        self.wait_label(run, summary(96, 0))
        run.key("alt+F4")
        self.assertEqual(run.exit_code(), 0)


def mul_div(value, numerator, denominator):
    """MulDiv for values that are not negative: rounded, halves up."""
    return (2 * value * numerator + denominator) // (2 * denominator)


def ink_height(session, screen):
    """How many rows of pixels, from the first to the last, hold text (dark
    pixels) in a rectangle of the screen, read from the display."""
    x, y, width, height = screen
    shot = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                           "+repage", "-colorspace", "gray", "-depth", "8", "pgm:-"],
                          env=session.env, capture_output=True, check=True).stdout
    header = shot.split(b"\n", 3)  # P5, the size, the maximum, the pixels
    if header[0] != b"P5":
        raise AssertionError("not a PGM picture")
    columns, rows = (int(v) for v in header[1].split())
    pixels = header[3]
    inked = [row for row in range(rows)
             if min(pixels[row * columns:(row + 1) * columns]) < 100]
    return inked[-1] - inked[0] + 1 if inked else 0


class Density(WindowsTestCase):
    """On a screen of another density the font height scales with the
    density, and the controls' places and sizes, and the client area, with
    the line height of that font against the design's 13. The font is the
    design's face where the system has it in that size, else the system's
    scalable face for dialogs ("MS Shell Dlg")."""

    FONT, FONT_HEIGHT, DESIGN_LINE = "MS Sans Serif", 11, 13
    SCALABLE_FONT = "MS Shell Dlg"

    def font_at(self, session, height):
        """The face that the window's text takes at this height, and the
        measurement of a line in it."""
        for face in (self.FONT, self.SCALABLE_FONT):
            font = json.loads(session.inspect("measure", face, str(-height), "x"))
            if font["em"] == height:
                return face, font
        return face, font

    def test_text_height_scales_at_96_144_and_192_dpi(self):
        # What is drawn of the summary, three lines, and the label that holds
        # it grow with the density as the window does; at 96 dpi it is the
        # design's font, 13 pixels a line.
        seen = {}
        for dpi in (96, 144, 192):
            session = SESSION if dpi == 96 else DensitySession(SESSION, dpi)
            try:
                run = Run(balance_file(100, 250), session=session)
                self.addCleanup(run.kill)
                form = run.shown_form()
                [label] = [c for c in form["children"] if c["text"] == summary(100, 250)]
                ink = wait_for("the summary drawn", lambda: ink_height(session, label["screen"]))
                seen[dpi] = (label["rect"][3] / 3, ink)
                run.key("alt+F4")
                self.assertEqual(run.exit_code(), 0)
            finally:
                if session is not SESSION:
                    session.close()
        line96, ink96 = seen[96]
        self.assertEqual(line96, self.DESIGN_LINE, "a line at 96 dpi")
        self.assertEqual(self.font_at(SESSION, self.FONT_HEIGHT)[0], self.FONT)
        for dpi in (144, 192):
            with self.subTest(dpi=dpi):
                line, ink = seen[dpi]
                self.assertAlmostEqual(line / line96, dpi / 96, delta=0.12,
                                       msg="a line: %s pixels at 96 dpi, %s at %d" % (line96, line, dpi))
                self.assertAlmostEqual(ink / ink96, dpi / 96, delta=0.15,
                                       msg="the text drawn: %d rows at 96 dpi, %d at %d" % (ink96, ink, dpi))

    def client_at_96(self):
        run = self.start(balance_file(1, 1))
        client = run.shown_form()["client"]
        run.key("alt+F4")
        self.assertEqual(run.exit_code(), 0)
        return client

    def test_font_places_and_sizes_scale(self):
        client96 = self.client_at_96()
        for dpi in (144, 120):
            with self.subTest(dpi=dpi):
                session = DensitySession(SESSION, dpi)
                try:
                    self.check_density(session, dpi, client96)
                finally:
                    session.close()

    def test_long_box_scales_at_192_dpi(self):
        # As the main window and the system's box: at twice the density
        # the box of our own is twice as large, its OK button 150 by 46.
        dpi = 192
        session = DensitySession(SESSION, dpi)
        try:
            run = Run(balance_file(1, 2), session=session)
            self.addCleanup(run.kill)
            line = self.font_at(session, mul_div(self.FONT_HEIGHT, dpi, 96))[1]["line"]
            scaled = lambda value: mul_div(value, line, self.DESIGN_LINE)
            form = run.shown_form()
            box = run.long_error_box(form, scaled=scaled)
            by = lambda value: mul_div(value, dpi, 96)
            ok = next(c for c in box["children"] if c["text"] == "OK")
            icon = next(c for c in box["children"] if c["class"].lower() == "static")
            text = next(c for c in box["children"] if c["class"].lower() == "edit")
            self.assertEqual(ok["rect"][2:], [by(75), by(23)], "the OK button")
            self.assertEqual(icon["rect"][:2], [by(12), by(12)], "the icon's margin")
            self.assertEqual(text["rect"][0], icon["rect"][0] + icon["rect"][2] + by(12), "the text's place")
            self.assertEqual(ok["rect"][1], text["rect"][1] + text["rect"][3] + by(12), "OK under the text")
            self.assertEqual(box["client"][3], ok["rect"][1] + ok["rect"][3] + by(12), "the box's height")
            x, y, width, height = box["screen"]
            self.assertTrue(0 <= x and x + width <= 1280 and 0 <= y and y + height <= 1024,
                            "the box fits the screen: %s" % box["screen"])
            # The system's box scales too (what ours is measured against).
            run.key("Return")
            run.no_box()
            session.inspect("settext", control(form, "Edit1", scaled)["hwnd"],
                            windows_path(self.text_file(run, "tjugo")))
            run.click(control(form, "Button1", scaled))
            system = run.error_box()
            system_ok = next(c for c in system["children"] if c["text"] == "OK")
            self.assertGreaterEqual(system_ok["rect"][3], by(23) - 2, "the system's OK: %s" % system_ok["rect"])
            run.key("Return")
            run.no_box()
            run.key("alt+F4")
            self.assertEqual(run.exit_code(), 0)
        finally:
            session.close()

    def check_density(self, session, dpi, client96):
        height = mul_div(self.FONT_HEIGHT, dpi, 96)
        face = self.font_at(session, height)[0]
        measure = lambda text: json.loads(session.inspect("measure", face, str(-height), text))
        line = measure("x")["line"]
        self.assertNotEqual(line, self.DESIGN_LINE, "a line of the font at %d dpi" % dpi)
        scaled = lambda value: mul_div(value, line, self.DESIGN_LINE)

        run = Run(balance_file(100, 250), session=session)
        self.addCleanup(run.kill)
        form = run.shown_form()
        self.assertEqual(form["screen"][:2], [486, 134], "the window stays at its place")
        self.assertEqual(form["client"][2:], [scaled(client96[2]), scaled(client96[3])],
                         "the client area scales")
        self.assertFalse(form["style"] & (WS_VSCROLL | WS_HSCROLL), "no scroll bars")
        for name, (kind, left, top, width, height_, text) in DESIGN.items():
            c = control(form, name, scaled)
            if width is not None:
                self.assertEqual(c["rect"][2], scaled(width), name)
            if height_ is not None:
                self.assertEqual(c["rect"][3], scaled(height_), name)
        # The labels fit their text in the scaled font; the summary its three lines.
        for name in ("Label1", "Label2", "Label3"):
            c = control(form, name, scaled)
            self.assertEqual(c["rect"][2:], measure(c["text"].replace("\n\r", "\\r\\n"))["size"], name)
        self.assertEqual(control(form, "Label1", scaled)["rect"][3], 3 * line, "three lines")

        # The edit boxes draw in the scaled font too; a deposit works.
        edit = control(form, "Edit1", scaled)
        run.click(edit)
        run.type("1234567")
        typed = wait_for("the typed digits", lambda: (lambda c: c if c["text"] == "1234567" else None)(
            control(run.main_form(), "Edit1", scaled)))
        self.assertEqual(typed["chars"][-1] - typed["chars"][0], measure("123456")["size"][0],
                         "the edit box's font")
        run.click(control(form, "Button1", scaled))
        wait_for("Label1 to show the deposit", lambda: control(
            run.main_form(), "Label1", scaled)["text"] == summary(1234667, 250), timeout=10)
        self.assertEqual(run.file_bytes(), balance_file(1234667, 250))
        run.key("alt+F4")
        self.assertEqual(run.exit_code(), 0)


class StartUp(WindowsTestCase):
    def test_missing_file_box_comes_before_the_window(self):
        # Named with letters beyond ASCII and in capitals: the title keeps
        # every letter, the first as it is, the rest in lower case.
        run = self.start(None, exe_name="ÅRSBOK.Tovlek.EXE")
        box = run.error_box()
        windows = run.windows()
        form = run.main_form(windows)
        self.assertFalse(form and form["visible"], "the box comes before the window")
        self.assertEqual(box["text"], "Årsbok")
        self.assertIn("Cannot open file tovlek.txt.", [c["text"] for c in box["children"]])
        self.assertEqual([c["text"] for c in box["children"] if c["class"] == "Button"], ["OK"])
        self.assertEqual(box["owner"], run.app_window(windows)["hwnd"])
        run.key("Return")
        form = run.shown_form()
        self.assertEqual(control(form, "Label1")["text"], "tovlek")
        # A press still changes the balance on screen; the save then fails.
        run.click(control(form, "Edit1"))
        run.type("7")
        run.click(control(form, "Button1"))
        self.assert_error_box(run, "Årsbok", "List index out of bounds (0)")
        self.assertEqual(control(run.main_form(), "Label1")["text"], summary(7, 0))
        run.key("Return")
        run.no_box()
        run.key("alt+F4")
        self.assertEqual(run.exit_code(), 0)
        self.assertFalse(os.path.exists(run.file), "no file is created")

    # The executable's name, the title it gives: the taskbar entry's text
    # and every error box's caption.
    TITLES = [("MONEY.EXE", "Money"), ("money.exe", "money"), ("Money.Book.exe", "Money"),
              ("ABC", "Abc"), ("tOVLEK.exe", "tovlek"), ("Ö.exe", "Ö")]

    def test_title_from_the_executable_name(self):
        for exe_name, title in self.TITLES:
            with self.subTest(exe=exe_name):
                run = Run(None, exe_name=exe_name)
                try:
                    box = run.error_box()
                    self.assertEqual(box["text"], title, "the box's caption")
                    run.key("Return")
                    run.shown_form()
                    self.assertEqual(run.app_window(run.windows())["text"], title, "the taskbar entry")
                    run.key("alt+F4")
                    self.assertEqual(run.exit_code(), 0)
                finally:
                    run.kill()

    def test_show_states(self):
        # wShowWindow: maximized opens maximized; minimized without
        # activation starts as the taskbar entry only; anything else opens
        # normally.
        cases = [("3", "maximized"), ("7", "taskbar"), ("none", "normal"), ("1", "normal"),
                 ("2", "normal"), ("0", "normal"), ("6", "normal"), ("10", "normal"),
                 ("4", "normal"), ("5", "normal"), ("8", "normal"), ("9", "normal"), ("11", "normal")]
        for show, expected in cases:
            with self.subTest(show=show):
                run = Run(balance_file(3, 4), show=show)
                try:
                    self.check_show_state(run, expected)
                finally:
                    run.kill()

    def check_show_state(self, run, expected):
        if expected == "taskbar":
            app = wait_for("the taskbar entry", lambda: (
                lambda ws: next((w for w in ws if w["class"] == "TApplication"
                                 and w["iconic"]), None))(run.windows()))
            time.sleep(0.5)
            form = run.main_form()
            self.assertFalse(form["visible"], "only the taskbar entry shows")
            self.assertEqual(app["text"], "Tovlek")
            run.post(app, WM_SYSCOMMAND, SC_RESTORE)
        form = run.shown_form()
        if expected == "maximized":
            self.assertTrue(form["zoomed"])
            # Restored, it stands at its place with its size.
            run.post(form, WM_SYSCOMMAND, SC_RESTORE)
            form = wait_for("the window restored", lambda: (
                lambda f: f if not f["zoomed"] else None)(run.main_form()))
            self.assertEqual(form["screen"], [486, 134, 243, 243])
        else:
            self.assertFalse(form["zoomed"] or form["iconic"])
            self.assertEqual(form["screen"], [486, 134, 243, 243])
        # Close on the taskbar entry closes the main window.
        run.post(run.app_window(run.windows()), WM_SYSCOMMAND, SC_CLOSE)
        self.assertEqual(run.exit_code(), 0)


class Desktop(WindowsTestCase):
    def test_minimize_and_restore_through_the_taskbar_entry(self):
        run = self.start(balance_file(5, 6))
        run.shown_form()
        window = SESSION.xdotool("search", "--onlyvisible", "--name", "^%s$" % MAIN_TITLE).split()[0]
        SESSION.xdotool("windowminimize", window)
        wait_for("the application minimized", lambda: (
            lambda ws: not run.main_form(ws)["visible"] and run.app_window(ws)["iconic"])(run.windows()))
        run.post(run.app_window(run.windows()), WM_SYSCOMMAND, SC_RESTORE)
        form = run.shown_form()
        self.assertFalse(form["iconic"] or form["zoomed"])
        self.assertEqual(form["screen"], [486, 134, 243, 243])
        self.assertFalse(run.app_window(run.windows())["iconic"])
        run.key("alt+F4")
        self.assertEqual(run.exit_code(), 0)

    def test_scroll_bars_when_the_window_is_smaller_than_its_controls(self):
        run = self.start(balance_file(5, 6))
        run.shown_form()
        window = SESSION.xdotool("search", "--onlyvisible", "--name", "^%s$" % MAIN_TITLE).split()[0]
        SESSION.xdotool("windowsize", "--sync", window, "90", "120")
        form = wait_for("both scroll bars", lambda: (
            lambda f: f if f["style"] & WS_VSCROLL and f["style"] & WS_HSCROLL else None)(
                run.main_form()))
        # The bars reach the whole area the controls cover, the summary's
        # width included.
        width, height = form["client"][2:]
        extent_x = max(c["rect"][0] + c["rect"][2] for c in form["children"])
        extent_y = max(c["rect"][1] + c["rect"][3] for c in form["children"])
        self.assertEqual(extent_y, 176 + 25)
        line = 13
        requests = [
            ("a line down", WM_VSCROLL, SB_LINEDOWN, (0, line)),
            ("a page down", WM_VSCROLL, SB_PAGEDOWN, (0, line + height)),
            ("to the bottom", WM_VSCROLL, SB_BOTTOM, (0, extent_y - height)),
            ("to the right end", WM_HSCROLL, SB_BOTTOM, (extent_x - width, extent_y - height)),
            ("to the left", WM_HSCROLL, SB_TOP, (0, extent_y - height)),
            ("to the top", WM_VSCROLL, SB_TOP, (0, 0)),
        ]
        for name, message, request, (dx, dy) in requests:
            with self.subTest(request=name):
                dy = min(dy, extent_y - height)
                run.post(form, message, request)
                self.wait_scrolled(run, dx, dy)
        SESSION.xdotool("windowsize", "--sync", window, "400", "400")
        wait_for("no scroll bars", lambda: not run.main_form()["style"] & (WS_VSCROLL | WS_HSCROLL))
        self.wait_scrolled(run, 0, 0)
        run.key("alt+F4")
        self.assertEqual(run.exit_code(), 0)

    def wait_scrolled(self, run, dx, dy):
        """Every control stands at its design place less (dx, dy)."""
        def places():
            form = run.main_form()
            got = {name: tuple(next(c for c in form["children"] if c["id"] == 100 + i)["rect"][:2])
                   for i, name in enumerate(DESIGN_ORDER)}
            want = {name: (DESIGN[name][1] - dx, DESIGN[name][2] - dy) for name in DESIGN_ORDER}
            return got if got == want else None
        try:
            return wait_for("the controls scrolled by %d, %d" % (dx, dy), places, timeout=5)
        except AssertionError:
            form = run.main_form()
            self.fail("scrolled by %d, %d: %s" % (dx, dy, [(c["id"], c["rect"]) for c in form["children"]]))

    def test_tab_scrolls_the_focused_control_into_view(self):
        run = self.start(balance_file(5, 6))
        run.shown_form()
        window = SESSION.xdotool("search", "--onlyvisible", "--name", "^%s$" % MAIN_TITLE).split()[0]
        SESSION.xdotool("windowsize", "--sync", window, "100", "110")
        wait_for("both scroll bars", lambda: (
            lambda f: f if f["style"] & WS_VSCROLL and f["style"] & WS_HSCROLL else None)(
                run.main_form()))
        self.wait_focus(run, "Edit1")
        seen = set()
        for key, order in (("Tab", TAB_ORDER[1:] + TAB_ORDER[:1]),
                           ("shift+Tab", list(reversed(TAB_ORDER)))):
            for name in order:
                with self.subTest(key=key, to=name):
                    run.key(key)
                    self.wait_focus(run, name)
                    form = run.main_form()
                    left, top, w, h = next(c for c in form["children"] if c["hwnd"] == form["focus"])["rect"]
                    width, height = form["client"][2:]
                    self.assertTrue(0 <= left and (left + w <= width or left == 0),
                                    "%s across, at %d of %d" % (name, left, width))
                    self.assertTrue(0 <= top and (top + h <= height or top == 0),
                                    "%s down, at %d of %d" % (name, top, height))
                    seen.add((DESIGN[name][1] - left, DESIGN[name][2] - top))
        self.assertGreater(len(seen), 1, "the window scrolled")
        run.key("alt+F4")
        self.assertEqual(run.exit_code(), 0)

    def test_log_off_ends_the_program_with_exit_code_0(self):
        # As Windows ends a session: WM_QUERYENDSESSION to each top-level
        # window, then WM_ENDSESSION to each that agreed.
        run = self.start(balance_file(8, 9))
        form = run.shown_form()
        run.click(control(form, "Edit1"))
        run.type("1")
        run.click(control(form, "Button1"))
        self.wait_label(run, summary(9, 9))
        written = os.stat(run.file)
        answers = json.loads(SESSION.inspect("endsession", run.exe_name))
        self.assertGreaterEqual(len(answers["query"]), 2, "the application's window and the form")
        self.assertEqual(answers["query"], [1] * len(answers["query"]), "every window agrees")
        self.assertEqual(run.exit_code(), 0, "it ends, with exit code 0")
        self.assertEqual(run.file_bytes(), balance_file(9, 9))
        self.assertEqual(os.stat(run.file).st_mtime_ns, written.st_mtime_ns, "nothing was written")


class RunBeside(Run):
    """A second instance of Tovlek.exe on another's balance file: the program
    under another name in the same directory, so that the inspector tells
    the two apart."""

    def __init__(self, other, exe_name):
        self.session = other.session
        self.dir = other.dir
        self.file = other.file
        self.exe_name = exe_name
        program = os.path.join(self.dir, exe_name)
        shutil.copy(TOVLEK, program)
        self.process = subprocess.Popen(["wine", LAUNCH, "none", windows_path(program)], cwd=self.dir,
                                        env=self.session.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def kill(self):
        if self.process.poll() is None:
            self.session.inspect("kill", self.exe_name, check=False)
            self.process.wait(timeout=30)


BM_CLICK = 0x00F5


class TwoInstances(WindowsTestCase):
    """Two instances on one balance file, and an editor beside them: every
    press goes to what the file holds, or is refused and changes nothing."""

    def two(self, content):
        first = self.start(content)
        second = RunBeside(first, "Andra.exe")
        self.addCleanup(second.kill)
        return first, first.shown_form(), second, second.shown_form()

    def label(self, run):
        return control(run.main_form(), "Label1")["text"]

    def answer(self, run, box):
        run.post(next(c for c in box["children"] if c["text"] == "OK"), BM_CLICK, 0)
        run.no_box()

    # The two windows open one over the other: text and presses go to a
    # control itself, as the inspector gives and posts them.
    def type_into(self, run, form, name, text):
        run.session.inspect("settext", control(form, name)["hwnd"], windows_path(self.text_file(run, text)))
        wait_for("the text in " + name, lambda: control(run.main_form(), name)["text"] == text)

    def press(self, run, form, name):
        run.post(control(form, name), BM_CLICK, 0)

    def test_presses_one_after_the_other_and_an_editor_between_them(self):
        first, first_form, second, second_form = self.two(balance_file(10, 20))
        self.type_into(first, first_form, "Edit1", "5")
        self.type_into(second, second_form, "Edit2", "1")
        cash, bank = 10, 20
        for round_ in range(1, 5):
            with self.subTest(round=round_):
                self.press(first, first_form, "Button1")
                cash += 5
                self.wait_label(first, summary(cash, bank))
                self.assertEqual(first.file_bytes(), balance_file(cash, bank))
                self.press(second, second_form, "Button3")
                bank += 1
                self.wait_label(second, summary(cash, bank))
                self.assertEqual(first.file_bytes(), balance_file(cash, bank))

        # An editor adds a note and corrects the bank balance.
        edited = first.file + ".redigerad"
        with open(edited, "wb") as f:
            f.write(b"%d\r\n1000\r\nanteckning\r\n" % cash)
        os.replace(edited, first.file)
        self.press(first, first_form, "Button1")
        cash += 5
        self.wait_label(first, summary(cash, 1000))
        self.assertEqual(first.file_bytes(), b"%d\r\n1000\r\nanteckning\r\n" % cash)
        self.press(second, second_form, "Button3")
        self.wait_label(second, summary(cash, 1001))
        self.assertEqual(first.file_bytes(), b"%d\r\n1001\r\nanteckning\r\n" % cash)

        # A balance that is not an amount: refused, the file kept, the
        # window as it was.
        bad = b"%d\r\nabc\r\nanteckning\r\n" % cash
        with open(edited, "wb") as f:
            f.write(bad)
        os.replace(edited, first.file)
        self.press(first, first_form, "Button1")
        box = self.assert_error_box(first, "Tovlek", "'abc' is not a valid integer value.")
        self.assertEqual(first.file_bytes(), bad)
        self.assertEqual(self.label(first), summary(cash, 1000))
        self.answer(first, box)
        self.assertEqual(first.file_bytes(), bad)

    def test_presses_at_the_same_moment(self):
        # Large enough that a save takes a while.
        further = b"".join(b"anteckning nummer %d\r\n" % i for i in range(100_000))
        first, first_form, second, second_form = self.two(balance_file(10, 20) + further)
        self.type_into(first, first_form, "Edit1", "1")
        self.type_into(second, second_form, "Edit2", "1")
        runs = {"first": first, "second": second}
        saved = {"first": 0, "second": 0}
        refused = {"first": 0, "second": 0}
        shown = {"first": summary(10, 20), "second": summary(10, 20)}
        for press in range(1, 13):
            with self.subTest(press=press):
                before = dict(saved)
                # Posted one right after the other: both handle them at once.
                first.session.inspect("post", control(first_form, "Button1")["hwnd"], str(BM_CLICK), "0",
                                      "0", control(second_form, "Button3")["hwnd"], str(BM_CLICK), "0",
                                      "0")
                boxes = {}
                for name, run in runs.items():
                    ours = 10 + saved[name] + 1 if name == "first" else 20 + saved[name] + 1

                    def handled():
                        up = run.boxes()
                        if up:
                            return ("box", up[0])
                        text = self.label(run)
                        line = text.split("\n\r")[0 if name == "first" else 1]
                        number = line.split()[2] if name == "first" else line.split("kr")[0]
                        if number == "%dkr" % ours or number == "%d" % ours:
                            return ("saved", text)
                        return None
                    kind, what = wait_for("the %s's press" % name, handled, timeout=60)
                    if kind == "box":
                        self.assertIn("Cannot create file tovlek.txt.",
                                      [c["text"] for c in what["children"]])
                        self.assertEqual(self.label(run), shown[name],
                                         "a refused press changed the %s's window" % name)
                        boxes[name] = what
                        refused[name] += 1
                    else:
                        saved[name] += 1
                        shown[name] = what
                content = first.file_bytes()
                self.assertTrue(content == balance_file(10 + saved["first"], 20 + saved["second"]) + further,
                                "a press was lost: the file holds %r" % content[:20])
                for name, other in (("first", "second"), ("second", "first")):
                    if name in boxes:
                        continue
                    theirs = [20 + before[other], 20 + saved[other]] if name == "first" else \
                        [10 + before[other], 10 + saved[other]]
                    mine = 10 + saved[name] if name == "first" else 20 + saved[name]
                    self.assertIn(shown[name], [summary(mine, t) if name == "first" else summary(t, mine)
                                                for t in theirs], "the %s shows no file that was" % name)
                for name, box in boxes.items():
                    self.answer(runs[name], box)
        print("\npresses refused while the other saved: first %(first)d, second %(second)d" % refused)
        self.assertGreater(refused["first"] + refused["second"], 0,
                           "no two saves overlapped: the test showed nothing of the sharing")


def shipped_program(archive, build_dir):
    """Tovlek.exe as the user gets it: unpacked from the zip into a folder
    of its own in the build folder."""
    if not os.path.exists(archive):
        raise SystemExit("no %s: scripts/build-windows.sh makes it" % archive)
    folder = os.path.join(build_dir, "shipped")
    shutil.rmtree(folder, ignore_errors=True)
    with zipfile.ZipFile(archive) as packed:
        packed.extract("Tovlek.exe", folder)
    return os.path.join(folder, "Tovlek.exe")


def mingw_tool(name, *args):
    return subprocess.run(["x86_64-w64-mingw32-" + name, *args], capture_output=True, text=True,
                          check=True).stdout


class Shipped(WindowsTestCase):
    """The shipped Tovlek.exe is the built program: the same resources (the
    icons, the version record, the manifest) and the same imports, with
    the debugging information stripped."""

    def setUp(self):
        if ARCHIVE is None:
            self.skipTest("runs on the shipped program (--zip)")

    def test_same_resources_and_imports_as_built(self):
        resources = [mingw_tool("windres", "-i", exe, "-O", "rc") for exe in (BUILT, TOVLEK)]
        self.assertIn("RT_MANIFEST", resources[0])
        self.assertIn("RT_GROUP_ICON", resources[0])
        self.assertEqual(resources[1], resources[0], "the resources")
        imports = [[line.split(":", 1)[1].strip() for line in mingw_tool("objdump", "-p", exe).splitlines()
                    if "DLL Name:" in line] for exe in (BUILT, TOVLEK)]
        self.assertTrue(imports[0])
        self.assertEqual(imports[1], imports[0], "the imported DLLs")
        debugging = [line.split()[1] for line in mingw_tool("objdump", "-h", TOVLEK).splitlines()
                     if ".debug_" in line]
        self.assertEqual(debugging, [], "stripped")


# What the shipped program can show differently from the built one.
SHIPPED_TESTS = ["Shipped", "UserSession.test_window_as_it_opens",
                 "UserSession.test_buttons_keyboard_and_error_box"]


def main():
    global TOVLEK, INSPECT, LAUNCH, SESSION, BUILT, ARCHIVE
    args = sys.argv[1:]
    if args[:1] == ["--zip"]:
        ARCHIVE, args = args[1], args[2:]
    BUILT = os.path.abspath(args[0])
    INSPECT, LAUNCH = (os.path.abspath(p) for p in args[1:3])
    build_dir = os.path.dirname(os.path.dirname(os.path.dirname(INSPECT)))
    TOVLEK = shipped_program(ARCHIVE, build_dir) if ARCHIVE else BUILT
    tests = args[3:] or (SHIPPED_TESTS if ARCHIVE else [])
    SESSION = Session(build_dir)
    try:
        program = unittest.main(argv=sys.argv[:1] + tests, exit=False, verbosity=2)
    finally:
        SESSION.close()
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
