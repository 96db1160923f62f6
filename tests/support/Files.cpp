// The test helpers that are the same on every system: a scratch
// directory's entries and whole-file reads and writes.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/TestSupport.h"

namespace testsupport {

namespace fs = std::filesystem;

// The qualified name is needed: inside the class, plain Entries would find this member, which
// takes no argument.
std::vector<std::string> ScratchDir::Entries() const { return testsupport::Entries(path_); }

// The order in which a directory is read is unspecified, so the names are sorted to let tests
// compare whole lists.
std::vector<std::string> Entries(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Opening for both reading and writing neither creates nor empties the file, so a missing one is
// an error and old bytes past the new ones stay: "ab" over "12345" leaves "ab345".
void OverwriteFile(const std::string& path, const std::string& bytes) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write over " + path);
}

}  // namespace testsupport
