"""The packages are the same bytes whoever builds them.

Usage: reproducible_test.py SOURCE-DIR KIND, KIND being deb (the Debian
package, scripts/build-package.sh) or windows (Tovlek.exe, the zip and the
installer, scripts/build-windows.sh).

The source is copied into two folders of different names and depths, the
second later, with other file times and another umask, and each copy builds
its packages as a second builder of the same commit would. Every file the build writes into dist/ must be the same
in both, and SHA256SUMS must list them; where two differ, diffoscope says
how.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = KIND = None
BUILDS = {
    "deb": ("scripts/build-package.sh", ["tovlek_%s_amd64.deb"], None),
    "windows": ("scripts/build-windows.sh", ["Tovlek-win64.zip", "Tovlek-%s-win64.msi"],
                "build-windows-dist/Tovlek-stripped.exe"),
}


def run(command, **kwargs):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            **kwargs)
    if result.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (
            " ".join(command), result.returncode, result.stdout[-4000:], result.stderr[-4000:]))
    return result.stdout


def read(path):
    with open(path, "rb") as f:
        return f.read()


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        for line in f:
            if line.startswith("project(tovlek VERSION "):
                return line.split()[2]
    raise AssertionError("no version in CMakeLists.txt")


def copy_source(target, mtime):
    """A clone of the commit, with the files git knows of (committed or not,
    ignored ones left out) as they are in the working tree."""
    commit = run(["git", "-C", SOURCE, "rev-parse", "HEAD"]).strip()
    run(["git", "clone", "-q", "--no-checkout", SOURCE, target])
    run(["git", "-C", target, "checkout", "-q", commit])
    names = run(["git", "-C", SOURCE, "ls-files", "-z", "--cached", "--others",
                 "--exclude-standard"]).split("\0")
    for name in filter(None, names):
        source = os.path.join(SOURCE, name)
        if not os.path.lexists(source):
            continue  # deleted, not yet committed
        destination = os.path.join(target, name)
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        shutil.copy2(source, destination, follow_symlinks=False)
        if not os.path.islink(destination):
            os.utime(destination, (mtime, mtime))


class Reproducible(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="tovlek-reproducible-")
        # Removed even when a build fails.
        cls.addClassCleanup(shutil.rmtree, cls.scratch, ignore_errors=True)
        # The build scripts take the time from the commit.
        env = dict(os.environ)
        for name in ("SOURCE_DATE_EPOCH", "DISPLAY"):
            env.pop(name, None)
        script = BUILDS[KIND][0]
        cls.trees = []
        for folder, mtime, umask in (("a/tovlek", time.time(), 0o022),
                                     ("second/another builder/tovlek-src", 1e9, 0o002)):
            tree = os.path.join(cls.scratch, folder)
            copy_source(tree, mtime)
            old = os.umask(umask)
            try:
                run([os.path.join(tree, script)], cwd=tree, env=env)
            finally:
                os.umask(old)
            cls.trees.append(tree)
            time.sleep(2)  # the second build at another time

    def assert_same(self, name):
        first, second = (os.path.join(tree, name) for tree in self.trees)
        if read(first) != read(second):
            explained = subprocess.run(["diffoscope", "--text", "-", first, second],
                                       capture_output=True, text=True)
            self.fail("%s differs between the two builds:\n%s" % (
                name, "\n".join(explained.stdout.splitlines()[:150])))

    def test_every_package_is_the_same_bytes(self):
        script, names, extra = BUILDS[KIND]
        version = project_version()
        names = [n % version if "%s" in n else n for n in names]
        for name in names:
            with self.subTest(name):
                self.assert_same(os.path.join("dist", name))
        if extra:
            with self.subTest(extra):
                self.assert_same(extra)

    def test_the_checksums_list_what_was_built(self):
        version = project_version()
        names = [n % version if "%s" in n else n for n in BUILDS[KIND][1]]
        for tree in self.trees:
            listed = {}
            for line in read(os.path.join(tree, "dist", "SHA256SUMS")).decode().splitlines():
                digest, name = line.split("  ", 1)
                listed[name] = digest
            self.assertEqual(sorted(listed), sorted(names))
            run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=os.path.join(tree, "dist"))


if __name__ == "__main__":
    SOURCE, KIND = os.path.abspath(sys.argv[1]), sys.argv[2]
    if KIND not in BUILDS:
        sys.exit("KIND is deb or windows")
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
