// The balance file on Windows: the share modes of the load and the save,
// against handles of this process and of other processes, the read-only
// attribute, and what a failure at each Windows call of a save leaves.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "WinSupport.h"
#include "money/Book.h"
#include "platform/Classes.h"
#include "platform/win32/Win32Calls.h"
#include "support/TestSupport.h"

namespace {

using platform::EFCreateError;
using platform::EFOpenError;
using platform::EWriteError;
using platform::FileMode;
using platform::TFileStream;
using platform::TStringList;
using testsupport::ChildProcess;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteFile;
namespace w32 = platform::win32;

const std::string kFile = money::kBalanceFileName;
const std::wstring kWideFile = L"tovlek.txt";
const std::string kOld = "100\r\n250\r\nrad tre\r\n";
const std::string kNew = "7\r\n8\r\nrad tre\r\n";

TStringList ListOf(const std::vector<std::string>& lines) {
    TStringList list;
    for (const auto& line : lines) list.Add(line);
    return list;
}

void SaveNew() { ListOf({"7", "8", "rad tre"}).SaveToFile(kFile); }

enum class Outcome { Done, OpenError, CreateError, WriteError };

Outcome Try(void (*action)()) {
    try {
        action();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message, "Cannot open file tovlek.txt");
        return Outcome::OpenError;
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message, "Cannot create file tovlek.txt");
        return Outcome::CreateError;
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Message, "Stream write error");
        return Outcome::WriteError;
    }
    return Outcome::Done;
}

void Load() {
    TStringList list;
    list.LoadFromFile(kFile);
    EXPECT_EQ(list.Text(), kOld);
}

// What another program holds the balance file with: a plain CreateFileW
// with this access and share mode, or a stream of this program.
struct Holder {
    const char* name;
    DWORD access;  // 0: a stream of this program, in the mode below
    DWORD share;
    FileMode mode;
    Outcome load;
    Outcome save;
};

const Holder kHolders[] = {
    {"a reader that lets others read", GENERIC_READ, FILE_SHARE_READ, {},
     Outcome::Done, Outcome::CreateError},
    {"a reader that lets others do anything", GENERIC_READ,
     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, {},
     Outcome::Done, Outcome::CreateError},
    {"a reader that lets nobody in", GENERIC_READ, 0, {},
     Outcome::OpenError, Outcome::CreateError},
    {"a writer that lets others read and write", GENERIC_WRITE,
     FILE_SHARE_READ | FILE_SHARE_WRITE, {}, Outcome::OpenError, Outcome::CreateError},
    {"a writer that lets others do anything", GENERIC_READ | GENERIC_WRITE,
     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, {},
     Outcome::OpenError, Outcome::CreateError},
    {"this program loading", 0, 0, FileMode::OpenRead, Outcome::Done, Outcome::CreateError},
    {"this program saving", 0, 0, FileMode::Create, Outcome::OpenError, Outcome::CreateError},
};

