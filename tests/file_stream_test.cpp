// Replacing the balance file safely, step by step through the call table:
// what a failure at each system call leaves, short writes, what each call is
// given, something done between two calls, and the locks between two
// running instances. What a real save leaves on real files, for other users
// and on other file systems, is in file_identity_test.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "money/Book.h"
#include "platform/Classes.h"
#include "platform/posix/OsCalls.h"
#include "platform/FileStreamSys.h"
#include "support/Rows.h"
#include "support/TestSupport.h"

namespace {

using platform::EFCreateError;
using platform::EFOpenError;
using platform::EWriteError;
using platform::FileMode;
using platform::TFileStream;
using platform::TStringList;
using testsupport::ReadFile;
using testsupport::RunInChild;
using testsupport::ScratchDir;
using testsupport::WriteFile;
namespace os = platform::os;

const std::string kFile = money::kBalanceFileName;
const std::string kOld = "100\r\n250\r\nrad tre\r\n";

struct stat StatOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    return st;
}

TStringList ListOf(const std::vector<std::string>& lines) {
    TStringList list;
    for (const auto& line : lines) list.Add(line);
    return list;
}

// The path of an open descriptor, as the kernel knows it.
std::string PathOfDescriptor(int fd) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

// Makes one operating-system call of the file stream fail, counting calls
// from the moment it is armed, and records every call: its name, and for a
// flush or a rename what it was done on. Hook() runs a test's own action at
// a call of the given name (before the call).
class FaultInjector {
public:
    FaultInjector() {
        auto& calls = os::Current();
        calls.openat = [](int d, const char* p, int f, mode_t m) {
            return Fails("open") ? -1 : os::System().openat(d, p, f, m);
        };
        calls.read = [](int fd, void* b, size_t n) -> ssize_t {
            return Fails("read") ? -1 : os::System().read(fd, b, n);
        };
        calls.write = [](int fd, const void* b, size_t n) -> ssize_t {
            if (Fails("write") || !Fits(::lseek(fd, 0, SEEK_CUR), n)) return -1;
            return os::System().write(fd, b, n);
        };
        calls.pwrite = [](int fd, const void* b, size_t n, off_t o) -> ssize_t {
            if (Fails("pwrite") || !Fits(o, n)) return -1;
            return os::System().pwrite(fd, b, n, o);
        };
        calls.fsync = [](int fd) {
            flushed_.push_back(PathOfDescriptor(fd));
            return Fails("fsync") ? -1 : os::System().fsync(fd);
        };
        calls.ftruncate = [](int fd, off_t n) {
            return Fails("ftruncate") ? -1 : os::System().ftruncate(fd, n);
        };
        calls.fchmod = [](int fd, mode_t m) {
            return Fails("fchmod") ? -1 : os::System().fchmod(fd, m);
        };
        calls.flock = [](int fd, int op) { return Fails("flock") ? -1 : os::System().flock(fd, op); };
        calls.renameat = [](int da, const char* a, int db, const char* b) {
            flushed_.push_back(std::string("rename to ") + b);
            return Fails("rename") ? -1 : os::System().renameat(da, a, db, b);
        };
        calls.unlinkat = [](int d, const char* p, int f) {
            return Fails("unlink") ? -1 : os::System().unlinkat(d, p, f);
        };
        calls.fstat = [](int fd, struct stat* st) {
            return Fails("fstat") ? -1 : os::System().fstat(fd, st);
        };
        calls.fstatx = [](int fd, unsigned mask, struct statx* st) {
            return Fails("fstatx") ? -1 : os::System().fstatx(fd, mask, st);
        };
        calls.fchown = [](int fd, uid_t u, gid_t g) {
            return Fails("fchown") ? -1 : os::System().fchown(fd, u, g);
        };
        calls.fallocate = [](int fd, off_t o, off_t n) {
            return Fails("fallocate") ? -1 : os::System().fallocate(fd, o, n);
        };
        calls.getflags = [](int fd, unsigned* f) {
            return Fails("getflags") ? -1 : os::System().getflags(fd, f);
        };
        calls.setflags = [](int fd, unsigned f) {
            return Fails("setflags") ? -1 : os::System().setflags(fd, f);
        };
        calls.flistxattr = [](int fd, char* b, size_t n) -> ssize_t {
            return Fails("flistxattr") ? -1 : os::System().flistxattr(fd, b, n);
        };
        calls.fgetxattr = [](int fd, const char* a, void* b, size_t n) -> ssize_t {
            return Fails("fgetxattr") ? -1 : os::System().fgetxattr(fd, a, b, n);
        };
        calls.fsetxattr = [](int fd, const char* a, const void* b, size_t n, int f) {
            return Fails("fsetxattr") ? -1 : os::System().fsetxattr(fd, a, b, n, f);
        };
        // A failed close has still closed the descriptor.
        calls.close = [](int fd) {
            const int result = os::System().close(fd);
            return Fails("close") ? -1 : result;
        };
    }
    ~FaultInjector() {
        os::Current() = os::System();
        Arm(-1);
        hook_ = {};
        writeLimit_ = ~size_t{0};
        shortWrites_ = -1;
        capacity_ = -1;
    }

    // Fails the call failAt (from 0) with error; -1 fails none.
    static void Arm(int failAt, int error = EIO) {
        log_.clear();
        flushed_.clear();
        failAt_ = failAt;
        error_ = error;
    }
    // Fails the n-th call (from 0) named call with error.
    static void ArmNamed(const char* call, int n, int error) {
        Arm(-1);
        failName_ = call;
        failNth_ = n;
        error_ = error;
    }
    static void Hook(const char* call, std::function<void()> action) {
        hookName_ = call;
        hook_ = std::move(action);
    }
    // The next times writes (every one for -1) write at most limit bytes:
    // a short write.
    static void LimitWrites(size_t limit, int times = -1) {
        writeLimit_ = limit;
        shortWrites_ = times;
    }
    // A disk with room for files of up to bytes: a write past it is cut
    // short there, or fails with ENOSPC.
    static void DiskHolds(off_t bytes) { capacity_ = bytes; }

