#include "platform/posix/OsCalls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace platform::os {

const Calls& System() {
    static const Calls calls = {
        [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        ::read,
        ::write,
        ::fsync,
        ::ftruncate,
        ::fchmod,
        ::flock,
        ::rename,
        ::unlink,
        ::close,
    };
    return calls;
}

Calls& Current() {
    static Calls calls = System();
    return calls;
}

}  // namespace platform::os
