#!/usr/bin/python3
"""Runs every benchmark and prints the figures as Markdown tables.

Usage: run.py BUILD-DIR [WINDOWS-BUILD-DIR]
  (builds with -DTOVLEK_BUILD_BENCH=ON; the second one cross-built for
  Windows, whose start-up is then timed under Wine too)

BENCH_ONLY=windows-start-up runs only the start-up of Tovlek.exe under Wine
(the Linux build then needs only bench/mapwatch).

Each figure is measured beside its floor in the same run, interleaved, and
given as a ratio of medians, since absolute times drift on shared machines.
"""

import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# The private display, shared with the end-to-end tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests", "e2e"))
from xdisplay import XDisplay  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
WINDOWS = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "21"))
ONLY = os.environ.get("BENCH_ONLY", "")
TITLE = "Tovlek v2.00"


def tool(name):
    return os.path.join(BUILD, "bench", name)


def spread(values):
    """Median and the range of the middle half."""
    values = sorted(values)
    q = statistics.quantiles(values, n=4) if len(values) > 1 else [values[0]] * 3
    return statistics.median(values), q[0], q[2]


def fmt(values, unit, digits=1):
    median, low, high = spread(values)
    return "%.*f %s (%.*f–%.*f)" % (digits, median, unit, digits, low, digits, high)


