// A save keeps the balance file what it was: the same owner, group and
// permissions, its hard links, its ACL and extended attributes. Where a new
// file could not carry all of that, or the directory will not let it take
// the old one's place, the save writes the file in place, reserving the room
// first so that a full disk or a size limit leaves the old content whole.
//
// The saves run in child processes, as root or as the user nobody, against
// real files, real permissions and real limits; mounts and small file
// systems in a private mount namespace. No call is made to fail here: that
// is file_stream_test.cpp's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "money/Book.h"
#include "platform/Classes.h"
#include "platform/posix/OsCalls.h"
#include "support/Rows.h"
#include "support/TestSupport.h"

namespace {

using platform::EFCreateError;
using platform::EWriteError;
using platform::TStringList;
using testsupport::ReadFile;
using testsupport::RunInChild;
using testsupport::ScratchDir;
using testsupport::UnprivilegedUid;
using testsupport::WriteFile;

const std::string kFile = money::kBalanceFileName;
const std::string kOld = "100\r\n250\r\nrad tre\r\n";
const std::string kNew = "1\r\n2\r\nrad tre\r\n";

enum class As { Root, Nobody };

const char* Name(As as) { return as == As::Root ? "root" : "nobody"; }

struct stat StatOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    return st;
}

// Saves lines to the balance file in a child process running as the given
// user, under an optional file size limit, and tells what became of it:
// "saved", "EFCreateError", "EWriteError", or something that went wrong.
std::string SaveAs(As as, const std::vector<std::string>& lines, rlim_t sizeLimit = 0) {
    const int code = RunInChild(
        [&] {
            // The signal that a write past the limit sends is left as it is:
            // it would end the program.
            if (sizeLimit != 0) {
                const rlimit limit{sizeLimit, sizeLimit};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
            }
            TStringList list;
            for (const auto& line : lines) list.Add(line);
            try {
                list.SaveToFile(kFile);
            } catch (const EFCreateError& e) {
                return e.Message == "Cannot create file tovlek.txt" ? 1 : 11;
            } catch (const EWriteError& e) {
                return e.Message == "Stream write error" ? 2 : 12;
            }
            return 0;
        },
        as == As::Nobody);
    switch (code) {
        case 0: return "saved";
        case 1: return "EFCreateError";
        case 2: return "EWriteError";
        default: return "child exit code " + std::to_string(code);
    }
}

std::string SaveAs(As as) { return SaveAs(as, {"1", "2", "rad tre"}); }

// The balance file, owned as given, in the scratch directory.
void MakeFile(uid_t uid, gid_t gid, mode_t mode, const std::string& content = kOld) {
    WriteFile(kFile, content);
    ASSERT_EQ(::chown(kFile.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(kFile.c_str(), mode), 0);
}

const uid_t kNobody = UnprivilegedUid();
// A user who is neither root nor the saver.
constexpr uid_t kAnotherUser = 5001;

// A file with no write permission bit is read-only for everyone, as the
// read-only attribute is on Windows, for administrators too.
struct ReadOnlyCase {
    As saver;
    uid_t owner;
    mode_t mode;
};

std::string RowText(const ReadOnlyCase& c) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
    return std::string("saved by ") + Name(c.saver) + ", owner " + std::to_string(c.owner) +
           ", mode " + mode;
}

const ReadOnlyCase kReadOnlyCases[] = {
    {As::Root, 0, 0444},
    {As::Root, 0, 0400},
    {As::Root, kNobody, 0440},
    {As::Nobody, kNobody, 0444},
    {As::Nobody, 0, 0444},
};

class ReadOnlyFileIsNeverWrittenNotEvenByRoot
    : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyFileIsNeverWrittenNotEvenByRoot, Case) {
    const ReadOnlyCase& c = GetParam();
    ScratchDir dir;
    MakeFile(c.owner, c.owner, c.mode);
    const ino_t inode = StatOf(kFile).st_ino;
    EXPECT_EQ(SaveAs(c.saver), "EFCreateError");
    EXPECT_EQ(ReadFile(kFile), kOld);
    EXPECT_EQ(StatOf(kFile).st_ino, inode);
    EXPECT_EQ(StatOf(kFile).st_mode & 07777, c.mode);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile});
}

INSTANTIATE_TABLE(FileIdentity, ReadOnlyFileIsNeverWrittenNotEvenByRoot, kReadOnlyCases);

const gid_t kRootGroup = 0;

struct KeepsOwnerGroupAndPermissionsCase {
    const char* name;
    As saver;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool replaced;  // whether the save could still replace the file whole
};

const KeepsOwnerGroupAndPermissionsCase kKeepsOwnerGroupAndPermissionsCases[] = {
    {"root saves a user's file", As::Root, kNobody, kNobody, 0640, true},
    {"root saves a user's file in a group of root's", As::Root, kNobody, kRootGroup, 0664, true},
    {"a user saves their own file", As::Nobody, kNobody, kNobody, 0600, true},
    // nobody is not in root's group, so a new file could not have it.
    {"a user saves their file in a group they are not in", As::Nobody, kNobody, kRootGroup, 0664,
     false},
    // Only root may give a new file to another user.
    {"a user saves another user's file", As::Nobody, 0, kRootGroup, 0666, false},
};

class KeepsOwnerGroupAndPermissions
    : public ::testing::TestWithParam<KeepsOwnerGroupAndPermissionsCase> {};

TEST_P(KeepsOwnerGroupAndPermissions, Case) {
    const KeepsOwnerGroupAndPermissionsCase& c = GetParam();
    ScratchDir dir;
    MakeFile(c.uid, c.gid, c.mode);
    const ino_t inode = StatOf(kFile).st_ino;
    ASSERT_EQ(SaveAs(c.saver), "saved");
    const struct stat after = StatOf(kFile);
    EXPECT_EQ(ReadFile(kFile), kNew);
    EXPECT_EQ(after.st_uid, c.uid);
    EXPECT_EQ(after.st_gid, c.gid);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(after.st_ino != inode, c.replaced) << "replaced whole or written in place";
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile});
}

INSTANTIATE_TABLE(FileIdentity, KeepsOwnerGroupAndPermissions, kKeepsOwnerGroupAndPermissionsCases);

TEST(FileIdentity, TheUserCanStillSaveAfterRootDid) {
    ScratchDir dir;
    MakeFile(kNobody, kNobody, 0600);
    ASSERT_EQ(SaveAs(As::Root, {"5", "6"}), "saved");
    EXPECT_EQ(SaveAs(As::Nobody, {"7", "8"}), "saved");
    EXPECT_EQ(ReadFile(kFile), "7\r\n8\r\n");
}

