// The operating-system calls through which the file stream reaches the disk.
//
// They are gathered in one table so that a test can make a single call fail
// the way the operating system would (a full disk on the third write, a
// rename that is refused) and watch what the program does about it.
//
// Every call of the file stream that touches a file, a folder or a limit is
// here. Outside the table are only the process's own identity (geteuid,
// getegid, getpid) and the clock, which no test needs to change.
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform::os {

struct Calls {
    // Every file and folder is opened relative to a folder held open
    // (AT_FDCWD for the current one), never by a path walked again.
    int (*openat)(int dir, const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buffer, size_t count);
    ssize_t (*write)(int fd, const void* buffer, size_t count);
    ssize_t (*pwrite)(int fd, const void* buffer, size_t count, off_t offset);
    int (*fsync)(int fd);
    int (*ftruncate)(int fd, off_t length);
    int (*fchmod)(int fd, mode_t mode);
    int (*flock)(int fd, int operation);
    int (*renameat)(int fromDir, const char* from, int toDir, const char* to);
    int (*unlinkat)(int dir, const char* path, int flags);
    int (*close)(int fd);
    int (*fstat)(int fd, struct stat* st);
    // statx of the open file itself (AT_EMPTY_PATH): its attributes tell,
    // among other things, whether it is a mount point of its own.
    int (*fstatx)(int fd, unsigned mask, struct statx* st);
    // statx of a name in a held folder, or of the folder itself (an empty
    // name with AT_EMPTY_PATH).
    int (*statx)(int dir, const char* path, int flags, unsigned mask, struct statx* st);
    // The text of a link, read through the link's own descriptor (O_PATH)
    // with an empty path.
    ssize_t (*readlinkat)(int dir, const char* path, char* buffer, size_t size);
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
    // A listing of a held folder's entries (the folder opened again for
    // reading, relative to itself); readdir and closedir on it.
    DIR* (*opendir)(int dir);
    dirent* (*readdir)(DIR* listing);
    int (*closedir)(DIR* listing);
    // The file size limit, RLIMIT_FSIZE among others.
    int (*getrlimit)(int resource, rlimit* limit);
};

// The real calls.
const Calls& System();

// The calls in use; starts as System().
Calls& Current();

}  // namespace platform::os
