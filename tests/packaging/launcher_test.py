"""The launcher, packaging/tovlek-start: where it starts the program and what
it does to the balance file.

Usage: launcher_test.py PATH-TO-TOVLEK-START. The launcher is copied beside a
stand-in for the program that reports the directory it was started in and
the balance file as it found it there, so that these cases run without a
display; the package test starts the real program through it.
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import unittest

LAUNCHER = None

STAND_IN = """#!/bin/sh
# Reports where it runs and the balance file it found, then ends.
report=$TOVLEK_TEST_REPORT.$$
{ pwd; if [ -f tovlek.txt ]; then od -An -c tovlek.txt | tr -s ' \\n' ' '; else echo none; fi; } > "$report"
"""

CREATED = b"0\r\n0\r\n"


class LauncherCase(unittest.TestCase):
    """The launcher copied beside the stand-in, in a scratch folder."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="tovlek-launcher-")
        self.addCleanup(shutil.rmtree, self.scratch)
        self.bin = os.path.join(self.scratch, "bin")
        os.mkdir(self.bin)
        shutil.copy(LAUNCHER, os.path.join(self.bin, "tovlek-start"))
        program = os.path.join(self.bin, "tovlek")
        with open(program, "w") as f:
            f.write(STAND_IN)
        os.chmod(program, 0o755)
        self.home = os.path.join(self.scratch, "home")
        os.mkdir(self.home)
        self.reports = os.path.join(self.scratch, "report")

    def launch(self, command=None, cwd=None, expect=0, **env):
        """Runs the launcher, by default as the menu does: by its absolute
        path, from the home folder. An environment value None leaves the
        variable out. Returns the finished process."""
        environment = {"PATH": "/usr/bin:/bin", "HOME": self.home,
                       "TOVLEK_TEST_REPORT": self.reports}
        environment.update(env)
        environment = {k: v for k, v in environment.items() if v is not None}
        result = subprocess.run(command or [os.path.join(self.bin, "tovlek-start")],
                                cwd=cwd or self.home, env=environment, capture_output=True,
                                text=True, timeout=30)
        self.assertEqual(result.returncode, expect, result.stderr)
        return result

    def reported(self):
        runs = []
        for name in sorted(os.listdir(self.scratch)):
            if name.startswith("report."):
                with open(os.path.join(self.scratch, name)) as f:
                    runs.append(tuple(f.read().split("\n", 1)))
                os.unlink(os.path.join(self.scratch, name))
        return runs