TEST(FileIdentity, HardLinksStillShareTheFile) {
    ScratchDir dir;
    ASSERT_EQ(::mkdir("arkiv", 0777), 0);
    WriteFile("arkiv/saldo.txt", kOld);
    ASSERT_EQ(::link("arkiv/saldo.txt", kFile.c_str()), 0);
    ASSERT_EQ(::link("arkiv/saldo.txt", "annan.txt"), 0);
    const ino_t inode = StatOf(kFile).st_ino;

    ASSERT_EQ(SaveAs(As::Root), "saved");
    for (const char* path : {"arkiv/saldo.txt", "annan.txt", kFile.c_str()}) {
        EXPECT_EQ(ReadFile(path), kNew) << path;
        EXPECT_EQ(StatOf(path).st_ino, inode) << path;
    }
    EXPECT_EQ(StatOf(kFile).st_nlink, 3u);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"annan.txt", "arkiv", kFile}));
}

// Like /tmp: anyone may add files, but only a file's owner (or root) may
// remove or replace it, so a rename over it is refused.
struct StickyDirectoryOfAnotherUserCase {
    const char* name;
    As saver;
    uid_t owner;
    mode_t mode;
    const char* outcome;
    bool replaced;
};

const StickyDirectoryOfAnotherUserCase kStickyDirectoryOfAnotherUserCases[] = {
    {"writable for the user: written in place", As::Nobody, 0, 0666, "saved", false},
    {"not writable for the user: refused before writing", As::Nobody, 0, 0644, "EFCreateError",
     false},
    {"root replaces a user's file, which stays the user's", As::Root, kNobody, 0644, "saved", true},
};

class StickyDirectoryOfAnotherUser
    : public ::testing::TestWithParam<StickyDirectoryOfAnotherUserCase> {};

TEST_P(StickyDirectoryOfAnotherUser, Case) {
    const StickyDirectoryOfAnotherUserCase& c = GetParam();
    ScratchDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    MakeFile(c.owner, c.owner, c.mode);
    const ino_t inode = StatOf(kFile).st_ino;
    EXPECT_EQ(SaveAs(c.saver), c.outcome);
    const struct stat after = StatOf(kFile);
    EXPECT_EQ(ReadFile(kFile), std::string(c.outcome) == "saved" ? kNew : kOld);
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(after.st_ino != inode, c.replaced);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile}) << "a temporary file was left";
}

INSTANTIATE_TABLE(FileIdentity, StickyDirectoryOfAnotherUser, kStickyDirectoryOfAnotherUserCases);

// Whether the current directory's file system keeps user extended
// attributes and ACLs on its files.
bool KeepsExtendedAttributes() {
    WriteFile("probe", "");
    const bool user = ::setxattr("probe", "user.probe", "1", 1, 0) == 0;
    const bool acl = std::system("setfacl -m u:nobody:r probe 2>/dev/null") == 0;
    ::unlink("probe");
    return user && acl;
}

std::string Attribute(const std::string& path, const char* name) {
    std::string value(65536, '\0');
    const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
    if (n < 0) return "(none: " + std::to_string(errno) + ")";
    value.resize(static_cast<std::size_t>(n));
    return value;
}

TEST(FileIdentity, AclAndExtendedAttributesSurvive) {
    // The system's temporary directory may be a file system without them
    // (an old tmpfs); an ext4 of the test's own is made instead.
    ScratchDir scratch;
    std::unique_ptr<testsupport::Ext4Dir> ext4;
    if (!KeepsExtendedAttributes()) {
        if (const std::string why = testsupport::Ext4Dir::Unavailable(); !why.empty()) {
            GTEST_SKIP() << "no ACLs in the temporary directory, and " << why;
        }
        ext4 = std::make_unique<testsupport::Ext4Dir>();
        ASSERT_TRUE(KeepsExtendedAttributes()) << "ext4 without ACLs or user attributes";
    }
    const auto entries = [&] { return ext4 ? ext4->Entries() : scratch.Entries(); };
    const char* kAcl = "system.posix_acl_access";
    MakeFile(0, 0, 0644);
    // The ACL lets nobody write a file that its mode bits would not let them.
    ASSERT_EQ(std::system("setfacl -m u:nobody:rw tovlek.txt"), 0);
    const char note[] = "sparad av tovlek";
    ASSERT_EQ(::setxattr(kFile.c_str(), "user.anteckning", note, sizeof note - 1, 0), 0);
    const std::string acl = Attribute(kFile, kAcl);
    const mode_t mode = StatOf(kFile).st_mode & 07777;

    ASSERT_EQ(SaveAs(As::Root, {"5", "6"}), "saved");
    EXPECT_EQ(ReadFile(kFile), "5\r\n6\r\n");
    EXPECT_EQ(Attribute(kFile, kAcl), acl);
    EXPECT_EQ(Attribute(kFile, "user.anteckning"), note);
    EXPECT_EQ(StatOf(kFile).st_mode & 07777, mode);
    EXPECT_EQ(entries(), std::vector<std::string>{kFile});

    // Through the ACL, nobody may still save it.
    EXPECT_EQ(SaveAs(As::Nobody, {"7", "8"}), "saved");
    EXPECT_EQ(ReadFile(kFile), "7\r\n8\r\n");
    EXPECT_EQ(Attribute(kFile, kAcl), acl);
    EXPECT_EQ(Attribute(kFile, "user.anteckning"), note);
    EXPECT_EQ(entries(), std::vector<std::string>{kFile});
}

// trusted.* attributes are root's alone: a process without CAP_SYS_ADMIN can
// neither list nor set them. Root's save keeps them; their owner's save does
// not see them, replaces the file whole and so loses them.
TEST(FileIdentity, TrustedAttributesAreKeptByRootsSavesOnly) {
    const std::string buildTree = std::filesystem::current_path().string();
    auto dir = std::make_unique<ScratchDir>();
    const auto keepsTrusted = [] {
        WriteFile("probe", "");
        const bool kept = ::setxattr("probe", "trusted.probe", "1", 1, 0) == 0;
        ::unlink("probe");
        return kept;
    };
    if (!keepsTrusted()) {
        dir = std::make_unique<ScratchDir>(buildTree);
        if (!keepsTrusted()) GTEST_SKIP() << "no file system here keeps trusted attributes";
    }
    ASSERT_EQ(::chmod(dir->path().c_str(), 0777), 0);
    MakeFile(kNobody, kNobody, 0600);
    const char note[] = "satt av root";
    ASSERT_EQ(::setxattr(kFile.c_str(), "trusted.tovlek", note, sizeof note - 1, 0), 0);

    ASSERT_EQ(SaveAs(As::Root, {"5", "6"}), "saved");
    EXPECT_EQ(ReadFile(kFile), "5\r\n6\r\n");
    EXPECT_EQ(Attribute(kFile, "trusted.tovlek"), note);

    const ino_t inode = StatOf(kFile).st_ino;
    ASSERT_EQ(SaveAs(As::Nobody, {"7", "8"}), "saved");
    EXPECT_EQ(ReadFile(kFile), "7\r\n8\r\n");
    EXPECT_NE(StatOf(kFile).st_ino, inode) << "replaced whole";
    EXPECT_EQ(Attribute(kFile, "trusted.tovlek"), "(none: " + std::to_string(ENODATA) + ")");
    EXPECT_EQ(dir->Entries(), std::vector<std::string>{kFile});
}

