#include "support/TestSupport.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

std::string Failure(const std::string& what) { return what + ": " + std::strerror(errno); }

bool SameDirectory(const char* a, const char* b) {
    struct stat sa {}, sb {};
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// In a chroot, "/" is a folder of some mount whose root lies outside it,
// and only a mount's root can be made private. The namespace's own root,
// which holds all its mounts, is reached by leaving the chroot (a chroot
// into a folder below the current directory, then ".." up to where ".." is
// "." again); once every mount there is private, the process goes back into
// its chroot and its current directory. All of it in this namespace only.
std::string PrivateFromTheNamespaceRoot() {
    const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int cwd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0 || cwd < 0) return Failure("open / and .");
    std::string why;
    const char* below = nullptr;
    for (const char* candidate : {"/proc", "/dev", "/tmp", "/etc"}) {
        struct stat st {};
        if (::stat(candidate, &st) == 0 && S_ISDIR(st.st_mode)) {
            below = candidate;
            break;
        }
    }
    if (below == nullptr) {
        why = "no folder below / to leave the chroot by";
    } else if (::fchdir(root) != 0 || ::chroot(below) != 0) {
        why = Failure(std::string("chroot ") + below);
    } else {
        for (int i = 0; i < 4096 && !SameDirectory(".", ".."); ++i) {
            if (::chdir("..") != 0) break;
        }
        if (!SameDirectory(".", "..") || ::chroot(".") != 0) {
            why = Failure("chroot to the namespace's root");
        } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why = Failure("mount --make-rprivate of the namespace's root");
        }
        // Back into the chroot, whatever happened above.
        if (::fchdir(root) != 0 || ::chroot(".") != 0 || ::fchdir(cwd) != 0) {
            ::close(root);
            ::close(cwd);
            // Outside its chroot: this process must not go on.
            std::abort();
        }
    }
    ::close(root);
    ::close(cwd);
    return why;
}

}  // namespace

std::string PrivateMounts() {
    if (::unshare(CLONE_NEWNS) != 0) return Failure("unshare(CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return "";
    if (errno != EINVAL) return Failure("mount --make-rprivate /");
    // EINVAL: "/" is no mount point.
    return PrivateFromTheNamespaceRoot();
}

std::string Ext4Dir::Unavailable() {
    if (::geteuid() != 0) return "mounting a file system needs root";
    if (::access("/dev/loop-control", F_OK) != 0) return "no loop devices here (/dev/loop-control)";
    if (std::system("command -v mkfs.ext4 >/dev/null 2>&1") != 0) return "no mkfs.ext4 here";
    return "";
}

namespace {

// The test process's own mount namespace, made once.
void EnsurePrivateMounts() {
    static const std::string why = PrivateMounts();
    if (!why.empty()) throw std::runtime_error("no private mount namespace: " + why);
}

}  // namespace

Ext4Dir::Ext4Dir() {
    EnsurePrivateMounts();
    // 8 MB, 1 KiB blocks, no journal: made in a moment; no reserved blocks.
    const int made = std::system(
        "truncate -s 8M ext4.img && mkfs.ext4 -q -F -O ^has_journal -m 0 -b 1024 ext4.img && "
        "mkdir disk && mount -o loop ext4.img disk && chmod 0777 disk");
    if (made != 0) throw std::runtime_error("cannot make or mount an ext4 image on a loop device");
    mounted_ = scratch_.path() + "/disk";
    if (::chdir(mounted_.c_str()) != 0) throw std::runtime_error("cannot enter " + mounted_);
    // Nothing of the new file system's own in the way of the test's entries.
    if (::rmdir("lost+found") != 0) throw std::runtime_error("cannot remove lost+found");
}

Ext4Dir::~Ext4Dir() {
    if (::chdir(scratch_.path().c_str()) != 0) return;
    // Whatever flags a test left, so that the image can be dropped whole.
    std::system("chattr -R -a -i disk >/dev/null 2>&1");
    if (::umount2("disk", 0) != 0) ::umount2("disk", MNT_DETACH);
}

std::vector<std::string> Ext4Dir::Entries() const { return testsupport::Entries(mounted_); }

}  // namespace testsupport