// Holds the file as holder says, in this process; false if it could not.
class HeldHere {
public:
    explicit HeldHere(const Holder& holder) {
        if (holder.access == 0) {
            try {
                stream_ = std::make_unique<TFileStream>(kFile, holder.mode);
            } catch (const platform::Exception&) {
            }
            return;
        }
        handle_ = ::CreateFileW(kWideFile.c_str(), holder.access, holder.share, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~HeldHere() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    bool held() const { return stream_ != nullptr || handle_ != INVALID_HANDLE_VALUE; }

private:
    std::unique_ptr<TFileStream> stream_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// The child's side of a holder: holds the file, tells whether it could, and
// waits to be released.
const testsupport::RegisterChildRole kHoldRole("hold", [](const std::vector<std::string>& args) {
    const Holder& holder = kHolders[std::stoi(args.at(0))];
    HeldHere held(holder);
    testsupport::TellParent(held.held() ? '1' : '0');
    testsupport::WaitForRelease();
    return 0;
});

TEST(ShareModes, EachHolderInThisProcessAndInAnother) {
    for (int i = 0; i < static_cast<int>(std::size(kHolders)); ++i) {
        const Holder& holder = kHolders[i];
        for (const bool otherProcess : {false, true}) {
            SCOPED_TRACE(std::string(holder.name) + (otherProcess ? ", another process" : ", here"));
            ScratchDir dir;
            WriteFile(kFile, kOld);
            {
                std::unique_ptr<HeldHere> here;
                std::unique_ptr<ChildProcess> child;
                if (otherProcess) {
                    child = std::make_unique<ChildProcess>("hold", std::vector{std::to_string(i)});
                    ASSERT_EQ(child->Heard(), '1');
                } else {
                    here = std::make_unique<HeldHere>(holder);
                    ASSERT_TRUE(here->held());
                }
                EXPECT_EQ(Try(Load), holder.load);
                EXPECT_EQ(Try(SaveNew), holder.save);
                if (child) {
                    EXPECT_EQ(child->Wait(), 0u);
                }
            }
            EXPECT_EQ(ReadFile(kFile), kOld);
            // Once the holder has let go, the save goes through; the
            // holder's own stream, never committed, left nothing behind.
            EXPECT_EQ(Try(SaveNew), Outcome::Done);
            EXPECT_EQ(ReadFile(kFile), kNew);
            EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile});
        }
    }
}

// Tries to open the balance file in any way at all; the exit code is 0 or
// the Windows error.
const testsupport::RegisterChildRole kPeekRole("peek", [](const std::vector<std::string>&) {
    const HANDLE file =
        ::CreateFileW(kWideFile.c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
    char bytes[64];
    DWORD got = 0;
    ::ReadFile(file, bytes, sizeof bytes, &got, nullptr);
    ::CloseHandle(file);
    testsupport::TellParent(got > 0 ? bytes[0] : '-');
    return 0;
});

TEST(ShareModes, NoOtherProgramOpensTheFileWhileASaveRuns) {
    ScratchDir dir;
    WriteFile(kFile, kOld);
    {
        TFileStream stream(kFile, FileMode::Create);
        EXPECT_EQ(ChildProcess("peek").Wait(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        stream.WriteBuffer(kNew);
        EXPECT_EQ(ChildProcess("peek").Wait(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        // Nor the new content beside it.
        for (const auto& name : dir.Entries()) {
            if (name == kFile) continue;
            const HANDLE temp = ::CreateFileA(name.c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            EXPECT_EQ(temp, INVALID_HANDLE_VALUE) << name;
            EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            if (temp != INVALID_HANDLE_VALUE) ::CloseHandle(temp);
        }
        stream.Commit();
        ChildProcess after("peek");
        EXPECT_EQ(after.Heard(), '7');
        EXPECT_EQ(after.Wait(), 0u);
    }
    EXPECT_EQ(ReadFile(kFile), kNew);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile});
}

TEST(Attributes, ReadOnlyFileLoadsButIsNeverWritten) {
    ScratchDir dir;
    WriteFile(kFile, kOld);
    ASSERT_TRUE(::SetFileAttributesW(kWideFile.c_str(), FILE_ATTRIBUTE_READONLY));
    money::Book b;
    money::LoadBook(b);
    EXPECT_EQ(b.total, 350);
    b.cash = 1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            money::SaveBook(b);
            ADD_FAILURE() << "the save succeeded";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.Message, "Cannot create file tovlek.txt");
        }
    }
    EXPECT_EQ(b.moneylist->Get(0), "1");
    EXPECT_EQ(ReadFile(kFile), kOld);
    EXPECT_TRUE(::GetFileAttributesW(kWideFile.c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile});

    ASSERT_TRUE(::SetFileAttributesW(kWideFile.c_str(), FILE_ATTRIBUTE_NORMAL));
    money::SaveBook(b);
    EXPECT_EQ(ReadFile(kFile), "1\r\n250\r\nrad tre\r\n");
}

TEST(Attributes, AReplacedFileKeepsItsAttributes) {
    ScratchDir dir;
    WriteFile(kFile, kOld);
    const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(::SetFileAttributesW(kWideFile.c_str(), attributes));
    ASSERT_EQ(::GetFileAttributesW(kWideFile.c_str()), attributes) << "attributes not stored";
    SaveNew();
    EXPECT_EQ(ReadFile(kFile), kNew);
    EXPECT_EQ(::GetFileAttributesW(kWideFile.c_str()), attributes);
}

// Makes one Windows call of the file stream fail, counting calls from the
// moment it is armed. Removing files and searching for them pass through
// unlogged, so that the log is the save's own steps.
class FaultInjector {
public:
    FaultInjector() {
        auto& calls = w32::Current();
        calls.CreateFileW = [](LPCWSTR n, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD d,
                               DWORD f, HANDLE t) {
            return Fails("CreateFileW") ? INVALID_HANDLE_VALUE
                                        : w32::System().CreateFileW(n, a, s, sa, d, f, t);
        };
        calls.GetFileInformationByHandle = [](HANDLE h, LPBY_HANDLE_FILE_INFORMATION i) {
            return Fails("GetFileInformationByHandle")
                       ? FALSE
                       : w32::System().GetFileInformationByHandle(h, i);
        };
        calls.ReadFile = [](HANDLE h, LPVOID b, DWORD n, LPDWORD d, LPOVERLAPPED o) {
            return Fails("ReadFile") ? FALSE : w32::System().ReadFile(h, b, n, d, o);
        };
        calls.WriteFile = [](HANDLE h, LPCVOID b, DWORD n, LPDWORD d, LPOVERLAPPED o) {
            return Fails("WriteFile", ERROR_DISK_FULL) ? FALSE
                                                       : w32::System().WriteFile(h, b, n, d, o);
        };
        calls.SetEndOfFile = [](HANDLE h) {
            return Fails("SetEndOfFile") ? FALSE : w32::System().SetEndOfFile(h);
        };
        calls.SetFilePointerEx = [](HANDLE h, LARGE_INTEGER d, PLARGE_INTEGER p, DWORD m) {
            return Fails("SetFilePointerEx") ? FALSE : w32::System().SetFilePointerEx(h, d, p, m);
        };
        calls.SetFileInformationByHandle = [](HANDLE h, FILE_INFO_BY_HANDLE_CLASS k, LPVOID i,
                                              DWORD n) {
            return Fails("SetFileInformationByHandle", ERROR_DISK_FULL)
                       ? FALSE
                       : w32::System().SetFileInformationByHandle(h, k, i, n);
        };
        calls.FlushFileBuffers = [](HANDLE h) {
            return Fails("FlushFileBuffers") ? FALSE : w32::System().FlushFileBuffers(h);
        };
        // A failed close has still closed the handle.
        calls.CloseHandle = [](HANDLE h) {
            const BOOL closed = w32::System().CloseHandle(h);
            return Fails("CloseHandle") ? FALSE : closed;
        };
        calls.MoveFileExW = [](LPCWSTR from, LPCWSTR to, DWORD flags) {
            return Fails("MoveFileExW", ERROR_SHARING_VIOLATION)
                       ? FALSE
                       : w32::System().MoveFileExW(from, to, flags);
        };
    }
    ~FaultInjector() { w32::Current() = w32::System(); }

    // Fails call number failAt (from 0) with error, or none for -1.
    static void Arm(int failAt, DWORD error = ERROR_GEN_FAILURE) {
        log_.clear();
        failAt_ = failAt;
        error_ = error;
    }
    static const std::vector<std::string>& Log() { return log_; }

private:
    static bool Fails(const char* name, DWORD usual = 0) {
        log_.push_back(name);
        if (static_cast<int>(log_.size()) - 1 != failAt_) return false;
        ::SetLastError(error_ == ERROR_GEN_FAILURE && usual != 0 ? usual : error_);
        return true;
    }
    static inline std::vector<std::string> log_;
    static inline int failAt_ = -1;
    static inline DWORD error_ = ERROR_GEN_FAILURE;
};

TEST(SafeReplace, FailureAtEachWindowsCallKeepsAWholeFile) {
    // The calls of one save, in order, and what a failure of each gives.
    const struct {
        const char* call;
        Outcome outcome;
    } steps[] = {
        {"CreateFileW", Outcome::CreateError},  // the file itself, held with no sharing
        {"GetFileInformationByHandle", Outcome::CreateError},
        {"CreateFileW", Outcome::CreateError},  // the new content beside it
        {"WriteFile", Outcome::WriteError},
        {"FlushFileBuffers", Outcome::WriteError},
        {"CloseHandle", Outcome::WriteError},   // the new content
        {"CloseHandle", Outcome::WriteError},   // the file itself, let go for the move
        {"MoveFileExW", Outcome::WriteError},
    };
    FaultInjector injector;
    ScratchDir dir;

    WriteFile(kFile, kOld);
    FaultInjector::Arm(-1);
    SaveNew();
    std::vector<std::string> expectedCalls;
    for (const auto& step : steps) expectedCalls.push_back(step.call);
    ASSERT_EQ(FaultInjector::Log(), expectedCalls);

    for (int i = 0; i < static_cast<int>(std::size(steps)); ++i) {
        SCOPED_TRACE("failing call " + std::to_string(i) + ": " + steps[i].call);
        WriteFile(kFile, kOld);
        FaultInjector::Arm(i);
        EXPECT_EQ(Try(SaveNew), steps[i].outcome);
        EXPECT_EQ(ReadFile(kFile), kOld);
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile}) << "a temporary file was left";
        // Nothing stays open: the file can be replaced again at once.
        FaultInjector::Arm(-1);
        EXPECT_EQ(Try(SaveNew), Outcome::Done);
        EXPECT_EQ(ReadFile(kFile), kNew);
    }
}

