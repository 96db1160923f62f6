/*
 * Keeps the real Windows calls in a constant table and hands out a separate, changeable copy.
 */
#include "platform/win32/Win32Calls.h"

namespace platform::win32 {

const Calls& System() {
    // Filled by position, in the order of the members of Calls; FlushFileBuffers and CloseHandle
    // share a signature, so swapping them would still compile.
    static const Calls calls = {
        ::CreateFileW,   ::GetFileInformationByHandle,
        ::GetFileInformationByHandleEx,
        ::NtQueryInformationFile,
        ::GetKernelObjectSecurity,
        ::ReadFile,      ::WriteFile,
        ::SetEndOfFile,  ::SetFilePointerEx,
        ::SetFileInformationByHandle,
        ::FlushFileBuffers,
        ::CloseHandle,   ::MoveFileExW,
        ::DeleteFileW,   ::FindFirstFileW,
        ::FindNextFileW, ::FindClose,
    };
    return calls;
}

Calls& Current() {
    static Calls calls = System();
    return calls;
}

}  // namespace platform::win32
