// The file stream on Windows: share modes for the sharing rules, and new
// content written to a file beside the old one, flushed, and moved over it
// for an all-at-once replace.
//
// A save, in order:
//   1. Open the file itself for reading and writing with no sharing. This
//      keeps every other program out while the save runs, and fails when
//      another program has the file open or may not change it.
//   2. Remove what killed saves left beside it (once per directory and run).
//   3. Write the new content to a new file in the same folder, no sharing.
//   4. Flush it to disk, close it, let the file itself go, and move the new
//      file over it with MOVEFILE_WRITE_THROUGH.
// Windows refuses to replace a file that is open, even by the replacer, so
// the file is let go only for the move. Another program that opens it in
// that moment sees the old content whole, and the move then fails: the save
// reports the error and the old file stays.
//
// MoveFileExW rather than ReplaceFileW: the move is one rename, where Wine's
// ReplaceFileW is two (there is a moment with no file at all) and needs
// the replaced file open with full sharing. The new file is given the old
// one's attributes (hidden, archive, ...) itself; its security is the
// folder's default, as for any new file there.
#include "platform/Classes.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>

#include "platform/win32/Win32Calls.h"

namespace platform {
namespace {

namespace w32 = win32;

// How many names are tried for the new content before giving up.
constexpr int kTemporaryAttempts = 100;
// The longest single ReadFile or WriteFile.
constexpr std::size_t kChunk = std::size_t{1} << 30;
// The attributes that the new content takes over from the old file.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// UTF-8 to UTF-16; empty for text that is not UTF-8, which then names no file.
std::wstring Wide(std::string_view text) {
    if (text.empty()) return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                             static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                          static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// The full path of a name relative to the current directory as it is now;
// empty when there is none.
std::wstring FullPath(const std::wstring& path) {
    if (path.empty()) return {};
    const DWORD length = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (length == 0) return {};
    std::wstring full(length, L'\0');
    const DWORD written = ::GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
    if (written == 0 || written >= length) return {};
    full.resize(written);
    return full;
}

// The path of an open file with every link followed; empty when Windows
// cannot tell.
std::wstring FinalPath(HANDLE file) {
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = ::GetFinalPathNameByHandleW(file, path.data(),
                                                         static_cast<DWORD>(path.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
    return {};
}

std::wstring DirectoryOf(const std::wstring& fullPath) {
    const auto slash = fullPath.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : fullPath.substr(0, slash + 1);
}

std::wstring BaseNameOf(const std::wstring& fullPath) {
    const auto slash = fullPath.find_last_of(L"\\/");
    return slash == std::wstring::npos ? fullPath : fullPath.substr(slash + 1);
}

constexpr std::size_t kSuffixLength = 16;
constexpr std::wstring_view kTempEnding = L".tmp";

std::wstring RandomSuffix() {
    static std::mt19937_64 generator{std::random_device{}() ^
                                     (std::uint64_t{::GetCurrentProcessId()} << 32) ^
                                     ::GetTickCount64()};
    wchar_t text[kSuffixLength + 1];
    std::swprintf(text, kSuffixLength + 1, L"%016llx",
                  static_cast<unsigned long long>(generator()));
    return text;
}

// The name of new content being written for the file named base.
std::wstring TemporaryName(const std::wstring& base, const std::wstring& suffix) {
    return L"." + base + L"." + suffix + std::wstring(kTempEnding);
}

bool SameName(std::wstring_view a, std::wstring_view b) {
    // File names on Windows are compared without regard to case.
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool IsTemporaryOf(std::wstring_view name, const std::wstring& base) {
    const std::wstring start = L"." + base + L".";
    if (name.size() != start.size() + kSuffixLength + kTempEnding.size()) return false;
    if (!SameName(name.substr(0, start.size()), start)) return false;
    if (!SameName(name.substr(name.size() - kTempEnding.size()), kTempEnding)) return false;
    for (std::size_t i = start.size(); i < start.size() + kSuffixLength; ++i) {
        const wchar_t c = name[i];
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
    }
    return true;
}

// Removes new content left behind by a save that never finished (the
// program was killed, the machine lost power). Called while holding the
// file with no sharing, when no other save of it can be writing. Only a
// process that died leaves such files, so once per file and run is enough;
// a failed save of this run removes its own.
void RemoveLeftovers(const std::wstring& dir, const std::wstring& base) {
    static std::set<std::wstring> cleaned;
    std::wstring key = dir + L"\\" + base;
    ::CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
    if (!cleaned.insert(key).second) return;

    const auto& calls = w32::Current();
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = dir + L"." + base + L".*" + std::wstring(kTempEnding);
    const HANDLE search = calls.FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            IsTemporaryOf(found.cFileName, base)) {
            calls.DeleteFileW((dir + found.cFileName).c_str());
        }
    } while (calls.FindNextFileW(search, &found));
    calls.FindClose(search);
}

void CloseQuietly(HANDLE& handle) {
    if (handle != INVALID_HANDLE_VALUE) w32::Current().CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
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
    void CreateTemporary(DWORD attributes, bool existed);
    void RemoveTemporary();
    [[noreturn]] void Fail();
    void CommitInPlace();

    std::string fileName_;  // as given, for messages
    std::wstring target_;   // full path of the file
    HANDLE file_ = INVALID_HANDLE_VALUE;  // the file itself (reading, holding, or in place)
    HANDLE temp_ = INVALID_HANDLE_VALUE;  // the new content, when written beside the file
    std::wstring tempPath_;
    bool inPlace_ = false;
    std::string pending_;        // in place: the new content, written at Commit
    std::uint64_t oldSize_ = 0;  // in place: the length of the old content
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
        CloseQuietly(file_);
        throw;
    }
}

TFileStream::Handle::~Handle() {
    RemoveTemporary();
    CloseQuietly(file_);
}

void TFileStream::Handle::OpenForReading() {
    const auto& calls = w32::Current();
    // Others may read the file while it is open here, but not write it; a
    // program that has it open for writing makes this open fail.
    file_ = calls.CreateFileW(Wide(fileName_).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) throw EFOpenError(fileName_);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!calls.GetFileInformationByHandle(file_, &info)) throw EFOpenError(fileName_);
    size_ = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

void TFileStream::Handle::OpenForReplacing() {
    const auto& calls = w32::Current();
    target_ = FullPath(Wide(fileName_));
    if (target_.empty()) throw EFCreateError(fileName_);
    file_ = calls.CreateFileW(target_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) {
        if (::GetLastError() != ERROR_FILE_NOT_FOUND) throw EFCreateError(fileName_);
        CreateTemporary(0, false);
        return;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!calls.GetFileInformationByHandle(file_, &info)) throw EFCreateError(fileName_);
    // A symbolic link stays a link: the file it leads to is the one replaced.
    const std::wstring final = FinalPath(file_);
    if (!final.empty()) target_ = final;
    // Windows refuses to open a read-only file for writing, but Wine run by
    // root does not; the attribute is the rule either way.
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) {
        throw EFCreateError(fileName_);
    }
    RemoveLeftovers(DirectoryOf(target_), BaseNameOf(target_));
    oldSize_ = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    CreateTemporary(info.dwFileAttributes & kKeptAttributes, true);
}

void TFileStream::Handle::CreateTemporary(DWORD attributes, bool existed) {
    const auto& calls = w32::Current();
    const std::wstring dir = DirectoryOf(target_);
    const std::wstring base = BaseNameOf(target_);
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        const std::wstring path = dir + TemporaryName(base, RandomSuffix());
        temp_ = calls.CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr);
        if (temp_ != INVALID_HANDLE_VALUE) {
            tempPath_ = path;
            return;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
        if (error == ERROR_ACCESS_DENIED && existed) {
            // The folder takes no new file, but the file itself may be
            // written: it is written in place at Commit.
            inPlace_ = true;
            return;
        }
        break;
    }
    throw EFCreateError(fileName_);
}

void TFileStream::Handle::RemoveTemporary() {
    CloseQuietly(temp_);
    if (!tempPath_.empty()) w32::Current().DeleteFileW(tempPath_.c_str());
    tempPath_.clear();
}

void TFileStream::Handle::Fail() {
    RemoveTemporary();
    throw EWriteError();
}

std::size_t TFileStream::Handle::Read(char* buffer, std::size_t count) {
    const auto& calls = w32::Current();
    std::size_t done = 0;
    while (done < count) {
        const DWORD chunk = static_cast<DWORD>(std::min(count - done, kChunk));
        DWORD got = 0;
        if (!calls.ReadFile(file_, buffer + done, chunk, &got, nullptr)) throw EReadError();
        if (got == 0) break;
        done += got;
    }
    return done;
}

void TFileStream::Handle::WriteBuffer(std::string_view bytes) {
    if (inPlace_) {
        // Kept until Commit, when its whole length is known and room for it
        // can be reserved before the old content is touched.
        pending_.append(bytes);
        return;
    }
    const auto& calls = w32::Current();
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), kChunk));
        DWORD written = 0;
        if (!calls.WriteFile(temp_, bytes.data(), chunk, &written, nullptr) || written == 0) Fail();
        bytes.remove_prefix(written);
    }
}

