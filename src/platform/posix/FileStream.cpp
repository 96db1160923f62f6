// The file stream on POSIX systems: flock for the sharing rules, and a new
// file renamed over the old for an all-at-once replace.
#include "platform/Classes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <set>
#include <tuple>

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
    // Directories are told apart by device and inode, whatever path names them.
    struct stat st {};
    static std::set<std::tuple<dev_t, ino_t, std::string>> cleaned;
    if (::fstat(::dirfd(listing), &st) != 0 || !cleaned.emplace(st.st_dev, st.st_ino, base).second) {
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
    void OpenForReading();
    void OpenForReplacing();
    void CreateTemporary(bool existed, unsigned mode);
    void RemoveTemporary();

    std::string fileName_;   // as given, for messages
    std::string target_;     // the file itself, symbolic links followed
    int fd_ = -1;            // the file itself (reading, lock, or in-place writing)
    int tempFd_ = -1;        // the new content, when written beside the file
    std::string tempPath_;
    bool inPlace_ = false;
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
        CloseQuietly(fd_);
        throw;
    }
}

TFileStream::Handle::~Handle() {
    RemoveTemporary();
    CloseQuietly(fd_);
}

void TFileStream::Handle::OpenForReading() {
    const auto& os = os::Current();
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        fd_ = os.open(fileName_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
        if (fd_ < 0) throw EFOpenError(fileName_);
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) throw EFOpenError(fileName_);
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
            CreateTemporary(false, 0);
            return;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) throw EFCreateError(fileName_);
        if (os.flock(fd_, LOCK_EX | LOCK_NB) != 0) throw EFCreateError(fileName_);
        if (StillNames(target_, st)) {
            RemoveLeftovers(DirName(target_), BaseName(target_));
            CreateTemporary(true, st.st_mode & 07777);
            return;
        }
        CloseQuietly(fd_);
    }
    throw EFCreateError(fileName_);
}

void TFileStream::Handle::CreateTemporary(bool existed, unsigned mode) {
    const auto& os = os::Current();
    const std::string dir = DirName(target_);
    const std::string base = BaseName(target_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = InDirectory(dir, TemporaryName(base, RandomSuffix()));
        // A new file gets the permissions the umask gives any new file; a
        // replaced one keeps its own, set below.
        const int fd = os.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                               existed ? 0600 : 0666);
        if (fd >= 0) {
            tempFd_ = fd;
            tempPath_ = path;
            if (existed && os.fchmod(tempFd_, mode) != 0) throw EFCreateError(fileName_);
            return;
        }
        if (errno == EEXIST) continue;
        if ((errno == EACCES || errno == EPERM) && existed) {
            // The directory takes no new file, but the file itself may be
            // written: write it in place, as a plain truncate and write.
            if (os.ftruncate(fd_, 0) != 0) throw EFCreateError(fileName_);
            inPlace_ = true;
            return;
        }
        throw EFCreateError(fileName_);
    }
    throw EFCreateError(fileName_);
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
    const auto& os = os::Current();
    const int fd = inPlace_ ? fd_ : tempFd_;
    while (!bytes.empty()) {
        const ssize_t n = os.write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            RemoveTemporary();
            throw EWriteError();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void TFileStream::Handle::Commit() {
    const auto& os = os::Current();
    auto fail = [this]() {
        RemoveTemporary();
        throw EWriteError();
    };
    if (inPlace_) {
        if (os.fsync(fd_) != 0) fail();
        const int fd = fd_;
        fd_ = -1;
        if (os.close(fd) != 0) fail();
        return;
    }
    if (tempFd_ < 0) fail();
    if (os.fsync(tempFd_) != 0) fail();
    const int fd = tempFd_;
    tempFd_ = -1;
    if (os.close(fd) != 0) fail();
    if (os.rename(tempPath_.c_str(), target_.c_str()) != 0) fail();
    tempPath_.clear();
    // The new name is durable only once the directory is on disk too.
    const std::string dir = DirName(target_);
    const int dirFd = os.open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dirFd < 0) throw EWriteError();
    const int synced = os.fsync(dirFd);
    os.close(dirFd);
    if (synced != 0) throw EWriteError();
}

TFileStream::TFileStream(std::string fileName, FileMode mode)
    : handle_(std::make_unique<Handle>(std::move(fileName), mode)) {}

TFileStream::~TFileStream() = default;

std::uint64_t TFileStream::Size() const { return handle_->Size(); }

std::size_t TFileStream::Read(char* buffer, std::size_t count) { return handle_->Read(buffer, count); }

void TFileStream::WriteBuffer(std::string_view bytes) { handle_->WriteBuffer(bytes); }

void TFileStream::Commit() { handle_->Commit(); }

}  // namespace platform
