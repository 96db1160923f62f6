// The file stream on POSIX systems: flock for the sharing rules, and a new
// file renamed over the old for an all-at-once replace. Where a new file
// could not be the old one in every respect (owner, group, permissions, hard
// links, ACL and other extended attributes) or take its place, the file is
// written in place instead, with room for the new content reserved first.
#include "platform/Classes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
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

// Follows symbolic links until a path that is none (it may not exist yet).
// Returns false for a loop of links.
bool FollowLinks(std::string& path) {
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::string link(4096, '\0');
        const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<std::size_t>(length) == link.size()) return false;
        link.resize(static_cast<std::size_t>(length));
        path = link.front() == '/' ? link : InDirectory(DirName(path), link);
    }
    return false;
}

// True while path still names the file open as fd: it was not replaced
// between the open and the lock.
bool StillNames(const std::string& path, const struct stat& opened) {
    struct stat now {};
    return ::stat(path.c_str(), &now) == 0 && now.st_dev == opened.st_dev &&
           now.st_ino == opened.st_ino;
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
        if (IsTemporaryOf(name, base)) os::Current().unlink(InDirectory(dir, name).c_str());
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
// reserve room (and the write may go ahead without), rather than that there
// is none.
bool CannotReserve(int error) {
    return error == EOPNOTSUPP || error == ENOSYS || error == ENODEV ||
           // posix_fallocate's fallback reads the file, which a descriptor
           // open for writing only does not allow.
           error == EBADF;
}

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

    void OpenForReading();
    void OpenForReplacing();
    bool OpenDirectory();
    bool PrepareReplacement(const struct stat& file);
    Created CreateTemporary(mode_t mode);
    void RemoveTemporary();
    void CommitReplacement();
    void CommitInPlace();

    std::string fileName_;   // as given, for messages
    std::string target_;     // the file itself, symbolic links followed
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
        fd_ = os.open(fileName_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
        if (fd_ < 0) throw EFOpenError(fileName_);
        struct stat st {};
        if (os.fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) throw EFOpenError(fileName_);
        if (os.flock(fd_, LOCK_SH | LOCK_NB) != 0) throw EFOpenError(fileName_);
        if (StillNames(fileName_, st)) {
            size_ = static_cast<std::uint64_t>(st.st_size);
            return;
        }
        CloseQuietly(fd_);
    }
    throw EFOpenError(fileName_);
}

void TFileStream::Handle::OpenForReplacing() {
    const auto& os = os::Current();
    target_ = fileName_;
    if (!FollowLinks(target_)) throw EFCreateError(fileName_);
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        // Opening the file itself for writing asks the file system whether we
        // may change it, and gives the descriptor that holds the lock.
        fd_ = os.open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
        if (fd_ < 0) {
            if (errno != ENOENT) throw EFCreateError(fileName_);
            // A new file, with nothing of an old one to keep: it gets the
            // permissions the umask gives any new file.
            if (!OpenDirectory() || CreateTemporary(0666) != Created::Yes) {
                throw EFCreateError(fileName_);
            }
            return;
        }
        struct stat st {};
        if (os.fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) throw EFCreateError(fileName_);
        // A file that no one may write is read-only for everyone, root
        // included, as the read-only attribute is on Windows. Root would
        // otherwise pass every permission check.
        if ((st.st_mode & 0222) == 0) throw EFCreateError(fileName_);
        if (os.flock(fd_, LOCK_EX | LOCK_NB) != 0) throw EFCreateError(fileName_);
        if (StillNames(target_, st)) {
            RemoveLeftovers(DirName(target_), BaseName(target_));
            if (!PrepareReplacement(st)) {
                RemoveTemporary();
                CloseQuietly(dirFd_);
                inPlace_ = true;
                oldSize_ = st.st_size;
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
// identity: owner, group, permissions, ACL and other extended attributes.
// False when a new file cannot be the old one in every respect, or cannot
// take its place; the file is then written in place.
bool TFileStream::Handle::PrepareReplacement(const struct stat& file) {
    const auto& os = os::Current();
    // Other names of the file would keep the old content.
    if (file.st_nlink > 1) return false;
    // Only root may give a new file to another user. This also keeps out a
    // sticky directory such as /tmp, where a file that is not ours may be
    // written but not replaced.
    const uid_t self = ::geteuid();
    if (self != 0 && self != file.st_uid) return false;
    // The directory is flushed after the rename; one we cannot open takes
    // no new name safely.
    if (!OpenDirectory()) return false;
    std::vector<std::string> names;
    if (!AttributeNames(fd_, names)) return false;
    switch (CreateTemporary(0600)) {
        case Created::Yes: break;
        case Created::Refused: return false;  // the directory takes no new file
        case Created::Failed: throw EFCreateError(fileName_);
    }
    // The owner first: giving a file away clears its set-ID bits.
    if (os.fchown(tempFd_, file.st_uid, file.st_gid) != 0) return false;
    if (os.fchmod(tempFd_, file.st_mode & 07777) != 0) return false;
    if (!CopyAttributes(fd_, tempFd_, names)) return false;
    // What the new file ended up with: a set-group-ID bit may have been
    // dropped without a word, the directory may have given it an ACL of its
    // own.
    struct stat made {};
    std::vector<std::string> madeNames;
    if (os.fstat(tempFd_, &made) != 0 || !AttributeNames(tempFd_, madeNames)) return false;
    return made.st_uid == file.st_uid && made.st_gid == file.st_gid &&
           (made.st_mode & 07777) == (file.st_mode & 07777) && madeNames == names;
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
        return errno == EACCES || errno == EPERM ? Created::Refused : Created::Failed;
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
    if (os.rename(tempPath_.c_str(), target_.c_str()) != 0) fail();
    tempPath_.clear();
    // The new name is durable only once the directory is on disk too.
    const int synced = os.fsync(dirFd_);
    const int dirFd = dirFd_;
    dirFd_ = -1;
    os.close(dirFd);
    if (synced != 0) throw EWriteError();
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
    if (length > 0 && os.fallocate(fd_, 0, length) != 0 && !CannotReserve(errno)) {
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
