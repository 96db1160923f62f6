#include "app/Shell.h"

#include <cstdint>

namespace app {
namespace {

// Lower case for the letters of Windows-1252, the program's character set;
// every other character is kept.
char32_t ToLower(char32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
    switch (c) {
        case 0x160: return 0x161;  // Š
        case 0x152: return 0x153;  // Œ
        case 0x17D: return 0x17E;  // Ž
        case 0x178: return 0xFF;   // Ÿ
        default: return c;
    }
}

// The length of the UTF-8 sequence that starts with lead.
std::size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Lower case for one UTF-8 character of up to two bytes (all that ToLower
// changes); longer ones are kept as they are.
String LowerCharacter(std::string_view character) {
    char32_t c = 0;
    if (character.size() == 1) {
        c = static_cast<unsigned char>(character[0]);
    } else if (character.size() == 2) {
        c = ((static_cast<unsigned char>(character[0]) & 0x1F) << 6) |
            (static_cast<unsigned char>(character[1]) & 0x3F);
    } else {
        return String(character);
    }
    String out;
    platform::AppendUtf8(out, ToLower(c));
    return out;
}

}  // namespace

String ApplicationTitle(std::string_view path) {
    const auto separator = path.find_last_of("/\\");
    std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
    name = name.substr(0, name.find('.'));
    String title;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length =
            std::min(SequenceLength(static_cast<unsigned char>(name[i])), name.size() - i);
        const std::string_view character = name.substr(i, length);
        title += i == 0 ? String(character) : LowerCharacter(character);
        i += length;
    }
    return title;
}

String ErrorBoxText(const String& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

void StartShell(platform::TApplication& application) {
    application.Title = ApplicationTitle(platform::ExecutablePath());
    application.OnException = [&application](const platform::Exception& error) {
        platform::ShowErrorBox(application.Title, ErrorBoxText(error.Message));
    };
}

}  // namespace app
