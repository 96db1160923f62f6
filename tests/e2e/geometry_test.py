"""The main window's place and outer size under a real window manager.

The window opens with its outer top-left corner at 486,134 and an outer size
of 243 by 243, frame included, whatever frame the window manager draws: the
default openbox theme, and a theme that draws only a title bar (no side or
bottom border). The outer rectangle holds when the frame changes while the
program runs, and the user can still move and resize the window.

Usage: geometry_test.py PATH-TO-TOVLEK (inside dbus-run-session).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import desktop
from desktop import wait_for
import e2e_test
from e2e_test import MAIN_TITLE

DESIGNED = (486, 134, 243, 243)
SYSTEM_THEMES = "/usr/share/themes"
SYSTEM_RC = "/etc/xdg/openbox/rc.xml"


def write_theme(data_home, name, border, handle):
    """A copy of openbox's Clearlooks theme with these border and handle widths."""
    with open(os.path.join(SYSTEM_THEMES, "Clearlooks", "openbox-3", "themerc")) as f:
        theme = f.read()
    theme = re.sub(r"(?m)^border\.width:.*$", "border.width: %d" % border, theme)
    theme = re.sub(r"(?m)^window\.handle\.width:.*$", "window.handle.width: %d" % handle, theme)
    theme = re.sub(r"(?m)^padding\.width:.*$", "padding.width: 0", theme)
    folder = os.path.join(data_home, "themes", name, "openbox-3")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "themerc"), "w") as f:
        f.write(theme)


def write_rc(config_home, theme):
    """openbox's own configuration with this theme selected."""
    with open(SYSTEM_RC) as f:
        rc = f.read()
    rc, count = re.subn(r"(<theme>\s*<name>)[^<]*(</name>)", r"\g<1>%s\g<2>" % theme, rc, count=1)
    assert count == 1, "no theme name in openbox's configuration"
    os.makedirs(os.path.join(config_home, "openbox"), exist_ok=True)
    with open(os.path.join(config_home, "openbox", "rc.xml"), "w") as f:
        f.write(rc)


def frame_extents(env, window):
    """_NET_FRAME_EXTENTS: left, right, top, bottom; None until it is set."""
    out = subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], env=env,
                         capture_output=True, text=True).stdout
    numbers = re.findall(r"\d+", out.partition("=")[2])
    return tuple(int(n) for n in numbers) if len(numbers) == 4 else None


def outer_geometry(env, window):
    """The window's outer rectangle, frame included: x, y, width, height."""
    extents = frame_extents(env, window)
    if extents is None:
        return None
    left, right, top, bottom = extents
    info = subprocess.run(["xwininfo", "-id", window], env=env, capture_output=True,
                          text=True).stdout

    def field(name):
        return int(re.search(r"%s:\s+(-?\d+)" % name, info).group(1))
    return (field("Absolute upper-left X") - left, field("Absolute upper-left Y") - top,
            field("Width") + left + right, field("Height") + top + bottom)


