// Splitting any bytes into lines: nothing is read past the end, every byte
// before the first NUL that is not a line end is kept in order, and the
// lines written out as a save writes them split back into the same lines.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/Classes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    platform::TStringList list;
    list.AddText(bytes);

    std::string kept;
    for (const char c : bytes.substr(0, bytes.find('\0'))) {
        if (c != '\r' && c != '\n') kept += c;
    }
    std::string joined;
    for (int i = 0; i < list.Count(); ++i) joined += list.Get(i);
    if (joined != kept) std::abort();

    platform::TStringList again;
    again.AddText(list.Text());
    if (again.Count() != list.Count()) std::abort();
    for (int i = 0; i < list.Count(); ++i) {
        if (again.Get(i) != list.Get(i)) std::abort();
    }
    if (again.Text() != list.Text()) std::abort();
    return 0;
}