def virtual_display():
    runtime = tempfile.mkdtemp(prefix="tovlek-bench-")
    os.chmod(runtime, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb")
    env.pop("WAYLAND_DISPLAY", None)
    display = XDisplay("1280x1024x24", env=env)
    return display, display.env, runtime


def startup(env):
    """Process start to the window mapped, and peak memory at idle."""
    directory = tempfile.mkdtemp(prefix="tovlek-bench-run-")
    with open(os.path.join(directory, "tovlek.txt"), "wb") as f:
        f.write(b"100\r\n250\r\n")
    programs = {"tovlek": os.path.join(BUILD, "tovlek"), "floor": tool("floor_window")}
    times = {name: [] for name in programs}
    memory = {name: [] for name in programs}
    ratios = []
    for round_ in range(ROUNDS + 2):
        order = list(programs) if round_ % 2 == 0 else list(reversed(list(programs)))
        row = {}
        for name in order:
            row[name] = watch([programs[name]], cwd=directory, env=env)
        if round_ < 2:
            continue  # warm the caches
        for name in programs:
            times[name].append(row[name][0])
            memory[name].append(row[name][1])
        ratios.append(row["tovlek"][0] / row["floor"][0])
    shutil.rmtree(directory)
    return times, memory, ratios


def watch(command, **kwargs):
    """Runs mapwatch; its time in ms and peak memory in MiB. A failure says
    what mapwatch printed."""
    done = subprocess.run([tool("mapwatch"), TITLE] + command, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=120, **kwargs)
    if done.returncode != 0:
        sys.exit("%s: exit status %d: %s" % (" ".join(command), done.returncode, done.stderr.strip()))
    out = done.stdout.split()
    return float(out[0]), int(out[1]) / 1024


def find_file(directory, name):
    for root, _, files in os.walk(directory):
        if name in files:
            return os.path.join(root, name)
    return None


def wine_startup(env):
    """Tovlek.exe under Wine, process start to the window mapped, against
    the bare Win32 floor (with the program's manifest, so the same common
    controls and visual styles); None when Tovlek.exe was not built."""
    exe = find_file(WINDOWS, "Tovlek.exe")
    floor = find_file(WINDOWS, "floor_win32.exe")
    if exe is None or floor is None:
        return None
    prefix = os.path.join(WINDOWS, "wineprefix")
    env = dict(env, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
               DBUS_SESSION_BUS_ADDRESS="disabled:")
    quiet = dict(env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL)
    os.makedirs(prefix, exist_ok=True)
    # Wine's background processes inherit the output of the program that
    # starts them: the server, and a first window, start with none.
    subprocess.run(["wineserver", "-p"], check=True, timeout=60, **quiet)
    try:
        if not os.path.exists(os.path.join(prefix, ".tovlek-ready")):
            subprocess.run(["wineboot", "-i"], check=True, timeout=300, **quiet)
            fonts = os.path.join(prefix, "drive_c", "windows", "Fonts")
            os.makedirs(fonts, exist_ok=True)
            for name in os.listdir("/usr/share/wine/fonts"):
                shutil.copy(os.path.join("/usr/share/wine/fonts", name), fonts)
            open(os.path.join(prefix, ".tovlek-ready"), "w").close()
        directory = tempfile.mkdtemp(prefix="tovlek-bench-wine-")
        with open(os.path.join(directory, "tovlek.txt"), "wb") as f:
            f.write(b"100\r\n250\r\n")
        subprocess.run([tool("mapwatch"), TITLE, "wine", floor], cwd=directory, check=True, timeout=120,
                       **quiet)
        programs = {"tovlek": exe, "floor": floor}
        times = {name: [] for name in programs}
        memory = {name: [] for name in programs}
        ratios = []
        for round_ in range(ROUNDS + 2):
            order = list(programs) if round_ % 2 == 0 else list(reversed(list(programs)))
            row = {}
            for name in order:
                row[name] = watch(["wine", programs[name]], cwd=directory, env=env)
            if round_ < 2:
                continue
            for name in programs:
                times[name].append(row[name][0])
                memory[name].append(row[name][1])
            ratios.append(row["tovlek"][0] / row["floor"][0])
        shutil.rmtree(directory)
    finally:
        subprocess.run(["wineserver", "-k"], timeout=60, **quiet)
    # The floor with the program's application window and icon is counted
    # too: what that window costs by itself.
    counted = dict(programs, floor_application=find_file(WINDOWS, "floor_win32_application.exe"))
    requests = {name: wine_requests(env, name, path) for name, path in counted.items()}
    return times, memory, ratios, requests


# The window class of each program's main window, which names its thread in
# the server's trace.
MAIN_CLASS = {"tovlek": 'L"TForm"', "floor": 'L"FloorWindow"', "floor_application": 'L"FloorWindow"'}


def wine_requests(env, name, program):
    """Requests the program's main thread makes of the Wine server from its
    start until its main window is shown: every call that crosses to
    another process, counted, not timed: within a few of the same in every
    run."""
    directory = tempfile.mkdtemp(prefix="tovlek-bench-wine-")
    with open(os.path.join(directory, "tovlek.txt"), "wb") as f:
        f.write(b"100\r\n250\r\n")
    trace = os.path.join(directory, "server.log")
    quiet = dict(env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL)
    try:
        with open(trace, "w") as log:
            server = subprocess.Popen(["wineserver", "-f", "-d1"], env=dict(env, WINEDEBUG="+server"),
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
            try:
                # The second start is counted: the first starts Wine's own
                # processes.
                for _ in range(2):
                    subprocess.run([tool("mapwatch"), TITLE, "wine", program], cwd=directory,
                                   check=True, timeout=120, **quiet)
            finally:
                subprocess.run(["wineserver", "-k"], timeout=60, **quiet)
                server.wait(timeout=60)
        with open(trace, errors="replace") as log:
            lines = log.read().split("\n")
    finally:
        shutil.rmtree(directory)
    made = [i for i, line in enumerate(lines) if "create_window(" in line and MAIN_CLASS[name] in line]
    thread = lines[made[-1]].split(":")[0]
    first = max(i for i in range(made[-1]) if lines[i].startswith(thread + ": init_first_thread("))
    count = 0
    for line in lines[first:]:
        if not line.startswith(thread + ": ") or ") = " in line:
            continue  # another thread's, or a reply
        count += 1
        shown = re.search(r"set_window_pos\( swp_flags=([0-9a-f]+)", line)
        if shown and int(shown.group(1), 16) & 0x40:  # SWP_SHOWWINDOW: the main window shown
            return count
    raise RuntimeError("%s: its main window was never shown in the server's trace" % program)


def google_benchmarks():
    out = subprocess.run([tool("book_bench"), "--benchmark_repetitions=25",
                          "--benchmark_enable_random_interleaving=true", "--benchmark_min_time=0.1",
                          "--benchmark_format=json"], capture_output=True, text=True, check=True).stdout
    runs = {}
    for entry in json.loads(out)["benchmarks"]:
        if entry.get("run_type") != "iteration":
            continue
        name = entry["run_name"].replace("/real_time", "")
        runs.setdefault(name, []).append(entry["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0}[entry["time_unit"]])
    return runs  # milliseconds


def timed(command, cwd):
    """Wall time in ms, and peak memory in MiB as GNU time sees it (a small
    process of its own, so the figure is the command's alone)."""
    report = os.path.join(cwd, ".time")
    began = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - began
    with open(report) as f:
        peak = int(f.read().split()[-1]) / 1024
    os.unlink(report)
    return elapsed * 1000, peak


def growth():
    """A whole process that loads and saves, against cp of the same file."""
    rows = []
    for further in (10, 10_000, 1_000_000):
        directory = tempfile.mkdtemp(prefix="tovlek-bench-growth-")
        content = b"100\r\n250\r\n" + b"".join(b"rad %d\r\n" % i for i in range(further))
        with open(os.path.join(directory, "tovlek.txt"), "wb") as f:
            f.write(content)
        del content
        ours, copy, durable = [], [], []
        for _ in range(9):
            ours.append(timed([tool("growth_tool")], directory))
            copy.append(timed(["cp", "tovlek.txt", "copy.txt"], directory))
            durable.append(timed(["dd", "if=tovlek.txt", "of=copy.txt", "bs=16M", "conv=fsync",
                                  "status=none"], directory))
        rows.append((further, os.path.getsize(os.path.join(directory, "tovlek.txt")), ours, copy, durable))
        shutil.rmtree(directory)
    return rows


def main():
    if ONLY not in ("", "windows-start-up") or (ONLY and not WINDOWS):
        sys.exit("BENCH_ONLY=windows-start-up, with a Windows build folder, or nothing")
    display, env, runtime = virtual_display()
    try:
        if not ONLY:
            times, memory, ratios = startup(env)
        wine = wine_startup(env) if WINDOWS else None
    finally:
        display.close()
        shutil.rmtree(runtime, ignore_errors=True)
    if not ONLY:
        runs = google_benchmarks()
        rows = growth()

        print("### Start-up and memory (%d runs each, interleaved)\n" % ROUNDS)
        print("| | Tovlek | Floor: plain Qt window | Ratio of medians | Goal |")
        print("|---|---|---|---|---|")
        t_ratio = statistics.median(times["tovlek"]) / statistics.median(times["floor"])
        m_ratio = statistics.median(memory["tovlek"]) / statistics.median(memory["floor"])
        print("| Start to window mapped | %s | %s | %.3f (per-run median %.3f) | ≤ 1.03 |"
              % (fmt(times["tovlek"], "ms"), fmt(times["floor"], "ms"), t_ratio,
                 statistics.median(ratios)))
        print("| Peak memory at idle | %s | %s | %.3f | ≤ 1.05 |"
              % (fmt(memory["tovlek"], "MiB"), fmt(memory["floor"], "MiB"), m_ratio))
        print()

    if WINDOWS:
        print("### Start-up of Tovlek.exe under Wine (%d runs each, interleaved)\n" % ROUNDS)
        if wine is None:
            print("Tovlek.exe was not built.")
        else:
            w_times, w_memory, w_ratios, w_requests = wine
            print("| | Tovlek.exe | Floor: bare Win32 window with the program's manifest "
                  "| Ratio of medians | Goal |")
            print("|---|---|---|---|---|")
            print("| Start to window mapped | %s | %s | %.3f (per-run median %.3f) | ≤ 1.05 |" % (
                fmt(w_times["tovlek"], "ms"), fmt(w_times["floor"], "ms"),
                statistics.median(w_times["tovlek"]) / statistics.median(w_times["floor"]),
                statistics.median(w_ratios)))
            print("| Peak memory at idle | %s | %s | %.3f | ≤ 1.05 |" % (
                fmt(w_memory["tovlek"], "MiB"), fmt(w_memory["floor"], "MiB"),
                statistics.median(w_memory["tovlek"]) / statistics.median(w_memory["floor"])))
            print("| Requests to the Wine server until the window is shown | %d | %d | %.3f | |" % (
                w_requests["tovlek"], w_requests["floor"], w_requests["tovlek"] / w_requests["floor"]))
            print("\nThe floor with the program's application window and icon: %d requests (%.3f)."
                  % (w_requests["floor_application"], w_requests["floor_application"] / w_requests["floor"]))
    if ONLY:
        return

    print("\n### Press to durable (25 repetitions, interleaved)\n")
    print("| | Time | Floor | Ratio of medians | Goal |")
    print("|---|---|---|---|---|")
    press, bare = runs["BM_PressToDurable"], runs["BM_BareReplace"]
    print("| Press of \"sätt in\" until the file is on disk | %s | %s (bare replace) | %.3f | ≤ 1.10 |"
          % (fmt(press, "ms", 3), fmt(bare, "ms", 3), statistics.median(press) / statistics.median(bare)))
    save, bare10 = runs["BM_Save/10"], runs["BM_BareReplaceLines/10"]
    print("| Save alone, 12 lines | %s | %s (bare replace) | %.3f | |"
          % (fmt(save, "ms", 3), fmt(bare10, "ms", 3), statistics.median(save) / statistics.median(bare10)))

    print("\n### Growth in process (25 repetitions)\n")
    print("| Further lines | Load | Floor: read the file | Ratio | Save | Floor: bare replace | Ratio "
          "| Goal |")
    print("|---:|---|---|---|---|---|---|---|")
    for n in (10, 10000, 1000000):
        load, read = runs["BM_Load/%d" % n], runs["BM_ReadFile/%d" % n]
        save, bare = runs["BM_Save/%d" % n], runs["BM_BareReplaceLines/%d" % n]
        print("| %s | %s | %s | %.2f | %s | %s | %.2f | %s |" % (
            format(n, ","), fmt(load, "ms", 3), fmt(read, "ms", 3),
            statistics.median(load) / statistics.median(read), fmt(save, "ms", 3), fmt(bare, "ms", 3),
            statistics.median(save) / statistics.median(bare), "save ≤ 1.2" if n == 1000000 else ""))

    print("\n### Growth as a whole process: one load and one save, against cp (9 runs)\n")
    print("| Further lines | File | Load and save | Peak memory | cp | cp memory | Ratio to cp "
          "| Copy flushed to disk (dd conv=fsync) | Ratio to it | Goal |")
    print("|---:|---:|---|---|---|---|---|---|---|---|")
    base = statistics.median(t for t, _ in rows[0][2])
    for further, size, ours, copy, durable in rows:
        ours_t, copy_t, durable_t = ([t for t, _ in x] for x in (ours, copy, durable))
        print("| %s | %.1f MB | %s | %.1f MiB | %s | %.1f MiB | %.2f | %s | %.2f | %s |" % (
            format(further, ","), size / 1e6, fmt(ours_t, "ms", 2), statistics.median(m for _, m in ours),
            fmt(copy_t, "ms", 2), statistics.median(m for _, m in copy),
            statistics.median(ours_t) / statistics.median(copy_t), fmt(durable_t, "ms", 2),
            statistics.median(ours_t) / statistics.median(durable_t), "≤ 1.5" if further == 1_000_000 else ""))
    last = rows[-1]
    per_line = (statistics.median(t for t, _ in last[2]) - base) / (last[0] - rows[0][0]) * 1e6
    mem_line = (statistics.median(m for _, m in last[2]) - statistics.median(m for _, m in rows[0][2])) \
        / (last[0] - rows[0][0]) * 1024 * 1024
    print("\nCost per further line: %.0f ns and %.0f bytes of peak memory." % (per_line, mem_line))


if __name__ == "__main__":
    main()
