// The balance file on Windows: the share modes of the load and the save,
// against handles of this process and of other processes, the read-only
// attribute, and what a failure at each Windows call of a save leaves.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "WinSupport.h"
#include "money/Book.h"
#include "platform/Classes.h"
#include "platform/win32/Win32Calls.h"
#include "support/Rows.h"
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

std::wstring DirectoryOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }
std::wstring BaseNameOf(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

enum class Outcome { Done, OpenError, CreateError, WriteError };

void PrintTo(Outcome outcome, std::ostream* out) {
    const char* const names[] = {"Done", "OpenError", "CreateError", "WriteError"};
    *out << names[static_cast<int>(outcome)];
}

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
constexpr DWORD kOwnStream = ~DWORD{0};
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct Holder {
    const char* name;
    DWORD access;  // kOwnStream: a stream of this program, in the mode below
    DWORD share;
    FileMode mode;
    Outcome load;
    Outcome save;
};

const Holder kHolders[] = {
    {"a reader that lets others read", GENERIC_READ, FILE_SHARE_READ, {},
     Outcome::Done, Outcome::CreateError},
    {"a reader that lets others do anything", GENERIC_READ, kShareAll, {},
     Outcome::Done, Outcome::CreateError},
    {"a reader that lets nobody in", GENERIC_READ, 0, {},
     Outcome::OpenError, Outcome::CreateError},
    {"a writer that lets others read and write", GENERIC_WRITE,
     FILE_SHARE_READ | FILE_SHARE_WRITE, {}, Outcome::OpenError, Outcome::CreateError},
    {"a writer that lets others do anything", GENERIC_READ | GENERIC_WRITE, kShareAll, {},
     Outcome::OpenError, Outcome::CreateError},
    {"this program loading", kOwnStream, 0, FileMode::OpenRead, Outcome::Done,
     Outcome::CreateError},
    {"this program saving", kOwnStream, 0, FileMode::Create, Outcome::OpenError,
     Outcome::CreateError},
    // Handles that read no content, as Explorer, indexers and backup tools
    // keep: no share mode keeps them out, and they keep nobody out.
    {"a handle with no access that lets nobody in", 0, 0, {}, Outcome::Done, Outcome::Done},
    {"a handle with no access that lets others do anything", 0, kShareAll, {}, Outcome::Done,
     Outcome::Done},
    {"an attribute reader that lets nobody in", FILE_READ_ATTRIBUTES, 0, {}, Outcome::Done,
     Outcome::Done},
    {"an attribute reader that lets others do anything", FILE_READ_ATTRIBUTES, kShareAll, {},
     Outcome::Done, Outcome::Done},
    // One that may delete or rename the file, and lets the save read and
    // write it: the save goes on (the load, which shares no delete, not).
    {"a deleter that lets others do anything", DELETE, kShareAll, {}, Outcome::OpenError,
     Outcome::Done},
    {"a deleter that lets others read and write", DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, {},
     Outcome::OpenError, Outcome::Done},
};

// Holds the file as holder says, in this process; false if it could not.
class HeldHere {
public:
    explicit HeldHere(const Holder& holder) {
        if (holder.access == kOwnStream) {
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
            EXPECT_EQ(ReadFile(kFile), holder.save == Outcome::Done ? kNew : kOld);
            WriteFile(kFile, kOld);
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

// One Windows call of a save as the call table saw it: what it was given,
// and the handle that CreateFileW gave back.
struct Call {
    std::string name;
    std::wstring path;  // CreateFileW, DeleteFileW, FindFirstFileW; MoveFileExW's source
    std::wstring to;    // MoveFileExW's target, or the name a rename gives
    DWORD access = 0, share = 0, disposition = 0, flags = 0;
    int kind = -1;      // SetFileInformationByHandle's and GetFileInformationByHandleEx's class
    HANDLE handle = INVALID_HANDLE_VALUE;  // the handle given, or the one CreateFileW made
    bool step = true;   // one of the save's own steps, counted for Arm
};

// The name that a FILE_RENAME_INFO gives.
std::wstring RenamedTo(LPVOID info) {
    const auto* rename = static_cast<const FILE_RENAME_INFO*>(info);
    return std::wstring(rename->FileName, rename->FileNameLength / sizeof(wchar_t));
}

constexpr int kFileRenameInfoEx = 22;
constexpr DWORD kPosixReplace = 0x1 | 0x2;  // replace if it exists, POSIX semantics

// Records every Windows call of the file stream with its arguments, and makes
// one of them fail, counting the save's own steps from the moment it is
// armed. Removing files and searching for them are recorded but are no
// steps, so that the steps are the save's own. With the rename of Windows 10
// emulated, a rename over a file that is open goes through as it does there.
class FaultInjector {
public:
    FaultInjector() {
        auto& calls = w32::Current();
        calls.CreateFileW = [](LPCWSTR n, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD d,
                               DWORD f, HANDLE t) {
            Call& call = Record({"CreateFileW", n});
            call.access = a;
            call.share = s;
            call.disposition = d;
            const HANDLE made = Fails() ? INVALID_HANDLE_VALUE
                                        : w32::System().CreateFileW(n, a, s, sa, d, f, t);
            const DWORD error = ::GetLastError();
            log_.back().handle = made;
            ::SetLastError(error);
            return made;
        };
        calls.GetFileInformationByHandle = [](HANDLE h, LPBY_HANDLE_FILE_INFORMATION i) {
            Record({"GetFileInformationByHandle", {}, {}, 0, 0, 0, 0, -1, h});
            if (Fails()) return FALSE;
            const BOOL done = w32::System().GetFileInformationByHandle(h, i);
            if (done) i->dwFileAttributes |= extraAttributes_;
            return done;
        };
        calls.GetFileInformationByHandleEx = [](HANDLE h, FILE_INFO_BY_HANDLE_CLASS k, LPVOID i,
                                                DWORD n) {
            Record({"GetFileInformationByHandleEx", {}, {}, 0, 0, 0, 0, k, h});
            if (Fails()) return FALSE;
            if (k == FileStreamInfo && streams_) return streams_(i, n);
            return w32::System().GetFileInformationByHandleEx(h, k, i, n);
        };
        calls.NtQueryInformationFile = [](HANDLE h, PIO_STATUS_BLOCK st, PVOID i, ULONG n,
                                          FILE_INFORMATION_CLASS k) -> NTSTATUS {
            Record({"NtQueryInformationFile", {}, {}, 0, 0, 0, 0, -1, h});
            if (Fails()) return static_cast<NTSTATUS>(0xC0000001L);  // STATUS_UNSUCCESSFUL
            return w32::System().NtQueryInformationFile(h, st, i, n, k);
        };
        calls.GetKernelObjectSecurity = [](HANDLE h, SECURITY_INFORMATION w,
                                           PSECURITY_DESCRIPTOR d, DWORD n, LPDWORD needed) {
            Record({"GetKernelObjectSecurity", {}, {}, 0, 0, 0, 0, -1, h});
            return Fails() ? FALSE : w32::System().GetKernelObjectSecurity(h, w, d, n, needed);
        };
        calls.ReadFile = [](HANDLE h, LPVOID b, DWORD n, LPDWORD d, LPOVERLAPPED o) {
            Record({"ReadFile", {}, {}, 0, 0, 0, 0, -1, h});
            return Fails() ? FALSE : w32::System().ReadFile(h, b, n, d, o);
        };
        calls.WriteFile = [](HANDLE h, LPCVOID b, DWORD n, LPDWORD d, LPOVERLAPPED o) {
            Record({"WriteFile", {}, {}, 0, 0, 0, 0, -1, h});
            return Fails(ERROR_DISK_FULL) ? FALSE : w32::System().WriteFile(h, b, n, d, o);
        };
        calls.SetEndOfFile = [](HANDLE h) {
            Record({"SetEndOfFile", {}, {}, 0, 0, 0, 0, -1, h});
            return Fails() ? FALSE : w32::System().SetEndOfFile(h);
        };
        calls.SetFilePointerEx = [](HANDLE h, LARGE_INTEGER d, PLARGE_INTEGER p, DWORD m) {
            Record({"SetFilePointerEx", {}, {}, 0, 0, 0, 0, -1, h});
            return Fails() ? FALSE : w32::System().SetFilePointerEx(h, d, p, m);
        };
        calls.SetFileInformationByHandle = [](HANDLE h, FILE_INFO_BY_HANDLE_CLASS k, LPVOID i,
                                              DWORD n) {
            Call call{"SetFileInformationByHandle", {}, {}, 0, 0, 0, 0, k, h};
            if (k == FileRenameInfo || k == kFileRenameInfoEx) {
                call.to = RenamedTo(i);
                std::memcpy(&call.flags, i, sizeof call.flags);
                if (k == FileRenameInfo) call.flags &= 0xFF;
            }
            Record(call);
            if (Fails(ERROR_DISK_FULL)) return FALSE;
            if (emulateRename_ && k == kFileRenameInfoEx && call.flags == kPosixReplace) {
                return testsupport::RenameOverOpenFile(h, call.to) ? TRUE : FALSE;
            }
            return w32::System().SetFileInformationByHandle(h, k, i, n);
        };
        calls.FlushFileBuffers = [](HANDLE h) {
            Record({"FlushFileBuffers", {}, {}, 0, 0, 0, 0, -1, h});
            return Fails() ? FALSE : w32::System().FlushFileBuffers(h);
        };
        // A failed close has still closed the handle.
        calls.CloseHandle = [](HANDLE h) {
            Record({"CloseHandle", {}, {}, 0, 0, 0, 0, -1, h});
            const BOOL closed = w32::System().CloseHandle(h);
            return Fails() ? FALSE : closed;
        };
        calls.MoveFileExW = [](LPCWSTR from, LPCWSTR to, DWORD flags) {
            Record({"MoveFileExW", from, to, 0, 0, 0, flags});
            return Fails(ERROR_SHARING_VIOLATION) ? FALSE
                                                  : w32::System().MoveFileExW(from, to, flags);
        };
        calls.DeleteFileW = [](LPCWSTR name) {
            Record({"DeleteFileW", name}).step = false;
            return w32::System().DeleteFileW(name);
        };
        calls.FindFirstFileW = [](LPCWSTR pattern, LPWIN32_FIND_DATAW found) {
            Record({"FindFirstFileW", pattern}).step = false;
            return w32::System().FindFirstFileW(pattern, found);
        };
        Arm(-1);
    }
    ~FaultInjector() {
        w32::Current() = w32::System();
        emulateRename_ = false;
        extraAttributes_ = 0;
        streams_ = nullptr;
    }

    // Fails step number failAt (from 0) with error, or none for -1; and step
    // divertAt with divertError, to send the save down another road.
    static void Arm(int failAt, DWORD error = ERROR_GEN_FAILURE, int divertAt = -1,
                    DWORD divertError = 0) {
        log_.clear();
        steps_ = 0;
        failAt_ = failAt;
        error_ = error;
        divertAt_ = divertAt;
        divertError_ = divertError;
    }
    // Renames with POSIX semantics go through, as on Windows 10.
    static void EmulateRename(bool on) { emulateRename_ = on; }
    // Attributes that the file seems to have in addition to its own.
    static void AddAttributes(DWORD attributes) { extraAttributes_ = attributes; }
    // Gives the file's streams instead of asking Windows.
    static void GiveStreams(BOOL (*streams)(LPVOID, DWORD)) { streams_ = streams; }

    // The names of the steps, in order.
    static std::vector<std::string> Log() {
        std::vector<std::string> names;
        for (const auto& call : log_) {
            if (call.step) names.push_back(call.name);
        }
        return names;
    }
    static const std::vector<Call>& Calls() { return log_; }
    // The calls named name, in order.
    static std::vector<Call> Named(const std::string& name) {
        std::vector<Call> found;
        for (const auto& call : log_) {
            if (call.name == name) found.push_back(call);
        }
        return found;
    }
    // The path that CreateFileW opened as handle, most recently.
    static std::wstring PathOf(HANDLE handle) {
        for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
            if (it->name == "CreateFileW" && it->handle == handle) return it->path;
        }
        return L"?";
    }

private:
    static Call& Record(Call call) {
        log_.push_back(std::move(call));
        return log_.back();
    }
    static bool Fails(DWORD usual = 0) {
        const int step = steps_++;
        if (step == divertAt_) {
            ::SetLastError(divertError_);
            return true;
        }
        if (step != failAt_) return false;
        ::SetLastError(error_ == ERROR_GEN_FAILURE && usual != 0 ? usual : error_);
        return true;
    }
    static inline std::vector<Call> log_;
    static inline int steps_ = 0;
    static inline int failAt_ = -1;
    static inline DWORD error_ = ERROR_GEN_FAILURE;
    static inline int divertAt_ = -1;
    static inline DWORD divertError_ = 0;
    static inline bool emulateRename_ = false;
    static inline DWORD extraAttributes_ = 0;
    static inline BOOL (*streams_)(LPVOID, DWORD) = nullptr;
};

// kNew written over kOld from the start, and not cut to its length.
const std::string kNewOverOld = kNew + kOld.substr(kNew.size());

// One step of a save, what a failure of it gives, and what the file then
// holds (the old content when nothing is given for a failure, the new when
// the save is done).
struct Step {
    const char* call;
    Outcome outcome;
    const char* content = nullptr;
};

// A road a save takes, with its steps in order. The save is sent down it by
// a failure of one step (divertAt, with divertError), or by the rename of
// Windows 10; the steps from firstTested on are made to fail one by one.
struct Road {
    const char* name;
    bool emulateRename;
    int divertAt;
    DWORD divertError;
    int firstTested;
    std::vector<Step> steps;
};

const Road kRoads[] = {
    // Where the system cannot rename over a held file (Wine, older
    // Windows): the file is let go and the new one moved over it.
    {"MovedAfterLettingGo", false, -1, 0, 0, {
        {"CreateFileW", Outcome::CreateError},  // the file itself, held
        {"GetFileInformationByHandle", Outcome::CreateError},
        {"GetFileInformationByHandleEx", Outcome::Done},  // its streams; unknown: in place
        {"GetKernelObjectSecurity", Outcome::Done},       // its security; unknown: in place
        {"CreateFileW", Outcome::CreateError},            // the new content beside it
        {"GetKernelObjectSecurity", Outcome::Done},       // the new file's; unknown: in place
        {"WriteFile", Outcome::WriteError},
        {"FlushFileBuffers", Outcome::WriteError},
        {"SetFileInformationByHandle", Outcome::WriteError},  // the rename over the held file
        {"CloseHandle", Outcome::WriteError},   // the new content
        {"CloseHandle", Outcome::WriteError},   // the file itself, let go for the move
        // Refused as Windows refuses it when another handle is open on the
        // file: the file is taken again and written in place (this gave
        // "Stream write error" before).
        {"MoveFileExW", Outcome::Done},
    }},
    // The move was refused: another handle is open on the file. It is taken
    // again and written in place.
    {"InPlaceAfterARefusedMove", false, 11, ERROR_SHARING_VIOLATION, 12, {
        {"CreateFileW", Outcome::Done}, {"GetFileInformationByHandle", Outcome::Done},
        {"GetFileInformationByHandleEx", Outcome::Done}, {"GetKernelObjectSecurity", Outcome::Done},
        {"CreateFileW", Outcome::Done}, {"GetKernelObjectSecurity", Outcome::Done},
        {"WriteFile", Outcome::Done}, {"FlushFileBuffers", Outcome::Done},
        {"SetFileInformationByHandle", Outcome::Done}, {"CloseHandle", Outcome::Done},
        {"CloseHandle", Outcome::Done}, {"MoveFileExW", Outcome::Done},
        {"CreateFileW", Outcome::CreateError},  // the file again
        {"GetFileInformationByHandle", Outcome::CreateError},  // is it the same file?
        {"SetFilePointerEx", Outcome::WriteError},
        {"WriteFile", Outcome::WriteError},
        {"SetFilePointerEx", Outcome::WriteError, kNewOverOld.c_str()},
        {"SetEndOfFile", Outcome::WriteError, kNewOverOld.c_str()},
        {"FlushFileBuffers", Outcome::WriteError, kNew.c_str()},
        // The stamp of the file as written; without it the next save reads
        // the file again.
        {"NtQueryInformationFile", Outcome::Done},
        {"GetFileInformationByHandleEx", Outcome::Done},
        {"GetFileInformationByHandleEx", Outcome::Done},
        {"CloseHandle", Outcome::WriteError, kNew.c_str()},
    }},
    // Windows 10 on NTFS: the new file is renamed over the old one while it
    // is still held.
    {"RenamedOverTheHeldFile", true, -1, 0, 0, {
        {"CreateFileW", Outcome::CreateError},
        {"GetFileInformationByHandle", Outcome::CreateError},
        {"GetFileInformationByHandleEx", Outcome::Done},
        {"GetKernelObjectSecurity", Outcome::Done},
        {"CreateFileW", Outcome::CreateError},
        {"GetKernelObjectSecurity", Outcome::Done},
        {"WriteFile", Outcome::WriteError},
        {"FlushFileBuffers", Outcome::WriteError},
        {"SetFileInformationByHandle", Outcome::WriteError},  // the rename
        // After the rename the file holds the new content, but it is not
        // sure to be on disk under its name.
        {"FlushFileBuffers", Outcome::WriteError, kNew.c_str()},
        {"NtQueryInformationFile", Outcome::Done},  // the stamp, as above
        {"GetFileInformationByHandleEx", Outcome::Done},
        {"GetFileInformationByHandleEx", Outcome::Done},
        {"CloseHandle", Outcome::WriteError, kNew.c_str()},  // the new file
        {"CloseHandle", Outcome::Done},                      // the old one, now nameless
    }},
};

class SafeReplaceRoad : public testing::TestWithParam<Road> {};

TEST_P(SafeReplaceRoad, FailureAtEachWindowsCallKeepsAWholeFile) {
    const Road& road = GetParam();
    FaultInjector injector;
    FaultInjector::EmulateRename(road.emulateRename);
    ScratchDir dir;

    WriteFile(kFile, kOld);
    FaultInjector::Arm(-1, ERROR_GEN_FAILURE, road.divertAt, road.divertError);
    SaveNew();
    std::vector<std::string> expectedCalls;
    for (const auto& step : road.steps) expectedCalls.push_back(step.call);
    ASSERT_EQ(FaultInjector::Log(), expectedCalls);
    EXPECT_EQ(ReadFile(kFile), kNew);

    for (int i = road.firstTested; i < static_cast<int>(road.steps.size()); ++i) {
        const Step& step = road.steps[i];
        SCOPED_TRACE("failing call " + std::to_string(i) + ": " + step.call);
        WriteFile(kFile, kOld);
        FaultInjector::Arm(i, ERROR_GEN_FAILURE, road.divertAt, road.divertError);
        EXPECT_EQ(Try(SaveNew), step.outcome);
        const std::string expected =
            step.content != nullptr ? step.content : step.outcome == Outcome::Done ? kNew : kOld;
        EXPECT_EQ(ReadFile(kFile), expected);
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile}) << "a temporary file was left";
        // Nothing stays open: the file can be replaced again at once.
        FaultInjector::Arm(-1);
        EXPECT_EQ(Try(SaveNew), Outcome::Done);
        EXPECT_EQ(ReadFile(kFile), kNew);
    }
}

INSTANTIATE_TABLE(SafeReplace, SafeReplaceRoad, kRoads);

bool StartsWithLongForm(const std::wstring& path) { return path.rfind(L"\\\\?\\", 0) == 0; }

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// What each call of a save is given: the share modes that keep others out,
// the rename or move that replaces the file and its flags, and the flushes
// that make the new content and its name last through a power cut.
TEST(SafeReplace, EachCallIsGivenWhatMakesTheSaveLast) {
    for (const bool emulate : {false, true}) {
        SCOPED_TRACE(emulate ? "renamed over the held file" : "moved after letting go");
        FaultInjector injector;
        FaultInjector::EmulateRename(emulate);
        ScratchDir dir;
        WriteFile(kFile, kOld);
        FaultInjector::Arm(-1);
        SaveNew();
        ASSERT_EQ(ReadFile(kFile), kNew);

        const auto opens = FaultInjector::Named("CreateFileW");
        ASSERT_EQ(opens.size(), 2u);
        const Call& held = opens[0];
        EXPECT_TRUE(StartsWithLongForm(held.path)) << Narrow(held.path);
        EXPECT_EQ(BaseNameOf(held.path), kWideFile);
        EXPECT_EQ(held.access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
        EXPECT_EQ(held.share, static_cast<DWORD>(FILE_SHARE_DELETE));
        EXPECT_EQ(held.disposition, static_cast<DWORD>(OPEN_EXISTING));
        const Call& made = opens[1];
        EXPECT_TRUE(StartsWithLongForm(made.path)) << Narrow(made.path);
        EXPECT_EQ(DirectoryOf(made.path), DirectoryOf(held.path));
        EXPECT_EQ(made.access, static_cast<DWORD>(GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES));
        EXPECT_EQ(made.share, 0u);
        EXPECT_EQ(made.disposition, static_cast<DWORD>(CREATE_NEW));

        const auto renames = FaultInjector::Named("SetFileInformationByHandle");
        ASSERT_EQ(renames.size(), 1u);
        EXPECT_EQ(renames[0].kind, kFileRenameInfoEx);
        EXPECT_EQ(renames[0].flags, kPosixReplace);
        EXPECT_EQ(renames[0].handle, made.handle);
        EXPECT_EQ(renames[0].to, held.path);

        // The new content is flushed before it takes the name.
        const auto& calls = FaultInjector::Calls();
        const auto at = [&](const std::string& name, HANDLE handle) {
            for (std::size_t i = 0; i < calls.size(); ++i) {
                if (calls[i].name == name && calls[i].handle == handle) return i;
            }
            return calls.size();
        };
        const std::size_t rename = at("SetFileInformationByHandle", made.handle);
        const std::size_t flush = at("FlushFileBuffers", made.handle);
        EXPECT_LT(flush, rename) << "the new content is not flushed before the rename";

        const auto moves = FaultInjector::Named("MoveFileExW");
        const auto flushes = FaultInjector::Named("FlushFileBuffers");
        if (emulate) {
            EXPECT_TRUE(moves.empty());
            // And flushed again under its name, as a write-through move does.
            ASSERT_EQ(flushes.size(), 2u);
            EXPECT_EQ(flushes[1].handle, made.handle);
            std::size_t lastFlush = 0;
            for (std::size_t i = 0; i < calls.size(); ++i) {
                if (calls[i].name == "FlushFileBuffers") lastFlush = i;
            }
            EXPECT_GT(lastFlush, rename);
            // The old file is let go only after the new one has the name.
            EXPECT_GT(at("CloseHandle", held.handle), rename);
        } else {
            ASSERT_EQ(moves.size(), 1u);
            EXPECT_EQ(moves[0].path, made.path);
            EXPECT_EQ(moves[0].to, held.path);
            EXPECT_EQ(moves[0].flags,
                      static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
            EXPECT_EQ(flushes.size(), 1u);
        }
    }
}

// A folder whose full path is 250 characters: every path that a load or a
// save hands to Windows is in the \\?\ form, which no call limits to 260
// characters, though the file's own path and the new file's are longer.
TEST(SafeReplace, DeepFolderPathsAreNotLimitedTo260Characters) {
    ScratchDir dir;
    wchar_t here[MAX_PATH];
    ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, here), 0u);
    std::wstring deep = here;
    while (deep.size() < 250) {
        const std::size_t part = std::min<std::size_t>(40, 250 - deep.size() - 1);
        deep += L"\\" + std::wstring(std::max<std::size_t>(part, 1), L'd');
        ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr));
    }
    ASSERT_EQ(deep.size(), 250u);
    ASSERT_TRUE(::SetCurrentDirectoryW((L"\\\\?\\" + deep).c_str()) ||
                ::SetCurrentDirectoryW(deep.c_str()));
    struct Back {
        std::wstring to;
        ~Back() { ::SetCurrentDirectoryW(to.c_str()); }
    } back{here};
    WriteFile(kFile, kOld);

    FaultInjector injector;
    // The load at start: the file itself, by its full path.
    FaultInjector::Arm(-1);
    Load();
    const auto reads = FaultInjector::Named("CreateFileW");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_TRUE(StartsWithLongForm(reads[0].path)) << "the load: " << Narrow(reads[0].path);
    EXPECT_EQ(reads[0].path.substr(4), deep + L"\\" + kWideFile);
    EXPECT_GT(reads[0].path.size(), static_cast<std::size_t>(MAX_PATH));

    for (const bool exists : {true, false}) {
        SCOPED_TRACE(exists ? "the file is there" : "a new file");
        if (!exists) ASSERT_TRUE(::DeleteFileW((L"\\\\?\\" + deep + L"\\" + kWideFile).c_str()));
        FaultInjector::Arm(-1);
        SaveNew();
        EXPECT_EQ(ReadFile(kFile), kNew);
        std::size_t longest = 0;
        for (const auto& call : FaultInjector::Calls()) {
            for (const auto* path : {&call.path, &call.to}) {
                if (path->empty()) continue;
                longest = std::max(longest, path->size());
                EXPECT_TRUE(StartsWithLongForm(*path)) << call.name << ": " << Narrow(*path);
            }
        }
        EXPECT_GT(longest, static_cast<std::size_t>(MAX_PATH)) << "no path was that long";
        EXPECT_FALSE(FaultInjector::Named("MoveFileExW").empty() &&
                     FaultInjector::Named("SetFileInformationByHandle").empty());
    }
}

