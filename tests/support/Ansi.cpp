// Text as Windows-1252 bytes, for tests that check bytes the program shows
// or stores. The program itself only reads Windows-1252 (AnsiToString);
// this is its inverse, made from it.
#include <map>

#include "platform/SysUtils.h"
#include "support/TestSupport.h"

namespace testsupport {

std::string ToAnsi(std::string_view utf8) {
    // Each byte's character, as UTF-8, back to the byte.
    static const std::map<std::string, char> bytes = [] {
        std::map<std::string, char> map;
        for (int byte = 0; byte < 0x100; ++byte) {
            const char c = static_cast<char>(byte);
            map.emplace(platform::AnsiToString(std::string_view(&c, 1)), c);
        }
        return map;
    }();
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        // The longest character that Windows-1252 has takes three bytes.
        std::size_t length = 1;
        while (length <= 3 && i + length <= utf8.size() &&
               bytes.find(std::string(utf8.substr(i, length))) == bytes.end()) {
            ++length;
        }
        if (length > 3 || i + length > utf8.size()) {
            out += '?';
            ++i;
            continue;
        }
        out += bytes.at(std::string(utf8.substr(i, length)));
        i += length;
    }
    return out;
}

}  // namespace testsupport