    static const std::vector<std::string>& Log() { return log_; }
    // The paths flushed, and the targets of renames, in order.
    static const std::vector<std::string>& Flushed() { return flushed_; }

private:
    // Cuts a write of n bytes at offset to what the limits let through.
    static bool Fits(off_t offset, size_t& n) {
        if (shortWrites_ != 0 && n > writeLimit_) {
            n = writeLimit_;
            if (shortWrites_ > 0) --shortWrites_;
        }
        if (capacity_ < 0 || offset + static_cast<off_t>(n) <= capacity_) return true;
        if (offset >= capacity_) {
            errno = ENOSPC;
            return false;
        }
        n = static_cast<size_t>(capacity_ - offset);
        return true;
    }
    static bool Fails(const char* name) {
        log_.push_back(name);
        if (hook_ && hookName_ == name) {
            auto action = std::move(hook_);
            hook_ = {};
            action();
        }
        bool fail = static_cast<int>(log_.size()) - 1 == failAt_;
        if (!failName_.empty() && failName_ == name && failNth_-- == 0) {
            fail = true;
            failName_.clear();
        }
        if (fail) errno = error_;
        return fail;
    }
    static inline std::vector<std::string> log_;
    static inline std::vector<std::string> flushed_;
    static inline int failAt_ = -1;
    static inline int error_ = EIO;
    static inline std::string failName_;
    static inline int failNth_ = 0;
    static inline std::string hookName_;
    static inline std::function<void()> hook_;
    static inline size_t writeLimit_ = ~size_t{0};
    static inline int shortWrites_ = -1;
    static inline off_t capacity_ = -1;
};

enum class Outcome { Saved, CreateError, WriteError };

// What the file holds after a save: the old content, the new one, or (only
// when writing in place fails after the write) the new over the old.
enum class Content { Old, New, Mixed };

struct Step {
    const char* call;
    int error;  // what the call fails with
    Outcome outcome;
    Content content;
};

const std::vector<std::string> kNewLines = {"7", "8", "rad tre"};
const std::string kNewContent = "7\r\n8\r\nrad tre\r\n";

// Saves kNewLines and tells the outcome, checking the error's message.
Outcome Save(const std::string& name = kFile, const std::vector<std::string>& lines = kNewLines) {
    try {
        ListOf(lines).SaveToFile(name);
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message, "Cannot create file " + name);
        return Outcome::CreateError;
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Message, "Stream write error");
        return Outcome::WriteError;
    }
    return Outcome::Saved;
}

// Fails each call of one save in turn: the save's calls must be exactly
// steps, in order, and a failure of each gives its outcome.
// A scratch directory on a file system that keeps user extended
// attributes: the system's temporary directory where it does (tmpfs before
// Linux 6.6 does not), else an ext4 of the test's own.
class AttributesDir {
public:
    AttributesDir() {
        WriteFile("probe", "");
        const bool keeps = ::setxattr("probe", "user.probe", "1", 1, 0) == 0;
        ::unlink("probe");
        if (keeps) return;
        if (const std::string why = testsupport::Ext4Dir::Unavailable(); !why.empty()) {
            throw std::runtime_error("no user extended attributes in the temporary directory, and " +
                                     why);
        }
        ext4_ = std::make_unique<testsupport::Ext4Dir>();
    }
    std::vector<std::string> Entries() const { return ext4_ ? ext4_->Entries() : scratch_.Entries(); }

private:
    ScratchDir scratch_;
    std::unique_ptr<testsupport::Ext4Dir> ext4_;
};

void FailEachCall(const std::vector<Step>& steps, const std::function<void()>& setUp,
                  const std::vector<std::string>& entries) {
    const std::string mixed = kNewContent + kOld.substr(kNewContent.size());
    AttributesDir dir;
    FaultInjector injector;

    WriteFile(kFile, kOld);
    setUp();
    FaultInjector::Arm(-1);
    ListOf(kNewLines).SaveToFile(kFile);
    std::vector<std::string> expectedCalls;
    for (const auto& step : steps) expectedCalls.push_back(step.call);
    ASSERT_EQ(FaultInjector::Log(), expectedCalls);

    for (int i = 0; i < static_cast<int>(steps.size()); ++i) {
        SCOPED_TRACE("failing call " + std::to_string(i) + ": " + steps[i].call + " with " +
                     std::strerror(steps[i].error));
        WriteFile(kFile, kOld);
        FaultInjector::Arm(i, steps[i].error);
        EXPECT_EQ(Save(), steps[i].outcome) << ::testing::PrintToString(FaultInjector::Log());
        const Content content = steps[i].content;
        EXPECT_EQ(ReadFile(kFile), content == Content::Old   ? kOld
                                   : content == Content::New ? kNewContent
                                                             : mixed);
        EXPECT_EQ(dir.Entries(), entries) << "a temporary file was left";
    }
}

// The calls of a save up to the new file, made beside the old one with all
// of its identity; and the rest of the save from its first write on. A
// failure that tells of the file or its folder (no permission, no room)
// writes the file in place; one that tells of nothing lasting (an
// input/output error, no free descriptor) fails the save before any write.
const std::vector<Step> kPrepareReplacement = {
    {"open", EIO, Outcome::CreateError, Content::Old},  // the file itself, for the lock
    {"fstatx", EIO, Outcome::CreateError, Content::Old},
    {"flock", EWOULDBLOCK, Outcome::CreateError, Content::Old},
    // From here on a file that cannot be replaced is written in place.
    {"open", EACCES, Outcome::Saved, Content::New},  // the directory, to flush it later
    {"getflags", EIO, Outcome::CreateError, Content::Old},  // the directory's attributes
    {"getflags", EIO, Outcome::CreateError, Content::Old},  // the file's
    {"flistxattr", EIO, Outcome::CreateError, Content::Old},
    {"open", ENOSPC, Outcome::Saved, Content::New},  // the new content beside the file
};
// What the new file got when it was made, where the save gives it what
// differs (another owner, a mode it could not be made with, attributes).
const Step kWhatTheNewFileGot = {"fstat", EIO, Outcome::CreateError, Content::Old};
const std::vector<Step> kCheckAndReplace = {
    // What the new file got, looked at again if anything was given to it.
    {"fstat", EIO, Outcome::CreateError, Content::Old},
    {"flistxattr", EIO, Outcome::CreateError, Content::Old},
    {"write", ENOSPC, Outcome::WriteError, Content::Old},
    {"fsync", EIO, Outcome::WriteError, Content::Old},
    // The new file is locked before it gets the name, so that no other
    // instance saves it before this save has stamped it.
    {"flock", EWOULDBLOCK, Outcome::WriteError, Content::Old},
    {"close", EIO, Outcome::WriteError, Content::Old},
    // A refused rename: the new file goes, and the content is written in
    // place in the same save.
    {"rename", EBUSY, Outcome::Saved, Content::New},
    {"fsync", EIO, Outcome::WriteError, Content::New},  // the directory
    {"close", EIO, Outcome::Saved, Content::New},
    // The stamp of the file as written; without it the next save reads the
    // file again.
    {"fstatx", EIO, Outcome::Saved, Content::New},
    {"close", EIO, Outcome::Saved, Content::New},  // the new file: its lock goes
    {"close", EIO, Outcome::Saved, Content::New},  // the old file: its lock goes
};

