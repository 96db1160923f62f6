"""The Windows installer under Wine, as a user meets it.

Usage: installer_test.py TOVLEK.EXE INSPECT.EXE BUILD-MSI.SH ICON

Builds the installer of this Tovlek.exe (and one of a higher and one of a
lower version) with the project's build script, then installs it silently
into a fresh Wine prefix with a scratch home folder of its own: the program
and the Start menu shortcut land where they should, the shortcut starts the
program in the data folder and a deposit is saved there; installing again,
a repair and an upgrade leave the balance file's bytes as they were, a
downgrade is refused, an uninstall removes the program and the shortcut and
leaves the balance file byte for byte. A second user (another Linux user,
with a prefix of its own) sees nothing of the first and gets balances of
its own.

The tests are steps of one life of an installation and run in order. The
display comes from the environment (the Windows test command sets one);
each prefix gets a wineserver of its own.
"""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_test import MAIN_TITLE, balance_file, control, summary, wait_for  # noqa: E402

TOVLEK = INSPECT = BUILD_MSI = ICON = None
VERSION, UPGRADE, DOWNGRADE = "2.0.0", "2.0.1", "1.9.0"
PUBLISHER = "Tovlek developers"
DOWNGRADE_MESSAGE = "En nyare version av Tovlek är redan installerad."
SECOND_UID = 5001


def read(path):
    with open(path, "rb") as f:
        return f.read()