TEST(SafeReplace, FailureOfEachLoadCallClosesTheFile) {
    // The file's stamp (the third to fifth calls) is not needed to read it:
    // without it the first save reads the file again.
    const std::vector<std::string> steps = {"CreateFileW", "GetFileInformationByHandleEx",
                                            "NtQueryInformationFile", "GetFileInformationByHandleEx",
                                            "GetFileInformationByHandleEx", "ReadFile"};
    FaultInjector injector;
    ScratchDir dir;
    WriteFile(kFile, kOld);
    FaultInjector::Arm(-1);
    Load();
    std::vector<std::string> calls = steps;
    calls.push_back("CloseHandle");
    EXPECT_EQ(FaultInjector::Log(), calls);
    for (int i = 0; i < static_cast<int>(steps.size()); ++i) {
        SCOPED_TRACE(steps[i]);
        FaultInjector::Arm(i);
        TStringList list;
        if (i >= 2 && i <= 4) {
            list.LoadFromFile(kFile);
            EXPECT_EQ(list.Count(), 3);
            continue;
        }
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
    FaultInjector::Arm(4, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Try(SaveNew), Outcome::Done);
    EXPECT_EQ(FaultInjector::Log(),
              (std::vector<std::string>{"CreateFileW", "GetFileInformationByHandle",
                                        "GetFileInformationByHandleEx", "GetKernelObjectSecurity",
                                        "CreateFileW", "SetFilePointerEx", "WriteFile",
                                        "SetFilePointerEx", "SetEndOfFile", "FlushFileBuffers",
                                        "NtQueryInformationFile", "GetFileInformationByHandleEx",
                                        "GetFileInformationByHandleEx", "CloseHandle"}));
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
    // The folder refuses the new file (call 4), so the save goes in place,
    // and the disk has no room for the longer content.
    const auto reserve = w32::Current().SetFileInformationByHandle;
    w32::Current().SetFileInformationByHandle = NoRoom;
    FaultInjector::Arm(4, ERROR_ACCESS_DENIED);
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
    FaultInjector::Arm(4, ERROR_ACCESS_DENIED);
    longer.SaveToFile(kFile);
    EXPECT_EQ(FaultInjector::Log()[5], "SetFileInformationByHandle");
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

// What makes a file one that a new file beside it could not be. Each is
// either made for real under Wine or, where only Windows has it, shown to
// the save through the call table.
struct Identity {
    const char* name;
    void (*make)();
    bool keptInPlace;
};

// The streams of a file with a second one beside its content.
BOOL TwoStreams(LPVOID info, DWORD size) {
    const std::wstring names[] = {L"::$DATA", L":Zone.Identifier:$DATA"};
    auto* at = static_cast<unsigned char*>(info);
    std::memset(info, 0, size);
    for (int i = 0; i < 2; ++i) {
        auto* stream = reinterpret_cast<FILE_STREAM_INFO*>(at);
        stream->StreamNameLength = static_cast<DWORD>(names[i].size() * sizeof(wchar_t));
        std::memcpy(stream->StreamName, names[i].data(), stream->StreamNameLength);
        const DWORD length = (sizeof(FILE_STREAM_INFO) + stream->StreamNameLength + 7) & ~7u;
        stream->NextEntryOffset = i == 0 ? length : 0;
        at += length;
    }
    return TRUE;
}

// The stream query refused with error, as a file system refuses it that has
// no streams (FAT and exFAT volumes: an invalid parameter).
template <DWORD kError>
BOOL StreamsRefused(LPVOID, DWORD) {
    ::SetLastError(kError);
    return FALSE;
}

const Identity kIdentities[] = {
    {"APlainFileIsReplaced", [] {}, false},
    // No streams to keep: replaced as any other.
    {"StreamQueryRefusedAsAnInvalidParameter",
     [] { FaultInjector::GiveStreams(StreamsRefused<ERROR_INVALID_PARAMETER>); }, false},
    {"StreamQueryRefusedAsAnInvalidFunction",
     [] { FaultInjector::GiveStreams(StreamsRefused<ERROR_INVALID_FUNCTION>); }, false},
    {"StreamQueryNotSupported", [] { FaultInjector::GiveStreams(StreamsRefused<ERROR_NOT_SUPPORTED>); },
     false},
    {"StreamQueryNotImplemented",
     [] { FaultInjector::GiveStreams(StreamsRefused<ERROR_CALL_NOT_IMPLEMENTED>); }, false},
    {"StreamQueryFindsNoStreams", [] { FaultInjector::GiveStreams(StreamsRefused<ERROR_HANDLE_EOF>); },
     false},
    // Any other failure leaves the streams unknown: the file is kept.
    {"StreamQueryFailsOtherwise", [] { FaultInjector::GiveStreams(StreamsRefused<ERROR_ACCESS_DENIED>); },
     true},
    {"ASecondName", [] {
         ASSERT_TRUE(::CreateHardLinkW(L"andra.txt", kWideFile.c_str(), nullptr));
     }, true},
    {"Encrypted", [] { FaultInjector::AddAttributes(FILE_ATTRIBUTE_ENCRYPTED); }, true},
    {"Compressed", [] { FaultInjector::AddAttributes(FILE_ATTRIBUTE_COMPRESSED); }, true},
    {"ASecondStream", [] { FaultInjector::GiveStreams(TwoStreams); }, true},
    // Everyone may do anything: not what the folder gives a new file. Wine
    // keeps it as the file's permission bits.
    {"AnAccessListOfItsOwn", [] {
         PSECURITY_DESCRIPTOR descriptor = nullptr;
         ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
             L"D:(A;;FA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
         const BOOL set =
             ::SetFileSecurityW(kWideFile.c_str(), DACL_SECURITY_INFORMATION, descriptor);
         ::LocalFree(descriptor);
         ASSERT_TRUE(set);
     }, true},
};

BY_HANDLE_FILE_INFORMATION InfoOf(const std::wstring& name) {
    BY_HANDLE_FILE_INFORMATION info{};
    const HANDLE file = ::CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(w32::System().GetFileInformationByHandle(file, &info));
    ::CloseHandle(file);
    return info;
}

class KeepsTheFile : public testing::TestWithParam<Identity> {};

// A file that a new file could not be in every respect stays the very same
// file: it is written in place, and its other names see the new content.
TEST_P(KeepsTheFile, WrittenInPlaceWhenANewFileCouldNotBeIt) {
    const Identity& identity = GetParam();
    for (const bool emulate : {false, true}) {
        SCOPED_TRACE(emulate ? "renamed over the held file" : "moved after letting go");
        FaultInjector injector;
        FaultInjector::EmulateRename(emulate);
        ScratchDir dir;
        WriteFile(kFile, kOld);
        identity.make();
        const BY_HANDLE_FILE_INFORMATION before = InfoOf(kWideFile);
        FaultInjector::Arm(-1);
        EXPECT_EQ(Try(SaveNew), Outcome::Done);
        EXPECT_EQ(ReadFile(kFile), kNew);
        const BY_HANDLE_FILE_INFORMATION after = InfoOf(kWideFile);
        const bool same = before.nFileIndexHigh == after.nFileIndexHigh &&
                          before.nFileIndexLow == after.nFileIndexLow;
        EXPECT_EQ(same, identity.keptInPlace);
        const bool replaced = !FaultInjector::Named("MoveFileExW").empty() ||
                              !FaultInjector::Named("SetFileInformationByHandle").empty();
        EXPECT_EQ(replaced, !identity.keptInPlace);
        EXPECT_EQ(after.nNumberOfLinks, before.nNumberOfLinks);
        auto entries = dir.Entries();
        entries.erase(std::remove(entries.begin(), entries.end(), "andra.txt"), entries.end());
        EXPECT_EQ(entries, std::vector<std::string>{kFile});
        if (testsupport::Exists("andra.txt")) EXPECT_EQ(ReadFile("andra.txt"), kNew);
    }
}

INSTANTIATE_TABLE(Identity, KeepsTheFile, kIdentities);

// Another program's own tovlek.txt, as long as kOld, so that the length
// does not tell the two apart.
const std::string kOthers = "999\r\n999\r\nrad tre\r\n";

// How another program puts its own tovlek.txt in place, in the moment
// between the save letting the file go and moving its new one over it.
struct OtherFile {
    const char* name;
    void (*put)();
};

const OtherFile kOtherFiles[] = {
    // Under Wine the new file may be given the deleted one's index at once.
    {"DeletedAndMadeAgain", [] {
         ASSERT_TRUE(w32::System().DeleteFileW(kWideFile.c_str()));
         WriteFile(kFile, kOthers);
     }},
    // The same file, but its content is the other program's now.
    {"WrittenOver", [] {
         const HANDLE file = w32::System().CreateFileW(kWideFile.c_str(), GENERIC_WRITE, 0, nullptr,
                                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
         ASSERT_NE(file, INVALID_HANDLE_VALUE);
         DWORD written = 0;
         EXPECT_TRUE(w32::System().WriteFile(file, kOthers.data(), static_cast<DWORD>(kOthers.size()),
                                             &written, nullptr));
         w32::System().CloseHandle(file);
     }},
    {"RenamedOverIt", [] {
         WriteFile("andra.txt", kOthers);
         ASSERT_TRUE(w32::System().MoveFileExW(L"andra.txt", kWideFile.c_str(), MOVEFILE_REPLACE_EXISTING));
     }},
};

void PrintTo(const OtherFile& other, std::ostream* out) { *out << other.name; }

class RefusedMove : public testing::TestWithParam<OtherFile> {};

// The move over the file is refused as when another handle is open on it,
// and in that moment another program puts a file of its own in its place
// (or writes over it). The file taken again for writing in place is not the
// one the save held: it is left as the other program made it, and the save
// fails.
TEST_P(RefusedMove, AFileThatIsNotTheOneHeldIsLeftAlone) {
    static const OtherFile* other = nullptr;
    other = &GetParam();
    FaultInjector injector;
    ScratchDir dir;
    WriteFile(kFile, kOld);
    const BY_HANDLE_FILE_INFORMATION before = InfoOf(kWideFile);
    static BY_HANDLE_FILE_INFORMATION put{};
    w32::Current().MoveFileExW = [](LPCWSTR, LPCWSTR, DWORD) {
        other->put();
        put = InfoOf(kWideFile);
        ::SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    };
    FaultInjector::Arm(-1);
    EXPECT_EQ(Try(SaveNew), Outcome::CreateError);
    EXPECT_EQ(ReadFile(kFile), kOthers);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kFile});
    const bool indexReused = put.nFileIndexHigh == before.nFileIndexHigh &&
                             put.nFileIndexLow == before.nFileIndexLow &&
                             put.dwVolumeSerialNumber == before.dwVolumeSerialNumber;
    RecordProperty("index_reused", indexReused ? "yes" : "no");
    std::printf("the other program's file has %s\n",
                indexReused ? "the held file's index" : "an index of its own");
}

INSTANTIATE_TEST_SUITE_P(SafeReplace, RefusedMove, testing::ValuesIn(kOtherFiles),
                         [](const testing::TestParamInfo<OtherFile>& info) {
                             return std::string(info.param.name);
                         });

// The content of save number n: n, -n and a third line.
std::string SaveContent(int n) {
    return std::to_string(n) + "\r\n" + std::to_string(-n) + "\r\nrad tre\r\n";
}

bool IsWholeSave(const std::string& bytes) {
    const auto end = bytes.find("\r\n");
    if (end == std::string::npos || end == 0 || end > 9) return false;
    for (std::size_t i = 0; i < end; ++i) {
        if (bytes[i] < '0' || bytes[i] > '9') return false;
    }
    return bytes == SaveContent(std::stoi(bytes.substr(0, end)));
}

// Opens, reads and closes the balance file as the load does, over and over
// until released; tells "opens bad" at the end, bad being reads that were
// not one whole save.
const testsupport::RegisterChildRole kReadLoop("read-loop", [](const std::vector<std::string>&) {
    testsupport::TellParent('1');
    long opens = 0, bad = 0;
    std::string bytes(4096, '\0');
    while (!testsupport::Released()) {
        const HANDLE file = ::CreateFileW(kWideFile.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            // Refused while a save holds it; never missing.
            if (::GetLastError() != ERROR_SHARING_VIOLATION) ++bad;
            continue;
        }
        DWORD got = 0;
        const BOOL read = ::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got,
                                     nullptr);
        ::CloseHandle(file);
        ++opens;
        if (!read || !IsWholeSave(bytes.substr(0, got))) ++bad;
    }
    for (const char c : std::to_string(opens) + " " + std::to_string(bad)) {
        testsupport::TellParent(c);
    }
    return 0;
});