void TFileStream::Handle::Commit() {
    const auto& calls = w32::Current();
    if (inPlace_) {
        CommitInPlace();
        return;
    }
    if (temp_ == INVALID_HANDLE_VALUE) Fail();
    if (!calls.FlushFileBuffers(temp_)) Fail();
    const HANDLE temp = temp_;
    temp_ = INVALID_HANDLE_VALUE;
    if (!calls.CloseHandle(temp)) Fail();
    if (file_ != INVALID_HANDLE_VALUE) {
        const HANDLE file = file_;
        file_ = INVALID_HANDLE_VALUE;
        if (!calls.CloseHandle(file)) Fail();
    }
    // Write-through: the call returns once the new name is on disk.
    if (!calls.MoveFileExW(tempPath_.c_str(), target_.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Fail();
    }
    tempPath_.clear();
}

// Writing in place is the least safe way: room for all of the new content is
// reserved first, so that a full disk fails while the old content is still
// whole; then the new content goes over the old from the start and the file
// is cut to its length. Only a crash or power cut from then on can leave a
// mix of old and new.
void TFileStream::Handle::CommitInPlace() {
    const auto& calls = w32::Current();
    const std::string content = std::move(pending_);
    pending_.clear();
    const auto seek = [&](std::uint64_t offset) {
        LARGE_INTEGER to{};
        to.QuadPart = static_cast<LONGLONG>(offset);
        return calls.SetFilePointerEx(file_, to, nullptr, FILE_BEGIN) != FALSE;
    };
    if (content.size() > oldSize_) {
        FILE_ALLOCATION_INFO room{};
        room.AllocationSize.QuadPart = static_cast<LONGLONG>(content.size());
        if (!calls.SetFileInformationByHandle(file_, FileAllocationInfo, &room, sizeof room)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
                error != ERROR_INVALID_FUNCTION && error != ERROR_CALL_NOT_IMPLEMENTED) {
                throw EWriteError();
            }
            // Where the room cannot be asked for as such, the file is made
            // as long as the new content instead, which takes the room as
            // well; on failure it ends where it did.
            if (!seek(content.size()) || !calls.SetEndOfFile(file_)) {
                if (seek(oldSize_)) calls.SetEndOfFile(file_);
                throw EWriteError();
            }
        }
    }
    if (!seek(0)) throw EWriteError();
    std::string_view rest = content;
    while (!rest.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min(rest.size(), kChunk));
        DWORD written = 0;
        if (!calls.WriteFile(file_, rest.data(), chunk, &written, nullptr) || written == 0) {
            throw EWriteError();
        }
        rest.remove_prefix(written);
    }
    if (!seek(content.size()) || !calls.SetEndOfFile(file_)) throw EWriteError();
    if (!calls.FlushFileBuffers(file_)) throw EWriteError();
    const HANDLE file = file_;
    file_ = INVALID_HANDLE_VALUE;
    if (!calls.CloseHandle(file)) throw EWriteError();
}

TFileStream::TFileStream(std::string fileName, FileMode mode)
    : handle_(std::make_unique<Handle>(std::move(fileName), mode)) {}

TFileStream::~TFileStream() = default;

std::uint64_t TFileStream::Size() const { return handle_->Size(); }

std::size_t TFileStream::Read(char* buffer, std::size_t count) { return handle_->Read(buffer, count); }

void TFileStream::WriteBuffer(std::string_view bytes) { handle_->WriteBuffer(bytes); }

void TFileStream::Commit() { handle_->Commit(); }

}  // namespace platform
