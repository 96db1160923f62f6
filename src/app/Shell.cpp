#include "app/Shell.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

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

// The character that starts at text[i] and how many bytes it takes. A valid
// UTF-8 sequence is its character; any other byte is one Windows-1252
// character, as a file name from a system that names files in that set
// reads.
std::pair<char32_t, std::size_t> NextCharacter(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07, least = 0x10000;
    }
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
        valid = (byte(i + k) & 0xC0) == 0x80;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    valid = valid && c >= least && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    if (valid) return {c, length};
    if (lead < 0x80) return {lead, 1};
    // One byte of Windows-1252: the character its conversion gives.
    return {NextCharacter(platform::AnsiToString(text.substr(i, 1)), 0).first, 1};
}

}  // namespace

String ApplicationTitle(std::string_view path) {
    const auto separator = path.find_last_of("/\\");
    std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
    name = name.substr(0, name.find('.'));
    String title;
    for (std::size_t i = 0; i < name.size();) {
        const auto [c, length] = NextCharacter(name, i);
        platform::AppendUtf8(title, i == 0 ? c : ToLower(c));
        i += length;
    }
    return title;
}

namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The start of the character at or before byte i.
std::size_t CharacterStart(std::string_view text, std::size_t i) {
    while (i > 0 && i < text.size() && IsContinuationByte(text[i])) --i;
    return i;
}

}  // namespace

String ErrorBoxText(const String& message) {
    const bool dot = !message.empty() && static_cast<unsigned char>(message.back()) > '.';
    String text;
    if (message.size() <= kErrorBoxWhole) {
        text.reserve(message.size() + 1);
        text = message;
    } else {
        const std::string_view whole = message;
        const std::size_t headEnd = CharacterStart(whole, kErrorBoxWhole - kErrorBoxTail);
        const std::size_t tailStart = CharacterStart(whole, whole.size() - kErrorBoxTail);
        const std::string_view left = whole.substr(headEnd, tailStart - headEnd);
        const auto characters = static_cast<std::size_t>(
            std::count_if(left.begin(), left.end(), [](char c) { return !IsContinuationByte(c); }));
        const String marker = "\n\n[... " + std::to_string(characters) + " characters not shown ...]\n\n";
        text.reserve(headEnd + marker.size() + (whole.size() - tailStart) + 1);
        text.append(whole.substr(0, headEnd)).append(marker).append(whole.substr(tailStart));
    }
    if (dot) text += '.';
    return text;
}

void StartShell(platform::TApplication& application) {
    application.Title = ApplicationTitle(platform::ExecutablePath());
    application.OnException = [&application](const platform::Exception& error) {
        platform::ShowErrorBox(application.Title, ErrorBoxText(error.Message));
    };
}

}  // namespace app
