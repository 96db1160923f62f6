// The Windows calls through which the file stream reaches the disk.
//
// They are gathered in one table so that a test can make a single call fail
// the way Windows would (a full disk on a write, a rename that is refused),
// record what each call was given (paths, access and share modes, flags),
// and watch what the program does about it.
#pragma once

#include <windows.h>
#include <winternl.h>

namespace platform::win32 {

struct Calls {
    HANDLE(WINAPI* CreateFileW)(LPCWSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                DWORD flags, HANDLE templateFile);
    BOOL(WINAPI* GetFileInformationByHandle)(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);
    BOOL(WINAPI* GetFileInformationByHandleEx)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                               LPVOID info, DWORD size);
    // The file's index alone, without the volume's serial number.
    NTSTATUS(NTAPI* NtQueryInformationFile)(HANDLE file, PIO_STATUS_BLOCK status, PVOID info,
                                            ULONG size, FILE_INFORMATION_CLASS kind);
    BOOL(WINAPI* GetKernelObjectSecurity)(HANDLE object, SECURITY_INFORMATION wanted,
                                          PSECURITY_DESCRIPTOR descriptor, DWORD size,
                                          LPDWORD needed);
    BOOL(WINAPI* ReadFile)(HANDLE file, LPVOID buffer, DWORD count, LPDWORD done,
                           LPOVERLAPPED overlapped);
    BOOL(WINAPI* WriteFile)(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD done,
                            LPOVERLAPPED overlapped);
    BOOL(WINAPI* SetEndOfFile)(HANDLE file);
    BOOL(WINAPI* SetFilePointerEx)(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position,
                                   DWORD method);
    BOOL(WINAPI* SetFileInformationByHandle)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                             LPVOID info, DWORD size);
    BOOL(WINAPI* FlushFileBuffers)(HANDLE file);
    BOOL(WINAPI* CloseHandle)(HANDLE handle);
    BOOL(WINAPI* MoveFileExW)(LPCWSTR from, LPCWSTR to, DWORD flags);
    BOOL(WINAPI* DeleteFileW)(LPCWSTR name);
    HANDLE(WINAPI* FindFirstFileW)(LPCWSTR pattern, LPWIN32_FIND_DATAW found);
    BOOL(WINAPI* FindNextFileW)(HANDLE search, LPWIN32_FIND_DATAW found);
    BOOL(WINAPI* FindClose)(HANDLE search);
};

// The real calls.
const Calls& System();

// The calls in use; starts as System().
Calls& Current();

}  // namespace platform::win32