std::vector<Step> Joined(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SafeReplace, FailureAtEachSystemCallKeepsAWholeFile) {
    FailEachCall(Joined(kPrepareReplacement, kCheckAndReplace), [] {}, {kFile});
}

TEST(SafeReplace, FailureAtEachSystemCallWhileCopyingExtendedAttributes) {
    const char note[] = "anteckning";
    const auto setUp = [&] {
        ASSERT_EQ(::setxattr(kFile.c_str(), "user.tovlek", note, sizeof note - 1, 0), 0)
            << "no user extended attributes on this file system";
    };
    // A file with extended attributes is made private to its owner until
    // they are copied, and then given its mode.
    FailEachCall(Joined(Joined(kPrepareReplacement,
                               {
                                   kWhatTheNewFileGot,
                                   {"fchmod", EPERM, Outcome::Saved, Content::New},
                                   {"fgetxattr", EIO, Outcome::CreateError, Content::Old},
                                   {"fsetxattr", EOPNOTSUPP, Outcome::Saved, Content::New},
                               }),
                        kCheckAndReplace),
                 setUp, {kFile});
}

TEST(SafeReplace, FailureAtEachSystemCallWhileGivingTheNewFileItsOwnerAndMode) {
    // Root saves another user's file, which only its group may also read:
    // the new file is made root's, with no bits for its group until it has
    // the old one's.
    const auto setUp = [] {
        const uid_t other = testsupport::UnprivilegedUid();
        ASSERT_EQ(::chown(kFile.c_str(), other, other), 0);
        ASSERT_EQ(::chmod(kFile.c_str(), 0640), 0);
    };
    FailEachCall(Joined(Joined(kPrepareReplacement,
                               {
                                   kWhatTheNewFileGot,
                                   {"fchown", EPERM, Outcome::Saved, Content::New},
                                   {"fchmod", EPERM, Outcome::Saved, Content::New},
                               }),
                        kCheckAndReplace),
                 setUp, {kFile});
}

// A file that a new one gets all of by being made (its owner's and group's,
// with a mode the umask leaves, no attributes): the save gives it nothing,
// copies nothing, and asks the folder's and the file's flags once each.
struct OrdinaryCase {
    const char* name;
    bool byTheUser;  // saved by an unprivileged user, or else by root
    uid_t owner;     // of the file
    gid_t group;     // of the file and the folder
    mode_t mode;
    mode_t folderMode;
    mode_t umask;
};

const uid_t kUser = testsupport::UnprivilegedUid();

const OrdinaryCase kOrdinaryCases[] = {
    {"root's own file", false, 0, 0, 0644, 0700, 022},
    {"root's private file", false, 0, 0, 0600, 0700, 077},
    {"a user's own file", true, kUser, kUser, 0644, 0755, 022},
    {"a user's group-writable file in their own folder", true, kUser, kUser, 0664, 0775, 002},
    {"a file in a set-group-ID folder of its group", false, 0, kUser, 0664, 02775, 002},
};

class AnOrdinaryFile : public ::testing::TestWithParam<OrdinaryCase> {};

TEST_P(AnOrdinaryFile, IsGivenNothingItAlreadyHas) {
    const OrdinaryCase& c = GetParam();
    FaultInjector injector;
    ScratchDir dir;
    const uid_t folderOwner = c.byTheUser ? kUser : 0;
    ASSERT_EQ(::chown(dir.path().c_str(), folderOwner, c.group), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), c.folderMode), 0);
    WriteFile(kFile, kOld);
    ASSERT_EQ(::chown(kFile.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(kFile.c_str(), c.mode), 0);
    const ino_t inode = StatOf(kFile).st_ino;

    // The save runs in a child, which hands back the calls it made.
    int calls[2];
    ASSERT_EQ(::pipe(calls), 0);
    const int code = RunInChild(
        [&] {
            ::close(calls[0]);
            ::umask(c.umask);
            FaultInjector::Arm(-1);
            const bool saved = Save() == Outcome::Saved;
            std::string text;
            for (const auto& call : FaultInjector::Log()) text += call + " ";
            if (::write(calls[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 2;
            return saved ? 0 : 1;
        },
        c.byTheUser);
    ::close(calls[1]);
    std::string text(65536, '\0');
    const ssize_t got = ::read(calls[0], text.data(), text.size());
    ::close(calls[0]);
    ASSERT_EQ(code, 0) << "1: not saved, 2: the calls were not handed back";
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);

    std::vector<std::string> log;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t space = text.find(' ', at);
        log.push_back(text.substr(at, space - at));
        at = space + 1;
    }
    const auto count = [&log](const char* call) { return std::count(log.begin(), log.end(), call); };
    for (const char* call : {"fchown", "fchmod", "fgetxattr", "fsetxattr", "setflags"}) {
        EXPECT_EQ(count(call), 0) << call << " in " << text;
    }
    EXPECT_EQ(count("getflags"), 2) << "the folder's and the file's, once each: " << text;
    EXPECT_EQ(count("fstat"), 1) << "the new file, once: " << text;
    EXPECT_EQ(count("flistxattr"), 2) << "the file's and the new one's, once each: " << text;

    const struct stat after = StatOf(kFile);
    EXPECT_EQ(ReadFile(kFile), kNewContent);
    EXPECT_NE(after.st_ino, inode) << "replaced whole";
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_gid, c.group);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile});
}

