#include "platform/posix/OsCalls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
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
        ::fstat,
        ::fchown,
        [](int fd, off_t offset, off_t length) {
            const int error = ::posix_fallocate(fd, offset, length);
            if (error == 0) return 0;
            errno = error;
            return -1;
        },
        ::flistxattr,
        ::fgetxattr,
        ::fsetxattr,
    };
    return calls;
}

Calls& Current() {
    static Calls calls = System();
    return calls;
}

}  // namespace platform::os
