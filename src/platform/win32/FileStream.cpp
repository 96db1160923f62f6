// The file stream on Windows: share modes for the sharing rules, and new
// content written to a file beside the old one, flushed, and renamed over it
// for an all-at-once replace.
//
// A save, in order:
//   1. Open the file itself for reading and writing, sharing nothing but
//      delete. This keeps every other program from reading or writing it
//      while the save runs, and fails when another program has it open for
//      reading or writing, or the file may not be changed. Opens that read
//      no content (access 0 or FILE_READ_ATTRIBUTES, as Explorer, indexers
//      and backup tools make) do not conflict with any share mode.
//   2. Remove what killed saves left beside it (once per directory and run).
//   3. Write the new content to a new file in the same folder, held with no
//      sharing, if a new file can be this one in every respect. It cannot if
//      the file has more than one name (a hard link), is encrypted or
//      compressed, has streams beside its content, or has an owner or access
//      list other than the ones the folder gives the new file; nor where the
//      folder takes no new file. Such a file is written in place (step 5).
//   4. Flush it, and rename it over the file through its own handle with
//      POSIX semantics, which Windows allows while the old file is still
//      held; the name then leads to the new file, still held with no
//      sharing, so no reader gets in between. Flush again, for the rename's
//      sake, and let both go. Where another program's handle keeps the
//      rename out (one that may delete the file but shares no delete), the
//      file, still held, is written in place.
//      Where the system has no such rename (Windows before 10 version 1709,
//      volumes other than NTFS, Wine), the file is let go and the new one
//      moved over it (MoveFileExW, write-through). Windows refuses to
//      replace a file that is open; if another program has it open in that
//      moment, harmlessly or as a reader that got in, the file is taken
//      again and written in place, so that the save does not fail for it.
//   5. In place: room for all of the new content is reserved first, then
//      the new content goes over the old and the file is cut to its length.
//
// Every path handed to Windows is the full path in its \\?\ form, so that a
// deep folder does not meet the 260-character limit of plain paths.
//
// Not ReplaceFileW: under Wine it is two renames (there is a moment with no
// file at all) and needs the replaced file open with full sharing. The new
// file is given the old one's attributes (hidden, archive, ...) itself.
#include "platform/Classes.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string_view>
#include <vector>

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

// The rename of a file through its handle with flags (Windows 10 version
// 1607 and later); MinGW's headers give it only for newer targets.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
// Allowed to replace a file that is open, where every handle to it shares
// delete (Windows 10 version 1709 and later, on NTFS).
constexpr DWORD kRenamePosixSemantics = 0x2;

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

// The \\?\ form of a full path, which no call limits to MAX_PATH characters.
std::wstring LongPath(const std::wstring& full) {
    if (full.empty()) return full;
    if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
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

// Attributes that a new file beside the old one would not have of its own.
constexpr DWORD kIdentityAttributes = FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_COMPRESSED;

// Whether the open file has named streams beside its content. A file system
// that has no streams (FAT, Wine) says so by refusing the question; any
// other failure counts as streams, which keeps the file.
bool HasOtherStreams(HANDLE file) {
    std::vector<unsigned char> buffer(64 * 1024);
    if (!w32::Current().GetFileInformationByHandleEx(file, FileStreamInfo, buffer.data(),
                                                     static_cast<DWORD>(buffer.size()))) {
        const DWORD error = ::GetLastError();
        return !(error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION ||
                 error == ERROR_NOT_SUPPORTED || error == ERROR_CALL_NOT_IMPLEMENTED ||
                 error == ERROR_HANDLE_EOF);
    }
    std::size_t at = 0;
    for (;;) {
        const auto* stream = reinterpret_cast<const FILE_STREAM_INFO*>(buffer.data() + at);
        const std::wstring_view name(stream->StreamName, stream->StreamNameLength / sizeof(wchar_t));
        if (name != L"::$DATA") return true;
        if (stream->NextEntryOffset == 0) return false;
        at += stream->NextEntryOffset;
        if (at + sizeof(FILE_STREAM_INFO) > buffer.size()) return true;
    }
}

// The owner and the access list of an open file; empty when they cannot be
// read.
std::vector<unsigned char> SecurityOf(HANDLE file) {
    const auto& calls = w32::Current();
    constexpr SECURITY_INFORMATION kWanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    std::vector<unsigned char> descriptor(512);
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD needed = 0;
        if (calls.GetKernelObjectSecurity(file, kWanted, descriptor.data(),
                                          static_cast<DWORD>(descriptor.size()), &needed)) {
            return descriptor;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= descriptor.size()) break;
        descriptor.resize(needed);
    }
    return {};
}