INSTANTIATE_TABLE(SafeReplace, AnOrdinaryFile, kOrdinaryCases);

// Until the new file has the old one's identity, no one may do more with it
// than with the old file: a descriptor opened meanwhile keeps what it was
// given. Root saves each file here; a new file is root's, in root's group.
struct FirstModeCase {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool attribute;  // the old file has a user extended attribute
    mode_t made;     // the new file's mode as it is made
};

const FirstModeCase kFirstModeCases[] = {
    {"root's own file keeps its mode", 0, 0, 0644, false, 0644},
    {"another group may not read what only the file's group may", kUser, kUser, 0640, false, 0600},
    {"another group may write only where others may", 0, kUser, 0664, false, 0644},
    {"others' bits go to no group that lacks them", 0, kUser, 0604, false, 0600},
    {"a file with attributes is its owner's alone", 0, 0, 0644, true, 0600},
};

class TheNewFile : public ::testing::TestWithParam<FirstModeCase> {};

TEST_P(TheNewFile, IsMadeWithNoMoreThanTheOldOneAllows) {
    const FirstModeCase& c = GetParam();
    AttributesDir dir;
    FaultInjector injector;
    WriteFile(kFile, kOld);
    ASSERT_EQ(::chown(kFile.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(kFile.c_str(), c.mode), 0);
    if (c.attribute) {
        ASSERT_EQ(::setxattr(kFile.c_str(), "user.tovlek", "1", 1, 0), 0);
    }
    const mode_t mask = ::umask(0);
    // The first look at the new file comes right after it is made.
    mode_t made = 07777;
    FaultInjector::Arm(-1);
    FaultInjector::Hook("fstat", [&made] {
        for (const auto& name : testsupport::Entries(".")) {
            if (name != kFile) made = StatOf(name).st_mode & 07777;
        }
    });
    const Outcome outcome = Save();
    ::umask(mask);
    ASSERT_EQ(outcome, Outcome::Saved);
    EXPECT_EQ(made, c.made);
    const struct stat after = StatOf(kFile);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_gid, c.group);
}

INSTANTIATE_TABLE(SafeReplace, TheNewFile, kFirstModeCases);

TEST(SafeReplace, FailureAtEachSystemCallWhileWritingInPlace) {
    // A second name for the file: it is written in place.
    FailEachCall(
        {
            {"open", EIO, Outcome::CreateError, Content::Old},
            {"fstatx", EIO, Outcome::CreateError, Content::Old},
            {"flock", EWOULDBLOCK, Outcome::CreateError, Content::Old},
            {"fallocate", ENOSPC, Outcome::WriteError, Content::Old},
            {"write", ENOSPC, Outcome::WriteError, Content::Old},
            {"ftruncate", EIO, Outcome::WriteError, Content::Mixed},
            {"fsync", EIO, Outcome::WriteError, Content::New},
            {"fstatx", EIO, Outcome::Saved, Content::New},
            {"close", EIO, Outcome::Saved, Content::New},
        },
        [] { ASSERT_EQ(::link(kFile.c_str(), "annan.txt"), 0); }, {"annan.txt", kFile});
}

// One call of a save fails: a failure that tells of the file or its folder
// (no permission, no room, no free inode) chooses writing in place; one that
// passes (no free descriptor, no memory, an input/output error) fails the
// save, which the user can press again, and never changes its way silently.
struct FailureCase {
    const char* name;
    const char* call;
    int nth;  // which call of that name, from 0
    int error;
    Outcome outcome;
    Content content;
    bool inPlace;
};

class OneFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(OneFailure, ChoosesTheWayOrFailsTheSave) {
    const FailureCase& c = GetParam();
    FaultInjector injector;
    ScratchDir dir;
    WriteFile(kFile, kOld);
    const ino_t inode = StatOf(kFile).st_ino;
    FaultInjector::ArmNamed(c.call, c.nth, c.error);
    EXPECT_EQ(Save(), c.outcome) << ::testing::PrintToString(FaultInjector::Log());
    EXPECT_EQ(ReadFile(kFile), c.content == Content::Old ? kOld : kNewContent);
    if (c.content == Content::New) {
        EXPECT_EQ(StatOf(kFile).st_ino == inode, c.inPlace) << "written in place or replaced whole";
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile}) << "a temporary file was left";
}

const FailureCase kFailureCases[] = {
    {"NoFreeDescriptorForTheFolder", "open", 1, EMFILE, Outcome::CreateError, Content::Old, false},
    {"FolderNotReadable", "open", 1, EACCES, Outcome::Saved, Content::New, true},
    {"NoMemoryForTheAttributes", "flistxattr", 0, ENOMEM, Outcome::CreateError, Content::Old,
     false},
    // A file system that keeps no attribute flags (FAT, exFAT through FUSE):
    // replaced whole as any other.
    {"NoAttributeFlagsOnTheFolder", "getflags", 0, ENOTTY, Outcome::Saved, Content::New, false},
    {"NoAttributeFlagsOnTheFile", "getflags", 1, ENOTTY, Outcome::Saved, Content::New, false},
    {"NoFreeDescriptorForTheNewFile", "open", 2, EMFILE, Outcome::CreateError, Content::Old, false},
    {"NoFreeInodeForTheNewFile", "open", 2, ENOSPC, Outcome::Saved, Content::New, true},
    {"QuotaFullForTheNewFile", "open", 2, EDQUOT, Outcome::Saved, Content::New, true},
    {"RenameRefusedAsBusy", "rename", 0, EBUSY, Outcome::Saved, Content::New, true},
    {"RenameRefusedAsNotPermitted", "rename", 0, EPERM, Outcome::Saved, Content::New, true},
    {"RenameInputOutputError", "rename", 0, EIO, Outcome::WriteError, Content::Old, false},
};

