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

// Gives the calling process a mount namespace of its own in which no mount
// is shared with any other namespace, so that what it mounts from then on
// is seen by no one else and goes with it. Works where "/" is no mount
// point (a chroot) too. Returns an empty text, or what failed.
std::string PrivateMounts();

// A file system of its own for a test that needs a property of one (ext4:
// attribute flags such as chattr +S, extended attributes, ACLs), whatever
// the system's temporary directory is on: a fresh ext4 image on a loop
// device, mounted in the test process's own mount namespace (PrivateMounts)
// on a folder of a scratch directory. The mounted folder is the current
// directory for the object's lifetime.
class Ext4Dir {
public:
    // An empty text, or why there can be no such file system here (no
    // privilege for mounts, no loop device, no mkfs.ext4): the test skips
    // with it. Any other failure throws.
    static std::string Unavailable();
    Ext4Dir();
    ~Ext4Dir();
    Ext4Dir(const Ext4Dir&) = delete;
    Ext4Dir& operator=(const Ext4Dir&) = delete;

    const std::string& path() const { return mounted_; }
    std::vector<std::string> Entries() const;

private:
    ScratchDir scratch_;
    std::string mounted_;
};

// Runs body in a forked child and returns its exit code, or 128 + the signal
// that ended it. With unprivileged set and the tests running as root, the
// child first becomes the user nobody, so that file permissions apply to it.
int RunInChild(const std::function<int()>& body, bool unprivileged = false);

// The user id that an unprivileged child runs as.
unsigned UnprivilegedUid();

}  // namespace testsupport
