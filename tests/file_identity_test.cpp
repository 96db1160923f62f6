// A save keeps the balance file what it was: the same owner, group and
// permissions, its hard links, its ACL and extended attributes. Where a new
// file could not carry all of that, or the directory will not let it take
// the old one's place, the save writes the file in place, reserving the room
// first so that a full disk or a size limit leaves the old content whole.
//
// The saves run in child processes, as root or as the user nobody, against
// real files, real permissions and real limits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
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

// A file with no write permission bit is read-only for everyone, as the
// read-only attribute is on Windows, for administrators too.
struct ReadOnlyCase {
    As saver;
    uid_t owner;
    mode_t mode;
};

std::string Text(const ReadOnlyCase& c) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
    return std::string("saved by ") + Name(c.saver) + ", owner " + std::to_string(c.owner) +
           ", mode " + mode;
}

void PrintTo(const ReadOnlyCase& c, std::ostream* out) { testsupport::PrintRowText(Text(c), out); }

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

INSTANTIATE_TEST_SUITE_P(
    FileIdentity, ReadOnlyFileIsNeverWrittenNotEvenByRoot,
    ::testing::ValuesIn(kReadOnlyCases),
    [](const ::testing::TestParamInfo<ReadOnlyCase>& info) {
        return testsupport::RowIdentifier(Text(info.param));
    });

const gid_t kRootGroup = 0;

struct KeepsOwnerGroupAndPermissionsCase {
    const char* what;
    As saver;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool replaced;  // whether the save could still replace the file whole
};

void PrintTo(const KeepsOwnerGroupAndPermissionsCase& c, std::ostream* out) {
    testsupport::PrintRowText(c.what, out);
}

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

INSTANTIATE_TEST_SUITE_P(
    FileIdentity, KeepsOwnerGroupAndPermissions,
    ::testing::ValuesIn(kKeepsOwnerGroupAndPermissionsCases),
    [](const ::testing::TestParamInfo<KeepsOwnerGroupAndPermissionsCase>& info) {
        return testsupport::RowIdentifier(info.param.what);
    });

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
    const char* what;
    As saver;
    uid_t owner;
    mode_t mode;
    const char* outcome;
    bool replaced;
};

void PrintTo(const StickyDirectoryOfAnotherUserCase& c, std::ostream* out) {
    testsupport::PrintRowText(c.what, out);
}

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

INSTANTIATE_TEST_SUITE_P(
    FileIdentity, StickyDirectoryOfAnotherUser,
    ::testing::ValuesIn(kStickyDirectoryOfAnotherUserCases),
    [](const ::testing::TestParamInfo<StickyDirectoryOfAnotherUserCase>& info) {
        return testsupport::RowIdentifier(info.param.what);
    });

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

// The file size limit refuses every byte past 4 KiB, as a full disk
// refuses a write; it binds a write over existing bytes as well, and
// its signal would end the program.
constexpr rlim_t kLimit = 4096;
const std::string kBigOld = "100\r\n250\r\n" + std::string(100000, 'g') + "\r\n";

struct SizeLimitCase {
    const char* what;
    const char* why;  // why the save writes in place, if it does
    std::string old;
    std::vector<std::string> lines;
};

std::string Text(const SizeLimitCase& c) {
    const std::string why = c.why;
    return std::string(c.what) + (why.empty() ? ", replaced" : ", in place for a " + why);
}

void PrintTo(const SizeLimitCase& c, std::ostream* out) {
    testsupport::PrintRowText(Text(c), out);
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

INSTANTIATE_TEST_SUITE_P(
    FileIdentity, WritingInPlaceWithASizeLimitLeavesTheOldContentWhole,
    ::testing::ValuesIn(kSizeLimitCases),
    [](const ::testing::TestParamInfo<SizeLimitCase>& info) {
        return testsupport::RowIdentifier(Text(info.param));
    });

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

TEST(RefusedRename, AFileMountedOnItselfIsWrittenInPlace) {
    // As a single file bind-mounted into a container: a rename over it is
    // refused with EBUSY.
    ScratchDir dir;
    MakeFile(0, 0, 0644);
    const int code = InPrivateMounts([] {
        if (Shell("mount --bind tovlek.txt tovlek.txt") != 0) return 10;
        return CodeOf(SaveHere({"1", "2", "rad tre"}));
    });
    EXPECT_EQ(code, 0) << "0 saved, 1 EFCreateError, 2 EWriteError, 10 no bind mount";
    EXPECT_EQ(ReadFile(kFile), kNew);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile}) << "a temporary file was left";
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

INSTANTIATE_TEST_SUITE_P(
    FileIdentity, AttributeFlags,
    ::testing::Values(
        FlagsCase{"NoDumpAndNoAtimeByRoot", "dA", "", As::Root, FS_NODUMP_FL | FS_NOATIME_FL},
        FlagsCase{"NoDumpAndNoAtimeByTheOwner", "dA", "", As::Nobody, FS_NODUMP_FL | FS_NOATIME_FL},
        FlagsCase{"SynchronousByTheOwner", "S", "", As::Nobody, FS_SYNC_FL},
        FlagsCase{"NoneWhereTheFolderGivesNewFilesNoDump", "", "d", As::Root, 0}),
    [](const auto& info) { return std::string(info.param.name); });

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
    const std::string secret = "hemlig\r\nrad\r\n";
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
        EXPECT_EQ(ReadFile(target), "1\r\n250\r\nrad tre\r\n");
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

INSTANTIATE_TEST_SUITE_P(
    FileIdentity, LinkSwappedAfterTheLoad,
    ::testing::Values(
        SwapCase{"AnotherUsersLinkToARootOnlyFile", As::Nobody, As::Root, true, false},
        SwapCase{"AnotherUsersLinkToAMissingName", As::Nobody, As::Root, false, false},
        SwapCase{"TheSaversOwnLink", As::Root, As::Root, true, true},
        SwapCase{"TheSaversOwnLinkToAMissingName", As::Root, As::Root, false, true},
        SwapCase{"ALinkOfTheFoldersOwner", As::Nobody, As::Nobody, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
