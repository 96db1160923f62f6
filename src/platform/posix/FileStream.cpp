// The file stream's system side on POSIX systems: flock for the sharing
// rules, and a new file renamed over the old for an all-at-once replace.
// Where a new file could not be the old one in every respect (owner, group,
// permissions, attribute flags, hard links, ACL and other extended
// attributes) or take its place, the file is written in place instead. The
// save's steps are in platform/FileStream.cpp.
#include "platform/FileStreamSys.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/posix/OsCalls.h"

namespace platform {
namespace {

// How often an open is tried again when the file was replaced between the
// open and the lock.
constexpr int kOpenAttempts = 5;

// Calls call until a signal no longer interrupts it (EINTR).
template <typename Call>
auto Retried(const Call& call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

// A file descriptor, closed through the call table.
struct FdTraits {
    using Type = int;
    static constexpr int None() { return -1; }
    static void Close(int fd) { os::Current().close(fd); }
};
using Fd = Owned<FdTraits>;

// How many links a walk follows before it gives up, as the kernel does.
constexpr int kMaxLinks = 40;

// Whether a symbolic link may be followed: in a sticky folder that anyone
// may write (such as /tmp), only a link of this user's or of the folder's
// owner, as the kernel's own rule (fs.protected_symlinks) has it. That rule
// is a setting of the machine and may be off; this one always holds.
bool MayFollow(const struct stat& link, const struct statx& folder) {
    const bool open = (folder.stx_mode & S_ISVTX) != 0 && (folder.stx_mode & S_IWOTH) != 0;
    return !open || link.st_uid == ::geteuid() || link.st_uid == folder.stx_uid;
}

// Where a walk of a name ended: the folder that holds the file, held open
// (none for the current folder), and the file's own name in it.
struct Walk {
    Fd folder;
    std::string name;     // empty until the walk reached the last step
    bool viaLink = false;  // a link was followed on the way

    int at() const { return folder.valid() ? folder.get() : AT_FDCWD; }
    void Reset() {
        folder.Close();
        name.clear();
        viaLink = false;
    }
};

// Walks path as the kernel does, but one step at a time, each relative to
// the folder already held, so that no name can change between a check and
// its use: a folder on the way is opened with O_PATH | O_NOFOLLOW; a link is
// read through its own descriptor and judged by MayFollow from that
// descriptor's owner; the file itself is opened in the folder that holds it
// with O_NOFOLLOW. Returns the file's descriptor, or -1 with errno set:
// EACCES for a link that may not be followed, ENOENT with walk.name set
// where the file itself is missing.
class Walker {
public:
    Walker(Walk& walk, int flags, mode_t mode) : walk_(walk), flags_(flags), mode_(mode) {}

    int Open(const std::string& path) {
        walk_.Reset();
        links_ = 0;
        pending_.clear();
        if (path.empty()) return Fail(ENOENT);
        if (path.find('/') == std::string::npos) {
            // A name in the current folder, as the balance file's always is.
            const int result = Last(path);
            if (result != kGoOn) return result;
        } else {
            if (path.front() == '/' && !Restart()) return -1;
            Push(path);
        }
        while (!pending_.empty()) {
            const std::string part = std::move(pending_.back());
            pending_.pop_back();
            const int result = pending_.empty() ? Last(part) : Step(part);
            if (result != kGoOn) return result;
        }
        return Fail(ENOENT);
    }

private:
    static constexpr int kGoOn = -2;

    static int Fail(int error) {
        errno = error;
        return -1;
    }

    // Adds the components of text, to be walked next.
    void Push(const std::string& text) {
        std::vector<std::string> parts;
        std::size_t at = 0;
        while (at <= text.size()) {
            const std::size_t slash = std::min(text.find('/', at), text.size());
            if (slash > at) parts.push_back(text.substr(at, slash - at));
            at = slash + 1;
        }
        pending_.insert(pending_.end(), parts.rbegin(), parts.rend());
    }

    // Goes on from the root folder, for an absolute path.
    bool Restart() {
        walk_.folder = os::Current().openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        return walk_.folder.valid();
    }

    // A folder on the way, or a link to one.
    int Step(const std::string& part) {
        if (part == ".") return kGoOn;
        Fd step(os::Current().openat(walk_.at(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
        if (!step.valid()) return -1;
        struct stat st {};
        if (os::Current().fstat(step.get(), &st) != 0) return -1;
        if (S_ISDIR(st.st_mode)) {
            walk_.folder = step.release();
            return kGoOn;
        }
        if (!S_ISLNK(st.st_mode)) return Fail(ENOTDIR);
        return Follow(step, st);
    }

    // The file itself, opened in the folder held. A link there is followed
    // as any other; one put back in place of a link meanwhile (exchanged
    // again) is opened again.
    int Last(const std::string& part) {
        const auto& os = os::Current();
        walk_.name = part;
        const int fd = os.openat(walk_.at(), part.c_str(), flags_ | O_NOFOLLOW, mode_);
        if (fd >= 0 || errno != ELOOP) return fd;
        walk_.name.clear();
        Fd link(os.openat(walk_.at(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
        if (!link.valid()) return -1;
        struct stat st {};
        if (os.fstat(link.get(), &st) != 0) return -1;
        if (!S_ISLNK(st.st_mode)) {
            if (++links_ > kMaxLinks) return Fail(ELOOP);
            pending_.push_back(part);
            return kGoOn;
        }
        return Follow(link, st);
    }

    // A link held by its own descriptor, in the folder held.
    int Follow(const Fd& link, const struct stat& st) {
        const auto& os = os::Current();
        if (++links_ > kMaxLinks) return Fail(ELOOP);
        struct statx folder {};
        if (os.statx(walk_.at(), "", AT_EMPTY_PATH, STATX_UID | STATX_MODE, &folder) != 0) return -1;
        if (!MayFollow(st, folder)) return Fail(EACCES);
        std::string target(4096, '\0');
        const ssize_t length = os.readlinkat(link.get(), "", target.data(), target.size());
        if (length < 0) return -1;
        if (length == 0) return Fail(ENOENT);
        if (static_cast<std::size_t>(length) == target.size()) return Fail(ENAMETOOLONG);
        target.resize(static_cast<std::size_t>(length));
        walk_.viaLink = true;
        // A relative target is relative to the link's own folder, held.
        if (target.front() == '/' && !Restart()) return -1;
        Push(target);
        return kGoOn;
    }

    Walk& walk_;
    const int flags_;
    const mode_t mode_;
    int links_ = 0;
    std::vector<std::string> pending_;  // the components still to walk, last first
};

// Whether name in the folder held (not through a link) still is the file
// open: it was not replaced between the open and the lock.
bool StillNames(const Walk& walk, dev_t dev, ino_t ino) {
    struct statx now {};
    return os::Current().statx(walk.at(), walk.name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO, &now) == 0 &&
           makedev(now.stx_dev_major, now.stx_dev_minor) == dev && now.stx_ino == ino;
}

// Whether a failure tells of a lasting property of the file, the folder or
// the file system (permissions, support, room), which chooses writing in
// place, rather than of a passing one (no free descriptor, no memory, an
// input/output error), which fails the save.
bool Lasting(int error) {
    switch (error) {
        case EPERM: case EACCES: case EOPNOTSUPP: case EINVAL: case ENOSPC: case EDQUOT:
        case EROFS: case EBUSY: case EXDEV: case EMLINK:
            return true;
        default:
            return false;
    }
}

// The attribute flags (chattr) that a save gives the new file as the old
// one had them: those a file's owner may set and that say nothing of where
// the data lies. Others (append-only and immutable files cannot be opened
// for writing at all; extents, inline data, encryption, verity) are the
// file system's own.
constexpr unsigned kCopiedFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL |
                                  FS_NODUMP_FL | FS_NOATIME_FL | FS_NOCOMP_FL | FS_NOTAIL_FL |
                                  FS_NOCOW_FL | FS_PROJINHERIT_FL;

// The file's attribute flags; none where the file system keeps none. False
// for a failure that says nothing of the file.
bool FlagsOf(int fd, unsigned& flags) {
    flags = 0;
    if (os::Current().getflags(fd, &flags) == 0) return true;
    flags = 0;
    return errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS;
}

// The names of the extended attributes of the open file, its ACL among
// them, sorted. False when they cannot be read.
bool AttributeNames(int fd, std::vector<std::string>& names) {
    const auto& os = os::Current();
    names.clear();
    std::vector<char> list(1024);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t n = os.flistxattr(fd, list.data(), list.size());
        if (n < 0 && errno == ENOTSUP) return true;  // a file system without them
        if (n < 0 && errno == ERANGE) {
            const ssize_t needed = os.flistxattr(fd, nullptr, 0);
            if (needed < 0) return false;
            list.resize(static_cast<std::size_t>(needed) + 1024);
            continue;
        }
        if (n < 0) return false;
        const char* at = list.data();
        const char* end = at + n;
        while (at < end) {
            const std::size_t length = ::strnlen(at, static_cast<std::size_t>(end - at));
            if (length > 0) names.emplace_back(at, length);
            at += length + 1;
        }
        std::sort(names.begin(), names.end());
        return true;
    }
    return false;
}

bool CopyAttributes(int from, int to, const std::vector<std::string>& names) {
    if (names.empty()) return true;
    const auto& os = os::Current();
    std::vector<char> value(65536);  // the largest value Linux allows
    for (const auto& name : names) {
        const ssize_t n = os.fgetxattr(from, name.c_str(), value.data(), value.size());
        if (n < 0) return false;
        if (os.fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(n), 0) != 0) {
            return false;
        }
    }
    return true;
}

// Whether length bytes from the start of a file are more than the process's
// file size limit lets it write.
bool PastSizeLimit(std::uint64_t length) {
    rlimit limit {};
    return os::Current().getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
           length > limit.rlim_cur;
}

// Whether a failed reservation means only that this file system cannot
// reserve room (ext2, ext3, NFSv3 and others), rather than that there is
// none.
bool CannotReserve(int error) { return error == EOPNOTSUPP || error == ENOSYS || error == ENODEV; }

// A listing of a folder, closed when it goes.
struct DirTraits {
    using Type = DIR*;
    static constexpr DIR* None() { return nullptr; }
    static void Close(DIR* listing) { os::Current().closedir(listing); }
};
using Listing = Owned<DirTraits>;

// Writes all of bytes; false for a failure.
bool WriteAll(int fd, std::string_view bytes) {
    const auto& os = os::Current();
    while (!bytes.empty()) {
        const ssize_t n = Retried([&] { return os.write(fd, bytes.data(), bytes.size()); });
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// The descriptors, and what a save learnt of the file.
struct FileSys::State {
    explicit State(std::string name) : fileName_(std::move(name)) {}

    std::string fileName_;   // as given
    Walk walk_;              // the folder that holds the file itself, and its name there
    Fd fd_;                  // the file itself: reading, the lock, writing in place
    Fd dirFd_;               // its folder, opened for reading, flushed after the rename
    Fd tempFd_;              // the new content, when written beside the file
    // The new content once it has the file's name: locked before the rename
    // and held to the end of the save, so that no other instance saves it
    // before it is stamped.
    Fd newFd_;
    std::string tempName_;   // its name in the same folder
    std::uint64_t written_ = 0;  // bytes written beside the file
    off_t oldSize_ = 0;          // the length of the old content
    // What the new file must match, learnt from the old one.
    struct statx file_ {};
    unsigned flags_ = 0;
    unsigned folderFlags_ = 0;
    std::vector<std::string> names_;
    // The folder's group and mode as the sweep's key found them (folderKnown_),
    // for the group a new file there gets.
    bool folderKnown_ = false;
    struct statx folder_ {};
};

namespace {

bool OpenDirectory(FileSys::State& s) {
    s.dirFd_ = os::Current().openat(s.walk_.at(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    return s.dirFd_.valid();
}

// Where the file system cannot reserve, the file is lengthened by writing
// zero bytes past its old end: the blocks are then taken, and the old
// content before them is whole whatever happens. A zero byte ends the text
// when it is read.
bool ReserveRoom(FileSys::State& s, off_t length) {
    const auto& os = os::Current();
    if (length == 0) return true;
    if (os.fallocate(s.fd_.get(), 0, length) == 0) return true;
    if (!CannotReserve(errno)) return false;
    static const std::vector<char> zeros(1 << 16);
    off_t at = s.oldSize_;
    while (at < length) {
        const auto count = static_cast<std::size_t>(std::min<off_t>(length - at, zeros.size()));
        const ssize_t n = Retried([&] { return os.pwrite(s.fd_.get(), zeros.data(), count, at); });
        if (n <= 0) return false;
        at += n;
    }
    return true;
}

// The permission bits the new file is made with, before it has the old
// one's identity: never more than anyone may do with the old file, since a
// descriptor opened meanwhile keeps what it was given. Only the owner's bits
// where the old file has an ACL or other extended attributes. The group's
// bits where the new file is sure to get the old one's group: a
// set-group-ID folder of that group, or one of that group where it is the
// user's too. Otherwise the group gets only what others may do as well.
// Where that is the old file's mode (0644, 0600 and 0666 always, 0664 where
// the group is sure), the new file needs no chmod.
mode_t FirstMode(const FileSys::State& s) {
    const mode_t old = s.file_.stx_mode & 0777;
    if (!s.names_.empty()) return old & 0700;
    const mode_t both = (old >> 3) & old & 07;
    const mode_t least = (old & 0700) | (both << 3) | both;
    if (least == old || !s.folderKnown_ || s.folder_.stx_gid != s.file_.stx_gid) return least;
    const bool setGroup = (s.folder_.stx_mode & S_ISGID) != 0;
    return setGroup || ::getegid() == s.file_.stx_gid ? old : least;
}

}  // namespace

FileSys::State* FileSys::NewState(const std::string& fileName) { return new State(fileName); }

void FileSys::Free::operator()(State* state) const { delete state; }

std::string FileSys::TargetName() const {
    const State& s = *state_;
    return s.walk_.name;
}

std::string FileSys::FoldName(const std::string& name) const { return name; }

bool FileSys::HasNew() const {
    const State& s = *state_;
    return s.tempFd_.valid();
}

bool FileSys::FlushNew() {
    State& s = *state_;
    return os::Current().fsync(s.tempFd_.get()) == 0;
}

bool FileSys::KeepsCopy() const { return false; }

void FileSys::GiveUpReplacing() {
    State& s = *state_;
    RemoveNew();
    s.dirFd_.Close();
}

bool FileSys::OpenRead(std::uint64_t& size) {
    State& s = *state_;
    const auto& os = os::Current();
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        s.fd_ = Walker(s.walk_, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0).Open(s.fileName_);
        if (!s.fd_.valid()) return false;
        struct stat st {};
        if (os.fstat(s.fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        if (os.flock(s.fd_.get(), LOCK_SH | LOCK_NB) != 0) return false;
        if (StillNames(s.walk_, st.st_dev, st.st_ino)) {
            size = static_cast<std::uint64_t>(st.st_size);
            return true;
        }
        s.fd_.Close();
    }
    return false;
}

bool FileSys::Read(char* buffer, std::size_t count, std::size_t& got) {
    State& s = *state_;
    const ssize_t n = Retried([&] { return os::Current().read(s.fd_.get(), buffer, count); });
    if (n < 0) return false;
    got = static_cast<std::size_t>(n);
    return true;
}

FileSys::Opened FileSys::OpenForSave() {
    State& s = *state_;
    const auto& os = os::Current();
    constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        // Opening the file itself for writing asks the file system whether we
        // may change it, and gives the descriptor that holds the lock.
        s.fd_ = Walker(s.walk_, kFlags, 0).Open(s.fileName_);
        const bool missing = !s.fd_.valid() && errno == ENOENT && !s.walk_.name.empty();
        if (missing && !s.walk_.viaLink) {
            // A new file gets the permissions the umask gives any new file.
            return OpenDirectory(s) ? Opened::Missing : Opened::Failed;
        }
        // A link to a missing file: it is made where the link leads, in the
        // folder the walk holds, and then saved like any other. A link put
        // there meanwhile is walked again.
        bool made = false;
        if (missing) {
            s.fd_ = os.openat(s.walk_.at(), s.walk_.name.c_str(), kFlags | O_CREAT | O_NOFOLLOW, 0666);
            if (!s.fd_.valid() && errno == ELOOP) continue;
            made = true;
        }
        if (!s.fd_.valid()) return Opened::Failed;
        if (os.fstatx(s.fd_.get(), STATX_BASIC_STATS, &s.file_) != 0 || !S_ISREG(s.file_.stx_mode)) {
            return Opened::Failed;
        }
        // A file that no one may write is read-only for everyone, root
        // included, as the read-only attribute is on Windows. Root would
        // otherwise pass every permission check.
        if ((s.file_.stx_mode & 0222) == 0) return Opened::Failed;
        if (os.flock(s.fd_.get(), LOCK_EX | LOCK_NB) != 0) {
            return errno == EWOULDBLOCK ? Opened::Busy : Opened::Failed;
        }
        // The file that is replaced is the one open, wherever links led: the
        // name in the folder the walk holds.
        const dev_t dev = makedev(s.file_.stx_dev_major, s.file_.stx_dev_minor);
        if (StillNames(s.walk_, dev, s.file_.stx_ino)) {
            // Kept for writing in place, which a refused rename may still
            // choose at the end.
            s.oldSize_ = static_cast<off_t>(s.file_.stx_size);
            return made && s.oldSize_ == 0 ? Opened::Made : Opened::Yes;
        }
        s.fd_.Close();
    }
    return Opened::Failed;
}

std::string FileSys::FolderKey() const {
    State& s = *state_;
    // One call on the folder held, which also tells its group and mode.
    constexpr unsigned kMask = STATX_INO | STATX_BTIME | STATX_GID | STATX_MODE;
    s.folderKnown_ = os::Current().statx(s.walk_.at(), "", AT_EMPTY_PATH, kMask, &s.folder_) == 0 &&
                     S_ISDIR(s.folder_.stx_mode) &&
                     (s.folder_.stx_mask & (STATX_GID | STATX_MODE)) == (STATX_GID | STATX_MODE);
    if (!s.folderKnown_) return {};
    const struct statx& st = s.folder_;
    char key[128];
    std::snprintf(key, sizeof key, "%u:%u:%llu:%lld.%u", st.stx_dev_major, st.stx_dev_minor,
                  static_cast<unsigned long long>(st.stx_ino),
                  static_cast<long long>(st.stx_btime.tv_sec), st.stx_btime.tv_nsec);
    return key;
}

void FileSys::RemoveLeftovers(const std::string&, const std::string&,
                                const std::function<bool(const std::string&)>& isLeftover) {
    State& s = *state_;
    const auto& os = os::Current();
    const Listing listing(os.opendir(s.walk_.at()));
    if (!listing.valid()) return;
    while (const dirent* entry = os.readdir(listing.get())) {
        const std::string name = entry->d_name;
        if (!isLeftover(name)) continue;
        struct statx st {};
        if (os.statx(s.walk_.at(), name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_UID, &st) == 0 &&
            S_ISREG(st.stx_mode) && st.stx_uid == ::geteuid()) {
            os.unlinkat(s.walk_.at(), name.c_str(), 0);
        }
    }
}

Can FileSys::MayReplace() {
    State& s = *state_;
    if (s.file_.stx_nlink > 1) return Can::No;
    const uid_t self = ::geteuid();
    if (self != 0 && self != s.file_.stx_uid) return Can::No;
    // A file mounted on its own (bind-mounted into a container) cannot be
    // renamed over: EBUSY.
    if ((s.file_.stx_attributes_mask & s.file_.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
        return Can::No;
    }
    // The directory is flushed after the rename; one we may not open takes
    // no new name safely.
    if (!OpenDirectory(s)) return Lasting(errno) ? Can::No : Can::Failed;
    if (!FlagsOf(s.dirFd_.get(), s.folderFlags_) || !FlagsOf(s.fd_.get(), s.flags_)) return Can::Failed;
    if ((s.folderFlags_ & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) return Can::No;
    if (!AttributeNames(s.fd_.get(), s.names_)) return Can::Failed;
    return Can::Yes;
}

Created FileSys::CreateBeside(const std::string& name, bool likeOld) {
    State& s = *state_;
    const int fd = os::Current().openat(s.walk_.at(), name.c_str(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                                        likeOld ? FirstMode(s) : 0666);
    if (fd >= 0) {
        s.tempFd_ = fd;
        s.tempName_ = name;
        return Created::Yes;
    }
    if (errno == EEXIST) return Created::Exists;
    // No permission, no free inode, no room: the folder takes no new file.
    return Lasting(errno) ? Created::Refused : Created::Failed;
}

Can FileSys::MakeLikeOld() {
    State& s = *state_;
    const auto& os = os::Current();
    const auto lasting = []() { return Lasting(errno) ? Can::No : Can::Failed; };
    const int temp = s.tempFd_.get();
    // What the new file got; only what differs from the old one is given,
    // and only then is it looked at again.
    struct stat made {};
    if (os.fstat(temp, &made) != 0) return Can::Failed;
    bool given = false;
    // The owner first: giving a file away clears its set-ID bits.
    if (made.st_uid != s.file_.stx_uid || made.st_gid != s.file_.stx_gid) {
        if (os.fchown(temp, s.file_.stx_uid, s.file_.stx_gid) != 0) return lasting();
        given = true;
    }
    if (given || (made.st_mode & 07777) != (s.file_.stx_mode & 07777)) {
        if (os.fchmod(temp, s.file_.stx_mode & 07777) != 0) return lasting();
        given = true;
    }
    if (!CopyAttributes(s.fd_.get(), temp, s.names_)) return lasting();
    given = given || !s.names_.empty();
    // The flags, where the old file or the folder has any (a new file takes
    // some of the folder's): copied where the owner may set them, and
    // otherwise the file is written in place.
    if (((s.flags_ | s.folderFlags_) & kCopiedFlags) != 0) {
        unsigned flags = 0;
        if (!FlagsOf(temp, flags)) return Can::Failed;
        if ((flags & kCopiedFlags) != (s.flags_ & kCopiedFlags)) {
            if (os.setflags(temp, (flags & ~kCopiedFlags) | (s.flags_ & kCopiedFlags)) != 0) {
                return lasting();
            }
            if (!FlagsOf(temp, flags)) return Can::Failed;
            if ((flags & kCopiedFlags) != (s.flags_ & kCopiedFlags)) return Can::No;
        }
    }
    // What the new file ended up with: a set-group-ID bit may have been
    // dropped without a word, the directory may have given it an ACL of its
    // own.
    std::vector<std::string> madeNames;
    if ((given && os.fstat(temp, &made) != 0) || !AttributeNames(temp, madeNames)) return Can::Failed;
    const bool same = made.st_uid == s.file_.stx_uid && made.st_gid == s.file_.stx_gid &&
                      (made.st_mode & 07777) == (s.file_.stx_mode & 07777) && madeNames == s.names_;
    return same ? Can::Yes : Can::No;
}

bool FileSys::WriteNew(std::string_view bytes) {
    State& s = *state_;
    if (PastSizeLimit(s.written_ + bytes.size()) || !WriteAll(s.tempFd_.get(), bytes)) return false;
    s.written_ += bytes.size();
    return true;
}

Placed FileSys::PutInPlace() {
    State& s = *state_;
    const auto& os = os::Current();
    // The lock is the open file's, so it outlasts the close of the
    // descriptor written through.
    Fd held(::fcntl(s.tempFd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!held.valid() || os.flock(held.get(), LOCK_EX | LOCK_NB) != 0) return Placed::Failed;
    if (os.close(s.tempFd_.release()) != 0) return Placed::Failed;
    if (os.renameat(s.walk_.at(), s.tempName_.c_str(), s.walk_.at(), s.walk_.name.c_str()) != 0) {
        // A mount point, an attribute not learnt beforehand.
        return Lasting(errno) && s.fd_.valid() ? Placed::Refused : Placed::Failed;
    }
    s.newFd_ = held.release();
    s.tempName_.clear();
    // The new name is durable only once the directory is on disk too.
    const int synced = os.fsync(s.dirFd_.get());
    os.close(s.dirFd_.release());
    return synced == 0 ? Placed::Yes : Placed::NotDurable;
}

bool FileSys::TakeBackNew(std::string& content) {
    State& s = *state_;
    const auto& os = os::Current();
    const Fd fd(os.openat(s.walk_.at(), s.tempName_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0));
    if (!fd.valid()) return false;
    content.resize(s.written_);
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n =
            Retried([&] { return os.read(fd.get(), content.data() + done, content.size() - done); });
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done == content.size();
}

void FileSys::RemoveNew() {
    State& s = *state_;
    s.tempFd_.Close();
    if (!s.tempName_.empty()) os::Current().unlinkat(s.walk_.at(), s.tempName_.c_str(), 0);
    s.tempName_.clear();
}

bool FileSys::Reserve(std::uint64_t length) {
    State& s = *state_;
    // The size limit binds writes over existing bytes too, so it is checked
    // apart.
    if (PastSizeLimit(length)) return false;
    if (ReserveRoom(s, static_cast<off_t>(length))) return true;
    // Part of the room may have been added at the end; the file ends where
    // it did.
    os::Current().ftruncate(s.fd_.get(), s.oldSize_);
    return false;
}

bool FileSys::WriteInPlace(std::string_view content) {
    State& s = *state_;
    return WriteAll(s.fd_.get(), content);
}

bool FileSys::FinishInPlace(std::uint64_t length) {
    State& s = *state_;
    const auto& os = os::Current();
    return os.ftruncate(s.fd_.get(), static_cast<off_t>(length)) == 0 && os.fsync(s.fd_.get()) == 0;
}

bool FileSys::Facts(FileFacts& facts) const {
    const State& s = *state_;
    const int fd = s.newFd_.valid() ? s.newFd_.get() : s.fd_.get();
    struct statx st {};
    if (fd < 0 || os::Current().fstatx(fd, STATX_BASIC_STATS, &st) != 0 ||
        (st.stx_mask & (STATX_INO | STATX_SIZE | STATX_CTIME)) != (STATX_INO | STATX_SIZE | STATX_CTIME)) {
        return false;
    }
    // The clock the kernel stamps changes with, read after the file.
    timespec now {}, tick {};
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0 ||
        ::clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0) {
        return false;
    }
    constexpr std::int64_t kSecond = 1'000'000'000;
    facts.volume = makedev(st.stx_dev_major, st.stx_dev_minor);
    facts.index = st.stx_ino;
    facts.size = st.stx_size;
    facts.changed = st.stx_ctime.tv_sec * kSecond + st.stx_ctime.tv_nsec;
    facts.now = now.tv_sec * kSecond + now.tv_nsec;
    facts.tick = tick.tv_sec * kSecond + tick.tv_nsec;
    facts.second = kSecond;
    return true;
}

bool FileSys::ReadHeld(std::string& content) {
    State& s = *state_;
    const auto& os = os::Current();
    // The held descriptor is for writing only: the same file is opened again
    // for reading, by its name in the folder the walk holds, and must be the
    // very file held.
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    Fd fd(os.openat(s.walk_.at(), s.walk_.name.c_str(), kFlags | O_NOFOLLOW, 0));
    struct stat st {};
    if (!fd.valid() || os.fstat(fd.get(), &st) != 0 ||
        st.st_dev != makedev(s.file_.stx_dev_major, s.file_.stx_dev_minor) || st.st_ino != s.file_.stx_ino) {
        return false;
    }
    content.clear();
    content.reserve(static_cast<std::size_t>(st.st_size));
    char piece[1 << 16];
    for (;;) {
        const ssize_t n = Retried([&] { return os.read(fd.get(), piece, sizeof piece); });
        if (n < 0) return false;
        if (n == 0) return true;
        content.append(piece, static_cast<std::size_t>(n));
    }
}

std::uint64_t NameNoise() {
    return (std::uint64_t{static_cast<unsigned>(::getpid())} << 32) ^
           static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace platform