// The file size limit refuses every byte past 4 KiB, as a full disk
// refuses a write; it binds a write over existing bytes as well, and
// its signal would end the program.
constexpr rlim_t kLimit = 4096;
const std::string kBigOld = "100\r\n250\r\n" + std::string(100000, 'g') + "\r\n";

struct SizeLimitCase {
    const char* content;
    const char* why;  // why the save writes in place, if it does
    std::string old;
    std::vector<std::string> lines;
};

std::string RowText(const SizeLimitCase& c) {
    const std::string why = c.why;
    return std::string(c.content) + (why.empty() ? ", replaced" : ", in place for a " + why);
}

const SizeLimitCase kSizeLimitCases[] = {
    {"a larger file", "locked directory", kOld, {"1", "2", std::string(100000, 'n')}},
    {"the same size", "locked directory", kBigOld, {"7", "8", std::string(100004, 'n')}},
    {"a larger file", "hard link", kOld, {"1", "2", std::string(100000, 'n')}},
    {"the same size", "sticky directory", kBigOld, {"7", "8", std::string(100004, 'n')}},
    // For comparison, a file replaced whole.
    {"a larger file", "", kOld, {"1", "2", std::string(100000, 'n')}},
};

class WritingInPlaceWithASizeLimitLeavesTheOldContentWhole
    : public ::testing::TestWithParam<SizeLimitCase> {};

TEST_P(WritingInPlaceWithASizeLimitLeavesTheOldContentWhole, Case) {
    const SizeLimitCase& c = GetParam();
    const std::string why = c.why;
    ScratchDir dir;
    MakeFile(0, 0, 0666, c.old);
    As saver = As::Nobody;
    if (why == "locked directory") {
        ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    } else if (why == "hard link") {
        ASSERT_EQ(::link(kFile.c_str(), "l\xE4nk.txt"), 0);
        saver = As::Root;
    } else if (why == "sticky directory") {
        ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    } else {
        saver = As::Root;
    }
    const ino_t inode = StatOf(kFile).st_ino;

    EXPECT_EQ(SaveAs(saver, c.lines, kLimit), "EWriteError");
    EXPECT_EQ(ReadFile(kFile).size(), c.old.size());
    EXPECT_TRUE(ReadFile(kFile) == c.old) << "the old content was overwritten";

    // Without the limit the same save goes through, in place.
    EXPECT_EQ(SaveAs(saver, c.lines), "saved");
    std::string expected;
    for (const auto& line : c.lines) expected += line + "\r\n";
    EXPECT_TRUE(ReadFile(kFile) == expected);
    EXPECT_EQ(StatOf(kFile).st_ino != inode, why.empty());
    ::chmod(dir.path().c_str(), 0777);
    EXPECT_EQ(dir.Entries().size(), why == "hard link" ? 2u : 1u) << "a temporary file was left";
}

INSTANTIATE_TABLE(FileIdentity, WritingInPlaceWithASizeLimitLeavesTheOldContentWhole,
                  kSizeLimitCases);

}  // namespace

namespace {

// The attribute flags (chattr) of a file.
unsigned FlagsOf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    int flags = 0;
    const int result = ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
    ::close(fd);
    if (result != 0) throw std::runtime_error("no attribute flags on " + path);
    return static_cast<unsigned>(flags);
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

// Takes the append-only attribute off a folder again at the end of a test,
// so that it can be removed.
struct AppendOnly {
    explicit AppendOnly(std::string dir) : dir(std::move(dir)) {}
    ~AppendOnly() { Shell("chattr -a '" + dir + "' 2>/dev/null"); }
    std::string dir;
};

// Runs body in a child process with a mount namespace of its own, so that
// the mounts it makes are seen by no one else and go with it.
int InPrivateMounts(const std::function<int()>& body) {
    return RunInChild([&] {
        const std::string why = testsupport::PrivateMounts();
        if (!why.empty()) {
            std::fprintf(stderr, "no private mount namespace: %s\n", why.c_str());
            return 91;
        }
        return body();
    });
}

// The outcome of a save in this process, as SaveAs tells it.
std::string SaveHere(const std::vector<std::string>& lines) {
    TStringList list;
    for (const auto& line : lines) list.Add(line);
    try {
        list.SaveToFile(kFile);
    } catch (const EFCreateError&) {
        return "EFCreateError";
    } catch (const EWriteError&) {
        return "EWriteError";
    }
    return "saved";
}

int CodeOf(const std::string& outcome) {
    return outcome == "saved" ? 0 : outcome == "EFCreateError" ? 1 : outcome == "EWriteError" ? 2 : 3;
}

TEST(RefusedRename, AnAppendOnlyFolderIsWrittenInPlace) {
    // New files may be made there, but none renamed over the old one or
    // removed again: a temporary file would stay for ever. On a file system
    // that has the flag, whatever the temporary directory is on.
    if (const std::string why = testsupport::Ext4Dir::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    testsupport::Ext4Dir dir;
    MakeFile(0, 0, 0644);
    const ino_t inode = StatOf(kFile).st_ino;
    ASSERT_EQ(Shell("chattr +a '" + dir.path() + "'"), 0);
    AppendOnly undo(dir.path());
    EXPECT_EQ(SaveAs(As::Root), "saved");
    EXPECT_EQ(ReadFile(kFile), kNew);
    EXPECT_EQ(StatOf(kFile).st_ino, inode);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile}) << "a temporary file was left";
}

// The files a save makes and renames, as the call table sees them.
std::vector<std::string> made;

void WatchMakingAndRenaming() {
    auto& calls = platform::os::Current();
    calls.openat = [](int dir, const char* path, int flags, mode_t mode) {
        if ((flags & O_CREAT) != 0) made.push_back(std::string("make ") + path);
        return platform::os::System().openat(dir, path, flags, mode);
    };
    calls.renameat = [](int fromDir, const char* from, int toDir, const char* to) {
        made.push_back(std::string("rename ") + from);
        return platform::os::System().renameat(fromDir, from, toDir, to);
    };
}

