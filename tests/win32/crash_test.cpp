// Killing the program in the middle of saving, over and over: the file
// always holds one whole save, and leftovers of killed saves do not pile up.
#include <gtest/gtest.h>

#include <windows.h>

#include <random>
#include <string>
#include <vector>

#include "WinSupport.h"
#include "money/Book.h"
#include "platform/win32/Win32Calls.h"
#include "support/Rows.h"
#include "support/SaveOracle.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ChildProcess;
using testsupport::Content;
using testsupport::FurtherLines;
using testsupport::IsWholeSave;
using testsupport::Leftovers;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteFile;

// A child takes about a tenth of a second to start under Wine, so fewer
// kills than on Linux, each at a random moment of a save.
constexpr int kKills = 60;

// The rename over a held file of Windows 10, which Wine lacks, emulated
// through the call table.
BOOL WINAPI RenameAsWindows10(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info,
                              DWORD size) {
    constexpr int kFileRenameInfoEx = 22;
    if (kind == kFileRenameInfoEx) {
        const auto* rename = static_cast<const FILE_RENAME_INFO*>(info);
        return testsupport::RenameOverOpenFile(
                   file, std::wstring(rename->FileName, rename->FileNameLength / sizeof(wchar_t)))
                   ? TRUE
                   : FALSE;
    }
    return platform::win32::System().SetFileInformationByHandle(file, kind, info, size);
}

// Deposits 1 and saves, over and over, as fast as the disk allows, after
// telling the parent that it has loaded. With "renamed", the save renames
// the new file over the held one, as on Windows 10.
const testsupport::RegisterChildRole kSaveLoop("save-loop", [](const std::vector<std::string>& args) {
    if (!args.empty() && args[0] == "renamed") {
        platform::win32::Current().SetFileInformationByHandle = RenameAsWindows10;
    }
    money::Book b;
    money::LoadBook(b);
    testsupport::TellParent('1');
    for (;;) {
        b.cash = money::plusa(b.cash, 1);
        b.bank = money::minus(b.bank, 1);
        money::UpdateTotal(b);
        money::SaveBook(b);
    }
    return 0;
});

struct Road {
    const char* name;
    const char* childArgument;
};

class CrashConsistency : public testing::TestWithParam<Road> {};

TEST_P(CrashConsistency, KilledSavesLeaveAWholeFile) {
    ScratchDir dir;
    const auto further = FurtherLines();
    WriteFile("tovlek.txt", Content(0, further));
    std::mt19937 random(12345);
    int killedMidSave = 0;
    int maxLeftovers = 0;
    money::Amount lastCash = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        {
            ChildProcess child("save-loop", {GetParam().childArgument});
            ASSERT_EQ(child.Heard(), '1') << "the child did not load";
            ::Sleep(std::uniform_int_distribution<DWORD>(1, 30)(random));
            child.Kill();
        }
        const std::string bytes = ReadFile("tovlek.txt");
        ASSERT_TRUE(IsWholeSave(bytes, further)) << "after kill " << kill << ": " << bytes.size()
                                                 << " bytes, torn";
        const money::Amount cash = money::TextToAmount(bytes.substr(0, bytes.find("\r\n")));
        EXPECT_GE(cash, lastCash) << "a save went missing";
        lastCash = cash;
        const int leftovers = Leftovers(dir);
        killedMidSave += leftovers > 0;
        maxLeftovers = std::max(maxLeftovers, leftovers);
    }
    // Each save clears what killed saves left, so at most one is ever there.
    EXPECT_LE(maxLeftovers, 1);
    EXPECT_GT(lastCash, 0) << "no save was ever made";
    money::Book b;
    money::LoadBook(b);
    money::SaveBook(b);
    EXPECT_EQ(Leftovers(dir), 0);
    RecordProperty("killed_mid_save", killedMidSave);
    std::printf("%d kills, %d of them in the middle of a save, %d saves in all\n", kKills,
                killedMidSave, static_cast<int>(lastCash));
    EXPECT_GT(killedMidSave, 0) << "no kill hit a save in progress";
}

// Under Wine the save moves the new file over the old one after letting it
// go; on Windows 10 it renames it over the held file.
const Road kRoads[] = {
    {"MovedAfterLettingGo", "moved"},
    {"RenamedOverTheHeldFile", "renamed"},
};

INSTANTIATE_TABLE(Windows, CrashConsistency, kRoads);

}  // namespace
