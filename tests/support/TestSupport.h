// Helpers shared by the tests: a scratch directory to work in, whole-file
// reads and writes, and child processes (optionally without root's powers).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A fresh directory that is the current directory for the object's lifetime.
class ScratchDir {
public:
    // Made in the system's temporary directory, or in parent when given.
    ScratchDir();
    explicit ScratchDir(const std::string& parent);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }

    // Names in the directory, sorted, "." and ".." left out.
    std::vector<std::string> Entries() const;

private:
    std::string path_;
    std::string previous_;
};

// Names in a directory, sorted, "." and ".." left out.
std::vector<std::string> Entries(const std::string& path);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// Writes bytes over an existing file from its start, in place, as some
// editors save: the same file, not a new one.
void OverwriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);

// UTF-8 text as Windows-1252 bytes; a character that Windows-1252 cannot
// hold becomes "?". A NUL stays a NUL.
std::string ToAnsi(std::string_view utf8);

// Runs body in a forked child and returns its exit code, or 128 + the signal
// that ended it. With unprivileged set and the tests running as root, the
// child first becomes the user nobody, so that file permissions apply to it.
int RunInChild(const std::function<int()>& body, bool unprivileged = false);

// The user id that an unprivileged child runs as.
unsigned UnprivilegedUid();

}  // namespace testsupport