class Launcher(LauncherCase):

    def test_data_directory(self):
        """TOVLEK_HOME, else XDG_DATA_HOME when absolute, else ~/.local/share."""
        xdg = os.path.join(self.scratch, "xdg")
        own = os.path.join(self.scratch, "own")
        cases = [
            ({}, os.path.join(self.home, ".local", "share", "tovlek")),
            ({"XDG_DATA_HOME": xdg}, os.path.join(xdg, "tovlek")),
            ({"XDG_DATA_HOME": "relative/data"}, os.path.join(self.home, ".local", "share", "tovlek")),
            ({"XDG_DATA_HOME": ""}, os.path.join(self.home, ".local", "share", "tovlek")),
            ({"XDG_DATA_HOME": xdg, "TOVLEK_HOME": own}, own),
        ]
        for env, directory in cases:
            with self.subTest(env=env):
                shutil.rmtree(os.path.join(self.home, ".local"), ignore_errors=True)
                for d in (xdg, own):
                    shutil.rmtree(d, ignore_errors=True)
                result = self.launch(**env)
                [(cwd, found)] = self.reported()
                self.assertEqual(cwd, directory)
                self.assertEqual(found.split(), ["0", "\\r", "\\n", "0", "\\r", "\\n"])
                with open(os.path.join(directory, "tovlek.txt"), "rb") as f:
                    self.assertEqual(f.read(), CREATED)
                self.assertEqual(stat.S_IMODE(os.stat(directory).st_mode), 0o700)
                self.assertIn("Created", result.stderr)
                self.assertEqual(sorted(os.listdir(directory)), ["tovlek.txt"])

    def test_an_existing_file_is_never_touched(self):
        directory = os.path.join(self.scratch, "data")
        path = os.path.join(directory, "tovlek.txt")
        target = os.path.join(self.scratch, "elsewhere.txt")

        def regular(content, mode=0o644):
            def make():
                with open(path, "wb") as f:
                    f.write(content)
                os.chmod(path, mode)
            return make

        cases = {
            "balances": regular(b"100\r\n250\r\nmine\r\n"),
            "empty": regular(b""),
            "read-only": regular(b"5\n6", 0o444),
            "directory": lambda: os.mkdir(path),
            "dangling link": lambda: os.symlink(target, path),
        }
        for name, make in cases.items():
            with self.subTest(name):
                shutil.rmtree(directory, ignore_errors=True)
                os.mkdir(directory)
                make()
                before = os.lstat(path)
                content = open(path, "rb").read() if os.path.isfile(path) else None
                result = self.launch(TOVLEK_HOME=directory)
                [(cwd, _)] = self.reported()
                self.assertEqual(cwd, directory)
                after = os.lstat(path)
                self.assertEqual((after.st_ino, after.st_mode, after.st_mtime_ns),
                                 (before.st_ino, before.st_mode, before.st_mtime_ns))
                if content is not None:
                    self.assertEqual(open(path, "rb").read(), content)
                if os.path.isdir(path):
                    self.assertEqual(os.listdir(path), [])
                self.assertFalse(os.path.lexists(target))
                self.assertNotIn("Created", result.stderr)
                self.assertEqual(sorted(os.listdir(directory)), ["tovlek.txt"])

    def test_starts_at_once_all_find_the_whole_file(self):
        """Eight starts at once, twenty times: one creates the file, none
        writes over it, and every program finds it whole."""
        directory = os.path.join(self.scratch, "data")
        for _ in range(20):
            shutil.rmtree(directory, ignore_errors=True)
            results = []
            starts = [threading.Thread(target=lambda: results.append(
                self.launch(TOVLEK_HOME=directory))) for _ in range(8)]
            for thread in starts:
                thread.start()
            for thread in starts:
                thread.join()
            self.assertEqual(sum("Created" in r.stderr for r in results), 1)
            runs = self.reported()
            self.assertEqual(len(runs), 8)
            for cwd, found in runs:
                self.assertEqual(found.split(), ["0", "\\r", "\\n", "0", "\\r", "\\n"])
            self.assertEqual(sorted(os.listdir(directory)), ["tovlek.txt"])


