// Splitting any bytes into lines, in memory (AddText) and from a file
// (LoadFromFile), against a splitter of its own written straight from the
// rule of the balance file:
//
// - the text is the bytes up to the first NUL;
// - a line runs up to the next CR or LF or the end of the text;
// - after a line, one CR is skipped if it comes next, then one LF if that
//   comes next;
// - a text that ends right after a line break adds no empty line, and an
//   empty text gives no lines.
//
// Also: the lines written out as a save writes them split back into the
// same lines.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Classes.h"

namespace {

std::vector<std::string> SplitByTheRule(std::string_view bytes) {
    std::size_t end = 0;
    while (end < bytes.size() && bytes[end] != '\0') ++end;
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < end) {
        std::string line;
        while (at < end && bytes[at] != '\r' && bytes[at] != '\n') line += bytes[at++];
        lines.push_back(line);
        if (at < end && bytes[at] == '\r') ++at;
        if (at < end && bytes[at] == '\n') ++at;
    }
    return lines;
}

void Fail(const char* what) {
    std::fprintf(stderr, "lines_fuzzer: %s\n", what);
    std::abort();
}

void ExpectLines(const platform::TStringList& list, const std::vector<std::string>& expected,
                 const char* what) {
    if (list.Count() != static_cast<int>(expected.size())) Fail(what);
    for (int i = 0; i < list.Count(); ++i) {
        if (list.Get(i) != expected[static_cast<std::size_t>(i)]) Fail(what);
    }
}

// The file for LoadFromFile: a plain name in the current folder, as the
// balance file is, written anew for each input and removed after it, so that
// nothing is left behind but for an input that stops the run.
class ScratchFile {
public:
    explicit ScratchFile(std::string_view bytes)
        : name_("lines-fuzzer-" + std::to_string(::getpid()) + ".txt") {
        const int fd = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) Fail("cannot make the scratch file");
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) Fail("cannot write the scratch file");
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    ~ScratchFile() { ::unlink(name_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> expected = SplitByTheRule(bytes);

    platform::TStringList list;
    list.AddText(std::string(bytes));
    ExpectLines(list, expected, "AddText split differs from the rule");

    // A whole file, loaded into an empty list.
    const ScratchFile scratch(bytes);
    const std::string& file = scratch.name();
    platform::TStringList loaded;
    loaded.LoadFromFile(file);
    ExpectLines(loaded, expected, "LoadFromFile split differs from the rule");

    // A file loaded behind lines already in the list: each text is cut at
    // its own first NUL and split on its own.
    const std::string_view head = bytes.substr(0, size / 2);
    platform::TStringList both;
    both.AddText(std::string(head));
    both.LoadFromFile(file);
    std::vector<std::string> bothExpected = SplitByTheRule(head);
    for (const std::string& line : expected) bothExpected.push_back(line);
    ExpectLines(both, bothExpected, "LoadFromFile behind AddText differs from the rule");

    // A save of lines not yet asked for, all of them or all but the first.
    std::string saved;
    for (const std::string& line : expected) saved += line + "\r\n";
    platform::TStringList unread;
    unread.AddText(std::string(bytes));
    if (unread.Text() != saved) Fail("saved text of unread lines differs from the rule");
    platform::TStringList firstRead;
    firstRead.AddText(std::string(bytes));
    if (!expected.empty() && firstRead.Get(0) != expected[0]) Fail("first line differs from the rule");
    if (firstRead.Text() != saved) Fail("saved text of lines read in part differs from the rule");

    platform::TStringList again;
    again.AddText(list.Text());
    ExpectLines(again, expected, "saved lines do not split back into the same lines");
    if (again.Text() != list.Text()) Fail("saved text differs after a round trip");
    return 0;
}
