#include "platform/posix/Session.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform::posix {
namespace {

int sessionEndPipe[2] = {-1, -1};
bool sessionEnded = false;
std::atomic<bool> loopRunning{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

extern "C" void OnSessionEndSignal(int) {
    if (!loopRunning.load(std::memory_order_relaxed)) ::_exit(0);
    const int saved = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(sessionEndPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void TakeTheSessionsEnd() {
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