INSTANTIATE_TABLE(SafeReplace, OneFailure, kFailureCases);

// A file that holds less than its size said when the load looked (another
// program cut it short in between, or a file of the kernel's whose size is
// a page): the load takes what is there and ends. Each load runs in a
// child with a time limit, so that one that never ends fails the test.
constexpr unsigned kLoadSeconds = 5;

std::string LoadWithin(const std::function<void()>& setUp, const std::string& name = kFile) {
    int pipe[2];
    if (::pipe(pipe) != 0) return "no pipe";
    const int code = RunInChild([&] {
        ::close(pipe[0]);
        ::alarm(kLoadSeconds);
        FaultInjector injector;
        FaultInjector::Arm(-1);
        setUp();
        TStringList loaded;
        loaded.LoadFromFile(name);
        std::string text;
        for (int i = 0; i < loaded.Count(); ++i) {
            text += loaded.Get(i);
            text += '|';
        }
        return ::write(pipe[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 2;
    });
    ::close(pipe[1]);
    std::string text(4096, '\0');
    const ssize_t got = ::read(pipe[0], text.data(), text.size());
    ::close(pipe[0]);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (code == 128 + SIGALRM) return "the load had not ended after " + std::to_string(kLoadSeconds) + " s";
    if (code != 0) return "the load's child ended with " + std::to_string(code);
    return text;
}

TEST(Load, AFileCutShortBetweenItsSizeAndTheReadLoadsWhatIsThere) {
    ScratchDir dir;
    WriteFile(kFile, kOld);
    // The size is known by then: the first read meets the file cut short.
    EXPECT_EQ(LoadWithin([] {
                  FaultInjector::Hook("read", [] { ASSERT_EQ(::truncate(kFile.c_str(), 5), 0); });
              }),
              "100|");
    WriteFile(kFile, kOld);
    EXPECT_EQ(LoadWithin([] {
                  FaultInjector::Hook("read", [] { ASSERT_EQ(::truncate(kFile.c_str(), 0), 0); });
              }),
              "");
}

TEST(Load, AKernelFileWhoseSizeIsAPageLoadsWhatItHolds) {
    // The kernel's own files give a page as their size and hold less, for
    // real: a link to one is loaded as what a read gives.
    const char* kKernelFile = "/sys/kernel/uevent_seqnum";
    struct stat st {};
    ASSERT_EQ(::stat(kKernelFile, &st), 0) << kKernelFile;
    ASSERT_TRUE(S_ISREG(st.st_mode));
    ASSERT_LT(ReadFile(kKernelFile).size(), static_cast<std::size_t>(st.st_size))
        << "its size tells what it holds";
    ScratchDir dir;
    ASSERT_EQ(::symlink(kKernelFile, kFile.c_str()), 0);
    // One line of digits: the number of the kernel's last event.
    const std::string loaded = LoadWithin([] {});
    EXPECT_TRUE(loaded.size() > 1 && loaded.back() == '|' &&
                loaded.find_first_not_of("0123456789") == loaded.size() - 1)
        << loaded;
}

TEST(SafeReplace, ARefusedRenameWhoseContentCannotBeReadBackLeavesTheOldFile) {
    FaultInjector injector;
    ScratchDir dir;
    WriteFile(kFile, kOld);
    FaultInjector::ArmNamed("rename", 0, EBUSY);
    FaultInjector::Hook("read", [] { FaultInjector::ArmNamed("read", 0, EIO); });
    EXPECT_EQ(Save(), Outcome::WriteError);
    EXPECT_EQ(ReadFile(kFile), kOld);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile}) << "a temporary file was left";
}

// A signal that interrupts a call (EINTR) before it did anything: the call
// is made again, and the save or the load goes on as if nothing happened.
struct InterruptedCase {
    const char* name;
    const char* call;
    bool inPlace;        // a second name makes the save write in place
    bool cannotReserve;  // the file system cannot reserve room: zeros lengthen the file
    bool refused;        // the rename is refused: the new file is read back
};

void PrintTo(const InterruptedCase& c, std::ostream* out) { testsupport::PrintRowText(c.name, out); }

const InterruptedCase kInterruptedCases[] = {
    {"a write of the new file", "write", false, false, false},
    {"a write in place", "write", true, false, false},
    {"a write of zeros lengthening the file", "pwrite", true, true, false},
    {"a read of the new file after a refused rename", "read", false, false, true},
};

class AnInterruptedCall : public ::testing::TestWithParam<InterruptedCase> {};

TEST_P(AnInterruptedCall, IsMadeAgain) {
    const InterruptedCase& c = GetParam();
    FaultInjector injector;
    ScratchDir dir;
    WriteFile(kFile, kOld);
    if (c.inPlace) {
        ASSERT_EQ(::link(kFile.c_str(), "annan.txt"), 0);
    }
    // Longer than the old content, so that zeros have room to lengthen it.
    const std::vector<std::string> lines = {"7", "8", std::string(100, 'n')};
    std::string expected;
    for (const auto& line : lines) expected += line + "\r\n";
    if (c.cannotReserve) FaultInjector::ArmNamed("fallocate", 0, EOPNOTSUPP);
    if (c.refused) FaultInjector::ArmNamed("rename", 0, EBUSY);
    // Armed at the call itself, which then fails once.
    bool interrupted = false;
    const std::string call = c.call;
    FaultInjector::Hook(c.call, [call, &interrupted] {
        FaultInjector::ArmNamed(call.c_str(), 0, EINTR);
        interrupted = true;
    });
    EXPECT_EQ(Save(kFile, lines), Outcome::Saved) << ::testing::PrintToString(FaultInjector::Log());
    EXPECT_EQ(ReadFile(kFile), expected);
    EXPECT_TRUE(interrupted) << "the save made no such call";
}

INSTANTIATE_TEST_SUITE_P(SafeReplace, AnInterruptedCall, ::testing::ValuesIn(kInterruptedCases),
                         testsupport::RowName());

