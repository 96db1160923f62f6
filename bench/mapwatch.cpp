// Starts a program and times it until its window with the given title is
// mapped; then, after a second at idle, reads its peak resident memory and
// ends it. Prints "<milliseconds to map> <peak RSS in KiB>".
//
// Usage: mapwatch TITLE COMMAND [ARGS...]   (run in the program's directory)
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Gives -1 when the status file cannot be opened or has no VmHWM line, as for a process that has
// already ended.
long PeakRssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // stol skips the blanks after the colon and stops at the unit: "VmHWM:   51234 kB" gives
        // 51234.
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// The title must match exactly. Xlib allocates the name, so it is freed here whether or not it
// matched.
bool HasTitle(Display* display, Window window, const char* title) {
    char* name = nullptr;
    const bool match = XFetchName(display, window, &name) && name && std::strcmp(name, title) == 0;
    if (name) XFree(name);
    return match;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: mapwatch TITLE COMMAND [ARGS...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "mapwatch: no display\n");
        return 2;
    }
    // Asks for the map events of the root's direct children. The sync makes the server take the
    // request before the fork, so even a very quick program cannot map its window unnoticed.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    // Taken before the fork, so creating the process and loading the program count towards the
    // result.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        // Reached only when exec fails. _exit keeps the child from running the parent's exit
        // handlers or flushing its copied stdio buffers.
        _exit(127);
    }
    const auto deadline = start + std::chrono::seconds(30);
    double mapped = -1;
    const int fd = ConnectionNumber(display);
    while (mapped < 0 && std::chrono::steady_clock::now() < deadline) {
        // Events Xlib has already read into its own queue no longer make the socket readable, so
        // the queue is emptied before select sleeps.
        while (XPending(display) && mapped < 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && HasTitle(display, event.xmap.window, argv[1])) {
                mapped = std::chrono::duration<double, std::milli>(
                             std::chrono::steady_clock::now() - start).count();
            }
        }
        if (mapped >= 0) break;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        // At most 0.1 s of sleep, so the 30 s deadline is checked even when no event comes. Set
        // again on each turn because select may change it.
        timeval wait{0, 100000};
        select(fd + 1, &readable, nullptr, nullptr, &wait);
    }
    long rss = -1;
    if (mapped >= 0) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        rss = PeakRssKiB(pid);
    }
    // The peak has to be read before this, since a killed process no longer reports its memory.
    // waitpid then collects the child so that no zombie stays.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    XCloseDisplay(display);
    if (mapped < 0) {
        std::fprintf(stderr, "mapwatch: no window titled %s\n", argv[1]);
        return 1;
    }
    std::printf("%.2f %ld\n", mapped, rss);
    return 0;
}
