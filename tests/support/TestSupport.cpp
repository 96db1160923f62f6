/*
 * Gives a test a temporary working directory and runs code in a forked child that reports back
 * through its exit status. ScratchDir changes the current directory of the whole process and
 * restores the earlier one before deleting, so nested objects must end in reverse order.
 */
#include "support/TestSupport.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() : ScratchDir(fs::temp_directory_path().string()) {}

ScratchDir::ScratchDir(const std::string& parent) {
    previous_ = fs::current_path().string();
    std::string pattern = (fs::absolute(parent) / "tovlek-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // Unprivileged children work here too.
    ::chmod(path_.c_str(), 0777);
    fs::current_path(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
    // Make everything removable again, whatever a test did to it.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // chmod follows links, so a link is skipped to leave its target outside the directory
        // alone.
        if (!it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0777);
    }
    fs::remove_all(path_, ignored);
}

// lstat does not follow a link, so a dangling one still exists.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

unsigned UnprivilegedUid() { return 65534; }

int RunInChild(const std::function<int()>& body, bool unprivileged) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int code = 99;
        if (unprivileged && ::geteuid() == 0) {
            const gid_t gid = UnprivilegedUid();
            // Groups go first, since after setuid the child may no longer change them.
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 ||
                ::setuid(UnprivilegedUid()) != 0) {
                ::_exit(98);
            }
        }
        try {
            code = body();
        } catch (...) {
            code = 97;
        }
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by SIGKILL (9) gives 137.
    return 128 + WTERMSIG(status);
}

}  // namespace testsupport
