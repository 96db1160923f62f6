// The operating-system calls through which the file stream reaches the disk.
//
// They are gathered in one table so that a test can make a single call fail
// the way the operating system would (a full disk on the third write, a
// rename that is refused) and watch what the program does about it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace platform::os {

struct Calls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buffer, size_t count);
    ssize_t (*write)(int fd, const void* buffer, size_t count);
    ssize_t (*pwrite)(int fd, const void* buffer, size_t count, off_t offset);
    int (*fsync)(int fd);
    int (*ftruncate)(int fd, off_t length);
    int (*fchmod)(int fd, mode_t mode);
    int (*flock)(int fd, int operation);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*close)(int fd);
    int (*fstat)(int fd, struct stat* st);
    // statx of the open file itself (AT_EMPTY_PATH): its attributes tell,
    // among other things, whether it is a mount point of its own.
    int (*fstatx)(int fd, unsigned mask, struct statx* st);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    // Reserves room for the bytes from offset to offset + length (the
    // fallocate system call, with no emulation): EOPNOTSUPP where the file
    // system cannot.
    int (*fallocate)(int fd, off_t offset, off_t length);
    // The file's attribute flags (chattr), FS_IOC_GETFLAGS and
    // FS_IOC_SETFLAGS.
    int (*getflags)(int fd, unsigned* flags);
    int (*setflags)(int fd, unsigned flags);
    ssize_t (*flistxattr)(int fd, char* names, size_t size);
    ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
    int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
};

// The real calls.
const Calls& System();

// The calls in use; starts as System().
Calls& Current();

}  // namespace platform::os
