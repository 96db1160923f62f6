// Killing the program in the middle of saving, hundreds of times: the file
// always holds one whole save, and leftovers of killed saves do not pile up.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "money/Book.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteFile;

constexpr int kKills = 300;

// Lines 3 and later, large enough that a save takes a while to write.
std::vector<std::string> FurtherLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 2000; ++i) lines.push_back("anteckning " + std::to_string(i) + " \xE5\xE4\xF6");
    return lines;
}

std::string Content(money::Amount cash, const std::vector<std::string>& further) {
    std::string text = money::AmountToText(cash) + "\r\n" + money::AmountToText(-cash) + "\r\n";
    for (const auto& line : further) text += line + "\r\n";
    return text;
}

// Whether bytes are one whole save: cash, bank = -cash, and every further
// line intact.
bool IsWholeSave(const std::string& bytes, const std::vector<std::string>& further) {
    const auto end = bytes.find("\r\n");
    if (end == std::string::npos) return false;
    try {
        return bytes == Content(money::TextToAmount(bytes.substr(0, end)), further);
    } catch (const platform::EConvertError&) {
        return false;
    }
}

int Leftovers(const ScratchDir& dir) {
    int count = 0;
    for (const auto& name : dir.Entries()) count += name != "tovlek.txt";
    return count;
}

TEST(CrashConsistency, KilledSavesLeaveAWholeFile) {
    ScratchDir dir;
    const auto further = FurtherLines();
    WriteFile("tovlek.txt", Content(0, further));
    std::mt19937 random(12345);
    int killedMidSave = 0;
    int maxLeftovers = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Deposit 1 and save, over and over, as fast as the disk allows.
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

}  // namespace