class RelativeFolder(LauncherCase):
    """A relative TOVLEK_HOME is a folder under the current one, whatever
    CDPATH holds and whatever the name looks like: the folder made and named
    is the one the program runs in."""

    def test_the_folder_named_is_the_folder_run_in(self):
        elsewhere = os.path.join(self.scratch, "elsewhere")
        cases = {
            # name: (TOVLEK_HOME, CDPATH)
            "a name also under CDPATH": ("money", elsewhere),
            "a name under CDPATH, itself relative": ("money", "../elsewhere"),
            "a dash": ("-", None),
            "a dash under CDPATH": ("-", elsewhere),
            "a name like an option": ("-P", None),
        }
        for name, (home, cdpath) in cases.items():
            with self.subTest(name):
                shutil.rmtree(elsewhere, ignore_errors=True)
                # Another balance file where CDPATH, or "cd -", would lead.
                os.makedirs(os.path.join(elsewhere, home))
                with open(os.path.join(elsewhere, home, "tovlek.txt"), "wb") as f:
                    f.write(b"7\r\n8\r\n")
                work = os.path.join(self.home, "work")
                shutil.rmtree(work, ignore_errors=True)
                os.mkdir(work)
                result = self.launch(cwd=work, TOVLEK_HOME=home, CDPATH=cdpath, OLDPWD=elsewhere)
                [(cwd, found)] = self.reported()
                self.assertEqual(cwd, os.path.join(work, home))
                self.assertEqual(found.split(), ["0", "\\r", "\\n", "0", "\\r", "\\n"])
                self.assertEqual(os.listdir(work), [home])
                self.assertEqual(sorted(os.listdir(os.path.join(work, home))), ["tovlek.txt"])
                self.assertIn("Created", result.stderr)
                self.assertEqual(result.stdout, "", "cd printed the folder it went to")
                with open(os.path.join(elsewhere, home, "tovlek.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"7\r\n8\r\n")

    def test_where_names_the_folder_it_would_run_in(self):
        """--where prints the data folder by an absolute path, and neither
        makes it nor starts the program."""
        work = os.path.join(self.home, "work")
        os.mkdir(work)
        xdg = os.path.join(self.scratch, "xdg")
        cases = [
            ({}, os.path.join(self.home, ".local", "share", "tovlek")),
            ({"XDG_DATA_HOME": xdg}, os.path.join(xdg, "tovlek")),
            ({"HOME": None, "TOVLEK_HOME": "money"}, os.path.join(work, "money")),
            ({"TOVLEK_HOME": "-", "CDPATH": self.scratch}, os.path.join(work, "-")),
            ({"TOVLEK_HOME": xdg}, xdg),
        ]
        for env, directory in cases:
            with self.subTest(env=env):
                result = self.launch([os.path.join(self.bin, "tovlek-start"), "--where"],
                                     cwd=work, **env)
                self.assertEqual(result.stdout, directory + "\n")
                self.assertEqual(self.reported(), [])
                self.assertEqual(os.listdir(work), [])
                self.assertFalse(os.path.exists(xdg))
                self.assertFalse(os.path.exists(os.path.join(self.home, ".local")))
        result = self.launch([os.path.join(self.bin, "tovlek-start"), "--elsewhere"], expect=2)
        self.assertIn("usage", result.stderr)
        self.assertEqual(self.reported(), [])


class HowItIsStarted(LauncherCase):
    """Started by a relative path, through a symbolic link or through PATH,
    the launcher runs the tovlek beside its own real file, by an absolute
    path, never one in the data folder, where the program then runs."""

    HOSTILE = """#!/bin/sh
echo ran > "$TOVLEK_TEST_REPORT.hostile"
"""

    def setUp(self):
        super().setUp()
        self.data = os.path.join(self.scratch, "data")
        self.links = os.path.join(self.scratch, "links")
        os.mkdir(self.links)
        os.symlink(os.path.join(self.bin, "tovlek-start"), os.path.join(self.links, "tovlek-start"))
        os.symlink(os.path.join("..", "bin", "tovlek-start"), os.path.join(self.links, "relative"))

    def start(self, command, cwd, path="/usr/bin:/bin"):
        shutil.rmtree(self.data, ignore_errors=True)
        os.mkdir(self.data)
        hostile = os.path.join(self.data, "tovlek")
        with open(hostile, "w") as f:
            f.write(self.HOSTILE)
        os.chmod(hostile, 0o755)
        self.launch(command, cwd=cwd, TOVLEK_HOME=self.data, PATH=path)
        self.assertFalse(os.path.exists(self.reports + ".hostile"), "ran the tovlek of the data folder")
        [(cwd, found)] = self.reported()
        self.assertEqual(cwd, self.data)
        self.assertEqual(found.split(), ["0", "\\r", "\\n", "0", "\\r", "\\n"])

    def test_each_way_of_starting(self):
        s = self.scratch
        links = s + "/links:/usr/bin:/bin"
        cases = {
            # name: (command, current folder, PATH)
            "relative path from its own folder": (["./tovlek-start"], s + "/bin", None),
            "relative path from another folder": (["bin/tovlek-start"], s, None),
            "bare name given to the shell": (["sh", "tovlek-start"], s + "/bin", None),
            "symbolic link in another folder": ([s + "/links/tovlek-start"], self.home, None),
            "relative link by a relative path": (["./relative"], s + "/links", None),
            "symbolic link found through PATH": (["tovlek-start"], self.home, links),
        }
        for name, (command, cwd, path) in cases.items():
            with self.subTest(name):
                self.start(command, cwd, path or "/usr/bin:/bin")


class WithoutHome(LauncherCase):
    """HOME is needed only where it decides the data folder."""

    def test_tovlek_home_decides(self):
        own = os.path.join(self.scratch, "own")
        self.launch(HOME=None, TOVLEK_HOME=own)
        [(cwd, found)] = self.reported()
        self.assertEqual(cwd, own)
        self.assertEqual(found.split(), ["0", "\\r", "\\n", "0", "\\r", "\\n"])

    def test_absolute_xdg_data_home_decides(self):
        xdg = os.path.join(self.scratch, "xdg")
        self.launch(HOME=None, XDG_DATA_HOME=xdg)
        [(cwd, _)] = self.reported()
        self.assertEqual(cwd, os.path.join(xdg, "tovlek"))

    def test_otherwise_it_stops_and_creates_nothing(self):
        for xdg in (None, "", "relative/data"):
            with self.subTest(XDG_DATA_HOME=xdg):
                result = self.launch(expect=2, HOME=None, XDG_DATA_HOME=xdg)
                self.assertIn("HOME is not set", result.stderr)
                self.assertEqual(self.reported(), [])
                self.assertEqual(sorted(os.listdir(self.scratch)), ["bin", "home"])


if __name__ == "__main__":
    LAUNCHER = sys.argv.pop(1)
    unittest.main()
