// Helpers of the Windows tests: other programs, played by this test
// executable started again as a child process, and the roles they play.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A role that the test executable plays when started with
// "--child NAME ARGS...". It returns the child's exit code.
using ChildRole = std::function<int(const std::vector<std::string>& args)>;

// Registers a role at start-up: static RegisterChildRole r("name", fn);
struct RegisterChildRole {
    RegisterChildRole(const char* name, ChildRole role);
};

// In a child: runs the role named by argv, or returns -1 when argv does not
// ask for one.
int RunChildRole(int argc, char** argv);

// In a child: tells the parent one byte, e.g. that the child now holds the
// file ('1') or could not ('0').
void TellParent(char byte);

// In a child: waits until the parent releases it.
void WaitForRelease();

// In a child: whether the parent has released it (without waiting).
bool Released();

// Renames the open file over to (a full path) at once even while to is open,
// as Windows 10's rename with POSIX semantics does on NTFS: refused with
// ERROR_SHARING_VIOLATION where a handle to `to` does not share delete, and
// under Wine, which has no such rename, done by the rename of the system
// below. The handles stay valid.
bool RenameOverOpenFile(HANDLE file, const std::wstring& to);

// Another program: this executable in a role, in the current directory.
class ChildProcess {
public:
    ChildProcess(const std::string& role, const std::vector<std::string>& args = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The first byte the child tells, or 0 when it ended without one.
    char Heard();
    // Everything the child tells from here until it ends.
    std::string HeardToTheEnd();
    // Lets the child go on from WaitForRelease.
    void Release();
    // Waits for the child to end and gives its exit code.
    DWORD Wait();
    // Ends the child at once, as the task manager does.
    void Kill();

private:
    PROCESS_INFORMATION process_{};
    HANDLE fromChild_ = INVALID_HANDLE_VALUE;
    HANDLE toChild_ = INVALID_HANDLE_VALUE;
    bool ended_ = false;
};

}  // namespace testsupport