TEST(SafeReplace, FailureOfEachLoadCallClosesTheFile) {
    const char* const steps[] = {"CreateFileW", "GetFileInformationByHandle", "ReadFile"};
    FaultInjector injector;
    ScratchDir dir;
    WriteFile(kFile, kOld);
    FaultInjector::Arm(-1);
    Load();
    EXPECT_EQ(FaultInjector::Log(),
              (std::vector<std::string>{"CreateFileW", "GetFileInformationByHandle", "ReadFile",
                                        "CloseHandle"}));
    for (int i = 0; i < static_cast<int>(std::size(steps)); ++i) {
        SCOPED_TRACE(steps[i]);
        FaultInjector::Arm(i);
        TStringList list;
        EXPECT_THROW(list.LoadFromFile(kFile), platform::EStreamError);
        EXPECT_EQ(list.Count(), 0);
        FaultInjector::Arm(-1);
        EXPECT_EQ(Try(SaveNew), Outcome::Done) << "the load left the file open";
        WriteFile(kFile, kOld);
    }
}

TEST(SafeReplace, DiskFullHalfWayLeavesTheOldFile) {
    FaultInjector injector;
    ScratchDir dir;
    WriteFile(kFile, kOld);
    // The first write takes 4 KiB of the content and the next finds the
    // disk full, as a real full disk does.
    w32::Current().WriteFile = [](HANDLE h, LPCVOID b, DWORD n, LPDWORD d, LPOVERLAPPED o) {
        static bool first = true;
        if (!first) {
            ::SetLastError(ERROR_DISK_FULL);
            return FALSE;
        }
        first = false;
        return w32::System().WriteFile(h, b, std::min<DWORD>(n, 4096), d, o);
    };
    try {
        ListOf({"1", "2", std::string(100000, 'x')}).SaveToFile(kFile);
        ADD_FAILURE() << "the save succeeded";
    } catch (const EWriteError&) {
    }
    EXPECT_EQ(ReadFile(kFile), kOld);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile});
}