TEST(Load, AnInterruptedReadIsMadeAgain) {
    FaultInjector injector;
    ScratchDir dir;
    WriteFile(kFile, kOld);
    FaultInjector::ArmNamed("read", 0, EINTR);
    TStringList loaded;
    EXPECT_NO_THROW(loaded.LoadFromFile(kFile));
    EXPECT_EQ(loaded.Count(), 3);
}

struct ShortWriteCase {
    const char* name;
    bool inPlace;        // a second name makes the save write in place
    size_t limit;        // bytes a write writes at most
    int times;           // how many writes are short; -1 every one
    bool cannotReserve;  // the file system cannot reserve room
};

class ShortWrites : public ::testing::TestWithParam<ShortWriteCase> {};

TEST_P(ShortWrites, AreWrittenOnUntilTheWholeContent) {
    const ShortWriteCase& c = GetParam();
    FaultInjector injector;
    ScratchDir dir;
    WriteFile(kFile, kOld);
    if (c.inPlace) {
        ASSERT_EQ(::link(kFile.c_str(), "annan.txt"), 0);
    }
    const std::vector<std::string> lines = {"7", "8", std::string(20000, 'n'), "sist"};
    std::string expected;
    for (const auto& line : lines) expected += line + "\r\n";
    if (c.cannotReserve) FaultInjector::ArmNamed("fallocate", 0, EOPNOTSUPP);
    FaultInjector::LimitWrites(c.limit, c.times);
    ListOf(lines).SaveToFile(kFile);
    EXPECT_TRUE(ReadFile(kFile) == expected) << ReadFile(kFile).size() << " bytes";
    const auto& log = FaultInjector::Log();
    EXPECT_GT(std::count(log.begin(), log.end(), "write"), 1) << "no short write happened";
}

const ShortWriteCase kShortWriteCases[] = {
    {"ReplacedShortOnce", false, 100, 1, false},
    {"ReplacedShortEveryTime", false, 7, -1, false},
    {"InPlaceShortOnce", true, 100, 1, false},
    {"InPlaceShortEveryTime", true, 7, -1, false},
    {"InPlaceWithoutReservingShortEveryTime", true, 7, -1, true},
};

INSTANTIATE_TABLE(SafeReplace, ShortWrites, kShortWriteCases);

TEST(SafeReplace, WhereRoomCannotBeReservedAFullDiskLeavesTheOldContentWhole) {
    // ext2, ext3, NFSv3: fallocate is not supported. The file is written in
    // place (it has a second name, or the rename was refused), and the disk
    // then holds no more than 1000 bytes of it.
    FaultInjector injector;
    const std::vector<std::string> lines = {"7", "8", std::string(5000, 'n')};
    for (const bool refused : {false, true}) {
        for (const bool full : {true, false}) {
            SCOPED_TRACE(std::string(refused ? "a refused rename, " : "a second name, ") +
                         (full ? "a full disk" : "room enough"));
            ScratchDir dir;
            WriteFile(kFile, kOld);
            if (refused) {
                // Armed once the new file is removed again, after the rename.
                FaultInjector::ArmNamed("rename", 0, EBUSY);
                FaultInjector::Hook("unlink", [full] {
                    FaultInjector::ArmNamed("fallocate", 0, EOPNOTSUPP);
                    if (full) FaultInjector::DiskHolds(1000);
                });
            } else {
                ASSERT_EQ(::link(kFile.c_str(), "annan.txt"), 0);
                FaultInjector::ArmNamed("fallocate", 0, EOPNOTSUPP);
                if (full) FaultInjector::DiskHolds(1000);
            }
            EXPECT_EQ(Save(kFile, lines), full ? Outcome::WriteError : Outcome::Saved);
            std::string expected;
            for (const auto& line : lines) expected += line + "\r\n";
            EXPECT_TRUE(ReadFile(kFile) == (full ? kOld : expected)) << ReadFile(kFile).substr(0, 30);
            FaultInjector::DiskHolds(-1);
        }
    }
}

TEST(SafeReplace, FlagsThatCannotBeGivenMeanWritingInPlace) {
    // On a file system that has the flag, whatever the temporary directory
    // is on.
    if (const std::string why = testsupport::Ext4Dir::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    testsupport::Ext4Dir dir;
    FaultInjector injector;
    WriteFile(kFile, kOld);
    ASSERT_EQ(std::system("chattr +d tovlek.txt"), 0);
    const ino_t inode = StatOf(kFile).st_ino;
    FaultInjector::ArmNamed("setflags", 0, EPERM);
    EXPECT_EQ(Save(), Outcome::Saved);
    EXPECT_EQ(ReadFile(kFile), kNewContent);
    EXPECT_EQ(StatOf(kFile).st_ino, inode);
    const int fd = ::open(kFile.c_str(), O_RDONLY);
    int flags = 0;
    ASSERT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
    ::close(fd);
    EXPECT_NE(flags & FS_NODUMP_FL, 0);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile});
}

TEST(SafeReplace, TheNewContentIsFlushedBeforeTheRenameAndTheFolderAfter) {
    FaultInjector injector;
    ScratchDir dir;
    WriteFile(kFile, kOld);
    FaultInjector::Arm(-1);
    ASSERT_EQ(Save(), Outcome::Saved);
    const std::string folder = std::filesystem::canonical(dir.path()).string();
    const auto& flushed = FaultInjector::Flushed();
    ASSERT_EQ(flushed.size(), 3u) << ::testing::PrintToString(flushed);
    const std::string start = folder + "/.tovlek.txt.";
    EXPECT_EQ(flushed[0].substr(0, start.size()), start) << flushed[0];
    EXPECT_EQ(flushed[1], "rename to tovlek.txt");
    EXPECT_EQ(flushed[2], folder);
}

// Another program puts a new file in place of the balance file after the
// save opened it and before it holds the lock. The save must notice and save
// the file now there, whichever way each is written.
struct ReplacedCase {
    const char* name;
    bool oldLinked;  // the file first opened has a second name (in place)
    bool newLinked;  // so has the one put in its place
};

class ReplacedBeforeTheLock : public ::testing::TestWithParam<ReplacedCase> {};

