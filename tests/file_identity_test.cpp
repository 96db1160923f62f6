// A save keeps the balance file what it was: the same owner, group and
// permissions, its hard links, its ACL and extended attributes. Where a new
// file could not carry all of that, or the directory will not let it take
// the old one's place, the save writes the file in place, reserving the room
// first so that a full disk or a size limit leaves the old content whole.
//
// The saves run in child processes, as root or as the user nobody, against
// real files, real permissions and real limits.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "money/Book.h"
#include "platform/Classes.h"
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

TEST(FileIdentity, ReadOnlyFileIsNeverWrittenNotEvenByRoot) {
    // A file with no write permission bit is read-only for everyone, as the
    // read-only attribute is on Windows, for administrators too.
    const struct {
        As saver;
        uid_t owner;
        mode_t mode;
    } cases[] = {
        {As::Root, 0, 0444},
        {As::Root, 0, 0400},
        {As::Root, kNobody, 0440},
        {As::Nobody, kNobody, 0444},
        {As::Nobody, 0, 0444},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("saved by ") + Name(c.saver) + ", owner " + std::to_string(c.owner) +
                     ", mode " + std::to_string(c.mode));
        ScratchDir dir;
        MakeFile(c.owner, c.owner, c.mode);
        const ino_t inode = StatOf(kFile).st_ino;
        EXPECT_EQ(SaveAs(c.saver), "EFCreateError");
        EXPECT_EQ(ReadFile(kFile), kOld);
        EXPECT_EQ(StatOf(kFile).st_ino, inode);
        EXPECT_EQ(StatOf(kFile).st_mode & 07777, c.mode);
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile});
    }
}

TEST(FileIdentity, KeepsOwnerGroupAndPermissions) {
    const gid_t kRootGroup = 0;
    const struct {
        const char* what;
        As saver;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        bool replaced;  // whether the save could still replace the file whole
    } cases[] = {
        {"root saves a user's file", As::Root, kNobody, kNobody, 0640, true},
        {"root saves a user's file in a group of root's", As::Root, kNobody, kRootGroup, 0664, true},
        {"a user saves their own file", As::Nobody, kNobody, kNobody, 0600, true},
        // nobody is not in root's group, so a new file could not have it.
        {"a user saves their file in a group they are not in", As::Nobody, kNobody, kRootGroup, 0664,
         false},
        // Only root may give a new file to another user.
        {"a user saves another user's file", As::Nobody, 0, kRootGroup, 0666, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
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
}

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

TEST(FileIdentity, StickyDirectoryOfAnotherUser) {
    // Like /tmp: anyone may add files, but only a file's owner (or root) may
    // remove or replace it, so a rename over it is refused.
    const struct {
        const char* what;
        As saver;
        uid_t owner;
        mode_t mode;
        const char* outcome;
        bool replaced;
    } cases[] = {
        {"writable for the user: written in place", As::Nobody, 0, 0666, "saved", false},
        {"not writable for the user: refused before writing", As::Nobody, 0, 0644, "EFCreateError",
         false},
        {"root replaces a user's file, which stays the user's", As::Root, kNobody, 0644, "saved", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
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
}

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
    // (an old tmpfs); the build tree is then tried instead.
    const std::string buildTree = std::filesystem::current_path().string();
    auto dir = std::make_unique<ScratchDir>();
    if (!KeepsExtendedAttributes()) {
        dir = std::make_unique<ScratchDir>(buildTree);
        if (!KeepsExtendedAttributes()) GTEST_SKIP() << "no file system here keeps ACLs";
    }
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
    EXPECT_EQ(dir->Entries(), std::vector<std::string>{kFile});

    // Through the ACL, nobody may still save it.
    EXPECT_EQ(SaveAs(As::Nobody, {"7", "8"}), "saved");
    EXPECT_EQ(ReadFile(kFile), "7\r\n8\r\n");
    EXPECT_EQ(Attribute(kFile, kAcl), acl);
    EXPECT_EQ(Attribute(kFile, "user.anteckning"), note);
    EXPECT_EQ(dir->Entries(), std::vector<std::string>{kFile});
}

TEST(FileIdentity, WritingInPlaceWithASizeLimitLeavesTheOldContentWhole) {
    // The file size limit refuses every byte past 4 KiB, as a full disk
    // refuses a write; it binds a write over existing bytes as well, and
    // its signal would end the program.
    constexpr rlim_t kLimit = 4096;
    const std::string bigOld = "100\r\n250\r\n" + std::string(100000, 'g') + "\r\n";
    const struct {
        const char* what;
        const char* why;  // why the save writes in place, if it does
        std::string old;
        std::vector<std::string> lines;
    } cases[] = {
        {"a larger file", "locked directory", kOld, {"1", "2", std::string(100000, 'n')}},
        {"the same size", "locked directory", bigOld, {"7", "8", std::string(100004, 'n')}},
        {"a larger file", "hard link", kOld, {"1", "2", std::string(100000, 'n')}},
        {"the same size", "sticky directory", bigOld, {"7", "8", std::string(100004, 'n')}},
        // For comparison, a file replaced whole.
        {"a larger file", "", kOld, {"1", "2", std::string(100000, 'n')}},
    };
    for (const auto& c : cases) {
        const std::string why = c.why;
        SCOPED_TRACE(std::string(c.what) + (why.empty() ? ", replaced" : ", in place for a " + why));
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
}

}  // namespace