TEST(SafeReplace, FolderThatTakesNoNewFileIsWrittenInPlace) {
    FaultInjector injector;
    ScratchDir dir;
    WriteFile(kFile, std::string(5000, 'z'));
    // The folder refuses the new file beside the old one.
    FaultInjector::Arm(2, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Try(SaveNew), Outcome::Done);
    EXPECT_EQ(FaultInjector::Log(),
              (std::vector<std::string>{"CreateFileW", "GetFileInformationByHandle", "CreateFileW",
                                        "SetFilePointerEx", "WriteFile", "SetFilePointerEx",
                                        "SetEndOfFile", "FlushFileBuffers", "CloseHandle"}));
    EXPECT_EQ(ReadFile(kFile), kNew);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile});
}

// A disk with no room for the reservation, whatever else the injector does.
BOOL WINAPI NoRoom(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD) {
    ::SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

TEST(SafeReplace, InPlaceSaveWithNoRoomLeavesTheOldContentWhole) {
    FaultInjector injector;
    ScratchDir dir;
    WriteFile(kFile, kOld);
    const TStringList longer = ListOf({"1", "2", std::string(100000, 'x')});
    // The folder refuses the new file (call 2), so the save goes in place,
    // and the disk has no room for the longer content.
    const auto reserve = w32::Current().SetFileInformationByHandle;
    w32::Current().SetFileInformationByHandle = NoRoom;
    FaultInjector::Arm(2, ERROR_ACCESS_DENIED);
    try {
        longer.SaveToFile(kFile);
        ADD_FAILURE() << "the save succeeded";
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Message, "Stream write error");
    }
    EXPECT_EQ(ReadFile(kFile), kOld);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile});

    // With room, the same save goes through in place.
    w32::Current().SetFileInformationByHandle = reserve;
    FaultInjector::Arm(2, ERROR_ACCESS_DENIED);
    longer.SaveToFile(kFile);
    EXPECT_EQ(FaultInjector::Log()[3], "SetFileInformationByHandle");
    EXPECT_EQ(ReadFile(kFile), longer.Text());
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile});
}

TEST(SafeReplace, LeftoversOfKilledSavesGoAndNothingElse) {
    ScratchDir dir;
    WriteFile(kFile, kOld);
    const std::vector<std::string> leftovers = {".tovlek.txt.0123456789abcdef.tmp",
                                                ".TOVLEK.TXT.fedcba9876543210.TMP"};
    const std::vector<std::string> others = {".tovlek.txt.notmine.tmp", "tovlek.txt.bak",
                                             ".tovlek.txt.0123456789abcdefg.tmp", "x.tmp"};
    for (const auto& name : leftovers) WriteFile(name, "half a save");
    for (const auto& name : others) WriteFile(name, "keep");
    SaveNew();
    std::vector<std::string> expected = others;
    expected.push_back(kFile);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.Entries(), expected);
    EXPECT_EQ(ReadFile(kFile), kNew);
}

}  // namespace
