// Starting a process under Wine for a test, for the test helpers and the
// window tests' launcher alike.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace testsupport {

// CreateProcessW, made again where Wine failed to start the process at all
// with error 1359 (ERROR_INTERNAL_ERROR; seen once in 3,000 starts here): up
// to three times, 100 ms apart, each failure said on stderr. Any other
// failure returns at once. Gives 0, or the last error.
inline DWORD StartProcess(const wchar_t* exe, std::wstring& command, BOOL inheritHandles,
                          STARTUPINFOW& startup, PROCESS_INFORMATION& process) {
    for (int attempt = 1;; ++attempt) {
        if (::CreateProcessW(exe, command.data(), nullptr, nullptr, inheritHandles, 0, nullptr,
                             nullptr, &startup, &process)) {
            return 0;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == 3) return error;
        std::fprintf(stderr, "CreateProcessW failed with error %lu, attempt %d of 3\n", error, attempt);
        ::Sleep(100);
    }
}

}  // namespace testsupport