TEST_P(ReplacedBeforeTheLock, TheFileNowInPlaceIsSaved) {
    const ReplacedCase& c = GetParam();
    FaultInjector injector;
    ScratchDir dir;
    WriteFile(kFile, kOld);
    ASSERT_EQ(::chmod(kFile.c_str(), 0600), 0);
    if (c.oldLinked) {
        ASSERT_EQ(::link(kFile.c_str(), "gammal.txt"), 0);
    }
    const std::string other = "9\r\n9\r\nannan rad\r\n";
    WriteFile("ny.txt", other);
    ASSERT_EQ(::chmod("ny.txt", 0640), 0);
    if (c.newLinked) {
        ASSERT_EQ(::link("ny.txt", "kopia.txt"), 0);
    }
    FaultInjector::Arm(-1);
    FaultInjector::Hook("flock", [] { ASSERT_EQ(::rename("ny.txt", kFile.c_str()), 0); });
    EXPECT_EQ(Save(), Outcome::Saved);
    EXPECT_EQ(ReadFile(kFile), kNewContent);
    EXPECT_EQ(StatOf(kFile).st_mode & 07777, 0640u) << "the permissions of the file replaced";
    if (c.oldLinked) {
        EXPECT_EQ(ReadFile("gammal.txt"), kOld);
    }
    if (c.newLinked) {
        EXPECT_EQ(ReadFile("kopia.txt"), kNewContent);
    }
}

const ReplacedCase kReplacedCases[] = {
    {"ReplacedWhole", false, false},
    {"FirstOneInPlace", true, false},
    {"NewOneInPlace", false, true},
    {"BothInPlace", true, true},
};

INSTANTIATE_TABLE(SafeReplace, ReplacedBeforeTheLock, kReplacedCases);

TEST(SafeReplace, FailureAtEachSystemCallThroughALinkKeepsAWholeFile) {
    // tovlek.txt -> data/link.txt -> ../real.txt: the walk's own calls (each
    // step opened, each link looked at) are in the call table too. Whichever
    // fails, the file where the links lead is whole, nothing is made beside
    // it or the links, and the links stay links.
    FaultInjector injector;
    ScratchDir dir;
    ASSERT_EQ(::mkdir("data", 0755), 0);
    ASSERT_EQ(::symlink("../real.txt", "data/link.txt"), 0);
    ASSERT_EQ(::symlink("data/link.txt", kFile.c_str()), 0);
    WriteFile("real.txt", kOld);
    FaultInjector::Arm(-1);
    ASSERT_EQ(Save(), Outcome::Saved);
    ASSERT_EQ(ReadFile("real.txt"), kNewContent);
    const std::vector<std::string> calls = FaultInjector::Log();
    // Each link met, then held; data and .. held; the file, its folder and
    // the new file.
    const auto opens = std::count(calls.begin(), calls.end(), "open");
    EXPECT_GE(opens, 9) << "the walk's steps are not opened through the call table: "
                        << ::testing::PrintToString(calls);
    for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
        SCOPED_TRACE("failing call " + std::to_string(i) + ": " + calls[i]);
        WriteFile("real.txt", kOld);
        FaultInjector::Arm(i, EIO);
        const Outcome outcome = Save();
        const std::string now = ReadFile("real.txt");
        EXPECT_TRUE(now == kOld || (now == kNewContent && outcome != Outcome::CreateError)) << now;
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"data", "real.txt", kFile}));
        EXPECT_EQ(testsupport::Entries("data"), std::vector<std::string>{"link.txt"});
        struct stat st {};
        EXPECT_TRUE(::lstat(kFile.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
        EXPECT_TRUE(::lstat("data/link.txt", &st) == 0 && S_ISLNK(st.st_mode));
    }
}

