"""What a newcomer does, on a Debian 12 root where none of the project's
packages are installed: the commands that set themselves up, each in a
clean copy of the root with the project cloned into it, run as root with no
display.

Usage: fresh_root_test.py SOURCE-DIR SECONDS [FIGURES-FILE]

- scripts/start.sh installs what it needs, builds, and its window is seen on
  the virtual display (its screenshot holds a drawn window, not an empty
  screen); run again with no network, no HOME and a relative TOVLEK_HOME, it
  keeps the balances where the launcher says.
- scripts/start.sh as a user who may use sudo, in a copy of its own: the
  same, with no question asked on the way.
- scripts/build-package.sh and scripts/build-windows.sh, each in a copy of
  its own with only its own groups installed, write their packages; run
  again with no network, they write the same bytes.

The bare root (minbase bookworm from this machine's configured apt sources,
plus git) is made once and kept under /var/cache/tovlek-fresh-root
(TOVLEK_FRESH_ROOT_CACHE to put it elsewhere); each copy is an overlay over
it, in a mount namespace of this test's own, so every mount goes with the
test however it ends. A package mirror that cannot be reached fails the
test, with a message that says so.

The figures measured (packages, sizes, times of each command) are printed
at the end and written to FIGURES-FILE when given. TOVLEK_FRESH_ROOT_COPIES
(start, sudo-user, build-package, build-windows, separated by commas) runs
only those, to try one by hand; the test command runs them all.

Needs root, mmdebstrap (the test group of scripts/setup.sh) and the network.
Ends after SECONDS, or at SIGTERM, SIGINT or SIGHUP, with every process in
the copies stopped and every mount undone.
"""

import fcntl
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

CACHE = os.environ.get("TOVLEK_FRESH_ROOT_CACHE", "/var/cache/tovlek-fresh-root")
SUITE = "bookworm"
HOSTNAME = "tovlek-fresh"
INNER = "TOVLEK_FRESH_ROOT_NAMESPACE"
DONE = "tovlek-fresh-root.json"
ARCHIVES = os.path.join(CACHE, "archives")
PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


class Failed(Exception):
    pass


class Stopped(BaseException):
    """The time is up or a signal came: not an Exception, so that nothing
    that catches errors takes it for one."""


def stop(number, _frame):
    signal.signal(number, signal.SIG_IGN)
    reason = "time limit reached" if number == signal.SIGALRM else signal.Signals(number).name
    raise Stopped(reason)


def log(text):
    print("fresh_root: " + text, flush=True)


def run(command, **kwargs):
    """Runs a command of this machine's; its output goes to ours."""
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run(command, check=True, **kwargs)


def apt_sources():
    """This machine's configured apt sources, as files for mmdebstrap."""
    files = []
    if os.path.isfile("/etc/apt/sources.list"):
        files.append("/etc/apt/sources.list")
    directory = "/etc/apt/sources.list.d"
    if os.path.isdir(directory):
        files += [os.path.join(directory, n) for n in sorted(os.listdir(directory))
                  if n.endswith((".list", ".sources"))]
    files = [f for f in files if os.path.getsize(f) > 0]
    if not files:
        raise Failed("no apt sources configured on this machine")
    return files


def disk_usage(path):
    out = subprocess.run(["du", "-sxb", path], capture_output=True, text=True, check=True).stdout
    return int(out.split()[0])


def installed_packages(root):
    out = subprocess.run(["dpkg-query", "--admindir", root + "/var/lib/dpkg", "-W",
                          "-f", "${Status}\\n"], capture_output=True, text=True, check=True).stdout
    return sum(line == "install ok installed" for line in out.splitlines())


