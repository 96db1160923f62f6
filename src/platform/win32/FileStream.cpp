// The file stream on Windows: share modes for the sharing rules, and new
// content written to a file beside the old one, flushed, and moved over it
// for an all-at-once replace.
#include "platform/Classes.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <random>

namespace platform {
namespace {

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                             nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          length);
    return wide;
}

std::wstring FullPath(const std::wstring& path) {
    const DWORD length = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (length == 0) return path;
    std::wstring full(length, L'\0');
    const DWORD written = ::GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
    full.resize(written);
    return full;
}

std::wstring DirectoryOf(const std::wstring& fullPath) {
    const auto slash = fullPath.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : fullPath.substr(0, slash + 1);
}

std::wstring BaseNameOf(const std::wstring& fullPath) {
    const auto slash = fullPath.find_last_of(L"\\/");
    return slash == std::wstring::npos ? fullPath : fullPath.substr(slash + 1);
}

std::wstring RandomSuffix() {
    static std::mt19937_64 generator{std::random_device{}()};
    wchar_t text[17];
    std::swprintf(text, 17, L"%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

void CloseQuietly(HANDLE& handle) {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}

}  // namespace

class TFileStream::Handle {
public:
    Handle(std::string fileName, FileMode mode) : fileName_(std::move(fileName)) {
        if (mode == FileMode::OpenRead) {
            OpenForReading();
        } else {
            OpenForReplacing();
        }
    }

    ~Handle() {
        RemoveTemporary();
        CloseQuietly(file_);
    }

    std::uint64_t Size() const { return size_; }

    std::size_t Read(char* buffer, std::size_t count) {
        std::size_t done = 0;
        while (done < count) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
            DWORD got = 0;
            if (!::ReadFile(file_, buffer + done, chunk, &got, nullptr)) throw EReadError();
            if (got == 0) break;
            done += got;
        }
        return done;
    }

    void WriteBuffer(std::string_view bytes) {
        while (!bytes.empty()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            DWORD written = 0;
            if (!::WriteFile(temp_, bytes.data(), chunk, &written, nullptr) || written == 0) {
                RemoveTemporary();
                throw EWriteError();
            }
            bytes.remove_prefix(written);
        }
    }

    void Commit() {
        if (temp_ == INVALID_HANDLE_VALUE || !::FlushFileBuffers(temp_)) Fail();
        CloseQuietly(temp_);
        // The file was held without sharing until now; it is let go only to
        // be replaced.
        CloseQuietly(file_);
        if (!::MoveFileExW(tempPath_.c_str(), target_.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            Fail();
        }
        tempPath_.clear();
    }

private:
    [[noreturn]] void Fail() {
        RemoveTemporary();
        throw EWriteError();
    }

    void OpenForReading() {
        file_ = ::CreateFileW(Wide(fileName_).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file_ == INVALID_HANDLE_VALUE) throw EFOpenError(fileName_);
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(file_, &size)) {
            CloseQuietly(file_);
            throw EFOpenError(fileName_);
        }
        size_ = static_cast<std::uint64_t>(size.QuadPart);
    }

    void OpenForReplacing() {
        target_ = FullPath(Wide(fileName_));
        // Holding the file with no sharing keeps every other program out while
        // the save runs; a read-only file or one another program has open
        // refuses this open.
        file_ = ::CreateFileW(target_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file_ == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
            throw EFCreateError(fileName_);
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::wstring path =
                DirectoryOf(target_) + L"." + BaseNameOf(target_) + L"." + RandomSuffix() + L".tmp";
            temp_ = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
            if (temp_ != INVALID_HANDLE_VALUE) {
                tempPath_ = path;
                return;
            }
            if (::GetLastError() != ERROR_FILE_EXISTS) break;
        }
        CloseQuietly(file_);
        throw EFCreateError(fileName_);
    }

    void RemoveTemporary() {
        CloseQuietly(temp_);
        if (!tempPath_.empty()) ::DeleteFileW(tempPath_.c_str());
        tempPath_.clear();
    }

    std::string fileName_;  // as given, for messages
    std::wstring target_;   // full path of the file
    HANDLE file_ = INVALID_HANDLE_VALUE;
    HANDLE temp_ = INVALID_HANDLE_VALUE;
    std::wstring tempPath_;
    std::uint64_t size_ = 0;
};

TFileStream::TFileStream(std::string fileName, FileMode mode)
    : handle_(std::make_unique<Handle>(std::move(fileName), mode)) {}

TFileStream::~TFileStream() = default;

std::uint64_t TFileStream::Size() const { return handle_->Size(); }

std::size_t TFileStream::Read(char* buffer, std::size_t count) { return handle_->Read(buffer, count); }

void TFileStream::WriteBuffer(std::string_view bytes) { handle_->WriteBuffer(bytes); }

void TFileStream::Commit() { handle_->Commit(); }

}  // namespace platform
