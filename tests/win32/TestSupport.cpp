// The test helpers of tests/support/TestSupport.h on Windows: a scratch
// directory in the user's temporary folder.
// Child processes are made with CreateProcessW (WinSupport.h) instead.
#include "support/TestSupport.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    previous_ = fs::current_path().string();
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path path = fs::temp_directory_path() /
                              ("tovlek-test-" + std::to_string(random()) + std::to_string(random()));
        if (::CreateDirectoryW(path.c_str(), nullptr)) {
            path_ = path.string();
            fs::current_path(path);
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch directory");
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
    // Read-only files cannot be removed until the attribute is gone.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    fs::remove_all(path_, ignored);
}

bool Exists(const std::string& path) {
    return ::GetFileAttributesW(fs::path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace testsupport
