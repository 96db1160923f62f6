"""The Debian package: built from a Release build folder of its own with
cpack, checked by lintian, desktop-file-validate and appstreamcli, unpacked
into a scratch root, and the installed program started by its menu entry's
command on a private desktop.

Usage: package_test.py SOURCE-DIR BUILD-DIR (inside dbus-run-session). The
build folder is kept between runs, so that a second run builds little.
"""

import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import desktop  # noqa: E402
from desktop import find, frame, wait_for  # noqa: E402

SOURCE = BUILD = None
MAIN_TITLE = "Tovlek v2.00"
DESKTOP_FILE = "usr/share/applications/tovlek.desktop"
METAINFO = "usr/share/metainfo/se.tovlek.tovlek.metainfo.xml"


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (
            " ".join(command), result.returncode, result.stdout, result.stderr))
    return result.stdout


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(\s*tovlek\s+VERSION\s+([0-9.]+)", f.read()).group(1)


def exec_command(desktop_file):
    """The command of a desktop entry's Exec key, field codes removed."""
    with open(desktop_file) as f:
        lines = f.read().splitlines()
    entry = lines[lines.index("[Desktop Entry]") + 1:]
    [value] = [line.split("=", 1)[1] for line in entry if line.startswith("Exec=")]
    return [word for word in shlex.split(value) if not re.fullmatch(r"%[fFuUdDnNickvm]", word)]


class Package(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        run(["cmake", "-S", SOURCE, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             "-DTOVLEK_BUILD_TESTS=OFF"])
        run(["cmake", "--build", BUILD])
        for old in glob.glob(os.path.join(BUILD, "*.deb")):
            os.unlink(old)
        run(["cpack", "-G", "DEB"], cwd=BUILD)
        [cls.deb] = glob.glob(os.path.join(BUILD, "*.deb"))
        cls.scratch = tempfile.mkdtemp(prefix="tovlek-package-")
        cls.root = os.path.join(cls.scratch, "root")
        run(["dpkg-deb", "-x", cls.deb, cls.root])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).strip()

    def test_name_version_and_dependencies(self):
        version = project_version()
        self.assertEqual(os.path.basename(self.deb), "tovlek_%s_amd64.deb" % version)
        self.assertEqual(self.field("Version"), version)
        depends = [d.split()[0] for d in self.field("Depends").split(", ")]
        # Found by dpkg-shlibdeps from the program's libraries, and the X11
        # plugin that Qt loads at run time.
        for package in ("libc6", "libstdc++6", "libqt6core6", "libqt6widgets6", "qt6-qpa-plugins"):
            self.assertIn(package, depends)

    def test_contents(self):
        for path in ["usr/bin/tovlek", "usr/bin/tovlek-start", DESKTOP_FILE, METAINFO,
                     "usr/share/icons/hicolor/32x32/apps/tovlek.png",
                     "usr/share/man/man1/tovlek.1.gz", "usr/share/man/man1/tovlek-start.1.gz",
                     "usr/share/doc/tovlek/copyright", "usr/share/doc/tovlek/changelog.gz"]:
            with self.subTest(path):
                self.assertTrue(os.path.isfile(os.path.join(self.root, path)))
        for program in ("tovlek", "tovlek-start"):
            self.assertTrue(os.access(os.path.join(self.root, "usr/bin", program), os.X_OK))
        self.assertIn("stripped", run(["file", os.path.join(self.root, "usr/bin/tovlek")]).split(", ")[-1])

    def test_validators(self):
        # lintian, strictly: no error, no warning, nothing overridden.
        output = run(["lintian", "--fail-on", "error,warning", "--no-override", self.deb])
        self.assertEqual([l for l in output.splitlines() if re.match(r"[EW]: ", l)], [])
        run(["desktop-file-validate", os.path.join(self.root, DESKTOP_FILE)])
        run(["appstreamcli", "validate", "--no-net", os.path.join(self.root, METAINFO)])
        # The manual page renders without a complaint from man.
        page = run(["man", "--warnings", "-l", os.path.join(self.root, "usr/share/man/man1/tovlek.1.gz")],
                   env=dict(os.environ, MANWIDTH="80"))
        self.assertIn("tovlek-start", page)

    def test_menu_entry_starts_the_installed_program(self):
        """The entry's command, run from the home folder as a desktop runs
        it: the first start creates the balance file with 0 and 0 in the data
        directory and shows it; a later start shows the balances as they are
        and leaves the file alone."""
        command = exec_command(os.path.join(self.root, DESKTOP_FILE))
        home = os.path.join(self.scratch, "home")
        xdg = os.path.join(self.scratch, "data")
        screen = desktop.Desktop()
        self.addCleanup(screen.close)
        cases = [
            # environment, data directory, file before, summary's start, total
            ({"XDG_DATA_HOME": xdg}, os.path.join(xdg, "tovlek"), None, "du har 0kr", "0kr"),
            ({"XDG_DATA_HOME": xdg}, os.path.join(xdg, "tovlek"), b"7\r\n5\r\nmine\r\n",
             "du har 7kr", "12kr"),
            ({"XDG_DATA_HOME": None}, os.path.join(home, ".local", "share", "tovlek"), None,
             "du har 0kr", "0kr"),
        ]
        os.mkdir(home)
        for env, directory, before, summary, total in cases:
            with self.subTest(env=env, before=before):
                path = os.path.join(directory, "tovlek.txt")
                if before is not None:
                    os.makedirs(directory, exist_ok=True)
                    with open(path, "wb") as f:
                        f.write(before)
                environment = dict(screen.env, HOME=home,
                                   PATH=os.path.join(self.root, "usr/bin") + ":" + os.environ["PATH"])
                environment.pop("TOVLEK_HOME", None)
                environment.pop("XDG_DATA_HOME", None)
                environment.update({k: v for k, v in env.items() if v is not None})
                process = subprocess.Popen(command, cwd=home, env=environment,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.addCleanup(process.kill)
                # The launcher hands its process over to the installed program.
                wait_for("the program", lambda: os.readlink("/proc/%d/exe" % process.pid) ==
                         os.path.join(self.root, "usr/bin/tovlek"))
                window = wait_for("the main window",
                                  lambda: frame(desktop.application(process.pid), MAIN_TITLE))
                label = wait_for("the summary", lambda: find(window, "label"))
                wait_for("the summary", lambda: label.name.startswith(summary))
                self.assertTrue(label.name.endswith("\n" + total), label.name)
                self.assertEqual(os.readlink("/proc/%d/cwd" % process.pid), directory)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), before if before is not None else b"0\r\n0\r\n")
                screen.close_window(MAIN_TITLE)
                self.assertEqual(process.wait(timeout=15), 0)


if __name__ == "__main__":
    SOURCE, BUILD = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
