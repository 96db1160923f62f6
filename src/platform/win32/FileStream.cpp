// The file stream's system side on Windows: share modes for the sharing
// rules, and new content written to a file beside the old one, flushed, and
// renamed over it for an all-at-once replace. The save's steps are in
// platform/FileStream.cpp; what Windows adds to them:
//
//   - The file itself is opened for reading and writing, sharing nothing but
//     delete. This keeps every other program from reading or writing it
//     while the save runs, and fails when another program has it open for
//     reading or writing, or the file may not be changed. Opens that read no
//     content (access 0 or FILE_READ_ATTRIBUTES, as Explorer, indexers and
//     backup tools make) do not conflict with any share mode.
//   - The new file is held with no sharing, and renamed over the file
//     through its own handle with POSIX semantics, which Windows allows while
//     the old file is still held; the name then leads to the new file, still
//     held with no sharing, so no reader gets in between. It is flushed
//     again, for the rename's sake, and both are let go. Where another
//     program's handle keeps the rename out (one that may delete the file but
//     shares no delete), the file, still held, is written in place.
//   - Where the system has no such rename (Windows before 10 version 1709,
//     volumes other than NTFS, Wine), the file is let go and the new one
//     moved over it (MoveFileExW, write-through). Windows refuses to replace
//     a file that is open; if another program has it open in that moment,
//     harmlessly or as a reader that got in, the file is taken again and
//     written in place, so that the save does not fail for it.
//
// Every path handed to Windows is the full path in its \\?\ form, so that a
// deep folder does not meet the 260-character limit of plain paths.
//
// Not ReplaceFileW: under Wine it is two renames (there is a moment with no
// file at all) and needs the replaced file open with full sharing. The new
// file is given the old one's attributes (hidden, archive, ...) itself.
#include "platform/FileStreamSys.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/win32/Utf16.h"
#include "platform/win32/Win32Calls.h"

namespace platform {
namespace {

namespace w32 = win32;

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

// UTF-8 to UTF-16.
std::wstring Wide(std::string_view text) {
    // Text that is not UTF-8 is empty, which names no file.
    return w32::Utf8ToUtf16(text, std::nullopt);
}

// A name from Windows as UTF-8; one that is not UTF-16 is empty, which
// names no file.
std::string Utf8Name(std::wstring_view name) { return w32::Utf16ToUtf8(name, std::nullopt); }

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

// Attributes that a new file beside the old one would not have of its own.
constexpr DWORD kIdentityAttributes = FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_COMPRESSED;

// The errors with which a file system or a Windows version says it has no
// such call or information class at all, rather than that this one failed.
bool Unsupported(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// Whether the open file has named streams beside its content. A file system
// that has no streams (FAT, Wine) says so by refusing the question; any
// other failure counts as streams, which keeps the file.
bool HasOtherStreams(HANDLE file) {
    std::vector<unsigned char> buffer(64 * 1024);
    if (!w32::Current().GetFileInformationByHandleEx(file, FileStreamInfo, buffer.data(),
                                                     static_cast<DWORD>(buffer.size()))) {
        const DWORD error = ::GetLastError();
        return !(Unsupported(error) || error == ERROR_HANDLE_EOF);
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

// Whether two looks at a file, this save's own and a later one, are at the
// same file, unchanged. The index alone can be fooled where a file deleted
// and made again gets the old one's index at once (Wine, whose index is the
// inode), and the creation time where the system hands a new file the
// creation time of the one just deleted under its name (Windows'
// tunnelling): a file that another program made or wrote also differs in
// its last write time or its length.
bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow &&
           ::CompareFileTime(&a.ftCreationTime, &b.ftCreationTime) == 0 &&
           ::CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0 &&
           a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow;
}

// The errors with which Windows refuses to replace or take a file that
// another handle has open.
bool HeldByAnother(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// Text with its case folded as Windows folds file names.
std::wstring Upper(std::wstring text) {
    ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// A handle, closed through the call table.
struct HandleTraits {
    using Type = HANDLE;
    static HANDLE None() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE handle) { w32::Current().CloseHandle(handle); }
};
using OwnedHandle = Owned<HandleTraits>;

// A search of a folder, closed through the call table.
struct SearchTraits {
    using Type = HANDLE;
    static HANDLE None() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE search) { w32::Current().FindClose(search); }
};
using Search = Owned<SearchTraits>;

// Writes all of bytes from where the file's pointer is; false for a failure.
bool WriteAll(HANDLE file, std::string_view bytes) {
    const auto& calls = w32::Current();
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), kChunk));
        DWORD written = 0;
        if (!calls.WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

}  // namespace

// The handles, and what a save learnt of the file.
struct FileSys::State {
    explicit State(std::string name) : fileName_(std::move(name)) {}

