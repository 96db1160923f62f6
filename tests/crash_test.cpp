// Killing the program in the middle of saving, hundreds of times: the file
// always holds one whole save, and leftovers of killed saves do not pile up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "money/Book.h"
#include "support/SaveOracle.h"
#include "support/TestSupport.h"

namespace {

using testsupport::Content;
using testsupport::FurtherLines;
using testsupport::IsWholeSave;
using testsupport::Leftovers;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteFile;

constexpr int kKills = 300;

// Starts a child that deposits 1 and saves, over and over, as fast as the
// disk allows, and kills it after a random 0.2 to 8 ms.
void KillASavingChild(std::mt19937& random) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        money::Book b;
        money::LoadBook(b);
        for (;;) {
            b.cash = money::plusa(b.cash, 1);
            b.bank = money::minus(b.bank, 1);
            money::UpdateTotal(b);
            money::SaveBook(b);
        }
    }
    ::usleep(std::uniform_int_distribution<useconds_t>(200, 8000)(random));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended by itself";
}

TEST(CrashConsistency, KilledSavesLeaveAWholeFile) {
    ScratchDir dir;
    const auto further = FurtherLines();
    WriteFile("tovlek.txt", Content(0, further));
    std::mt19937 random(12345);
    int killedMidSave = 0;
    int maxLeftovers = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        KillASavingChild(random);
        if (HasFatalFailure()) return;

        const std::string bytes = ReadFile("tovlek.txt");
        ASSERT_TRUE(IsWholeSave(bytes, further)) << "after kill " << kill << ": " << bytes.size()
                                                 << " bytes, torn";
        const int leftovers = Leftovers(dir);
        killedMidSave += leftovers > 0;
        maxLeftovers = std::max(maxLeftovers, leftovers);
    }
    // Each save clears what killed saves left, so at most one is ever there.
    EXPECT_LE(maxLeftovers, 1);
    money::Book b;
    money::LoadBook(b);
    struct stat before {}, after {};
    ASSERT_EQ(::stat("tovlek.txt", &before), 0);
    money::SaveBook(b);
    EXPECT_EQ(Leftovers(dir), 0);
    // A save here replaces the file whole, with a new inode, rather than
    // writing it in place, which a kill could tear.
    ASSERT_EQ(::stat("tovlek.txt", &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "the save wrote the file in place";
    RecordProperty("killed_mid_save", killedMidSave);
    std::printf("%d kills, %d of them in the middle of writing new content\n", kKills, killedMidSave);
    EXPECT_GT(killedMidSave, 0) << "no kill hit a save in progress";
}

// Whether bytes are what an in-place save killed part way may leave of a
// save from before to after: the new content up to some point, the old after
// it, and zero bytes where the room reserved for a longer new content was not
// yet written.
bool IsAdmittedTear(const std::string& bytes, const std::string& before, const std::string& after) {
    const std::size_t length = std::max(before.size(), after.size());
    if (bytes.size() != length && bytes != after) return false;
    std::string old = before;
    old.resize(length, '\0');
    if (bytes.size() != old.size()) return false;
    std::size_t k = 0;
    while (k < bytes.size() && k < after.size() && bytes[k] == after[k]) ++k;
    // The new content reaches k at most; from wherever it stops, the rest is
    // old: the old content's end must reach back to k.
    std::size_t j = bytes.size();
    while (j > 0 && bytes[j - 1] == old[j - 1]) --j;
    return j <= k;
}

TEST(CrashConsistency, KilledSavesInPlaceLeaveOnlyWhatTheDocumentationAdmits) {
    // A second name for the file: every save writes it in place.
    ScratchDir dir;
    const auto further = FurtherLines();
    WriteFile("tovlek.txt", Content(0, further));
    ASSERT_EQ(::link("tovlek.txt", "annan.txt"), 0);
    struct stat first {};
    ASSERT_EQ(::stat("tovlek.txt", &first), 0);
    std::mt19937 random(54321);
    int torn = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        KillASavingChild(random);
        if (HasFatalFailure()) return;

        std::string bytes = ReadFile("tovlek.txt");
        if (IsWholeSave(bytes, further)) continue;
        // Torn: from the save of cash - 1 to cash, or of cash to cash + 1.
        const money::Amount cash = money::TextToAmount(bytes.substr(0, bytes.find("\r\n")));
        const bool admitted =
            IsAdmittedTear(bytes, Content(cash - 1, further), Content(cash, further)) ||
            IsAdmittedTear(bytes, Content(cash, further), Content(cash + 1, further));
        ASSERT_TRUE(admitted) << "after kill " << kill << ": " << bytes.size() << " bytes, torn otherwise";
        ++torn;
        // The next save is whole again: a file torn so loads, and the
        // balances go on from it.
        WriteFile("tovlek.txt", Content(cash, further));
    }
    struct stat last {};
    ASSERT_EQ(::stat("tovlek.txt", &last), 0);
    EXPECT_EQ(last.st_ino, first.st_ino) << "a save replaced the file instead of writing in place";
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"annan.txt", "tovlek.txt"}));
    RecordProperty("torn_in_place", torn);
    std::printf("%d kills in place, %d left an admitted tear\n", kKills, torn);
}

// A large file, killed while its in-place save writes it: the one write of
// the new content over the old stops wherever the kill finds it. The file
// then holds the new content up to one seam and the old after it (or all of
// the new, where the write ended first); never anything else. The kill comes
// as soon as the file's first bytes are seen to be new.
TEST(CrashConsistency, AKillDuringALargeWriteInPlaceLeavesOneSeam) {
    ScratchDir dir;
    std::vector<std::string> further;
    for (int i = 0; i < 200000; ++i) further.push_back("anteckning " + std::to_string(i) + " \xE5\xE4\xF6");
    const std::string before = Content(0, further);
    const std::string after = Content(1, further);
    WriteFile("tovlek.txt", before);
    // A second name for the file: the save writes it in place.
    ASSERT_EQ(::link("tovlek.txt", "annan.txt"), 0);
    const int file = ::open("tovlek.txt", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    int torn = 0;
    int kills = 0;
    for (; kills < 20 && torn < 3; ++kills) {
        WriteFile("tovlek.txt", before);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            money::Book b;
            money::LoadBook(b);
            b.cash = money::plusa(b.cash, 1);
            b.bank = money::minus(b.bank, 1);
            money::UpdateTotal(b);
            money::SaveBook(b);
            ::_exit(0);
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool seen = false;
        bool ended = false;  // the save ended before it was seen
        char start[16];
        while (!seen && !ended && std::chrono::steady_clock::now() < limit) {
            seen = ::pread(file, start, sizeof start, 0) == sizeof start &&
                   after.compare(0, sizeof start, start, sizeof start) == 0;
            int status = 0;
            ended = !seen && ::waitpid(child, &status, WNOHANG) == child;
        }
        if (!ended) {
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
        }
        ASSERT_TRUE(seen || ended) << "the save neither began to write nor ended within 20 s";
        const std::string bytes = ReadFile("tovlek.txt");
        if (bytes == after) continue;
        ASSERT_TRUE(IsAdmittedTear(bytes, before, after))
            << "after kill " << kills << ": " << bytes.size() << " bytes";
        ++torn;
    }
    ::close(file);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"annan.txt", "tovlek.txt"}));
    std::printf("%d kills in a write of %zu bytes in place, %d left a seam\n", kills, after.size(), torn);
    EXPECT_GT(torn, 0) << "every write ended before its kill";
}

}  // namespace
