#include "platform/posix/Session.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/Classes.h"

namespace platform::posix {
namespace {

// How long the loop has to end the program after a signal, and how long a
// save it is in may take after that.
constexpr auto kLoopGrace = std::chrono::milliseconds(2500);
constexpr auto kSaveLimit = std::chrono::seconds(30);

int sessionEndPipe[2] = {-1, -1};
bool sessionEnded = false;
std::atomic<bool> loopRunning{false};
std::atomic<bool> watching{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");
sem_t signalled;  // posted by the handler, for the watcher

extern "C" void OnSessionEndSignal(int) {
    if (!loopRunning.load(std::memory_order_relaxed)) ::_exit(0);
    const int saved = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(sessionEndPipe[1], &byte, 1);
    if (watching.load(std::memory_order_relaxed)) ::sem_post(&signalled);
    errno = saved;
}

// The loop may never get back to the pipe: its thread can wait for ever on a
// display that stopped answering, or on a reply Qt lost. So a thread of its
// own ends the program when the loop has not within its time: once a save in
// progress has finished, and with no other begun.
void WatchTheLoop() {
    while (::sem_wait(&signalled) != 0) {
    }
    std::this_thread::sleep_for(kLoopGrace);
    [[maybe_unused]] const bool saveDone = SaveLock().try_lock_for(kSaveLimit);
    ::_exit(0);
}

void StartWatching() {
    if (::sem_init(&signalled, 0, 0) != 0) return;
    try {
        std::thread(WatchTheLoop).detach();
        watching.store(true, std::memory_order_relaxed);
    } catch (const std::system_error&) {
        // No thread: the signal still reaches the loop.
    }
}

}  // namespace

void TakeTheSessionsEnd() {
    static bool taken = false;
    if (taken) return;
    taken = true;
    StartWatching();
    struct sigaction action = {};
    action.sa_handler = OnSessionEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

int SessionEndPipe() {
    if (sessionEndPipe[0] < 0 && ::pipe2(sessionEndPipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    return sessionEndPipe[0];
}

void TakeSessionEndBytes() {
    char bytes[16];
    while (::read(sessionEndPipe[0], bytes, sizeof bytes) > 0) {
    }
    sessionEnded = true;
}

void LoopRunning() { loopRunning.store(true, std::memory_order_relaxed); }

bool SessionEnded() { return sessionEnded; }

}  // namespace platform::posix
