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
    const platform::Utf8Character c = platform::NextUtf8(text, i);
    if (c.valid) return {c.codePoint, c.length};
    return {platform::AnsiCharacter(static_cast<unsigned char>(text[i])), 1};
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

// The start of the character at or before byte i.
std::size_t CharacterStart(std::string_view text, std::size_t i) {
    while (i > 0 && i < text.size() && platform::IsUtf8Continuation(text[i])) --i;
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
            std::count_if(left.begin(), left.end(), [](char c) { return !platform::IsUtf8Continuation(c); }));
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