class ThemedDesktop(e2e_test.DesktopTestCase):
    """A private desktop whose openbox draws THEME: (border, handle) widths,
    or None for openbox's default theme."""

    THEME = None
    OTHER = None  # the theme switched to while the program runs

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="tovlek-wm-")
        cls.config_home = os.path.join(cls.home, "config")
        cls.data_home = os.path.join(cls.home, "data")
        write_theme(cls.data_home, "Flat", 0, 0)
        cls.use_theme(cls.THEME)
        cls.saved_env = {k: os.environ.get(k) for k in ("XDG_CONFIG_HOME", "XDG_DATA_HOME")}
        os.environ.update(XDG_CONFIG_HOME=cls.config_home, XDG_DATA_HOME=cls.data_home)
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        for key, value in cls.saved_env.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value
        shutil.rmtree(cls.home, ignore_errors=True)

    @classmethod
    def use_theme(cls, theme):
        write_rc(cls.config_home, "Flat" if theme == "flat" else "Clearlooks")

    def switch_theme(self, theme):
        """Makes the running openbox draw another theme."""
        self.use_theme(theme)
        subprocess.run(["openbox", "--reconfigure"], env=self.screen.env, check=True)

    def start_window(self):
        run = self.start(b"100\r\n250\r\n")
        window = wait_for("the main window's X window",
                          lambda: (self.screen.windows_named(MAIN_TITLE) or [None])[0])
        self.screen.display.wait_managed(window)
        return run, window

    def assert_extents_of(self, theme, extents):
        left, right, top, bottom = extents
        self.assertGreater(top, 0, "no title bar")
        if theme == "flat":
            self.assertEqual((left, right, bottom), (0, 0, 0), "the theme draws borders")
        else:
            self.assertTrue(left > 0 and right > 0 and bottom > 0, "no borders: %s" % (extents,))

    def settled_geometry(self, window, expected):
        """Waits for the outer rectangle to become expected; returns what it is."""
        env = self.screen.env
        try:
            return wait_for("the outer rectangle %s" % (expected,),
                            lambda: outer_geometry(env, window) == expected and expected,
                            timeout=5)
        except AssertionError:
            return outer_geometry(env, window)

    def test_opens_at_its_place_with_its_outer_size(self):
        run, window = self.start_window()
        extents = wait_for("the frame", lambda: frame_extents(self.screen.env, window))
        self.assert_extents_of(self.THEME, extents)
        self.assertEqual(self.settled_geometry(window, DESIGNED), DESIGNED,
                         "frame extents %s" % (extents,))
        self.assertEqual(run.close(), 0)

    def test_keeps_its_outer_rectangle_when_the_frame_changes(self):
        run, window = self.start_window()
        self.assertEqual(self.settled_geometry(window, DESIGNED), DESIGNED)
        self.addCleanup(self.switch_theme, self.THEME)
        self.switch_theme(self.OTHER)
        extents = wait_for("the new frame", lambda: (
            lambda e: e if e is not None and (e[0] == 0) == (self.OTHER == "flat") else None)(
                frame_extents(self.screen.env, window)))
        self.assert_extents_of(self.OTHER, extents)
        self.assertEqual(self.settled_geometry(window, DESIGNED), DESIGNED,
                         "frame extents %s" % (extents,))
        self.assertEqual(run.close(), 0)

    def test_the_user_moves_and_resizes_it_freely(self):
        run, window = self.start_window()
        self.assertEqual(self.settled_geometry(window, DESIGNED), DESIGNED)
        env = self.screen.env
        left, right, top, bottom = frame_extents(env, window)
        # As the user drags the frame: the window manager moves and resizes it.
        subprocess.run(["wmctrl", "-i", "-r", window, "-e", "0,200,150,-1,-1"], env=env, check=True)
        moved = wait_for("the move", lambda: (lambda g: g if g and g[:2] != DESIGNED[:2] else None)(
            outer_geometry(env, window)))
        self.screen.xdotool("windowsize", window, "300", "280")
        resized = wait_for("the resize", lambda: (lambda g: g if g and g[2:] != DESIGNED[2:] else None)(
            outer_geometry(env, window)))
        self.assertEqual(resized[:2], moved[:2])
        self.assertEqual(resized[2:], (300 + left + right, 280 + top + bottom))
        # It stays where the user put it, also when the frame changes then.
        self.assertEqual(self.settled_geometry(window, DESIGNED), resized)
        self.addCleanup(self.switch_theme, self.THEME)
        self.switch_theme(self.OTHER)
        wait_for("the new frame", lambda: frame_extents(env, window) != (left, right, top, bottom))
        self.assertEqual(self.settled_geometry(window, resized), resized)
        self.assertEqual(run.close(), 0)


class DefaultTheme(ThemedDesktop):
    THEME = "default"
    OTHER = "flat"


class TitleBarOnlyTheme(ThemedDesktop):
    THEME = "flat"
    OTHER = "default"


del ThemedDesktop

if __name__ == "__main__":
    e2e_test.PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