struct ReaderRoad {
    const char* name;
    bool emulateRename;
};

class ReaderDuringSaves : public testing::TestWithParam<ReaderRoad> {};

// Another program reads the file over and over while many saves run. It
// never reads anything but one whole save, and no save fails to write for
// it. Where the new file is renamed over the held one (Windows 10), the
// reader never gets in between either: no save has to fall back to writing
// in place, and a save that meets the reader fails only at its start, as
// any save does that meets a reader ("Cannot create file").
TEST_P(ReaderDuringSaves, NeverSeesATornFileAndNeverGetsInBetween) {
    const ReaderRoad& road = GetParam();
    constexpr int kSaves = 400;
    FaultInjector injector;
    FaultInjector::EmulateRename(road.emulateRename);
    ScratchDir dir;
    WriteFile(kFile, SaveContent(0));
    ChildProcess reader("read-loop");
    ASSERT_EQ(reader.Heard(), '1');
    int done = 0, refused = 0, inPlace = 0;
    for (int n = 1; n <= kSaves; ++n) {
        FaultInjector::Arm(-1);
        const Outcome outcome = Try([] {
            static int count = 0;
            ++count;
            ListOf({std::to_string(count), std::to_string(-count), "rad tre"}).SaveToFile(kFile);
        });
        ASSERT_NE(outcome, Outcome::WriteError) << "save " << n << " failed to write";
        const bool wroteInPlace = !FaultInjector::Named("SetFilePointerEx").empty();
        inPlace += wroteInPlace;
        if (outcome == Outcome::Done) {
            ++done;
        } else {
            ++refused;
            if (road.emulateRename) {
                EXPECT_EQ(FaultInjector::Named("CreateFileW").size(), 1u)
                    << "save " << n << " was refused after it had begun";
            }
        }
    }
    reader.Release();
    const std::string told = reader.HeardToTheEnd();
    EXPECT_EQ(reader.Wait(), 0u);
    long opens = -1, bad = -1;
    ASSERT_EQ(std::sscanf(told.c_str(), "%ld %ld", &opens, &bad), 2) << told;
    EXPECT_EQ(bad, 0) << "the reader saw something other than one whole save";
    EXPECT_GT(opens, 0) << "the reader never read";
    EXPECT_GT(done, 0);
    if (road.emulateRename) EXPECT_EQ(inPlace, 0) << "a reader got in between";
    EXPECT_TRUE(IsWholeSave(ReadFile(kFile)));
    RecordProperty("saves_done", done);
    RecordProperty("saves_refused", refused);
    RecordProperty("saves_in_place", inPlace);
    std::printf("%d saves: %d done (%d of them in place), %d refused at a reader; %ld reads\n",
                kSaves, done, inPlace, refused, opens);
}

const ReaderRoad kReaderRoads[] = {
    {"RenamedOverTheHeldFile", true},
    {"MovedAfterLettingGo", false},
};

INSTANTIATE_TABLE(ShareModes, ReaderDuringSaves, kReaderRoads);

}  // namespace
