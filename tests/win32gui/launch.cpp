// Starts a program with a show state of our choosing, as a shortcut or
// Explorer does, waits for it and passes its exit code on.
//
//   launch SHOW PROGRAM.exe    SHOW: a wShowWindow value, or "none" for no
//                              STARTF_USESHOWWINDOW at all
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "../win32/StartProcess.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: launch SHOW|none PROGRAM.exe\n");
        return 2;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (std::wcscmp(argv[1], L"none") != 0) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = static_cast<WORD>(std::wcstoul(argv[1], nullptr, 0));
    }
    std::wstring command = L"\"" + std::wstring(argv[2]) + L"\"";
    PROCESS_INFORMATION process{};
    if (const DWORD error = testsupport::StartProcess(argv[2], command, FALSE, startup, process)) {
        std::fprintf(stderr, "cannot start the program: error %lu\n", error);
        return 3;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