def bare_root():
    """The bare root, made the first time. Returns it and its figures."""
    base = os.path.join(CACHE, "base")
    stamp = os.path.join(CACHE, DONE)
    if os.path.isfile(stamp) and os.path.isdir(base):
        with open(stamp) as f:
            return base, json.load(f)
    if shutil.which("mmdebstrap") is None:
        raise Failed("mmdebstrap is missing: scripts/setup.sh test installs it")
    shutil.rmtree(base, ignore_errors=True)
    if os.path.exists(stamp):
        os.unlink(stamp)
    new = base + ".new"
    shutil.rmtree(new, ignore_errors=True)
    log("making the bare root (minbase %s and git) in %s" % (SUITE, base))
    figures = {}
    started = time.monotonic()
    made = subprocess.run(["mmdebstrap", "--quiet", "--variant=minbase", "--include=git",
                           SUITE, new] + apt_sources(),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    if made.returncode != 0:
        shutil.rmtree(new, ignore_errors=True)
        raise Failed("mmdebstrap could not make the root (is the package mirror reachable?):\n"
                     + made.stdout[-3000:])
    figures["make the bare root (mmdebstrap)"] = round(time.monotonic() - started)
    # What the installer writes and sudo looks up; the copies run with this
    # host name in a UTS namespace of their own.
    with open(os.path.join(new, "etc/hostname"), "w") as f:
        f.write(HOSTNAME + "\n")
    with open(os.path.join(new, "etc/hosts"), "w") as f:
        f.write("127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost ip6-loopback\n"
                % HOSTNAME)
    figures["packages"] = installed_packages(new)
    figures["bytes"] = disk_usage(new)
    os.rename(new, base)
    with open(stamp, "w") as f:
        json.dump(figures, f)
    return base, figures


class Copy:
    """A clean copy of the bare root: an overlay with its own upper layer,
    with the kernel's file systems mounted in it as on a booted machine, and
    the project cloned into /root/tovlek. Undone by close()."""

    def __init__(self, base, name, source, commit, user=None):
        self.name = name
        self.user = user
        self.clone = "/home/%s/tovlek" % user if user else "/root/tovlek"
        self.top = os.path.join(CACHE, "runs", "%d-%s" % (os.getpid(), name))
        self.root = os.path.join(self.top, "root")
        self.mounts = []
        self.sessions = []
        for d in ("upper", "work", "root"):
            os.makedirs(os.path.join(self.top, d))
        try:
            self.prepare(base, source, commit)
        except BaseException:
            self.close()
            raise

    def prepare(self, base, source, commit):
        # The packages that apt fetched in earlier copies are kept, as a
        # local mirror would keep them, and linked into this copy's own
        # archive: what is installed still comes from the mirror's index and
        # is checked against it.
        os.makedirs(ARCHIVES, exist_ok=True)
        archive = self.top + "/upper/var/cache/apt/archives"
        for d in ("/var", "/var/cache", "/var/cache/apt", "/var/cache/apt/archives"):
            os.mkdir(self.top + "/upper" + d)
            shutil.copystat(base + d, self.top + "/upper" + d)
            st = os.stat(base + d)
            os.chown(self.top + "/upper" + d, st.st_uid, st.st_gid)
        for name in os.listdir(ARCHIVES):
            if name.endswith(".deb"):
                os.link(os.path.join(ARCHIVES, name), os.path.join(archive, name))
        self.mount(["-t", "overlay", "overlay", "-o",
                    "lowerdir=%s,upperdir=%s/upper,workdir=%s/work" % (base, self.top, self.top)],
                   self.root)
        r = self.root
        self.mount(["-t", "proc", "proc"], r + "/proc")
        self.mount(["-t", "sysfs", "-o", "ro", "sysfs"], r + "/sys")
        self.mount(["-t", "tmpfs", "-o", "mode=755,size=16m", "dev"], r + "/dev")
        self.make_devices(r + "/dev")
        os.makedirs(r + "/dev/pts")
        self.mount(["-t", "devpts", "-o", "newinstance,ptmxmode=0666,mode=620,gid=5", "devpts"],
                   r + "/dev/pts")
        os.makedirs(r + "/dev/shm")
        self.mount(["-t", "tmpfs", "-o", "mode=1777", "shm"], r + "/dev/shm")
        self.mount(["-t", "tmpfs", "-o", "mode=755", "run"], r + "/run")
        self.mount(["-t", "tmpfs", "-o", "mode=1777", "tmp"], r + "/tmp")
        # The name server of this machine, as the installer would have set it.
        if os.path.exists(r + "/etc/resolv.conf") or os.path.islink(r + "/etc/resolv.conf"):
            os.unlink(r + "/etc/resolv.conf")
        if os.path.exists("/etc/resolv.conf"):
            shutil.copyfile("/etc/resolv.conf", r + "/etc/resolv.conf")
        if self.user:
            self.add_user(commit)
        # The commit under test, cloned as a newcomer clones it.
        run(["git", "clone", "--quiet", "--no-hardlinks", source, r + self.clone])
        run(["git", "-C", r + self.clone, "-c", "advice.detachedHead=false", "checkout", "--quiet",
             "--detach", commit])
        if self.user:
            self.sh("chown -R %s: %s" % (self.user, self.clone), what="chown the clone")
        self.packages_at_start = installed_packages(r)

    def add_user(self, commit):
        """A user of the group sudo, as the installer makes the first one
        when it installs sudo; sudo itself comes later."""
        self.sh("useradd --create-home --shell /bin/bash --groups sudo "
                + self.user, what="add the user " + self.user)

    def add_sudo(self):
        """sudo installed, as the installer does. With no terminal to type a
        password at, it asks for none."""
        self.sh("apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq sudo "
                ">/dev/null && echo '%s ALL=(ALL:ALL) NOPASSWD: ALL' > /etc/sudoers.d/%s"
                % (self.user, self.user), what="install sudo")

    def mount(self, arguments, target):
        run(["mount"] + arguments + [target])
        self.mounts.append(target)

    @staticmethod
    def make_devices(dev):
        nodes = {"null": (1, 3), "zero": (1, 5), "full": (1, 7), "random": (1, 8),
                 "urandom": (1, 9), "tty": (5, 0)}
        for name, (major, minor) in nodes.items():
            os.mknod(os.path.join(dev, name), 0o020000, os.makedev(major, minor))
            os.chmod(os.path.join(dev, name), 0o666)
        # The loop devices, for the tests that make file systems of their own.
        os.mknod(os.path.join(dev, "loop-control"), 0o660 | 0o020000, os.makedev(10, 237))
        numbers = set(range(64))
        numbers |= {int(n[4:]) for n in os.listdir("/dev") if re.fullmatch(r"loop\d+", n)}
        for n in sorted(numbers):
            os.mknod(os.path.join(dev, "loop%d" % n), 0o660 | 0o060000, os.makedev(7, n))
        for name, target in {"ptmx": "pts/ptmx", "fd": "/proc/self/fd", "stdin": "/proc/self/fd/0",
                             "stdout": "/proc/self/fd/1", "stderr": "/proc/self/fd/2"}.items():
            os.symlink(target, os.path.join(dev, name))

    def command(self, script, offline=False, env=None, user=None):
        """The command line that runs a bash script in the copy, as root or
        as user, with a newcomer's environment, in the clone; offline, with a
        network of its own that has only lo."""
        name = user or "root"
        home = "/home/" + user if user else "/root"
        environment = {"PATH": PATH, "HOME": home, "USER": name, "LOGNAME": name,
                       "SHELL": "/bin/bash", "LANG": "C.UTF-8"}
        environment.update(env or {})
        line = ["env", "-i"] + ["%s=%s" % kv for kv in environment.items() if kv[1] is not None]
        line += ["chroot"] + (self.ids(user) if user else [])
        line += [self.root, "/bin/bash", "-c", "cd %s 2>/dev/null; %s" % (self.clone, script)]
        if offline:
            line = ["unshare", "--net", "--", "sh", "-c", 'ip link set lo up && exec "$@"',
                    "sh"] + line
        return line

    def ids(self, user):
        """chroot's options for user, by number: its names are the copy's."""
        with open(self.inside("/etc/passwd")) as f:
            uid, gid = next(line.split(":")[2:4] for line in f if line.startswith(user + ":"))
        with open(self.inside("/etc/group")) as f:
            sudo = next(line.split(":")[2] for line in f if line.startswith("sudo:"))
        return ["--userspec=%s:%s" % (uid, gid), "--groups=" + sudo]

    def sh(self, script, offline=False, env=None, what=None, user=None):
        """Runs script in the copy; returns its output and the seconds it took.
        Fails with the end of its output if it fails."""
        what = what or script
        log("%s: %s%s%s" % (self.name, what, " as " + user if user else "",
                            " (no network)" if offline else ""))
        started = time.monotonic()
        process = subprocess.Popen(self.command(script, offline, env, user),
                                   stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        self.sessions.append(process.pid)
        output = process.communicate()[0].decode(errors="replace")
        seconds = time.monotonic() - started
        log("%s: %s took %.0f s" % (self.name, what, seconds))
        if process.returncode != 0:
            raise Failed("%s: `%s` exited %d after %.0f s; its output ended:\n%s"
                         % (self.name, what, process.returncode, seconds, output[-4000:]))
        return output, seconds

    def inside(self, path):
        return self.root + path

    def processes(self):
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                root = os.readlink("/proc/%s/root" % entry)
            except OSError:
                continue
            if root == self.root or root.startswith(self.root + "/"):
                found.append(int(entry))
        return found

    def close(self):
        """Stops every process in the copy, undoes its mounts in reverse,
        removes its layer."""
        for session in self.sessions:
            try:
                os.killpg(session, signal.SIGKILL)
            except OSError:
                pass
        deadline = time.monotonic() + 30
        while True:
            left = self.processes()
            if not left or time.monotonic() > deadline:
                break
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            time.sleep(0.1)
        if left:
            log("%s: processes would not end: %s" % (self.name, left))
        for target in reversed(self.mounts):
            if subprocess.run(["umount", target], stderr=subprocess.DEVNULL).returncode != 0:
                subprocess.run(["umount", "--lazy", target])
        self.mounts = []
        # What this copy fetched, for the next ones.
        archive = self.top + "/upper/var/cache/apt/archives"
        if os.path.isdir(archive):
            for name in os.listdir(archive):
                if name.endswith(".deb"):
                    try:
                        os.link(os.path.join(archive, name), os.path.join(ARCHIVES, name))
                    except FileExistsError:
                        pass
        shutil.rmtree(self.top, ignore_errors=True)


def mirror_reachable(copy):
    """apt-get update in the copy: a mirror that cannot be reached fails the
    test here, with a message that says so."""
    try:
        _, seconds = copy.sh("apt-get update -qq -o APT::Update::Error-Mode=any",
                             what="apt-get update")
    except Failed as e:
        raise Failed("apt-get update failed in the fresh root: the package mirror "
                     "cannot be reached, or refuses:\n%s" % e)
    return seconds


def grown(copy, before_bytes):
    """Packages installed and bytes added since the copy was made."""
    return (installed_packages(copy.root) - copy.packages_at_start,
            disk_usage(copy.top + "/upper") - before_bytes)


def archived(copy):
    """Bytes of the packages in the copy's archive."""
    archive = copy.inside("/var/cache/apt/archives")
    return sum(os.path.getsize(os.path.join(archive, n)) for n in os.listdir(archive)
               if n.endswith(".deb"))


def fetched(copy, script, **kwargs):
    """Runs script; returns its output, seconds, and the bytes it fetched
    that no earlier copy had."""
    before = archived(copy)
    output, seconds = copy.sh(script, **kwargs)
    return output, seconds, archived(copy) - before


def seen_window(copy, output, workdir):
    """The start said where it keeps the balances and where its screenshot
    is, and the screenshot shows a drawn window."""
    expected = "Tovlek keeps its balances in %s/tovlek.txt" % workdir
    if expected not in output:
        raise Failed("%s: start.sh did not say %r:\n%s" % (copy.name, expected, output[-3000:]))
    with open(copy.inside(workdir + "/tovlek.txt"), "rb") as f:
        content = f.read()
    if content != b"0\r\n0\r\n":
        raise Failed("%s: %s/tovlek.txt holds %r" % (copy.name, workdir, content))
    found = re.search(r"a screenshot of its window is in (\S+)", output)
    if not found:
        raise Failed("%s: start.sh named no screenshot:\n%s" % (copy.name, output[-3000:]))
    shot = found.group(1)
    # A 400x330 crop of the screen where the window is: an empty screen is
    # one colour; the window's frame, fields, buttons and text are many.
    info, _ = copy.sh("identify -format '%%w %%h %%k' '%s'" % shot, offline=True,
                      what="identify the screenshot")
    width, height, colours = (int(v) for v in info.split())
    if (width, height) != (400, 330) or colours < 16:
        raise Failed("%s: the screenshot shows no window: %dx%d, %d colours"
                     % (copy.name, width, height, colours))
    return colours


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def megabytes(n):
    return "%d MB" % round(n / 1e6)


def start_copy(base, source, commit, rows):
    copy = Copy(base, "start", source, commit)
    try:
        update = mirror_reachable(copy)
        before = disk_usage(copy.top + "/upper")
        output, seconds, fetched_bytes = fetched(copy, "scripts/start.sh")
        packages, added = grown(copy, before)
        colours = seen_window(copy, output, "/root/.local/share/tovlek")
        rows.append(("scripts/start.sh, first time", seconds, packages, added, fetched_bytes))
        log("start: the window was seen (%d colours in the screenshot)" % colours)
        # Once more with the packages in, with no network, no HOME and a
        # relative TOVLEK_HOME: the launcher decides where.
        output, seconds = copy.sh("scripts/start.sh", offline=True,
                                  env={"HOME": None, "TOVLEK_HOME": "money"},
                                  what="scripts/start.sh with TOVLEK_HOME=money and no HOME")
        seen_window(copy, output, "/root/tovlek/money")
        rows.append(("scripts/start.sh again (no network)", seconds, None, None, None))
        return update
    finally:
        copy.close()


def sudo_copy(base, source, commit, rows):
    """start.sh as a user who may use sudo: the same window, and no
    question asked or frontend missed on the way."""
    user = "newcomer"
    copy = Copy(base, "sudo-user", source, commit, user=user)
    try:
        # Without sudo, set-up says at once that it cannot, and installs
        # nothing.
        process = subprocess.run(copy.command("scripts/setup.sh run", offline=True, user=user),
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if (process.returncode != 1 or "Installing" in process.stdout + process.stderr
                or "these packages are missing" not in process.stderr):
            raise Failed("sudo-user: scripts/setup.sh without sudo exited %d:\n%s%s"
                         % (process.returncode, process.stdout, process.stderr))
        copy.add_sudo()
        copy.packages_at_start = installed_packages(copy.root)
        before = disk_usage(copy.top + "/upper")
        output, seconds, fetched_bytes = fetched(copy, "scripts/start.sh", user=user)
        packages, added = grown(copy, before)
        seen_window(copy, output, "/home/%s/.local/share/tovlek" % user)
        # What debconf says where sudo dropped DEBIAN_FRONTEND: it tried to
        # ask the questions on a terminal there is none of.
        if "unable to initialize frontend" in output:
            raise Failed("sudo-user: debconf had no frontend:\n" + "\n".join(
                line for line in output.splitlines() if "debconf:" in line))
        rows.append(("scripts/start.sh as a user with sudo, first time", seconds, packages, added,
                     fetched_bytes))
    finally:
        copy.close()


def build_copy(base, source, commit, rows, script, outputs):
    copy = Copy(base, os.path.basename(script).split(".")[0], source, commit)
    try:
        mirror_reachable(copy)
        before = disk_usage(copy.top + "/upper")
        _, seconds, fetched_bytes = fetched(copy, script)
        packages, added = grown(copy, before)
        rows.append((script + ", first time", seconds, packages, added, fetched_bytes))
        sums = {}
        for name in outputs:
            path = copy.inside("/root/tovlek/dist/" + name)
            if not os.path.isfile(path) or os.path.getsize(path) == 0:
                raise Failed("%s wrote no dist/%s" % (script, name))
            sums[name] = sha256(path)
        _, seconds = copy.sh(script, offline=True)
        rows.append((script + " again (no network)", seconds, None, None, None))
        for name in outputs:
            if sha256(copy.inside("/root/tovlek/dist/" + name)) != sums[name]:
                raise Failed("%s wrote another dist/%s the second time" % (script, name))
    finally:
        copy.close()


def remove_stale_copies():
    """Removes the copies of runs that were killed outright (their mounts
    went with their mount namespace)."""
    runs = os.path.join(CACHE, "runs")
    if not os.path.isdir(runs):
        return
    for name in os.listdir(runs):
        try:
            os.kill(int(name.split("-")[0]), 0)
            continue  # a run still going
        except ProcessLookupError:
            pass
        except (ValueError, PermissionError):
            continue
        shutil.rmtree(os.path.join(runs, name), ignore_errors=True)


def table(base_figures, update, rows):
    lines = ["| step | time | packages added | disk space added | fetched (not kept from before) |",
             "|---|---|---|---|---|",
             "| bare root: minbase %s and git (kept between runs) | %s | %d in all | %s in all | |"
             % (SUITE, "%d s" % base_figures["make the bare root (mmdebstrap)"],
                base_figures["packages"], megabytes(base_figures["bytes"])),
             "| apt-get update in a copy | %.0f s | | | |" % update]
    for name, seconds, packages, added, fetched in rows:
        lines.append("| %s | %.0f s | %s | %s | %s |" % (
            name, seconds, "" if packages is None else "+%d" % packages,
            "" if added is None else megabytes(added), "" if fetched is None else megabytes(fetched)))
    return "\n".join(lines)


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    source, seconds = os.path.abspath(sys.argv[1]), int(sys.argv[2])
    figures_file = sys.argv[3] if len(sys.argv) == 4 else None
    if os.geteuid() != 0:
        print("fresh_root: needs root (chroot, mounts)", file=sys.stderr)
        return 1
    if os.environ.get(INNER) != "1":
        # A mount namespace of its own, where nothing propagates out, and a
        # host name of its own: every mount made below goes with the test.
        os.environ[INNER] = "1"
        os.execvp("unshare", ["unshare", "--mount", "--uts", "--propagation", "private", "--",
                              sys.executable] + sys.argv)
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGALRM):
        signal.signal(number, stop)
    signal.alarm(seconds)
    subprocess.run(["hostname", HOSTNAME], check=True)
    commit = subprocess.run(["git", "-C", source, "rev-parse", "HEAD"], capture_output=True,
                            text=True, check=True).stdout.strip()
    with open(os.path.join(source, "CMakeLists.txt")) as f:
        version = re.search(r"project\(tovlek VERSION ([0-9.]+)", f.read()).group(1)
    os.makedirs(CACHE, exist_ok=True)
    # The bare root is made under an exclusive lock and used under a shared
    # one: runs at once each have copies of their own.
    lock = open(os.path.join(CACHE, "lock"), "w")
    started = time.monotonic()
    only = set(filter(None, os.environ.get("TOVLEK_FRESH_ROOT_COPIES", "").split(",")))
    rows = []
    update = 0
    try:
        fcntl.flock(lock, fcntl.LOCK_SH)
        if not os.path.isfile(os.path.join(CACHE, DONE)):
            fcntl.flock(lock, fcntl.LOCK_EX)
        base, base_figures = bare_root()
        fcntl.flock(lock, fcntl.LOCK_SH)
        remove_stale_copies()
        if not only or "start" in only:
            update = start_copy(base, source, commit, rows)
        if not only or "sudo-user" in only:
            sudo_copy(base, source, commit, rows)
        if not only or "build-package" in only:
            build_copy(base, source, commit, rows, "scripts/build-package.sh",
                       ["tovlek_%s_amd64.deb" % version, "SHA256SUMS"])
        if not only or "build-windows" in only:
            build_copy(base, source, commit, rows, "scripts/build-windows.sh",
                       ["Tovlek-%s-win64.msi" % version, "Tovlek-win64.zip", "SHA256SUMS"])
    except Failed as e:
        print("fresh_root: FAILED: %s" % e, file=sys.stderr)
        if rows:
            print("What was measured before:\n" + table(base_figures, update, rows))
        return 1
    except Stopped as e:
        print("fresh_root: stopped (%s)" % e, file=sys.stderr)
        return 1
    report = table(base_figures, update, rows)
    report += "\n\nThe whole test: %.0f s.\n" % (time.monotonic() - started)
    print(report)
    if figures_file:
        with open(figures_file, "w") as f:
            f.write(report)
    return 0


if __name__ == "__main__":
    sys.exit(main())
