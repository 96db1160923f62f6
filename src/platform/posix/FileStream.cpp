// The file stream on POSIX systems: flock for the sharing rules, and a new
// file renamed over the old for an all-at-once replace. Where a new file
// could not be the old one in every respect (owner, group, permissions,
// attribute flags, hard links, ACL and other extended attributes) or take its
// place, the file is written in place instead, with room for the new content
// reserved first.
#include "platform/Classes.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "platform/posix/OsCalls.h"

namespace platform {
namespace {

// How often an open is tried again when the file was replaced between the
// open and the lock.
constexpr int kOpenAttempts = 5;

std::string DirName(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string InDirectory(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir == "/") return "/" + name;
    return dir + "/" + name;
}

// The file that a path names, and whether it exists.
struct Reached {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Whether a symbolic link may be followed: in a sticky folder that anyone
// may write (such as /tmp), only a link of this user's or of the folder's
// owner, as the kernel's own rule (fs.protected_symlinks) has it. That rule
// is a setting of the machine and may be off; this one always holds.
bool MayFollow(const struct stat& link, const struct stat& folder) {
    const bool open = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !open || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// Walks path component by component as the kernel does, to check every
// symbolic link on the way with MayFollow. The walk only checks: the file is
// always opened by its name, and the walk must reach the file that the open
// gave. False when a link may not be followed, or for a loop of links.
bool LinksMayBeFollowed(const std::string& path, Reached& reached) {
    std::vector<std::string> pending;  // the components still to walk, last first
    auto push = [&pending](const std::string& text) {
        std::vector<std::string> parts;
        std::size_t at = 0;
        while (at <= text.size()) {
            const std::size_t slash = std::min(text.find('/', at), text.size());
            if (slash > at) parts.push_back(text.substr(at, slash - at));
            at = slash + 1;
        }
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    std::string at = path.front() == '/' ? "/" : ".";
    push(path);
    int links = 0;
    reached = {};
    while (!pending.empty()) {
        const std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".") continue;
        std::string next = at;
        if (next != "/") next += '/';
        next += part;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) return true;  // the open tells what is missing
        if (!S_ISLNK(st.st_mode)) {
            at = next;
            if (pending.empty()) reached = {true, st.st_dev, st.st_ino};
            continue;
        }
        struct stat folder {};
        if (++links > 40 || ::stat(at.c_str(), &folder) != 0 || !MayFollow(st, folder)) return false;
        std::string target(4096, '\0');
        const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) == target.size()) return false;
        target.resize(static_cast<std::size_t>(length));
        // A relative target is relative to the link's own folder.
        if (target.front() == '/') at.assign(1, '/');
        push(target);
    }
    return true;
}

// Opens a file by its name, as given: the kernel follows any symbolic links.
// A name that is a link (or one with a folder in it, which may be reached
// through links) is first checked with LinksMayBeFollowed, and then must
// lead to the file that was opened. Sets viaLink when the file may be
// reached through a link, so that its real name must be learnt from the
// descriptor; when it is set already, the name is known to be a link.
// Returns -1 with errno set, EACCES for a link refused.
int OpenName(const std::string& name, int flags, mode_t mode, bool& viaLink) {
    const auto& os = os::Current();
    viaLink = viaLink || name.find('/') != std::string::npos;
    if (!viaLink) {
        const int fd = os.open(name.c_str(), flags | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != ELOOP) return fd;
        viaLink = true;
    }
    Reached before;
    if (!LinksMayBeFollowed(name, before)) {
        errno = EACCES;
        return -1;
    }
    const int fd = os.open(name.c_str(), flags, mode);
    if (fd < 0) return fd;
    // A link swapped in between the check and the open: the walk now must
    // still be allowed and reach the very file that was opened.
    Reached after;
    struct stat st {};
    if (!LinksMayBeFollowed(name, after) || !after.exists || os.fstat(fd, &st) != 0 ||
        st.st_dev != after.dev || st.st_ino != after.ino) {
        os.close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

// The path of the open file, as the kernel knows it; empty when unknown.
std::string PathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string path(4096, '\0');
    const ssize_t length = ::readlink(link, path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) == path.size() || path.front() != '/') return {};
    path.resize(static_cast<std::size_t>(length));
    return path;
}

// True while path itself (not through a link) still names the file open:
// it was not replaced between the open and the lock.
bool StillNames(const std::string& path, dev_t dev, ino_t ino, bool followLinks) {
    struct stat now {};
    const int result = followLinks ? ::stat(path.c_str(), &now) : ::lstat(path.c_str(), &now);
    return result == 0 && now.st_dev == dev && now.st_ino == ino;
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

std::string RandomSuffix() {
    static std::mt19937_64 generator{std::random_device{}()};
    char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(generator()));
    return text;
}

constexpr std::size_t kSuffixLength = 16;
constexpr const char* kTempEnding = ".tmp";

// The name of new content being written for the file named base.
std::string TemporaryName(const std::string& base, const std::string& suffix) {
    return "." + base + "." + suffix + kTempEnding;
}

bool IsTemporaryOf(const std::string& name, const std::string& base) {
    const std::string start = "." + base + ".";
    const std::string end = kTempEnding;
    if (name.size() != start.size() + kSuffixLength + end.size()) return false;
    if (name.compare(0, start.size(), start) != 0) return false;
    if (name.compare(name.size() - end.size(), end.size(), end) != 0) return false;
    for (std::size_t i = start.size(); i < start.size() + kSuffixLength; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Removes new content left behind by a save that never finished (the
// program was killed, the machine lost power). Called while holding the
// file's exclusive lock, when no other save of this file can be under way.
// Only a process that died leaves such files, so once per file and run is
// enough; a failed save of this run removes its own.
void RemoveLeftovers(const std::string& dir, const std::string& base) {
    DIR* listing = ::opendir(dir.empty() ? "." : dir.c_str());
    if (listing == nullptr) return;
    // Directories are told apart by device and inode, whatever path names
    // them, and by the time each was made: a directory removed during the run
    // may hand its inode number on to a new one.
    struct statx st {};
    static std::set<std::tuple<unsigned, unsigned, std::uint64_t, std::int64_t, unsigned, std::string>>
        cleaned;
    if (::statx(::dirfd(listing), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0 ||
        !cleaned
             .emplace(st.stx_dev_major, st.stx_dev_minor, st.stx_ino, st.stx_btime.tv_sec,
                      st.stx_btime.tv_nsec, base)
             .second) {
        ::closedir(listing);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (!IsTemporaryOf(name, base)) continue;
        // Only this user's own regular files: in a folder that others may
        // write, a file of that name may be someone else's.
        struct stat st {};
        if (::fstatat(::dirfd(listing), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
            os::Current().unlink(InDirectory(dir, name).c_str());
        }
    }
    ::closedir(listing);
}

void CloseQuietly(int& fd) {
    if (fd >= 0) os::Current().close(fd);
    fd = -1;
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
    return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
           length > limit.rlim_cur;
}

// Whether a failed reservation means only that this file system cannot
// reserve room (ext2, ext3, NFSv3 and others), rather than that there is
// none.
bool CannotReserve(int error) { return error == EOPNOTSUPP || error == ENOSYS || error == ENODEV; }

}  // namespace

class TFileStream::Handle {
public:
    Handle(std::string fileName, FileMode mode);
    ~Handle();

    std::uint64_t Size() const { return size_; }
    std::size_t Read(char* buffer, std::size_t count);
    void WriteBuffer(std::string_view bytes);
    void Commit();

private:
    enum class Created { Yes, Refused, Failed };
    enum class Way { Replace, InPlace };

    void OpenForReading();
    void OpenForReplacing();
    bool OpenDirectory();
    Way PrepareReplacement(const struct statx& file);
    Created CreateTemporary(mode_t mode);
    void RemoveTemporary();
    void CommitReplacement();
    void ReadBackInPlace();
    void CommitInPlace();
    bool Reserve(off_t length);

    std::string fileName_;   // as given, for messages
    std::string target_;     // the file itself, where a link led; empty when unknown
    int fd_ = -1;            // the file itself: reading, the lock, writing in place
    int dirFd_ = -1;         // its directory, flushed after the rename
    int tempFd_ = -1;        // the new content, when written beside the file
    std::string tempPath_;
    std::uint64_t written_ = 0;  // bytes written beside the file
    bool inPlace_ = false;
    std::string pending_;    // in place: the new content, written at Commit
    off_t oldSize_ = 0;      // in place: the length of the old content
    std::uint64_t size_ = 0;
};

TFileStream::Handle::Handle(std::string fileName, FileMode mode)
    : fileName_(std::move(fileName)) {
    try {
        if (mode == FileMode::OpenRead) {
            OpenForReading();
        } else {
            OpenForReplacing();
        }
    } catch (...) {
        RemoveTemporary();
        CloseQuietly(dirFd_);
        CloseQuietly(fd_);
        throw;
    }
}

TFileStream::Handle::~Handle() {
    RemoveTemporary();
    CloseQuietly(dirFd_);
    CloseQuietly(fd_);
}

void TFileStream::Handle::OpenForReading() {
    const auto& os = os::Current();
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        bool viaLink = false;
        fd_ = OpenName(fileName_, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0, viaLink);
        if (fd_ < 0) throw EFOpenError(fileName_);
        struct stat st {};
        if (os.fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) throw EFOpenError(fileName_);
        if (os.flock(fd_, LOCK_SH | LOCK_NB) != 0) throw EFOpenError(fileName_);
        if (StillNames(fileName_, st.st_dev, st.st_ino, true)) {
            size_ = static_cast<std::uint64_t>(st.st_size);
            return;
        }
        CloseQuietly(fd_);
    }
    throw EFOpenError(fileName_);
}

void TFileStream::Handle::OpenForReplacing() {
    const auto& os = os::Current();
    constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        // Opening the file itself for writing asks the file system whether we
        // may change it, and gives the descriptor that holds the lock.
        bool viaLink = false;
        fd_ = OpenName(fileName_, kFlags, 0, viaLink);
        if (fd_ < 0 && errno == ENOENT && !viaLink) {
            // A new file, with nothing of an old one to keep: it gets the
            // permissions the umask gives any new file.
            target_ = fileName_;
            if (!OpenDirectory() || CreateTemporary(0666) != Created::Yes) {
                throw EFCreateError(fileName_);
            }
            return;
        }
        // A link to a missing file: the file system makes it where the link
        // leads, and it is then saved like any other.
        if (fd_ < 0 && errno == ENOENT) fd_ = OpenName(fileName_, kFlags | O_CREAT, 0666, viaLink);
        if (fd_ < 0) throw EFCreateError(fileName_);
        struct statx st {};
        if (os.fstatx(fd_, STATX_BASIC_STATS, &st) != 0 || !S_ISREG(st.stx_mode)) {
            throw EFCreateError(fileName_);
        }
        // A file that no one may write is read-only for everyone, root
        // included, as the read-only attribute is on Windows. Root would
        // otherwise pass every permission check.
        if ((st.stx_mode & 0222) == 0) throw EFCreateError(fileName_);
        if (os.flock(fd_, LOCK_EX | LOCK_NB) != 0) throw EFCreateError(fileName_);
        // The file that is replaced is the one open, wherever links led: its
        // name comes from the descriptor, never from links read by hand.
        target_ = viaLink ? PathOf(fd_) : fileName_;
        const dev_t dev = makedev(st.stx_dev_major, st.stx_dev_minor);
        if (target_.empty() || StillNames(target_, dev, st.stx_ino, false)) {
            // Kept for writing in place, which a refused rename may still
            // choose at the end.
            oldSize_ = static_cast<off_t>(st.stx_size);
            Way way = Way::InPlace;  // where the file's name is unknown
            if (!target_.empty()) {
                RemoveLeftovers(DirName(target_), BaseName(target_));
                way = PrepareReplacement(st);
            }
            if (way == Way::InPlace) {
                RemoveTemporary();
                CloseQuietly(dirFd_);
                inPlace_ = true;
            }
            return;
        }
        CloseQuietly(fd_);
    }
    throw EFCreateError(fileName_);
}

bool TFileStream::Handle::OpenDirectory() {
    const std::string dir = DirName(target_);
    dirFd_ = os::Current().open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    return dirFd_ >= 0;
}

// Makes the new file beside the old one, and gives it all of the old one's
// identity: owner, group, permissions, attribute flags, ACL and other
// extended attributes. InPlace when a new file cannot be the old one in every
// respect, or cannot take its place; the file is then written in place.
// Throws EFCreateError for a failure that says nothing lasting of the file
// or its folder (no free descriptor, no memory): the way of saving is never
// chosen by bad luck.
TFileStream::Handle::Way TFileStream::Handle::PrepareReplacement(const struct statx& file) {
    const auto& os = os::Current();
    const auto lasting = [this]() {
        if (!Lasting(errno)) throw EFCreateError(fileName_);
        return Way::InPlace;
    };
    // Other names of the file would keep the old content.
    if (file.stx_nlink > 1) return Way::InPlace;
    // Only root may give a new file to another user. This also keeps out a
    // sticky directory such as /tmp, where a file that is not ours may be
    // written but not replaced.
    const uid_t self = ::geteuid();
    if (self != 0 && self != file.stx_uid) return Way::InPlace;
    // A file mounted on its own (bind-mounted into a container) cannot be
    // renamed over: EBUSY.
    if ((file.stx_attributes_mask & file.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
        return Way::InPlace;
    }
    // The directory is flushed after the rename; one we may not open takes
    // no new name safely.
    if (!OpenDirectory()) return lasting();
    // An append-only (or immutable) folder lets new files be made but none
    // renamed over the old or removed again.
    unsigned folderFlags = 0, flags = 0;
    if (!FlagsOf(dirFd_, folderFlags) || !FlagsOf(fd_, flags)) throw EFCreateError(fileName_);
    if ((folderFlags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) return Way::InPlace;
    std::vector<std::string> names;
    if (!AttributeNames(fd_, names)) throw EFCreateError(fileName_);
    switch (CreateTemporary(0600)) {
        case Created::Yes: break;
        case Created::Refused: return Way::InPlace;  // the directory takes no new file
        case Created::Failed: throw EFCreateError(fileName_);
    }
    // The owner first: giving a file away clears its set-ID bits.
    if (os.fchown(tempFd_, file.stx_uid, file.stx_gid) != 0) return lasting();
    if (os.fchmod(tempFd_, file.stx_mode & 07777) != 0) return lasting();
    if (!CopyAttributes(fd_, tempFd_, names)) return lasting();
    // The flags, where the old file or the folder has any (a new file takes
    // some of the folder's): copied where the owner may set them, and
    // otherwise the file is written in place.
    if (((flags | folderFlags) & kCopiedFlags) != 0) {
        unsigned made = 0;
        if (!FlagsOf(tempFd_, made)) throw EFCreateError(fileName_);
        if ((made & kCopiedFlags) != (flags & kCopiedFlags)) {
            if (os.setflags(tempFd_, (made & ~kCopiedFlags) | (flags & kCopiedFlags)) != 0) {
                return lasting();
            }
            if (!FlagsOf(tempFd_, made)) throw EFCreateError(fileName_);
            if ((made & kCopiedFlags) != (flags & kCopiedFlags)) return Way::InPlace;
        }
    }
    // What the new file ended up with: a set-group-ID bit may have been
    // dropped without a word, the directory may have given it an ACL of its
    // own.
    struct stat made {};
    std::vector<std::string> madeNames;
    if (os.fstat(tempFd_, &made) != 0 || !AttributeNames(tempFd_, madeNames)) {
        throw EFCreateError(fileName_);
    }
    const bool same = made.st_uid == file.stx_uid && made.st_gid == file.stx_gid &&
                      (made.st_mode & 07777) == (file.stx_mode & 07777) && madeNames == names;
    return same ? Way::Replace : Way::InPlace;
}

TFileStream::Handle::Created TFileStream::Handle::CreateTemporary(mode_t mode) {
    const auto& os = os::Current();
    const std::string dir = DirName(target_);
    const std::string base = BaseName(target_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = InDirectory(dir, TemporaryName(base, RandomSuffix()));
        const int fd = os.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0) {
            tempFd_ = fd;
            tempPath_ = path;
            return Created::Yes;
        }
        if (errno == EEXIST) continue;
        // No permission, no free inode, no room: the folder takes no new file.
        return Lasting(errno) ? Created::Refused : Created::Failed;
    }
    return Created::Failed;
}

void TFileStream::Handle::RemoveTemporary() {
    CloseQuietly(tempFd_);
    if (!tempPath_.empty()) os::Current().unlink(tempPath_.c_str());
    tempPath_.clear();
}

std::size_t TFileStream::Handle::Read(char* buffer, std::size_t count) {
    const auto& os = os::Current();
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = os.read(fd_, buffer + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EReadError();
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void TFileStream::Handle::WriteBuffer(std::string_view bytes) {
    if (inPlace_) {
        // Kept until Commit, when its whole length is known and room for it
        // can be reserved before the old content is touched.
        pending_.append(bytes);
        return;
    }
    const auto& os = os::Current();
    // Past the size limit the write would be refused with a signal that
    // ends the program.
    if (PastSizeLimit(written_ + bytes.size())) {
        RemoveTemporary();
        throw EWriteError();
    }
    while (!bytes.empty()) {
        const ssize_t n = os.write(tempFd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            RemoveTemporary();
            throw EWriteError();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        written_ += static_cast<std::uint64_t>(n);
    }
}

void TFileStream::Handle::Commit() {
    if (inPlace_) {
        CommitInPlace();
    } else {
        CommitReplacement();
    }
}

void TFileStream::Handle::CommitReplacement() {
    const auto& os = os::Current();
    auto fail = [this]() {
        RemoveTemporary();
        throw EWriteError();
    };
    if (tempFd_ < 0) fail();
    if (os.fsync(tempFd_) != 0) fail();
    const int fd = tempFd_;
    tempFd_ = -1;
    if (os.close(fd) != 0) fail();
    if (os.rename(tempPath_.c_str(), target_.c_str()) != 0) {
        if (!Lasting(errno) || fd_ < 0) fail();
        // The folder took the new file but refuses it the old one's place
        // (a mount point, an attribute not learnt beforehand): the new file
        // is removed and the content written in place, in this same save.
        ReadBackInPlace();
        CommitInPlace();
        return;
    }
    tempPath_.clear();
    // The new name is durable only once the directory is on disk too.
    const int synced = os.fsync(dirFd_);
    const int dirFd = dirFd_;
    dirFd_ = -1;
    os.close(dirFd);
    if (synced != 0) throw EWriteError();
}

// Takes the new content back from the file beside the old one and removes
// that file, to write the content in place.
void TFileStream::Handle::ReadBackInPlace() {
    const auto& os = os::Current();
    int fd = os.open(tempPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
    bool whole = false;
    if (fd >= 0) {
        pending_.resize(written_);
        std::size_t done = 0;
        while (done < pending_.size()) {
            const ssize_t n = os.read(fd, pending_.data() + done, pending_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        whole = done == pending_.size();
        CloseQuietly(fd);
    }
    RemoveTemporary();
    CloseQuietly(dirFd_);
    if (!whole) throw EWriteError();
    inPlace_ = true;
}

// Room for length bytes, before the old content is touched. Where the file
// system cannot reserve, the file is lengthened by writing zero bytes past
// its old end: the blocks are then taken, and the old content before them is
// whole whatever happens. A zero byte ends the text when it is read.
bool TFileStream::Handle::Reserve(off_t length) {
    const auto& os = os::Current();
    if (length == 0) return true;
    if (os.fallocate(fd_, 0, length) == 0) return true;
    if (!CannotReserve(errno)) return false;
    static const std::vector<char> zeros(1 << 16);
    off_t at = oldSize_;
    while (at < length) {
        const auto count = static_cast<std::size_t>(std::min<off_t>(length - at, zeros.size()));
        const ssize_t n = os.pwrite(fd_, zeros.data(), count, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
    }
    return true;
}

void TFileStream::Handle::CommitInPlace() {
    const auto& os = os::Current();
    const std::string content = std::move(pending_);
    pending_.clear();
    const auto length = static_cast<off_t>(content.size());
    // Room for all of the new content first, so that a full disk or the
    // file size limit fails while the old content is still whole. The limit
    // binds writes over existing bytes too, so it is checked apart.
    if (PastSizeLimit(content.size())) throw EWriteError();
    if (!Reserve(length)) {
        // Part of the room may have been added at the end; the file ends
        // where it did.
        os.ftruncate(fd_, oldSize_);
        throw EWriteError();
    }
    // Then over the old content from its start. Only a crash or power cut
    // from here on, or a failing disk, can leave a mix of old and new.
    std::string_view rest = content;
    while (!rest.empty()) {
        const ssize_t n = os.write(fd_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EWriteError();
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (os.ftruncate(fd_, length) != 0) throw EWriteError();
    if (os.fsync(fd_) != 0) throw EWriteError();
}

TFileStream::TFileStream(std::string fileName, FileMode mode)
    : handle_(std::make_unique<Handle>(std::move(fileName), mode)) {}

TFileStream::~TFileStream() = default;

std::uint64_t TFileStream::Size() const { return handle_->Size(); }

std::size_t TFileStream::Read(char* buffer, std::size_t count) { return handle_->Read(buffer, count); }

void TFileStream::WriteBuffer(std::string_view bytes) { handle_->WriteBuffer(bytes); }

void TFileStream::Commit() { handle_->Commit(); }

}  // namespace platform