TEST(RefusedRename, AFileMountedOnItselfIsWrittenInPlace) {
    // As a single file bind-mounted into a container: a rename over it is
    // refused with EBUSY. The mount point is known before anything is
    // made, so no new file is made beside it (on a nearly full disk that
    // second copy would fail the save) and no rename is tried.
    ScratchDir dir;
    MakeFile(0, 0, 0644);
    const int code = InPrivateMounts([] {
        if (Shell("mount --bind tovlek.txt tovlek.txt") != 0) return 10;
        WatchMakingAndRenaming();
        const int outcome = CodeOf(SaveHere({"1", "2", "rad tre"}));
        for (const auto& call : made) std::fprintf(stderr, "%s\n", call.c_str());
        return outcome != 0 || made.empty() ? outcome : 20;
    });
    EXPECT_EQ(code, 0) << "0 saved, 1 EFCreateError, 2 EWriteError, 10 no bind mount, 20 a new "
                          "file was made or a rename tried";
    EXPECT_EQ(ReadFile(kFile), kNew);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile}) << "a temporary file was left";
}

TEST(RefusedRename, ASaveThroughALinkReplacesTheFileWithProcHidden) {
    // A container may hide /proc or cover it: where the links led is known
    // from the walk itself, so the file is still replaced whole, not
    // written in place without a word.
    ScratchDir dir;
    ASSERT_EQ(::mkdir("data", 0755), 0);
    WriteFile("data/saldo.txt", kOld);
    ASSERT_EQ(::symlink("data/saldo.txt", kFile.c_str()), 0);
    const ino_t inode = StatOf("data/saldo.txt").st_ino;
    const int code = InPrivateMounts([] {
        if (::mount("tovlek", "/proc", "tmpfs", 0, nullptr) != 0) return 10;
        char path[64];
        if (::readlink("/proc/self/fd/0", path, sizeof path) >= 0) return 11;
        return CodeOf(SaveHere({"1", "2", "rad tre"}));
    });
    EXPECT_EQ(code, 0) << "0 saved, 1 EFCreateError, 2 EWriteError, 10-11 /proc not hidden";
    EXPECT_EQ(ReadFile("data/saldo.txt"), kNew);
    EXPECT_NE(StatOf("data/saldo.txt").st_ino, inode) << "written in place";
    struct stat link {};
    ASSERT_EQ(::lstat(kFile.c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"data", kFile}));
    EXPECT_EQ(testsupport::Entries("data"), std::vector<std::string>{"saldo.txt"});
}

TEST(RefusedRename, AFileSystemWithoutAttributeFlagsSavesAsAnyOther) {
    // FAT through FUSE, as a USB stick is often mounted: FS_IOC_GETFLAGS
    // answers ENOTTY there. The file is replaced whole as on any other.
    ScratchDir dir;
    const int code = InPrivateMounts([] {
        if (Shell("truncate -s 8M fat.img && mkfs.vfat fat.img >/dev/null && mkdir stick && "
                  "fusefat -o rw+ fat.img stick >/dev/null") != 0) {
            return 10;
        }
        struct Unmount {
            ~Unmount() { Shell("fusermount -u stick 2>/dev/null || umount stick"); }
        } unmount;
        if (::chdir("stick") != 0) return 11;
        WriteFile(kFile, kOld);
        const int fd = ::open(kFile.c_str(), O_RDONLY);
        int flags = 0;
        const bool noFlags = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 && errno == ENOTTY;
        ::close(fd);
        if (!noFlags) return 12;
        WatchMakingAndRenaming();
        const int outcome = CodeOf(SaveHere({"1", "2", "rad tre"}));
        int back = 0;
        if (outcome == 0) {
            if (ReadFile(kFile) != kNew) back = 30;
            if (testsupport::Entries(".") != std::vector<std::string>{kFile}) back = 31;
            if (made.size() != 2 || made[1].rfind("rename .tovlek.txt.", 0) != 0) back = 32;
            TStringList loaded;
            loaded.LoadFromFile(kFile);
            if (loaded.Count() != 3) back = 33;
        }
        if (::chdir("..") != 0) return 13;
        return outcome != 0 ? outcome : back;
    });
    EXPECT_EQ(code, 0) << "0 saved, 1 EFCreateError, 2 EWriteError, 10-13 no FAT through FUSE "
                          "(scripts/setup.sh test) or flags there, 30 content, 31 leftovers, "
                          "32 not replaced whole, 33 not loaded";
}

TEST(FullDisk, Ext2WhereRoomCannotBeReservedKeepsTheOldContentWhole) {
    // ext2 has no fallocate. The file has a second name, so it is written in
    // place; the disk is full, and the new content is larger than the old.
    ScratchDir dir;
    const int code = InPrivateMounts([] {
        if (Shell("truncate -s 4M disk.img && mkfs.ext2 -q -F -m 0 -b 1024 disk.img && "
                  "mkdir disk && mount -o loop disk.img disk") != 0) {
            return 10;
        }
        if (::chdir("disk") != 0) return 11;
        // Old content over more than one page, so that a write over it
        // would get that far before the disk refuses the rest.
        const std::string old = "100\r\n250\r\n" + std::string(10000, 'g') + "\r\n";
        WriteFile(kFile, old);
        if (::link(kFile.c_str(), "annan.txt") != 0) return 12;
        // Fill the disk to its last block.
        const int filler = ::open("fyllnad", O_WRONLY | O_CREAT, 0600);
        const std::string block(1024, 'f');
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        ::write(filler, block.data(), 1);
        ::fsync(filler);
        ::close(filler);
        const std::vector<std::string> lines = {"1", "2", std::string(100000, 'n')};
        const std::string outcome = SaveHere(lines);
        if (outcome != "EWriteError") return 20 + CodeOf(outcome);
        if (ReadFile(kFile) != old) return 30;
        if (ReadFile("annan.txt") != old) return 31;
        // With room again the same save goes through.
        ::unlink("fyllnad");
        if (SaveHere(lines) != "saved") return 40;
        std::string expected;
        for (const auto& line : lines) expected += line + "\r\n";
        if (ReadFile("annan.txt") != expected) return 41;
        return 0;
    });
    EXPECT_EQ(code, 0) << "10-12 no ext2 disk, 20 + outcome on a full disk (0 saved), 30-31 the old "
                          "content was not whole, 40-41 the save with room failed";
}

TEST(FullDisk, NoFreeInodeWritesInPlace) {
    // A file system with no inode left for a new file takes the content in
    // the old one.
    ScratchDir dir;
    const int code = InPrivateMounts([] {
        if (::mkdir("disk", 0755) != 0 ||
            Shell("mount -t tmpfs -o nr_inodes=2,size=1m tovlek disk") != 0 || ::chdir("disk") != 0) {
            return 10;
        }
        WriteFile(kFile, kOld);
        if (::open("one-more", O_WRONLY | O_CREAT, 0600) >= 0 || errno != ENOSPC) return 11;
        const std::string outcome = SaveHere({"1", "2", "rad tre"});
        if (outcome != "saved") return 20 + CodeOf(outcome);
        return ReadFile(kFile) == kNew ? 0 : 30;
    });
    EXPECT_EQ(code, 0) << "10-11 no such file system, 20 + outcome (1: EFCreateError), 30 content";
}