def shortcut(path):
    """The target, working folder and icon of a .lnk file, read as Windows
    writes it: a header, an item list, the link information with the local
    path of the target, then counted UTF-16 strings."""
    data = read(path)
    if struct.unpack_from("<I", data, 0)[0] != 0x4C:
        raise AssertionError("%s is no shell link" % path)
    flags = struct.unpack_from("<I", data, 20)[0]
    at = 76
    if flags & 0x1:  # an item list
        at += 2 + struct.unpack_from("<H", data, at)[0]
    target = None
    if flags & 0x2:  # link information
        size, _, info_flags, _, base = struct.unpack_from("<5I", data, at)
        if info_flags & 0x1:
            end = data.index(b"\0", at + base)
            target = data[at + base:end].decode("latin-1")
        at += size
    strings = {}
    for bit, name in ((0x4, "name"), (0x8, "relative"), (0x10, "workdir"), (0x20, "arguments"),
                      (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, at)[0]
            chars = 2 * count if flags & 0x80 else count
            raw = data[at + 2:at + 2 + chars]
            # Wine counts the terminating zero too.
            strings[name] = raw.decode("utf-16-le" if flags & 0x80 else "latin-1").rstrip("\0")
            at += 2 + chars
    return target, strings.get("workdir"), strings.get("icon")


class Prefix:
    """A Wine prefix of a user of its own, with a scratch home folder (a
    prefix's Documents is a link to the home folder), made fresh."""

    def __init__(self, base, name, uid=None):
        self.uid = uid
        self.home = os.path.join(base, name)
        os.makedirs(self.home)
        self.env = dict(os.environ)
        self.env.update(HOME=self.home, WINEPREFIX=os.path.join(self.home, "prefix"),
                        LC_ALL="C.UTF-8", WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                        DBUS_SESSION_BUS_ADDRESS="disabled:")
        self.env.pop("WINESERVER", None)
        if uid is not None:
            os.chown(self.home, uid, uid)
            self.env["USER"] = self.env["LOGNAME"] = "other"
        self.quiet(["wineserver", "-p"])
        self.quiet(["wineboot", "-i"])
        # Debian's Wine does not read its own font folder; the window is laid
        # out in the font it was designed in.
        fonts = self.c("windows", "Fonts")
        for name in os.listdir("/usr/share/wine/fonts"):
            shutil.copy(os.path.join("/usr/share/wine/fonts", name), fonts)
        self.quiet(["wine", "cmd", "/c", "exit", "0"])
        [self.user] = [u for u in os.listdir(self.c("users")) if u != "Public"]

    def command(self, args):
        if self.uid is None:
            return args
        return ["setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.uid, "--clear-groups",
                *args]

    def quiet(self, args, timeout=180):
        """Runs a command with its output nowhere (Wine's background
        processes inherit it and would hold a pipe open); its exit code."""
        return subprocess.run(self.command(args), env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=timeout).returncode

    def output(self, args):
        with tempfile.TemporaryFile() as out:
            subprocess.run(self.command(args), env=self.env, stdin=subprocess.DEVNULL,
                           stdout=out, stderr=subprocess.DEVNULL, timeout=120)
            out.seek(0)
            return out.read().decode("utf-8", "replace").replace("\r\n", "\n")

    def close(self):
        self.quiet(["wineserver", "-k"])
        self.quiet(["wineserver", "-w"])

    def c(self, *parts):
        return os.path.join(self.env["WINEPREFIX"], "drive_c", *parts)

    def profile(self, *parts):
        return self.c("users", self.user, *parts)

    def program(self):
        return self.profile("AppData", "Local", "Programs", "Tovlek", "Tovlek.exe")

    def link(self):
        return self.profile("AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                            "Programs", "Tovlek.lnk")

    def data_folder(self):
        return os.path.join(self.home, "Tovlek")

    def balance_file(self):
        return os.path.join(self.data_folder(), "tovlek.txt")

    def msiexec(self, *args):
        """msiexec silently; its exit code."""
        return self.quiet(["wine", "msiexec", *args, "/qn"])

    def apps_entries(self):
        """The "Apps" entries: the uninstall keys with their values."""
        text = self.output(["wine", "reg", "query",
                            r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall", "/s"])
        entries, current = {}, None
        for line in text.splitlines():
            if line.startswith("HKEY_"):
                current = entries.setdefault(line.rsplit("\\", 1)[-1], {})
            elif current is not None and line.strip():
                parts = re.split(r"\s{4}", line.strip(), maxsplit=2)
                if len(parts) == 3:
                    current[parts[0]] = parts[2]
        return {k: v for k, v in entries.items() if v.get("DisplayName") == "Tovlek"}

    def product_icons(self):
        """The icons the installer registered for the user's products."""
        text = self.output(["wine", "reg", "query", r"HKCU\Software\Microsoft\Installer\Products",
                            "/s"])
        return re.findall(r"ProductIcon\s+REG_SZ\s+(.+)", text)

    def to_unix(self, windows_path):
        if not windows_path.lower().startswith("c:\\"):
            raise AssertionError("not on drive C: " + windows_path)
        return self.c(*windows_path[3:].rstrip("\\").split("\\"))


class Installer(unittest.TestCase):
    """One installation's life, step by step (the steps run in order)."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="tovlek-installer-")
        # Removed (and the prefix's processes stopped) even when a step of
        # the set-up fails.
        cls.addClassCleanup(shutil.rmtree, cls.scratch, ignore_errors=True)
        os.chmod(cls.scratch, 0o755)  # the second user reads the installer
        cls.msi = {}
        for version in (VERSION, UPGRADE, DOWNGRADE):
            path = os.path.join(cls.scratch, "Tovlek-%s.msi" % version)
            subprocess.run([BUILD_MSI, TOVLEK, path, version], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            cls.msi[version] = "Z:" + path.replace("/", "\\")
        cls.user = Prefix(cls.scratch, "user")
        cls.addClassCleanup(cls.user.close)
        cls.balances = None  # the file's bytes after the deposit

    def assert_installed(self, version):
        user = self.user
        self.assertEqual(read(user.program()), read(TOVLEK))
        self.assertTrue(os.path.isfile(user.link()), "no Start menu shortcut")
        [entry] = user.apps_entries().values()
        self.assertEqual(entry.get("DisplayVersion"), version)

    def test_0_the_installer_asks_for_no_administrator_rights(self):
        # Wine runs every installer as an administrator, so this is read
        # from the package: the summary's word count says "no elevation"
        # (8), and no ALLUSERS makes it a machine-wide install.
        path = self.msi[VERSION][2:].replace("\\", "/")
        summary_info = subprocess.run(["msiinfo", "suminfo", path], capture_output=True,
                                      text=True, check=True).stdout
        word_count = int(re.search(r"^Source: (\d+)", summary_info, re.M).group(1))
        self.assertTrue(word_count & 8, "the installer asks for elevation")
        properties = subprocess.run(["msiinfo", "export", path, "Property"], capture_output=True,
                                    text=True, check=True).stdout
        self.assertNotIn("ALLUSERS", properties)

    def test_1_install_places_program_shortcut_and_empty_balances(self):
        user = self.user
        self.assertFalse(os.path.exists(user.data_folder()))
        self.assertEqual(user.msiexec("/i", self.msi[VERSION]), 0)

        self.assertEqual(read(user.program()), read(TOVLEK))
        target, workdir, icon = shortcut(user.link())
        self.assertEqual(target, "C:\\users\\%s\\AppData\\Local\\Programs\\Tovlek\\Tovlek.exe"
                         % user.user)
        # Documents\Tovlek; in a Wine prefix Documents is the home folder.
        self.assertEqual(workdir.rstrip("\\"), "C:\\users\\%s\\Documents\\Tovlek" % user.user)
        self.assertEqual(os.path.realpath(user.to_unix(workdir)),
                         os.path.realpath(user.data_folder()))
        self.assertEqual(read(user.to_unix(icon)), read(ICON))
        self.assertEqual(read(user.balance_file()), balance_file(0, 0))

        # The "Apps" entry: name, publisher, version, icon.
        [entry] = user.apps_entries().values()
        self.assertEqual(entry.get("Publisher"), PUBLISHER)
        self.assertEqual(entry.get("DisplayVersion"), VERSION)
        [product_icon] = user.product_icons()
        self.assertEqual(read(user.to_unix(product_icon)), read(ICON))

    def test_2_shortcut_starts_the_program_on_the_data_folders_file(self):
        user = self.user
        with open(user.balance_file(), "wb") as f:
            f.write(balance_file(120, 30))
        windows_link = "C:\\users\\%s\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\" \
                       "Programs\\Tovlek.lnk" % user.user
        starter = subprocess.Popen(["wine", "start", "/wait", windows_link], env=user.env,
                                   cwd=self.scratch, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            form = wait_for("the main window", lambda: self.main_form(), timeout=60)
            texts = [child["text"] for child in form["children"]]
            self.assertIn(summary(120, 30), texts)
            edit, deposit = control(form, "Edit1"), control(form, "Button1")
            self.click(edit)
            subprocess.run(["xdotool", "type", "--delay", "40", "5"], env=user.env, check=True)
            self.click(deposit)
            wait_for("the deposit in the file",
                     lambda: read(user.balance_file()) == balance_file(125, 30))
            self.inspect("kill", "Tovlek.exe")
            starter.wait(timeout=60)
        finally:
            if starter.poll() is None:
                self.inspect("kill", "Tovlek.exe")
                starter.kill()
                starter.wait()
        type(self).balances = read(user.balance_file())

    def test_3_install_again_and_repair_keep_the_file(self):
        user = self.user
        balances = self.balances or balance_file(125, 30)
        with open(user.balance_file(), "wb") as f:
            f.write(balances)
        self.assertEqual(user.msiexec("/i", self.msi[VERSION]), 0)
        self.assertEqual(read(user.balance_file()), balances)
        # A repair as the user asks for it, and one that reinstalls every
        # file whatever its version or date.
        for mode in ("omus", "amus"):
            self.assertEqual(user.msiexec("/i", self.msi[VERSION], "REINSTALL=ALL",
                                          "REINSTALLMODE=" + mode), 0)
            self.assertEqual(read(user.balance_file()), balances, "after a repair (%s)" % mode)
        self.assert_installed(VERSION)

    def test_4_upgrade_replaces_the_program_and_keeps_the_file(self):
        user = self.user
        balances = read(user.balance_file())
        [old_code] = user.apps_entries()
        self.assertEqual(user.msiexec("/i", self.msi[UPGRADE]), 0)
        self.assertEqual(read(user.balance_file()), balances)
        # One product, the new one: the old one is gone.
        [new_code] = user.apps_entries()
        self.assertNotEqual(new_code, old_code)
        self.assert_installed(UPGRADE)

    def test_5_downgrade_is_refused_with_a_message(self):
        user = self.user
        balances = read(user.balance_file())
        # Silently, it fails.
        self.assertNotEqual(user.msiexec("/i", self.msi[DOWNGRADE]), 0)
        self.assert_installed(UPGRADE)
        # As a user starts it, it says why in a message box, and fails.
        installer = subprocess.Popen(["wine", "msiexec", "/i", self.msi[DOWNGRADE]], env=user.env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        try:
            box = wait_for("the installer's message", lambda: next(
                (w for w in self.windows("msiexec.exe") if w["class"] == "#32770"
                 and w["visible"]), None), timeout=60)
            texts = "\n".join(child["text"] for child in box["children"])
            self.assertIn(DOWNGRADE_MESSAGE, texts)
            self.inspect("post", box["hwnd"], "16", "0", "0")  # WM_CLOSE, as the OK button
            self.assertNotEqual(installer.wait(timeout=60), 0)
        finally:
            if installer.poll() is None:
                self.inspect("kill", "msiexec.exe")
                installer.kill()
                installer.wait()
        self.assertEqual(read(user.balance_file()), balances)
        self.assert_installed(UPGRADE)

    def test_6_uninstall_removes_program_and_shortcut_and_keeps_the_file(self):
        user = self.user
        balances = read(user.balance_file())
        self.assertEqual(user.msiexec("/x", self.msi[UPGRADE]), 0)
        self.assertFalse(os.path.exists(user.program()), "the program is still there")
        self.assertFalse(os.path.exists(os.path.dirname(user.program())),
                         "the program's folder is still there")
        self.assertFalse(os.path.exists(user.link()), "the shortcut is still there")
        self.assertEqual(user.apps_entries(), {})
        self.assertTrue(os.path.isfile(user.balance_file()), "the uninstall removed the balances")
        self.assertEqual(read(user.balance_file()), balances)
        self.assertEqual(os.listdir(user.data_folder()), ["tovlek.txt"])

    def test_7_a_second_user_sees_nothing_of_the_first(self):
        first = read(self.user.balance_file())
        other = Prefix(self.scratch, "other", uid=SECOND_UID)
        try:
            self.assertFalse(os.path.exists(other.data_folder()))
            self.assertFalse(os.path.exists(other.program()))
            self.assertEqual(other.apps_entries(), {})
            # Installed by the second user, it starts from 0 and 0, and the
            # first user's file stays as it was.
            self.assertEqual(other.msiexec("/i", self.msi[VERSION]), 0)
            self.assertEqual(read(other.balance_file()), balance_file(0, 0))
            self.assertEqual(os.stat(other.balance_file()).st_uid, SECOND_UID)
            self.assertTrue(os.path.isfile(other.link()))
            self.assertEqual(read(self.user.balance_file()), first)
            self.assertFalse(os.path.exists(self.user.program()))
        finally:
            other.close()

    # -- the program's window, through the inspector --

    def inspect(self, *args):
        return self.user.output(["wine", INSPECT, *args])

    def windows(self, program):
        return json.loads(self.inspect("windows", program) or "[]")

    def main_form(self):
        for window in self.windows("Tovlek.exe"):
            if window["text"] == MAIN_TITLE and window["children"] and window["visible"]:
                return window
        return None

    def click(self, item):
        x, y, width, height = item["screen"]
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + width // 2),
                        str(y + height // 2), "click", "1"], env=self.user.env, check=True)


if __name__ == "__main__":
    TOVLEK, INSPECT, BUILD_MSI, ICON = (os.path.abspath(p) for p in sys.argv[1:5])
    # The steps in the order of their numbers.
    result = unittest.main(argv=sys.argv[:1] + sys.argv[5:], exit=False,
                           verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