    std::string fileName_;  // as given
    std::wstring target_;   // \\?\ path of the file
    OwnedHandle file_;      // the file itself (reading, holding, or in place)
    OwnedHandle temp_;      // the new content, when written beside the file
    std::wstring tempPath_;
    bool existed_ = false;
    BY_HANDLE_FILE_INFORMATION held_{};  // the file as it was opened for the save
    std::vector<unsigned char> security_;  // its owner and access list
    std::uint64_t oldSize_ = 0;  // the length of the old content
    // Once the new content is in place: the file as written, learnt while it
    // was still held (written_), or not known.
    bool committed_ = false;
    bool writtenKnown_ = false;
    FileFacts written_;
};

namespace {

// What Windows tells of an open file for its stamp: the file index, the
// size and the change time (the last write where the file system keeps no
// change time), and the clock that stamps them. The volume's serial number
// is left out: asking it is a trip to the volume (under Wine, to another
// process) at every read and save, and the file at this path on another
// volume with the same index, length and change time to the 100 ns is not
// a file a user meets.
bool FactsOf(HANDLE file, FileFacts& facts) {
    const auto& calls = w32::Current();
    struct {
        LARGE_INTEGER IndexNumber;
    } internal{};  // FILE_INTERNAL_INFORMATION
    IO_STATUS_BLOCK status{};
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (calls.NtQueryInformationFile(file, &status, &internal, sizeof internal, FileInternalInformation) < 0 ||
        !calls.GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        !calls.GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
        return false;
    }
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    DWORD increment = 0, adjustment = 0;
    BOOL disabled = FALSE;
    if (!::GetSystemTimeAdjustment(&adjustment, &increment, &disabled) || increment == 0) {
        increment = 156250;  // the usual 15.625 ms
    }
    facts.volume = 0;
    facts.index = static_cast<std::uint64_t>(internal.IndexNumber.QuadPart);
    facts.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    facts.changed = basic.ChangeTime.QuadPart != 0 ? basic.ChangeTime.QuadPart : basic.LastWriteTime.QuadPart;
    facts.now = static_cast<std::int64_t>((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime);
    facts.tick = increment;
    facts.second = 10'000'000;  // FILETIME counts 100 ns
    return true;
}

// Learns the file as written from a handle that still holds it.
void Written(FileSys::State& s, HANDLE file) {
    s.committed_ = true;
    s.writtenKnown_ = FactsOf(file, s.written_);
}

enum class Renamed { Yes, Held, Unsupported, Failed };

// Renames the new file over the old one through its handle while the old one
// is still held.
Renamed RenameOverHeld(FileSys::State& s) {
    const std::size_t nameBytes = s.target_.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    // FileRenameInfoEx reads the first member as flags.
    const DWORD flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    std::memcpy(rename, &flags, sizeof flags);
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, s.target_.c_str(), nameBytes + sizeof(wchar_t));
    if (w32::Current().SetFileInformationByHandle(s.temp_.get(), kFileRenameInfoEx, rename,
                                                  static_cast<DWORD>(buffer.size()))) {
        return Renamed::Yes;
    }
    const DWORD error = ::GetLastError();
    if (Unsupported(error)) return Renamed::Unsupported;
    // A handle of another program that does not share delete.
    if (s.existed_ && HeldByAnother(error)) return Renamed::Held;
    return Renamed::Failed;
}

// Removes the new file, if any.
void RemoveNewFile(FileSys::State& s) {
    s.temp_.Close();
    if (!s.tempPath_.empty()) w32::Current().DeleteFileW(s.tempPath_.c_str());
    s.tempPath_.clear();
}

// Lets the file go and moves the new one over it, where the system cannot
// rename over a file that is held.
Placed MoveOver(FileSys::State& s) {
    const auto& calls = w32::Current();
    if (!calls.CloseHandle(s.temp_.release())) return Placed::Failed;
    if (s.file_.valid() && !calls.CloseHandle(s.file_.release())) return Placed::Failed;
    // Write-through: the call returns once the new name is on disk.
    if (calls.MoveFileExW(s.tempPath_.c_str(), s.target_.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        s.tempPath_.clear();
        // Nothing holds the file from here on, so another program may have
        // changed it before it could be looked at: not known, and the next
        // save reads it again.
        s.committed_ = true;
        return Placed::Yes;
    }
    if (!s.existed_ || !HeldByAnother(::GetLastError())) return Placed::Failed;
    // Another handle is open on the file: one that reads no content, or a
    // reader that came in after the file was let go. The file is taken again,
    // if it is still the one this save began with and nobody reads or
    // writes it now, and written in place.
    RemoveNewFile(s);
    s.file_ = calls.CreateFileW(s.target_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!s.file_.valid()) return Placed::Lost;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!calls.GetFileInformationByHandle(s.file_.get(), &info) || !SameFile(info, s.held_)) {
        s.file_.Close();
        return Placed::Lost;
    }
    s.oldSize_ = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return Placed::Refused;
}

bool Seek(FileSys::State& s, std::uint64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    return w32::Current().SetFilePointerEx(s.file_.get(), to, nullptr, FILE_BEGIN) != FALSE;
}

}  // namespace

FileSys::State* FileSys::NewState(const std::string& fileName) { return new State(fileName); }

void FileSys::Free::operator()(State* state) const { delete state; }

std::string FileSys::TargetName() const {
    const State& s = *state_;
    return Utf8Name(BaseNameOf(s.target_));
}

std::string FileSys::FoldName(const std::string& name) const { return Utf8Name(Upper(Wide(name))); }

std::string FileSys::FolderKey() const {
    const State& s = *state_;
    return Utf8Name(Upper(DirectoryOf(s.target_)));
}

// What the folder gave the new file: the same owner and access list as the
// old one's, or the old one keeps its own by being written in place.
Can FileSys::MakeLikeOld() {
    State& s = *state_;
    return SameSecurity(s.security_, SecurityOf(s.temp_.get())) ? Can::Yes : Can::No;
}

bool FileSys::WriteNew(std::string_view bytes) {
    State& s = *state_;
    return WriteAll(s.temp_.get(), bytes);
}

bool FileSys::HasNew() const {
    const State& s = *state_;
    return s.temp_.valid();
}

bool FileSys::FlushNew() {
    State& s = *state_;
    return w32::Current().FlushFileBuffers(s.temp_.get()) != FALSE;
}

bool FileSys::KeepsCopy() const { return true; }

bool FileSys::TakeBackNew(std::string&) { return false; }

void FileSys::RemoveNew() { RemoveNewFile(*state_); }

void FileSys::GiveUpReplacing() { RemoveNew(); }

bool FileSys::OpenRead(std::uint64_t& size) {
    State& s = *state_;
    const auto& calls = w32::Current();
    // Others may read the file while it is open here, but not write it; a
    // program that has it open for writing makes this open fail.
    const std::wstring path = LongPath(FullPath(Wide(s.fileName_)));
    if (path.empty()) return false;
    s.file_ = calls.CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!s.file_.valid()) return false;
    // Only the length: the volume's serial number, which the whole record
    // brings, costs a trip to the volume.
    FILE_STANDARD_INFO info{};
    if (!calls.GetFileInformationByHandleEx(s.file_.get(), FileStandardInfo, &info, sizeof info)) return false;
    size = static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
    return true;
}

bool FileSys::Read(char* buffer, std::size_t count, std::size_t& got) {
    State& s = *state_;
    const DWORD chunk = static_cast<DWORD>(std::min(count, kChunk));
    DWORD done = 0;
    if (!w32::Current().ReadFile(s.file_.get(), buffer, chunk, &done, nullptr)) return false;
    got = done;
    return true;
}

FileSys::Opened FileSys::OpenForSave() {
    State& s = *state_;
    const auto& calls = w32::Current();
    s.target_ = LongPath(FullPath(Wide(s.fileName_)));
    if (s.target_.empty()) return Opened::Failed;
    // Sharing delete lets the new file be renamed over this one while it is
    // held; nobody else may read or write it meanwhile.
    s.file_ = calls.CreateFileW(s.target_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!s.file_.valid()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return Opened::Missing;
        // Another instance reads or saves it, or another program has it open.
        return error == ERROR_SHARING_VIOLATION ? Opened::Busy : Opened::Failed;
    }
    s.existed_ = true;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!calls.GetFileInformationByHandle(s.file_.get(), &info)) return Opened::Failed;
    s.held_ = info;
    // A symbolic link stays a link: the file it leads to is the one replaced.
    const std::wstring final = LongPath(FinalPath(s.file_.get()));
    if (!final.empty()) s.target_ = final;
    // Windows refuses to open a read-only file for writing, but Wine run by
    // root does not; the attribute is the rule either way.
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) {
        return Opened::Failed;
    }
    s.oldSize_ = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return Opened::Yes;
}