TEST(FileIdentity, OnlyTheUsersOwnLeftoversAreRemoved) {
    // In a folder that anyone may write (no sticky bit), a file named like
    // new content of a killed save may be another user's, or not a file.
    ScratchDir dir;
    MakeFile(0, 0, 0644);
    const std::string own = ".tovlek.txt.0123456789abcdef.tmp";
    const std::string others = ".tovlek.txt.fedcba9876543210.tmp";
    const std::string link = ".tovlek.txt.00000000000000aa.tmp";
    WriteFile(own, "1\r\n");
    WriteFile(others, "2\r\n");
    ASSERT_EQ(::chown(others.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::symlink("tovlek.txt", link.c_str()), 0);

    ASSERT_EQ(SaveAs(As::Root), "saved");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{link, others, kFile}));
    EXPECT_EQ(ReadFile(others), "2\r\n");
}

// Only the names a save makes are leftovers: ".tovlek.txt.", 16 digits of
// lower-case hexadecimal, ".tmp". A user's own file of a name like it is
// kept, however close.
struct LeftoverNameCase {
    const char* name;
    const char* file;
    bool removed;
};

void PrintTo(const LeftoverNameCase& c, std::ostream* out) { testsupport::PrintRowText(c.name, out); }

const LeftoverNameCase kLeftoverNameCases[] = {
    {"a save's own", ".tovlek.txt.0123456789abcdef.tmp", true},
    {"a save's own, digits only", ".tovlek.txt.0000000000000000.tmp", true},
    {"16 letters outside the alphabet", ".tovlek.txt.ghijklmnopqrstuv.tmp", false},
    {"one letter outside the alphabet", ".tovlek.txt.0123456789abcdeg.tmp", false},
    {"upper-case hexadecimal", ".tovlek.txt.0123456789ABCDEF.tmp", false},
    {"15 digits", ".tovlek.txt.0123456789abcde.tmp", false},
    {"17 digits", ".tovlek.txt.0123456789abcdef0.tmp", false},
    {"no leading dot", "tovlek.txt.0123456789abcdef.tmp", false},
    {"another ending", ".tovlek.txt.0123456789abcdef.tmp2", false},
    {"another file's", ".tovlek.txz.0123456789abcdef.tmp", false},
};

class ALeftoverName : public ::testing::TestWithParam<LeftoverNameCase> {};

TEST_P(ALeftoverName, IsRemovedOnlyWhereASaveMadeIt) {
    const LeftoverNameCase& c = GetParam();
    ScratchDir dir;
    MakeFile(0, 0, 0644);
    WriteFile(c.file, "1\r\n");
    ASSERT_EQ(SaveAs(As::Root), "saved");
    EXPECT_EQ(ReadFile(kFile), kNew);
    EXPECT_EQ(testsupport::Exists(c.file), !c.removed) << c.file;
}

INSTANTIATE_TEST_SUITE_P(FileIdentity, ALeftoverName, ::testing::ValuesIn(kLeftoverNameCases),
                         testsupport::RowName());

// A new file takes what its folder gives it (an ACL from the folder's
// default ACL; the group of a set-group-ID folder, with which the file's own
// set-group-ID bit is dropped): where it ends up unlike the old file, the
// old file is written in place and stays as it was.
TEST(FileIdentity, WhatTheFolderGivesANewFileIsChecked) {
    const char* kAcl = "system.posix_acl_access";
    {
        SCOPED_TRACE("a folder with a default ACL");
        ScratchDir scratch;
        std::unique_ptr<testsupport::Ext4Dir> ext4;
        if (!KeepsExtendedAttributes()) {
            if (const std::string why = testsupport::Ext4Dir::Unavailable(); !why.empty()) {
                GTEST_SKIP() << "no ACLs in the temporary directory, and " << why;
            }
            ext4 = std::make_unique<testsupport::Ext4Dir>();
        }
        const auto entries = [&] { return ext4 ? ext4->Entries() : scratch.Entries(); };
        ASSERT_EQ(Shell("setfacl -d -m u:nobody:rwx ."), 0);
        WriteFile(kFile, kOld);
        ASSERT_EQ(Shell("setfacl -b tovlek.txt"), 0);
        ASSERT_EQ(::chmod(kFile.c_str(), 0644), 0);
        const ino_t inode = StatOf(kFile).st_ino;
        EXPECT_EQ(SaveAs(As::Root), "saved");
        EXPECT_EQ(ReadFile(kFile), kNew);
        EXPECT_EQ(Attribute(kFile, kAcl), "(none: " + std::to_string(ENODATA) + ")");
        EXPECT_EQ(StatOf(kFile).st_mode & 07777, 0644u);
        EXPECT_EQ(StatOf(kFile).st_ino, inode);
        EXPECT_EQ(entries(), std::vector<std::string>{kFile});
    }
    {
        SCOPED_TRACE("a set-group-ID folder of a group the user is not in");
        ScratchDir dir;
        ASSERT_EQ(::chown(dir.path().c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), 02777), 0);
        MakeFile(kNobody, 0, 02666);
        const ino_t inode = StatOf(kFile).st_ino;
        EXPECT_EQ(SaveAs(As::Nobody), "saved");
        EXPECT_EQ(ReadFile(kFile), kNew);
        // The kernel itself drops the bit at a write by a user outside the
        // group; the file stays the same file, in its group.
        EXPECT_EQ(StatOf(kFile).st_mode & 0777, 0666u);
        EXPECT_EQ(StatOf(kFile).st_gid, 0u);
        EXPECT_EQ(StatOf(kFile).st_ino, inode);
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile});
    }
}

struct FlagsCase {
    const char* name;
    const char* fileFlags;    // chattr's letters, given to the old file
    const char* folderFlags;  // and to its folder, whose new files take some
    As saver;
    unsigned expected;        // the file's flags after the save, past extents
};

class AttributeFlags : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(AttributeFlags, SurviveTheSave) {
    const FlagsCase& c = GetParam();
    // On a file system that has them all, whatever the temporary directory
    // is on (tmpfs has no +S).
    if (const std::string why = testsupport::Ext4Dir::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    testsupport::Ext4Dir dir;
    MakeFile(kNobody, kNobody, 0644);
    if (*c.fileFlags) {
        ASSERT_EQ(Shell(std::string("chattr +") + c.fileFlags + " tovlek.txt"), 0);
    }
    if (*c.folderFlags) {
        ASSERT_EQ(Shell(std::string("chattr +") + c.folderFlags + " ."), 0);
    }
    const ino_t inode = StatOf(kFile).st_ino;
    ASSERT_EQ(SaveAs(c.saver), "saved");
    EXPECT_EQ(ReadFile(kFile), kNew);
    EXPECT_EQ(FlagsOf(kFile) & ~unsigned{FS_EXTENT_FL}, c.expected);
    EXPECT_NE(StatOf(kFile).st_ino, inode) << "the flags could be given: replaced whole";
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile});
}