// Whether two security descriptors give the same owner and the same access
// list, with the same protection from what the folder hands down.
bool SameSecurity(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    if (a.empty() || b.empty()) return false;
    // The reading calls take the descriptors as plain pointers.
    PSECURITY_DESCRIPTOR da = const_cast<unsigned char*>(a.data());
    PSECURITY_DESCRIPTOR db = const_cast<unsigned char*>(b.data());
    PSID ownerA = nullptr, ownerB = nullptr;
    BOOL defaulted = FALSE;
    if (!::GetSecurityDescriptorOwner(da, &ownerA, &defaulted) ||
        !::GetSecurityDescriptorOwner(db, &ownerB, &defaulted)) {
        return false;
    }
    if ((ownerA == nullptr) != (ownerB == nullptr)) return false;
    if (ownerA != nullptr && !::EqualSid(ownerA, ownerB)) return false;
    SECURITY_DESCRIPTOR_CONTROL controlA = 0, controlB = 0;
    DWORD revision = 0;
    if (!::GetSecurityDescriptorControl(da, &controlA, &revision) ||
        !::GetSecurityDescriptorControl(db, &controlB, &revision)) {
        return false;
    }
    if ((controlA & SE_DACL_PROTECTED) != (controlB & SE_DACL_PROTECTED)) return false;
    BOOL presentA = FALSE, presentB = FALSE;
    PACL aclA = nullptr, aclB = nullptr;
    if (!::GetSecurityDescriptorDacl(da, &presentA, &aclA, &defaulted) ||
        !::GetSecurityDescriptorDacl(db, &presentB, &aclB, &defaulted)) {
        return false;
    }
    if (!presentA || !presentB || aclA == nullptr || aclB == nullptr) {
        return presentA == presentB && (aclA == nullptr) == (aclB == nullptr);
    }
    ACL_SIZE_INFORMATION sizeA{}, sizeB{};
    if (!::GetAclInformation(aclA, &sizeA, sizeof sizeA, AclSizeInformation) ||
        !::GetAclInformation(aclB, &sizeB, sizeof sizeB, AclSizeInformation)) {
        return false;
    }
    return sizeA.AclBytesInUse == sizeB.AclBytesInUse &&
           std::memcmp(aclA, aclB, sizeA.AclBytesInUse) == 0;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// The errors with which Windows refuses to replace or take a file that
// another handle has open.
bool HeldByAnother(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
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
    enum class Renamed { Yes, Held, Unsupported, Failed };

    void OpenForReading();
    void OpenForReplacing();
    bool KeepsIdentity(const BY_HANDLE_FILE_INFORMATION& info);
    void CreateTemporary(DWORD attributes, bool existed);
    void RemoveTemporary();
    [[noreturn]] void Fail();
    Renamed RenameOverHeld();
    void MoveOver();
    void CommitInPlace();

    std::string fileName_;  // as given, for messages
    std::wstring target_;   // \\?\ path of the file
    HANDLE file_ = INVALID_HANDLE_VALUE;  // the file itself (reading, holding, or in place)
    HANDLE temp_ = INVALID_HANDLE_VALUE;  // the new content, when written beside the file
    std::wstring tempPath_;
    bool existed_ = false;
    BY_HANDLE_FILE_INFORMATION held_{};  // the file as it was opened for the save
    bool inPlace_ = false;
    // The new content: written at Commit when in place, and kept beside the
    // new file for a save that has to go in place at the end.
    std::string pending_;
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
    target_ = LongPath(FullPath(Wide(fileName_)));
    if (target_.empty()) throw EFCreateError(fileName_);
    // Sharing delete lets the new file be renamed over this one while it is
    // held; nobody else may read or write it meanwhile.
    file_ = calls.CreateFileW(target_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) {
        if (::GetLastError() != ERROR_FILE_NOT_FOUND) throw EFCreateError(fileName_);
        CreateTemporary(0, false);
        return;
    }
    existed_ = true;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!calls.GetFileInformationByHandle(file_, &info)) throw EFCreateError(fileName_);
    held_ = info;
    // A symbolic link stays a link: the file it leads to is the one replaced.
    const std::wstring final = LongPath(FinalPath(file_));
    if (!final.empty()) target_ = final;
    // Windows refuses to open a read-only file for writing, but Wine run by
    // root does not; the attribute is the rule either way.
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) {
        throw EFCreateError(fileName_);
    }
    oldSize_ = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    RemoveLeftovers(DirectoryOf(target_), BaseNameOf(target_));
    if (!KeepsIdentity(info)) inPlace_ = true;
}

