"""The Windows installer under Wine, as a user meets it.

Usage: installer_test.py TOVLEK.EXE INSPECT.EXE BUILD-MSI.SH ICON

Builds the installer of this Tovlek.exe (and one of a higher and one of a
lower version, and one of another program at the same version) with the
project's build script. First the package's own tables are checked against
the rules of Windows Installer's validation that apply to it (no ICE tool
runs here). Then it is installed silently into a fresh Wine prefix with a
scratch home folder of its own: an install for all users is refused, the
program and the Start menu shortcut land where they should, the shortcut
starts the program in the data folder and a deposit is saved there;
installing again, a repair, a rebuilt program at the same version and an
upgrade leave the balance file's bytes as they were and one entry in
"Apps", a downgrade is refused, an uninstall removes the program, the
shortcut and the folders it made and leaves the balance file byte for byte,
also an install over a file that is there keeps it, and a folder named
tovlek.txt where the file belongs refuses the install. A second user
(another Linux user, with a prefix of its own) sees nothing of the first and
gets balances of its own.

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
ALL_USERS_MESSAGE = "Tovlek installeras bara för dig, i din egen profil, inte för alla användare"
FOLDER_MESSAGE = "I mappen Dokument\\Tovlek finns en mapp som heter tovlek.txt."
# The folders of a user's profile that Windows Installer knows by name.
PROFILE_FOLDERS = {"AppDataFolder", "LocalAppDataFolder", "PersonalFolder", "ProgramMenuFolder",
                   "StartMenuFolder", "DesktopFolder", "StartupFolder", "FavoritesFolder",
                   "MyPicturesFolder", "SendToFolder", "TemplateFolder", "NetHoodFolder",
                   "PrintHoodFolder", "RecentFolder"}
# Component attributes.
REGISTRY_KEY_PATH, PERMANENT, NEVER_OVERWRITE, SIXTY_FOUR_BIT = 4, 16, 128, 256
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


def table(msi, name):
    """The rows of one table of a package, each a dict by column name, as
    msitools exports them (names, types, keys, then the rows; tabs between
    the fields, CR LF after each row)."""
    text = subprocess.run(["msiinfo", "export", msi, name], capture_output=True, text=True,
                          check=True).stdout
    lines = text.replace("\r\n", "\n").split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def condition_holds(condition, properties):
    """Evaluates a condition of the forms a launch condition takes here
    (NOT, AND, OR, parentheses, a property alone or compared with = or <>
    to a quoted text or a number) with the given properties, the rest
    unset."""
    tokens = re.findall(r'"[^"]*"|<>|[()=]|[A-Za-z_][A-Za-z0-9_.]*|\d+', condition)
    if "".join(tokens) != re.sub(r"\s+", "", condition):
        raise AssertionError("a condition of another form: " + condition)
    at = 0

    def peek():
        return tokens[at] if at < len(tokens) else None

    def take():
        nonlocal at
        at += 1
        return tokens[at - 1]

    def value(token):
        return token[1:-1] if token.startswith('"') else (
            token if token.isdigit() else properties.get(token, ""))

    def primary():
        if peek() == "(":
            take()
            result = either()
            if take() != ")":
                raise AssertionError("unbalanced: " + condition)
            return result
        left = value(take())
        if peek() in ("=", "<>"):
            op, right = take(), value(take())
            return (left == right) == (op == "=")
        return left != ""

    def negation():
        if peek() == "NOT":
            take()
            return not negation()
        return primary()

    def both():
        result = negation()
        while peek() == "AND":
            take()
            result = negation() and result
        return result

    def either():
        result = both()
        while peek() == "OR":
            take()
            result = both() or result
        return result

    result = either()
    if at != len(tokens):
        raise AssertionError("left over in " + condition)
    return result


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

    def product_code(self):
        [code] = self.apps_entries()
        return code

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
        # Another program at the same version, as a fixed build gives it:
        # the same bytes and a few more.
        cls.rebuilt = os.path.join(cls.scratch, "rebuilt", "Tovlek.exe")
        os.makedirs(os.path.dirname(cls.rebuilt))
        with open(cls.rebuilt, "wb") as f:
            f.write(read(TOVLEK) + b"\0rebuilt at the same version")
        cls.msi, cls.msi_path = {}, {}
        for name, exe, version in ((VERSION, TOVLEK, VERSION), (UPGRADE, TOVLEK, UPGRADE),
                                   (DOWNGRADE, TOVLEK, DOWNGRADE),
                                   ("rebuilt", cls.rebuilt, VERSION)):
            path = os.path.join(cls.scratch, "Tovlek-%s.msi" % name)
            subprocess.run([BUILD_MSI, exe, path, version], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            cls.msi[name] = "Z:" + path.replace("/", "\\")
            cls.msi_path[name] = path
        cls.user = Prefix(cls.scratch, "user")
        cls.addClassCleanup(cls.user.close)
        cls.balances = None  # the file's bytes after the deposit

    def assert_installed(self, version, program=None):
        user = self.user
        self.assertEqual(read(user.program()), read(program or TOVLEK))
        self.assertTrue(os.path.isfile(user.link()), "no Start menu shortcut")
        [entry] = user.apps_entries().values()
        self.assertEqual(entry.get("DisplayVersion"), version)

    def test_00_the_installer_asks_for_no_administrator_rights(self):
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

    # -- Windows Installer's validation rules, on the package's tables --

    def components_in_the_profile(self):
        """The components whose folder is in the user's profile."""
        msi = self.msi_path[VERSION]
        parents = {d["Directory"]: d["Directory_Parent"] for d in table(msi, "Directory")}

        def in_profile(directory):
            while directory:
                if directory in PROFILE_FOLDERS:
                    return True
                directory = parents.get(directory)
            return False

        return [c for c in table(msi, "Component") if in_profile(c["Directory_"])], in_profile

    def test_01_each_per_user_component_has_a_registry_key_path_under_hkcu(self):
        # ICE38: a component in the user's profile is known to be installed
        # by a value under HKEY_CURRENT_USER, not by a file.
        components, _ = self.components_in_the_profile()
        registry = {r["Registry"]: r for r in table(self.msi_path[VERSION], "Registry")}
        self.assertTrue(components)
        for component in components:
            with self.subTest(component=component["Component"]):
                self.assertTrue(int(component["Attributes"]) & REGISTRY_KEY_PATH,
                                "the key path is no registry value")
                key = registry.get(component["KeyPath"])
                self.assertIsNotNone(key, "the key path %r is not in the Registry table"
                                     % component["KeyPath"])
                self.assertEqual(key["Root"], "1", "not under HKEY_CURRENT_USER")
                self.assertEqual(key["Component_"], component["Component"])
        self.assertEqual({c["Component"] for c in components},
                         {"Program", "ProgramsFolder", "StartMenuShortcut", "BalanceFile"})
        # The balance file's protection, now that no file is its key path:
        # permanent, never overwritten, and installed only where there is
        # none yet (the search of the file, before anything is decided).
        [balance] = [c for c in components if c["Component"] == "BalanceFile"]
        self.assertEqual(int(balance["Attributes"]) & (PERMANENT | NEVER_OVERWRITE),
                         PERMANENT | NEVER_OVERWRITE)
        self.assertEqual(balance["Condition"], "NOT BALANCEFILE")
        msi = self.msi_path[VERSION]
        [search] = [a for a in table(msi, "AppSearch") if a["Property"] == "BALANCEFILE"]
        [signature] = [g for g in table(msi, "Signature")
                       if g["Signature"] == search["Signature_"]]
        self.assertEqual(signature["FileName"], "tovlek.txt")
        [where] = [d for d in table(msi, "DrLocator") if d["Signature_"] == search["Signature_"]]
        self.assertEqual(where["Path"], "[PersonalFolder]Tovlek")
        for sequence in ("InstallUISequence", "InstallExecuteSequence"):
            steps = {r["Action"]: int(r["Sequence"]) for r in table(msi, sequence)}
            self.assertIn("AppSearch", steps, sequence)
            self.assertLess(steps["AppSearch"], steps["LaunchConditions"], sequence)
            self.assertLess(steps["AppSearch"], steps["CostFinalize"], sequence)

    def test_02_each_folder_made_in_the_profile_is_removed_on_uninstall(self):
        # ICE64: every folder of the package below a profile folder is in
        # RemoveFile (as a folder, on uninstall), held by a component that an
        # uninstall removes.
        msi = self.msi_path[VERSION]
        _, in_profile = self.components_in_the_profile()
        components = {c["Component"]: c for c in table(msi, "Component")}
        made = [d["Directory"] for d in table(msi, "Directory")
                if d["Directory"] not in PROFILE_FOLDERS and in_profile(d["Directory"])]
        self.assertEqual(set(made), {"ProgramsFolder", "INSTALLDIR", "DATADIR"})
        removed = {}
        for row in table(msi, "RemoveFile"):
            if not row["FileName"] and int(row["InstallMode"]) & 2:
                removed.setdefault(row["DirProperty"], []).append(row["Component_"])
        for directory in made:
            with self.subTest(directory=directory):
                self.assertIn(directory, removed, "not removed on uninstall")
                self.assertTrue(any(not int(components[c]["Attributes"]) & PERMANENT
                                    for c in removed[directory]),
                                "only a permanent component removes it, which no uninstall does")

    def test_03_a_per_machine_install_is_refused(self):
        # ICE91: the files and the shortcut go to one user's profile, so a
        # per-machine install (ALLUSERS=1, or 2 where it becomes that) must
        # not happen: a launch condition refuses it, and only it.
        rows = table(self.msi_path[VERSION], "LaunchCondition")
        refusing = [r for r in rows if condition_holds(r["Condition"], {})
                    and not condition_holds(r["Condition"], {"ALLUSERS": "1"})
                    and not condition_holds(r["Condition"], {"ALLUSERS": "2"})]
        self.assertEqual(len(refusing), 1, "no launch condition refuses ALLUSERS: %s" % rows)
        self.assertIn(ALL_USERS_MESSAGE, refusing[0]["Description"])
        self.assertTrue(condition_holds(refusing[0]["Condition"], {"ALLUSERS": ""}))
        properties = {r["Property"] for r in table(self.msi_path[VERSION], "Property")}
        self.assertFalse(properties & {"ALLUSERS", "MSIINSTALLPERUSER"}, properties)

    def test_04_an_x64_package_has_64_bit_components(self):
        msi = self.msi_path[VERSION]
        summary_info = subprocess.run(["msiinfo", "suminfo", msi], capture_output=True,
                                      text=True, check=True).stdout
        self.assertRegex(summary_info, r"(?m)^Template: x64;")
        for component in table(msi, "Component"):
            with self.subTest(component=component["Component"]):
                self.assertTrue(int(component["Attributes"]) & SIXTY_FOUR_BIT, "not 64-bit")

    def test_05_an_install_for_all_users_is_refused_with_a_message(self):
        user = self.user
        for value in ("1", "2"):
            with self.subTest(ALLUSERS=value):
                self.assertNotEqual(user.msiexec("/i", self.msi[VERSION], "ALLUSERS=" + value), 0)
                self.assertEqual(user.apps_entries(), {})
                self.assertFalse(os.path.exists(user.program()))
                self.assertFalse(os.path.exists(user.data_folder()))
        self.refused_with_message(ALL_USERS_MESSAGE, "/i", self.msi[VERSION], "ALLUSERS=1")
        self.assertEqual(user.apps_entries(), {})
        self.assertFalse(os.path.exists(user.data_folder()))

    def test_06_install_places_program_shortcut_and_empty_balances(self):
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

    def test_07_shortcut_starts_the_program_on_the_data_folders_file(self):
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

    def test_08_install_again_and_repair_keep_the_file(self):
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
        # The repair as docs/windows.md gives it: a missing program comes
        # back, from the package or by the product code alone.
        for source in (self.msi[VERSION], user.product_code()):
            os.unlink(user.program())
            self.assertEqual(user.msiexec("/i", source, "REINSTALL=ALL", "REINSTALLMODE=vomus"), 0)
            self.assertEqual(read(user.balance_file()), balances, "after a repair from " + source)
            self.assert_installed(VERSION)

    def test_09_a_rebuilt_program_at_the_same_version_replaces_the_one_installed(self):
        user = self.user
        balances = read(user.balance_file())
        old_code = user.product_code()
        self.assertEqual(user.msiexec("/i", self.msi["rebuilt"]), 0)
        self.assertEqual(read(user.balance_file()), balances)
        # One entry in "Apps", the new product's, and the new program.
        self.assertNotEqual(user.product_code(), old_code)
        self.assert_installed(VERSION, program=self.rebuilt)
        # The same package again is the same product: installing it again
        # changes nothing.
        self.assertEqual(user.msiexec("/i", self.msi["rebuilt"]), 0)
        self.assert_installed(VERSION, program=self.rebuilt)
        self.assertEqual(read(user.balance_file()), balances)

    def test_10_upgrade_replaces_the_program_and_keeps_the_file(self):
        user = self.user
        balances = read(user.balance_file())
        [old_code] = user.apps_entries()
        self.assertEqual(user.msiexec("/i", self.msi[UPGRADE]), 0)
        self.assertEqual(read(user.balance_file()), balances)
        # One product, the new one: the old one is gone.
        [new_code] = user.apps_entries()
        self.assertNotEqual(new_code, old_code)
        self.assert_installed(UPGRADE)

    def test_11_downgrade_is_refused_with_a_message(self):
        user = self.user
        balances = read(user.balance_file())
        # Silently, it fails.
        self.assertNotEqual(user.msiexec("/i", self.msi[DOWNGRADE]), 0)
        self.assert_installed(UPGRADE)
        # As a user starts it, it says why in a message box, and fails.
        self.refused_with_message(DOWNGRADE_MESSAGE, "/i", self.msi[DOWNGRADE])
        self.assertEqual(read(user.balance_file()), balances)
        self.assert_installed(UPGRADE)

    def test_12_uninstall_removes_program_shortcut_and_folders_and_keeps_the_file(self):
        user = self.user
        balances = read(user.balance_file())
        self.assertEqual(user.msiexec("/x", self.msi[UPGRADE]), 0)
        self.assertFalse(os.path.exists(user.program()), "the program is still there")
        self.assertFalse(os.path.exists(os.path.dirname(user.program())),
                         "the program's folder is still there")
        # %LOCALAPPDATA%\Programs, which the install made, went with it.
        self.assertFalse(os.path.exists(os.path.dirname(os.path.dirname(user.program()))),
                         "%LOCALAPPDATA%\\Programs is still there")
        self.assertFalse(os.path.exists(user.link()), "the shortcut is still there")
        self.assertEqual(user.apps_entries(), {})
        self.assertTrue(os.path.isfile(user.balance_file()), "the uninstall removed the balances")
        self.assertEqual(read(user.balance_file()), balances)
        self.assertEqual(os.listdir(user.data_folder()), ["tovlek.txt"])

    def test_13_an_install_over_a_file_that_is_there_keeps_it(self):
        user = self.user
        # After an uninstall, with the program's registry values left as the
        # uninstall leaves them, and with none (a file from elsewhere: the
        # zip's, a backup put back).
        for keys in ("as the uninstall left them", "none"):
            with self.subTest(keys=keys):
                if keys == "none":
                    user.quiet(["wine", "reg", "delete", r"HKCU\Software\Tovlek", "/f"])
                    self.assertNotIn("Tovlek", user.output(["wine", "reg", "query",
                                                            r"HKCU\Software"]))
                changed = balance_file(777, 1) if keys == "none" else balance_file(5, 6)
                with open(user.balance_file(), "wb") as f:
                    f.write(changed)
                self.assertEqual(user.msiexec("/i", self.msi[VERSION]), 0)
                self.assert_installed(VERSION)
                self.assertEqual(read(user.balance_file()), changed)
                self.assertEqual(user.msiexec("/i", self.msi[VERSION], "REINSTALL=ALL",
                                              "REINSTALLMODE=amus"), 0)
                self.assertEqual(read(user.balance_file()), changed, "after a repair")
                self.assertEqual(user.msiexec("/x", self.msi[VERSION]), 0)
                self.assertEqual(user.apps_entries(), {})
                self.assertEqual(read(user.balance_file()), changed, "after the uninstall")

    def test_14_a_folder_named_tovlek_txt_refuses_the_install_with_a_message(self):
        user = self.user
        balances = read(user.balance_file())
        os.rename(user.balance_file(), user.balance_file() + ".kept")
        os.mkdir(user.balance_file())
        try:
            self.assertNotEqual(user.msiexec("/i", self.msi[VERSION]), 0)
            self.assertEqual(user.apps_entries(), {})
            self.assertFalse(os.path.exists(user.program()))
            self.refused_with_message(FOLDER_MESSAGE, "/i", self.msi[VERSION])
            self.assertEqual(user.apps_entries(), {})
            self.assertTrue(os.path.isdir(user.balance_file()))
        finally:
            os.rmdir(user.balance_file())
            os.rename(user.balance_file() + ".kept", user.balance_file())
        self.assertEqual(read(user.balance_file()), balances)

    def test_15_a_second_user_sees_nothing_of_the_first(self):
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

    def refused_with_message(self, message, *args):
        """msiexec with args, as a user starts it: it says why in a message
        box that holds message, and fails once the box is closed."""
        installer = subprocess.Popen(["wine", "msiexec", *args], env=self.user.env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        try:
            box = wait_for("the installer's message", lambda: next(
                (w for w in self.windows("msiexec.exe") if w["class"] == "#32770"
                 and w["visible"]), None), timeout=60)
            texts = "\n".join(child["text"] for child in box["children"])
            self.assertIn(message, texts)
            self.inspect("post", box["hwnd"], "16", "0", "0")  # WM_CLOSE, as the OK button
            self.assertNotEqual(installer.wait(timeout=60), 0)
        finally:
            if installer.poll() is None:
                self.inspect("kill", "msiexec.exe")
                installer.kill()
                installer.wait()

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
