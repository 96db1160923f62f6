/*
 * Fills the table of calls with the real ones and keeps the changeable copy. Functions whose
 * signature fits go in directly; lambdas adapt the rest.
 */
#include "platform/posix/OsCalls.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform::os {

const Calls& System() {
    // Entries are matched to the fields of Calls by position: fsync and close share a type, so
    // swapping them would still compile.
    static const Calls calls = {
        [](int dir, const char* path, int flags, mode_t mode) { return ::openat(dir, path, flags, mode); },
        ::read,
        ::write,
        ::pwrite,
        ::fsync,
        ::ftruncate,
        ::fchmod,
        ::flock,
        ::renameat,
        ::unlinkat,
        ::close,
        ::fstat,
        [](int fd, unsigned mask, struct statx* st) { return ::statx(fd, "", AT_EMPTY_PATH, mask, st); },
        ::statx,
        ::readlinkat,
        ::fchown,
        [](int fd, off_t offset, off_t length) { return ::fallocate(fd, 0, offset, length); },
        [](int fd, unsigned* flags) {
            // Starts at 0 because *flags is set even when the ioctl fails; only the result tells
            // the two apart.
            int value = 0;
            const int result = ::ioctl(fd, FS_IOC_GETFLAGS, &value);
            *flags = static_cast<unsigned>(value);
            return result;
        },
        [](int fd, unsigned flags) {
            int value = static_cast<int>(flags);
            return ::ioctl(fd, FS_IOC_SETFLAGS, &value);
        },
        ::flistxattr,
        ::fgetxattr,
        ::fsetxattr,
        [](int dir) -> DIR* {
            // A descriptor of its own, since closedir closes it: dir stays open, its read position
            // unmoved.
            const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return nullptr;
            DIR* listing = ::fdopendir(fd);
            // fdopendir owns the descriptor only on success.
            if (listing == nullptr) ::close(fd);
            return listing;
        },
        ::readdir,
        ::closedir,
        [](int resource, rlimit* limit) { return ::getrlimit(resource, limit); },
    };
    return calls;
}

Calls& Current() {
    // A copy, so replacing an entry leaves System() intact to restore from.
    static Calls calls = System();
    return calls;
}

}  // namespace platform::os
