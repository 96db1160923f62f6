/*
 * Asks Linux's /proc for the running program's path; the result is empty on failure.
 */
#include <unistd.h>

#include <string>

#include "platform/Application.h"

namespace platform {

String ExecutablePath() {
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0) return {};
    // readlink writes no terminator; its count sets the length.
    path.resize(static_cast<std::size_t>(length));
    return path;
}

}  // namespace platform
