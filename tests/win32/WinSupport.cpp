/*
 * Starts the running test executable again as a child that plays a registered role, and steers it
 * over two pipes. The parent's constructor builds a command line that RunChildRole in the child
 * takes apart to find the role. Bytes flow only from child to parent; in the other direction the
 * signal is the closing of the pipe, which ends WaitForRelease and turns Released true. A rename
 * over an open file, made through the system below Wine, stands apart from this.
 */
#include "WinSupport.h"

#include <map>
#include <stdexcept>
#include <string>

#include "StartProcess.h"

namespace testsupport {
namespace {

std::map<std::string, ChildRole>& Roles() {
    // Made on first use, so that a RegisterChildRole at namespace scope in another source file
    // finds the map whatever the order of static initialisation.
    static std::map<std::string, ChildRole> roles;
    return roles;
}

// Each char is widened on its own, with no decoding, so only ASCII comes through reliably.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// One command-line word, quoted as the C runtime reads it back.
std::wstring Quoted(const std::wstring& word) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote: one backslash and a quote become three
        // backslashes and a quote, while the one in C:\x stays single.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows, so trailing backslashes are doubled, or the last would escape it.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// Resetting the handle makes a second call harmless: Release runs in Wait and again in the
// destructor.
void CloseIfOpen(HANDLE& handle) {
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) ::CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}

}  // namespace

RegisterChildRole::RegisterChildRole(const char* name, ChildRole role) {
    Roles()[name] = std::move(role);
}

int RunChildRole(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) != "--child") return -1;
    const auto role = Roles().find(argv[2]);
    // 90 and 91 become the child's exit code if the caller returns them from main, so a role
    // should keep clear of both, and of -1.
    if (role == Roles().end()) return 90;
    try {
        return role->second(std::vector<std::string>(argv + 3, argv + argc));
    } catch (...) {
        return 91;
    }
}

void TellParent(char byte) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), &byte, 1, &written, nullptr);
}

bool Released() {
    DWORD available = 0;
    // The peek fails once the parent's end is closed; an empty pipe that is still open lets it
    // succeed.
    return !::PeekNamedPipe(::GetStdHandle(STD_INPUT_HANDLE), nullptr, 0, nullptr, &available,
                            nullptr);
}

bool RenameOverOpenFile(HANDLE file, const std::wstring& to) {
    // Windows refuses where a handle to the file replaced does not share
    // delete (handles that read no content aside): exactly when this open
    // is refused.
    const HANDLE probe = ::CreateFileW(to.c_str(), DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // With no file at the target there is nothing to refuse, and the rename goes on.
        if (error != ERROR_FILE_NOT_FOUND) {
            ::SetLastError(ERROR_SHARING_VIOLATION);
            return false;
        }
    } else {
        ::CloseHandle(probe);
    }
    // Wine gives the file's path on the system below; its rename(2) replaces
    // an open file, as Wine itself will not.
    using UnixName = char*(CDECL*)(LPCWSTR);
    const auto unixName = reinterpret_cast<UnixName>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    wchar_t from[32768];
    const DWORD length = ::GetFinalPathNameByHandleW(file, from, 32768, FILE_NAME_NORMALIZED);
    if (unixName == nullptr || length == 0 || length >= 32768) {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    char* const source = unixName(from);
    char* const target = unixName(to.c_str());
    // Stays -1 where no call is made. The raw system call gives a negative error number in the
    // result and leaves errno alone, so anything but 0 is failure.
    long long result = -1;
#if defined(__x86_64__)
    if (source != nullptr && target != nullptr) {
        constexpr long long kRename = 82;  // rename(2) on x86-64 Linux
        asm volatile("syscall"
                     : "=a"(result)
                     : "a"(kRename), "D"(source), "S"(target)
                     : "rcx", "r11", "memory");
    }
#endif
    if (source != nullptr) ::HeapFree(::GetProcessHeap(), 0, source);
    if (target != nullptr) ::HeapFree(::GetProcessHeap(), 0, target);
    if (result != 0) {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    return true;
}

void WaitForRelease() {
    char byte;
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got > 0) {
    }
}

ChildProcess::ChildProcess(const std::string& role, const std::vector<std::string>& args) {
    wchar_t exe[MAX_PATH];
    ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring command = Quoted(exe) + L" --child " + Quoted(Wide(role));
    for (const auto& arg : args) command += L" " + Quoted(Wide(arg));

    // Both ends start inheritable. If the child kept a copy of toChild_, closing the parent's
    // would never end its wait.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE childOut = INVALID_HANDLE_VALUE, childIn = INVALID_HANDLE_VALUE;
    if (!::CreatePipe(&fromChild_, &childOut, &inherit, 0) ||
        !::CreatePipe(&childIn, &toChild_, &inherit, 0)) {
        throw std::runtime_error("CreatePipe failed");
    }
    // Only the child's ends are inherited.
    ::SetHandleInformation(fromChild_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(toChild_, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    const DWORD error = StartProcess(exe, command, TRUE, startup, process_);
    // The parent's copy of the child's writing end must go, or reads from fromChild_ would not end
    // with the child.
    CloseIfOpen(childOut);
    CloseIfOpen(childIn);
    if (error != 0) {
        throw std::runtime_error("CreateProcessW failed, error " + std::to_string(error));
    }
}

ChildProcess::~ChildProcess() {
    Release();
    if (!ended_ && ::WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0) {
        ::TerminateProcess(process_.hProcess, 99);
        ::WaitForSingleObject(process_.hProcess, INFINITE);
    }
    CloseIfOpen(fromChild_);
    CloseIfOpen(process_.hThread);
    CloseIfOpen(process_.hProcess);
}

char ChildProcess::Heard() {
    char byte = 0;
    DWORD got = 0;
    // A child that tells a zero byte looks the same as one that ended.
    if (!::ReadFile(fromChild_, &byte, 1, &got, nullptr) || got != 1) return 0;
    return byte;
}

std::string ChildProcess::HeardToTheEnd() {
    std::string text;
    char buffer[256];
    DWORD got = 0;
    // Blocks while the child lives, so one held in WaitForRelease must be released first.
    while (::ReadFile(fromChild_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        text.append(buffer, got);
    }
    return text;
}

void ChildProcess::Release() { CloseIfOpen(toChild_); }

DWORD ChildProcess::Wait() {
    // Without this, a child in WaitForRelease and its parent would wait for each other.
    Release();
    ::WaitForSingleObject(process_.hProcess, INFINITE);
    ended_ = true;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.hProcess, &code);
    return code;
}

void ChildProcess::Kill() {
    ::TerminateProcess(process_.hProcess, 137);
    ::WaitForSingleObject(process_.hProcess, INFINITE);
    ended_ = true;
}

}  // namespace testsupport