// Makes the new file beside the old one when it can be the old one in every
// respect; false when the file is to be written in place instead.
bool TFileStream::Handle::KeepsIdentity(const BY_HANDLE_FILE_INFORMATION& info) {
    // Other names of the file would keep the old content.
    if (info.nNumberOfLinks > 1) return false;
    if (info.dwFileAttributes & kIdentityAttributes) return false;
    if (HasOtherStreams(file_)) return false;
    const std::vector<unsigned char> old = SecurityOf(file_);
    if (old.empty()) return false;
    CreateTemporary(info.dwFileAttributes & kKeptAttributes, true);
    if (inPlace_) return false;
    // What the folder gave the new file: the same owner and access list as
    // the old one's, or the old one keeps its own by being written in place.
    if (SameSecurity(old, SecurityOf(temp_))) return true;
    RemoveTemporary();
    return false;
}

void TFileStream::Handle::CreateTemporary(DWORD attributes, bool existed) {
    const auto& calls = w32::Current();
    const std::wstring dir = DirectoryOf(target_);
    const std::wstring base = BaseNameOf(target_);
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        const std::wstring path = dir + TemporaryName(base, RandomSuffix());
        // Delete access: the new file is renamed into place through this
        // handle.
        temp_ = calls.CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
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
    // Kept until Commit: in place, its whole length is known only then, and
    // room for it can be reserved before the old content is touched.
    pending_.append(bytes);
    if (inPlace_) return;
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
    switch (RenameOverHeld()) {
        case Renamed::Yes: {
            // The new file has the name; the old one is let go only now, and
            // the new one after it is on disk under that name, as
            // MOVEFILE_WRITE_THROUGH would have it.
            tempPath_.clear();
            const bool flushed = calls.FlushFileBuffers(temp_) != FALSE;
            const HANDLE temp = temp_;
            temp_ = INVALID_HANDLE_VALUE;
            const bool closed = calls.CloseHandle(temp) != FALSE;
            CloseQuietly(file_);
            if (!flushed || !closed) throw EWriteError();
            return;
        }
        case Renamed::Held:
            // Another program has the file open in a way that lets the save
            // go on but keeps it from being replaced: written in place.
            RemoveTemporary();
            CommitInPlace();
            return;
        case Renamed::Unsupported:
            MoveOver();
            return;
        case Renamed::Failed:
            Fail();
    }
}

// Renames the new file over the old one through its handle while the old one
// is still held.
TFileStream::Handle::Renamed TFileStream::Handle::RenameOverHeld() {
    const std::size_t nameBytes = target_.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    // FileRenameInfoEx reads the first member as flags.
    const DWORD flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    std::memcpy(rename, &flags, sizeof flags);
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, target_.c_str(), nameBytes + sizeof(wchar_t));
    if (w32::Current().SetFileInformationByHandle(temp_, kFileRenameInfoEx, rename,
                                                  static_cast<DWORD>(buffer.size()))) {
        return Renamed::Yes;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
        error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED) {
        return Renamed::Unsupported;
    }
    // A handle of another program that does not share delete.
    if (existed_ && HeldByAnother(error)) return Renamed::Held;
    return Renamed::Failed;
}

// Lets the file go and moves the new one over it, where the system cannot
// rename over a file that is held.
void TFileStream::Handle::MoveOver() {
    const auto& calls = w32::Current();
    const HANDLE temp = temp_;
    temp_ = INVALID_HANDLE_VALUE;
    if (!calls.CloseHandle(temp)) Fail();
    if (file_ != INVALID_HANDLE_VALUE) {
        const HANDLE file = file_;
        file_ = INVALID_HANDLE_VALUE;
        if (!calls.CloseHandle(file)) Fail();
    }
    // Write-through: the call returns once the new name is on disk.
    if (calls.MoveFileExW(tempPath_.c_str(), target_.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        tempPath_.clear();
        return;
    }
    if (!existed_ || !HeldByAnother(::GetLastError())) Fail();
    // Another handle is open on the file: one that reads no content, or a
    // reader that came in after the file was let go. The file is taken again,
    // if it is still the one this save began with and nobody reads or
    // writes it now, and written in place.
    RemoveTemporary();
    file_ = calls.CreateFileW(target_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) throw EFCreateError(fileName_);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!calls.GetFileInformationByHandle(file_, &info) || !SameFile(info, held_)) {
        CloseQuietly(file_);
        throw EFCreateError(fileName_);
    }
    oldSize_ = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    CommitInPlace();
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