// Another instance of the program, in a child process, holding the balance
// file open in the given mode until released.
class OtherInstance {
public:
    explicit OtherInstance(FileMode mode) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            try {
                TFileStream stream(kFile, mode);
                char byte = 'r';
                if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
                while (::read(release[0], &byte, 1) > 0) {
                }
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char byte = 0;
        held_ = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~OtherInstance() { Release(); }

    bool held() const { return held_; }

    void Release() {
        if (release_ < 0) return;
        ::close(release_);
        release_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

TEST(Locks, AReadingInstanceBlocksOnlyReplacing) {
    ScratchDir dir;
    WriteFile(kFile, kOld);
    OtherInstance reader(FileMode::OpenRead);
    ASSERT_TRUE(reader.held());

    TStringList loaded;
    EXPECT_NO_THROW(loaded.LoadFromFile(kFile));
    EXPECT_THROW(ListOf({"1", "2"}).SaveToFile(kFile), EFCreateError);
    EXPECT_EQ(ReadFile(kFile), kOld);

    reader.Release();
    EXPECT_NO_THROW(ListOf({"1", "2"}).SaveToFile(kFile));
    EXPECT_EQ(ReadFile(kFile), "1\r\n2\r\n");
}

TEST(Locks, AReplacingInstanceBlocksEverything) {
    ScratchDir dir;
    WriteFile(kFile, kOld);
    OtherInstance writer(FileMode::Create);
    ASSERT_TRUE(writer.held());

    TStringList loaded;
    EXPECT_THROW(loaded.LoadFromFile(kFile), EFOpenError);
    EXPECT_THROW(ListOf({"1", "2"}).SaveToFile(kFile), EFCreateError);

    writer.Release();
    EXPECT_NO_THROW(loaded.LoadFromFile(kFile));
    EXPECT_EQ(loaded.Count(), 3);
    // The other instance wrote nothing: its stream was never committed.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile});
}


// Whether a change after a stamp could keep its change time, by the clock
// that stamps changes: in units of 1 ns, a tick of 4 ms.
struct RacyCase {
    const char* name;
    std::int64_t changed;  // relative to now
    std::int64_t now;
    bool racy;
};

void PrintTo(const RacyCase& c, std::ostream* out) { *out << c.name; }

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kTick = 4'000'000;
constexpr std::int64_t kNow = 1'700'000'000 * kSecond + 123'456'789;

const std::vector<RacyCase> kRacyCases = {
    {"changed at the tick of now", kNow, kNow, true},
    {"changed within the tick before now", kNow - kTick + 1, kNow, true},
    {"changed a whole tick before now", kNow - kTick, kNow, false},
    {"changed long before", kNow - 60 * kSecond, kNow, false},
    // Finer than the clock, within its tick: the file system stamps a change
    // apart once its time was asked.
    {"fine-grained within the tick ahead", kNow + kTick / 2, kNow, false},
    {"ahead of the clock by more than a tick", kNow + 2 * kTick, kNow, true},
    {"whole seconds, this second", 1'700'000'000 * kSecond, 1'700'000'000 * kSecond + 5 * kTick, true},
    {"whole seconds, two seconds before", 1'700'000'000 * kSecond, 1'700'000'002 * kSecond, false},
    {"whole seconds, a second before", 1'700'000'000 * kSecond, 1'700'000'001 * kSecond + kTick, true},
};

class Stamp : public testing::TestWithParam<RacyCase> {};

TEST_P(Stamp, IsRacyWhereALaterChangeCouldKeepItsTime) {
    const RacyCase& c = GetParam();
    platform::FileFacts facts;
    facts.changed = c.changed;
    facts.now = c.now;
    facts.tick = kTick;
    facts.second = kSecond;
    EXPECT_EQ(platform::MayHideChange(facts), c.racy);
}

INSTANTIATE_TEST_SUITE_P(ChangeCheck, Stamp, testing::ValuesIn(kRacyCases), testsupport::RowName());

// Every fstatx of the file gives the change time that a file system with
// coarse timestamps gives a change in the tick of the first call: a change
// made in that tick keeps it.
class CoarseChangeTime {
public:
    CoarseChangeTime() {
        os::Current().fstatx = [](int fd, unsigned mask, struct statx* st) {
            const int result = os::System().fstatx(fd, mask, st);
            if (result != 0) return result;
            if (!pinned_) {
                timespec now {};
                ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
                time_ = {now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec), 0};
                pinned_ = true;
            }
            st->stx_ctime = time_;
            return result;
        };
    }
    ~CoarseChangeTime() {
        os::Current() = os::System();
        pinned_ = false;
    }

private:
    static inline bool pinned_ = false;
    static inline struct statx_timestamp time_ {};
};

// What an editor does that a stamp must still see: the same length written
// over in place at once, and its modification time put back.
void WriteOverKeepingTheTime(const std::string& bytes) {
    struct stat before {};
    ASSERT_EQ(::stat(kFile.c_str(), &before), 0);
    testsupport::OverwriteFile(kFile, bytes);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, kFile.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(kFile.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

platform::FileStamp Loaded(TStringList& list) {
    TFileStream stream(kFile, FileMode::OpenRead);
    list.LoadFromStream(stream);
    return stream.Stamp();
}

TEST(ChangeCheck, SeesTheSameLengthWrittenOverWithTheTimePutBack) {
    ScratchDir dir;
    WriteFile(kFile, "100\r\n250\r\nrad tre\r\n");
    TStringList list;
    const platform::FileStamp stamp = Loaded(list);
    ASSERT_TRUE(stamp.known);
    WriteOverKeepingTheTime("100\r\n250\r\nRAD TRE\r\n");
    TFileStream save(kFile, FileMode::Create);
    EXPECT_TRUE(save.ChangedSince(stamp));
    EXPECT_EQ(save.ReadAll(), "100\r\n250\r\nRAD TRE\r\n");
}

TEST(ChangeCheck, SeesAChangeWithinTheClocksTickWhereTheTimeCannotTell) {
    ScratchDir dir;
    WriteFile(kFile, "100\r\n250\r\nrad tre\r\n");
    CoarseChangeTime coarse;
    TStringList list;
    const platform::FileStamp stamp = Loaded(list);
    ASSERT_TRUE(stamp.known);
    EXPECT_TRUE(stamp.racy);
    WriteOverKeepingTheTime("100\r\n250\r\nRAD TRE\r\n");
    TFileStream save(kFile, FileMode::Create);
    EXPECT_TRUE(save.ChangedSince(stamp));
    EXPECT_EQ(save.ReadAll(), "100\r\n250\r\nRAD TRE\r\n");
}

TEST(ChangeCheck, ReadsNothingWhenNothingChanged) {
    ScratchDir dir;
    WriteFile(kFile, "100\r\n250\r\nrad tre\r\n");
    money::Book b;
    money::LoadBook(b);
    b.cash = 101;
    money::SaveBook(b);
    // The stamp of a save tells for sure once its time is behind the clock's
    // tick, at once where the file system says so.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (b.stamp.racy && std::chrono::steady_clock::now() < deadline) {
        money::SaveBook(b);
    }
    ASSERT_FALSE(b.stamp.racy) << "every stamp of a save was racy for 3 s";
    FaultInjector injector;
    FaultInjector::Arm(-1);
    b.cash = 102;
    EXPECT_FALSE(money::SaveBook(b));
    const auto log = FaultInjector::Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "read"), 0) << testing::PrintToString(log);
    EXPECT_EQ(ReadFile(kFile), "102\r\n250\r\nrad tre\r\n");
}


TEST(ChangeCheck, ASaveThatFailedWithItsContentInPlaceIsNotAddedAgain) {
    ScratchDir dir;
    WriteFile(kFile, "100\r\n250\r\nrad tre\r\n");
    money::Book b;
    money::LoadBook(b);
    FaultInjector injector;
    // The new content has the file's name, but the folder is not flushed.
    FaultInjector::ArmNamed("fsync", 1, EIO);
    b.cash = 105;
    EXPECT_THROW(money::SaveBook(b), EWriteError);
    ASSERT_EQ(ReadFile(kFile), "105\r\n250\r\nrad tre\r\n");
    FaultInjector::Arm(-1);
    b.bank = 251;
    money::SaveBook(b);
    EXPECT_EQ(ReadFile(kFile), "105\r\n251\r\nrad tre\r\n");
    EXPECT_EQ(b.cash, 105);
}

}  // namespace