const FlagsCase kFlagsCases[] = {
    {"NoDumpAndNoAtimeByRoot", "dA", "", As::Root, FS_NODUMP_FL | FS_NOATIME_FL},
    {"NoDumpAndNoAtimeByTheOwner", "dA", "", As::Nobody, FS_NODUMP_FL | FS_NOATIME_FL},
    {"SynchronousByTheOwner", "S", "", As::Nobody, FS_SYNC_FL},
    {"NoneWhereTheFolderGivesNewFilesNoDump", "", "d", As::Root, 0},
};

INSTANTIATE_TABLE(FileIdentity, AttributeFlags, kFlagsCases);

}  // namespace

namespace {

// A link swapped in after the load, in a sticky folder that anyone may
// write (like /tmp): another user replaces their balance file with a link
// into a folder only root may enter, between root's load and root's save.
// The kernel's own protection (fs.protected_symlinks) may be off; the save
// must still not follow a link of a user who is neither root nor the
// folder's owner, and nothing outside the folder is written or created.
struct SwapCase {
    const char* name;
    As linkOwner;
    As folderOwner;
    bool targetExists;
    bool followed;
};

class LinkSwappedAfterTheLoad : public ::testing::TestWithParam<SwapCase> {};

TEST_P(LinkSwappedAfterTheLoad, IsFollowedOnlyAsTheKernelsRuleAllows) {
    const SwapCase& c = GetParam();
    ScratchDir top;
    ASSERT_EQ(::mkdir("privat", 0700), 0);
    // Balances of its own: once the link leads there it is the balance file,
    // changed since the load, and the save keeps its further line.
    const std::string secret = "100\r\n250\r\nhemlig rad\r\n";
    WriteFile("privat/hemlig.txt", secret);
    const std::string target = top.path() + (c.targetExists ? "/privat/hemlig.txt" : "/privat/ny.txt");
    ASSERT_EQ(::mkdir("delad", 0777), 0);
    const uid_t folderOwner = c.folderOwner == As::Root ? 0 : kNobody;
    ASSERT_EQ(::chown("delad", folderOwner, folderOwner), 0);
    ASSERT_EQ(::chmod("delad", 01777), 0);
    ASSERT_EQ(::chdir("delad"), 0);
    MakeFile(kNobody, kNobody, 0644);

    money::Book b;
    money::LoadBook(b);
    ASSERT_EQ(b.total, 350);
    const auto swap = [&target] {
        if (::unlink(kFile.c_str()) != 0) return 1;
        return ::symlink(target.c_str(), kFile.c_str()) == 0 ? 0 : 2;
    };
    ASSERT_EQ(c.linkOwner == As::Root ? swap() : RunInChild(swap, /*unprivileged=*/true), 0);
    b.cash = 1;
    std::string outcome = "saved";
    try {
        money::SaveBook(b);
    } catch (const EFCreateError& e) {
        outcome = e.Message;
    }
    ASSERT_EQ(::chdir(top.path().c_str()), 0);

    if (c.followed) {
        EXPECT_EQ(outcome, "saved");
        EXPECT_EQ(ReadFile(target), c.targetExists ? "1\r\n250\r\nhemlig rad\r\n" : "1\r\n250\r\nrad tre\r\n");
    } else {
        EXPECT_EQ(outcome, "Cannot create file tovlek.txt");
        EXPECT_EQ(ReadFile("privat/hemlig.txt"), secret);
        EXPECT_EQ(testsupport::Entries("privat"), std::vector<std::string>{"hemlig.txt"});
        // The load refuses the link too.
        ASSERT_EQ(::chdir("delad"), 0);
        TStringList list;
        EXPECT_THROW(list.LoadFromFile(kFile), platform::EFOpenError);
        ASSERT_EQ(::chdir(top.path().c_str()), 0);
    }
    EXPECT_EQ(testsupport::Entries("delad"), std::vector<std::string>{kFile});
}

const SwapCase kSwapCases[] = {
    {"AnotherUsersLinkToARootOnlyFile", As::Nobody, As::Root, true, false},
    {"AnotherUsersLinkToAMissingName", As::Nobody, As::Root, false, false},
    {"TheSaversOwnLink", As::Root, As::Root, true, true},
    {"TheSaversOwnLinkToAMissingName", As::Root, As::Root, false, true},
    {"ALinkOfTheFoldersOwner", As::Nobody, As::Nobody, true, true},
};

INSTANTIATE_TABLE(FileIdentity, LinkSwappedAfterTheLoad, kSwapCases);

// The rule is the kernel's: a link is refused only in a folder that is both
// sticky and writable by all, and only when it belongs neither to the one
// who follows it nor to the folder's owner. Everywhere else it is followed.
struct FolderModeCase {
    const char* name;
    mode_t mode;  // of the folder that holds the link
    uid_t folderOwner;
    uid_t linkOwner;
    As saver;
    bool followed;
};

void PrintTo(const FolderModeCase& c, std::ostream* out) { testsupport::PrintRowText(c.name, out); }

const FolderModeCase kFolderModeCases[] = {
    {"writable by all, not sticky", 0777, 0, kAnotherUser, As::Root, true},
    {"writable by all, not sticky, saved by a user", 0777, 0, kAnotherUser, As::Nobody, true},
    {"sticky, writable by its owner and group only", 01775, 0, kAnotherUser, As::Root, true},
    {"sticky, writable by others but not its group", 01707, 0, kAnotherUser, As::Root, false},
    {"sticky and writable by all", 01777, 0, kAnotherUser, As::Root, false},
    {"sticky and writable by all, saved by a user", 01777, 0, kAnotherUser, As::Nobody, false},
    {"sticky and writable by all, the folder owner's link", 01777, kAnotherUser, kAnotherUser,
     As::Root, true},
    {"sticky and writable by all, the saver's own link", 01777, 0, kNobody, As::Nobody, true},
};

class ALinkInAFolder : public ::testing::TestWithParam<FolderModeCase> {};

TEST_P(ALinkInAFolder, IsFollowedUnlessTheFolderIsStickyAndWritableByAll) {
    const FolderModeCase& c = GetParam();
    ScratchDir top;
    ASSERT_EQ(::mkdir("mal", 0755), 0);
    const std::string target = top.path() + "/mal/saldo.txt";
    WriteFile(target, kOld);
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    ASSERT_EQ(::mkdir("delad", 0700), 0);
    ASSERT_EQ(::chown("delad", c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(::chmod("delad", c.mode), 0);
    ASSERT_EQ(::chdir("delad"), 0);
    ASSERT_EQ(::symlink(target.c_str(), kFile.c_str()), 0);
    ASSERT_EQ(::lchown(kFile.c_str(), c.linkOwner, c.linkOwner), 0);

    EXPECT_EQ(SaveAs(c.saver), c.followed ? "saved" : "EFCreateError");
    EXPECT_EQ(ReadFile(target), c.followed ? kNew : kOld);
    if (c.saver == As::Root) {
        TStringList loaded;
        if (c.followed) {
            EXPECT_NO_THROW(loaded.LoadFromFile(kFile));
        } else {
            EXPECT_THROW(loaded.LoadFromFile(kFile), platform::EFOpenError);
        }
    }
    struct stat link {};
    EXPECT_EQ(::lstat(kFile.c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link was replaced";
    ASSERT_EQ(::chdir(top.path().c_str()), 0);
    EXPECT_EQ(testsupport::Entries("delad"), std::vector<std::string>{kFile});
    EXPECT_EQ(testsupport::Entries("mal"), std::vector<std::string>{"saldo.txt"});
}

INSTANTIATE_TEST_SUITE_P(FileIdentity, ALinkInAFolder, ::testing::ValuesIn(kFolderModeCases),
                         testsupport::RowName());

}  // namespace

namespace {

// Another user keeps exchanging their own balance file with a link to a
// folder only the saver may enter (renameat2 with RENAME_EXCHANGE, one
// system call per swap, in a tight loop), while the program saves and loads
// again and again in that sticky folder that anyone may write. Whichever
// name each step meets, nothing where the link leads is ever made, written
// or read.
constexpr uid_t kAttacker = kAnotherUser;
constexpr uid_t kOtherSaver = 5002;
constexpr int kRaceSaves = 3000;

struct ExchangeCase {
    const char* name;
    uid_t saver;
    bool targetExists;
};

void PrintTo(const ExchangeCase& c, std::ostream* out) { testsupport::PrintRowText(c.name, out); }

// The times a file was last changed, to the nanosecond.
std::string ChangeTimes(const std::string& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MTIME | STATX_CTIME, &st) != 0) {
        return "(none)";
    }
    return std::to_string(st.stx_mtime.tv_sec) + "." + std::to_string(st.stx_mtime.tv_nsec) + " " +
           std::to_string(st.stx_ctime.tv_sec) + "." + std::to_string(st.stx_ctime.tv_nsec);
}

bool IsLink(const char* path) {
    struct stat st {};
    return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// The attacker: exchanges tovlek.txt and lank until killed, and puts a link
// back where a save replaced it by a file. Tells ready once it has swapped.
class Exchanger {
public:
    Exchanger(const std::string& folder, const std::string& target) {
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::close(ready[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(kAttacker) != 0 || ::setuid(kAttacker) != 0 ||
                ::chdir(folder.c_str()) != 0) {
                ::_exit(1);
            }
            for (unsigned long swaps = 0;; ++swaps) {
                if (::renameat2(AT_FDCWD, "tovlek.txt", AT_FDCWD, "lank", RENAME_EXCHANGE) == 0 &&
                    swaps == 0) {
                    const char byte = 'r';
                    if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
                    ::close(ready[1]);
                }
                if (swaps % 64 == 0 && !IsLink("tovlek.txt") && !IsLink("lank")) {
                    ::unlink("lank");
                    if (::symlink(target.c_str(), "lank") != 0) ::_exit(3);
                }
            }
        }
        ::close(ready[1]);
        pollfd wait{ready[0], POLLIN, 0};
        char byte = 0;
        running_ = ::poll(&wait, 1, 10000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~Exchanger() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool running() const { return running_; }

private:
    pid_t pid_ = -1;
    bool running_ = false;
};

class ExchangedWithALinkWhileSaving : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(ExchangedWithALinkWhileSaving, NothingWhereTheLinkLeadsIsMadeWrittenOrRead) {
    const ExchangeCase& c = GetParam();
    ScratchDir top;
    ASSERT_EQ(::mkdir("privat", 0700), 0);
    ASSERT_EQ(::chown("privat", c.saver, c.saver), 0);
    const std::string secret = "hemlig\r\nrad\r\n";
    const std::string target = top.path() + (c.targetExists ? "/privat/hemlig.txt" : "/privat/ny.txt");
    if (c.targetExists) {
        WriteFile(target, secret);
        ASSERT_EQ(::chown(target.c_str(), c.saver, c.saver), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    }
    const std::string times = ChangeTimes(target);
    const std::string shared = top.path() + "/delad";
    ASSERT_EQ(::mkdir("delad", 0777), 0);
    ASSERT_EQ(::chmod("delad", 01777), 0);
    ASSERT_EQ(::chdir("delad"), 0);
    MakeFile(kAttacker, kAttacker, 0666);
    ASSERT_EQ(::symlink(target.c_str(), "lank"), 0);
    ASSERT_EQ(::lchown("lank", kAttacker, kAttacker), 0);

    Exchanger attacker(shared, target);
    ASSERT_TRUE(attacker.running()) << "the other user's exchanging loop did not start";
    int counts[2];
    ASSERT_EQ(::pipe(counts), 0);
    const int code = RunInChild([&] {
        ::close(counts[0]);
        if (c.saver != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(c.saver) != 0 ||
                             ::setuid(c.saver) != 0)) {
            return 90;
        }
        int saved = 0, refused = 0;
        for (int i = 0; i < kRaceSaves; ++i) {
            TStringList list;
            list.Add("1");
            list.Add("2");
            try {
                list.SaveToFile(kFile);
                ++saved;
            } catch (const EFCreateError& e) {
                if (e.Message != "Cannot create file tovlek.txt") return 91;
                ++refused;
            }
            TStringList loaded;
            try {
                loaded.LoadFromFile(kFile);
            } catch (const platform::EFOpenError&) {
            }
            if (loaded.Count() > 0 && loaded.Get(0) == "hemlig") {
                std::fprintf(stderr, "save %d read where the link leads\n", i + 1);
                return 1;
            }
            if (!c.targetExists && testsupport::Exists(target)) {
                std::fprintf(stderr, "save %d made a file where the link leads\n", i + 1);
                return 2;
            }
        }
        const std::string text = std::to_string(saved) + " " + std::to_string(refused);
        return ::write(counts[1], text.data(), text.size()) > 0 ? 0 : 92;
    });
    ::close(counts[1]);
    char text[64] = {};
    const ssize_t got = ::read(counts[0], text, sizeof text - 1);
    ::close(counts[0]);
    int saved = 0, refused = 0;
    if (got > 0) std::sscanf(text, "%d %d", &saved, &refused);

    EXPECT_EQ(code, 0) << "1 read, 2 made where the link leads; 90-92 the saver's own failure";
    EXPECT_EQ(testsupport::Entries(top.path() + "/privat"),
              c.targetExists ? std::vector<std::string>{"hemlig.txt"} : std::vector<std::string>{});
    if (c.targetExists) {
        EXPECT_EQ(ReadFile(target), secret);
        EXPECT_EQ(ChangeTimes(target), times) << "the file where the link leads was written";
    }
    if (code == 0) {
        // Both names were met: the exchange raced the saves.
        EXPECT_GT(saved, 0) << "no save met the other user's file; " << refused << " met the link";
        EXPECT_GT(refused, 0) << "no save met the link; " << saved << " met the file";
    }
    for (const auto& name : testsupport::Entries(shared)) {
        EXPECT_TRUE(name == "tovlek.txt" || name == "lank") << "left in the shared folder: " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    FileIdentity, ExchangedWithALinkWhileSaving,
    ::testing::Values(ExchangeCase{"root, a link to a missing name", 0, false},
                      ExchangeCase{"root, a link to an existing file", 0, true},
                      ExchangeCase{"another user, a link to a missing name", kOtherSaver, false},
                      ExchangeCase{"another user, a link to an existing file", kOtherSaver, true}),
    testsupport::RowName());

}  // namespace

// Saves and loads through links, a read-only file, a folder that takes no
// new file, and a new file's permissions: as the user meets them.
namespace {

void SaveLines(const std::vector<std::string>& lines, const std::string& name) {
    TStringList list;
    for (const auto& line : lines) list.Add(line);
    list.SaveToFile(name);
}

TEST(SafeReplace, KeepsPermissionsAndFollowsLinks) {
    ScratchDir dir;
    ASSERT_EQ(::mkdir("data", 0755), 0);
    WriteFile("data/real.txt", kOld);
    ASSERT_EQ(::chmod("data/real.txt", 0640), 0);
    ASSERT_EQ(::symlink("data/real.txt", kFile.c_str()), 0);

    SaveLines({"1", "2"}, kFile);

    struct stat link {}, target {};
    ASSERT_EQ(::lstat(kFile.c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    ASSERT_EQ(::stat("data/real.txt", &target), 0);
    EXPECT_EQ(target.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile("data/real.txt"), "1\r\n2\r\n");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"data", kFile}));
}

TEST(SafeReplace, FollowsAChainOfRelativeLinksEachFromItsOwnFolder) {
    // tovlek.txt -> data/link.txt -> real.txt: the last is relative to data/.
    ScratchDir dir;
    ASSERT_EQ(::mkdir("data", 0755), 0);
    WriteFile("data/real.txt", kOld);
    ASSERT_EQ(::symlink("real.txt", "data/link.txt"), 0);
    ASSERT_EQ(::symlink("data/link.txt", kFile.c_str()), 0);

    TStringList loaded;
    loaded.LoadFromFile(kFile);
    EXPECT_EQ(loaded.Count(), 3);
    SaveLines({"1", "2"}, kFile);

    EXPECT_EQ(ReadFile("data/real.txt"), "1\r\n2\r\n");
    struct stat st {};
    ASSERT_EQ(::lstat(kFile.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::lstat("data/link.txt", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"data", kFile})) << "a file beside the first link";
    EXPECT_EQ(testsupport::Entries("data"), (std::vector<std::string>{"link.txt", "real.txt"}));
}

TEST(SafeReplace, ReadOnlyFileLoadsButIsNeverWritten) {
    ScratchDir dir;
    WriteFile(kFile, kOld);
    ASSERT_EQ(::chmod(kFile.c_str(), 0444), 0);
    const int code = RunInChild(
        [] {
            money::Book b;
            money::LoadBook(b);
            if (b.total != 350) return 1;
            b.cash = 1;
            try {
                money::SaveBook(b);
            } catch (const EFCreateError& e) {
                if (e.Message != "Cannot create file tovlek.txt") return 3;
                return b.moneylist->Get(0) == "1" ? 0 : 4;
            }
            return 2;
        },
        /*unprivileged=*/true);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(kFile), kOld);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile});
}

TEST(SafeReplace, LockedDirectoryFallsBackToWritingInPlace) {
    ScratchDir dir;
    WriteFile(kFile, kOld);
    ASSERT_EQ(::chmod(kFile.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    const int code = RunInChild(
        [] {
            try {
                SaveLines({"1", "2", "rad tre"}, kFile);
            } catch (const platform::Exception&) {
                return 1;
            }
            return 0;
        },
        /*unprivileged=*/true);
    ::chmod(dir.path().c_str(), 0777);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(kFile), "1\r\n2\r\nrad tre\r\n");
}

TEST(SafeReplace, NewFileTakesTheUsualPermissions) {
    ScratchDir dir;
    const mode_t mask = ::umask(022);
    SaveLines({"1", "2"}, "new.txt");
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat("new.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(SafeReplace, DiskFullHalfWayLeavesTheOldFile) {
    ScratchDir dir;
    WriteFile(kFile, kOld);
    // A real short write: the file size limit lets the first 4 KiB through
    // and refuses the rest, as a full disk does.
    const int code = RunInChild([] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        try {
            SaveLines({"1", "2", std::string(100000, 'x')}, kFile);
        } catch (const EWriteError&) {
            return 0;
        }
        return 1;
    });
    EXPECT_EQ(code, 0) << "1: no error, 2: no limit";
    EXPECT_EQ(ReadFile(kFile), kOld);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile});
}

TEST(SafeReplace, ClearsLeftoversInADirectoryMadeAgainUnderTheSameInode) {
    // A save clears what killed saves left once per directory and run. A
    // directory removed during the run may pass its inode number on to a new
    // one, which must still be cleared.
    ScratchDir dir;
    const std::string leftover = "data/.tovlek.txt.0123456789abcdef.tmp";
    ino_t first = 0;
    bool reused = false;
    for (int attempt = 0; attempt < 20 && !reused; ++attempt) {
        ASSERT_EQ(::mkdir("data", 0777), 0);
        struct stat st {};
        ASSERT_EQ(::stat("data", &st), 0);
        if (attempt == 0) {
            first = st.st_ino;
            WriteFile("data/tovlek.txt", kOld);
            SaveLines({"1", "2"}, "data/tovlek.txt");
        } else if (st.st_ino == first) {
            reused = true;
            WriteFile("data/tovlek.txt", kOld);
            WriteFile(leftover, "1\r\n");
            SaveLines({"1", "2"}, "data/tovlek.txt");
            EXPECT_FALSE(testsupport::Exists(leftover));
            EXPECT_EQ(ReadFile("data/tovlek.txt"), "1\r\n2\r\n");
        }
        std::filesystem::remove_all("data");
    }
    if (!reused) GTEST_SKIP() << "the file system gave no inode number twice";
}

}  // namespace