void FileSys::RemoveLeftovers(const std::string& prefix, const std::string& ending,
                                  const std::function<bool(const std::string&)>& isLeftover) {
    State& s = *state_;
    const auto& calls = w32::Current();
    const std::wstring dir = DirectoryOf(s.target_);
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = dir + Wide(prefix) + L"*" + Wide(ending);
    const Search search(calls.FindFirstFileW(pattern.c_str(), &found));
    if (!search.valid()) return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            isLeftover(Utf8Name(found.cFileName))) {
            calls.DeleteFileW((dir + found.cFileName).c_str());
        }
    } while (calls.FindNextFileW(search.get(), &found));
}

Can FileSys::MayReplace() {
    State& s = *state_;
    if (s.held_.nNumberOfLinks > 1) return Can::No;
    if (s.held_.dwFileAttributes & kIdentityAttributes) return Can::No;
    if (HasOtherStreams(s.file_.get())) return Can::No;
    s.security_ = SecurityOf(s.file_.get());
    return s.security_.empty() ? Can::No : Can::Yes;
}

Created FileSys::CreateBeside(const std::string& name, bool likeOld) {
    State& s = *state_;
    const std::wstring path = DirectoryOf(s.target_) + Wide(name);
    const DWORD attributes = likeOld ? s.held_.dwFileAttributes & kKeptAttributes : 0;
    // Delete access: the new file is renamed into place through this handle;
    // reading its attributes: it is stamped through it once in place.
    s.temp_ = w32::Current().CreateFileW(path.c_str(), GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, 0,
                                         nullptr, CREATE_NEW,
                                         attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (s.temp_.valid()) {
        s.tempPath_ = path;
        return Created::Yes;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return Created::Exists;
    // The folder takes no new file, but the file itself may be written.
    if (error == ERROR_ACCESS_DENIED && s.existed_) return Created::Refused;
    return Created::Failed;
}

Placed FileSys::PutInPlace() {
    State& s = *state_;
    const auto& calls = w32::Current();
    switch (RenameOverHeld(s)) {
        case Renamed::Yes: {
            // The new file has the name; the old one is let go only now, and
            // the new one after it is on disk under that name, as
            // MOVEFILE_WRITE_THROUGH would have it.
            s.tempPath_.clear();
            const bool flushed = calls.FlushFileBuffers(s.temp_.get()) != FALSE;
            Written(s, s.temp_.get());
            const bool closed = calls.CloseHandle(s.temp_.release()) != FALSE;
            s.file_.Close();
            return flushed && closed ? Placed::Yes : Placed::NotDurable;
        }
        case Renamed::Held:
            // Another program has the file open in a way that lets the save
            // go on but keeps it from being replaced.
            return Placed::Refused;
        case Renamed::Unsupported: return MoveOver(s);
        case Renamed::Failed: break;
    }
    return Placed::Failed;
}

bool FileSys::Reserve(std::uint64_t length) {
    State& s = *state_;
    const auto& calls = w32::Current();
    if (length <= s.oldSize_) return true;
    FILE_ALLOCATION_INFO room{};
    room.AllocationSize.QuadPart = static_cast<LONGLONG>(length);
    if (calls.SetFileInformationByHandle(s.file_.get(), FileAllocationInfo, &room, sizeof room)) {
        return true;
    }
    if (!Unsupported(::GetLastError())) return false;
    // Where the room cannot be asked for as such, the file is made as long
    // as the new content instead, which takes the room as well; on failure
    // it ends where it did.
    if (Seek(s, length) && calls.SetEndOfFile(s.file_.get())) return true;
    if (Seek(s, s.oldSize_)) calls.SetEndOfFile(s.file_.get());
    return false;
}

bool FileSys::WriteInPlace(std::string_view content) {
    State& s = *state_;
    return Seek(s, 0) && WriteAll(s.file_.get(), content);
}

bool FileSys::FinishInPlace(std::uint64_t length) {
    State& s = *state_;
    const auto& calls = w32::Current();
    if (!Seek(s, length) || !calls.SetEndOfFile(s.file_.get())) return false;
    if (!calls.FlushFileBuffers(s.file_.get())) return false;
    Written(s, s.file_.get());
    return calls.CloseHandle(s.file_.release()) != FALSE;
}

bool FileSys::Facts(FileFacts& facts) const {
    const State& s = *state_;
    if (s.committed_) {
        if (s.writtenKnown_) facts = s.written_;
        return s.writtenKnown_;
    }
    return s.file_.valid() && FactsOf(s.file_.get(), facts);
}

bool FileSys::ReadHeld(std::string& content) {
    State& s = *state_;
    if (!s.file_.valid() || !Seek(s, 0)) return false;
    content.clear();
    content.reserve(static_cast<std::size_t>(s.oldSize_));
    std::vector<char> piece(1 << 16);
    for (;;) {
        DWORD done = 0;
        if (!w32::Current().ReadFile(s.file_.get(), piece.data(), static_cast<DWORD>(piece.size()), &done,
                                     nullptr)) {
            return false;
        }
        if (done == 0) return true;
        content.append(piece.data(), done);
    }
}

std::uint64_t NameNoise() {
    return (std::uint64_t{::GetCurrentProcessId()} << 32) ^ ::GetTickCount64();
}

}  // namespace platform
