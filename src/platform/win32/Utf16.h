// UTF-16, the text of the W functions, to and from the program's UTF-8; for
// the Windows backend's own use. Each caller says what text that is not
// valid becomes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/SysUtils.h"

namespace platform::win32 {

// Appends one character, given by its code point, as UTF-16: a surrogate
// pair above U+FFFF.
inline void AppendUtf16(std::wstring& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<wchar_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (c >> 10));
        out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    }
}

// UTF-8 text, read by NextUtf8, as UTF-16. Each byte that is not UTF-8
// becomes the character instead; without one, it makes the whole text empty.
inline std::wstring Utf8ToUtf16(std::string_view text, std::optional<char32_t> instead) {
    std::wstring wide;
    wide.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Character c = NextUtf8(text, i);
        if (!c.valid && !instead) return {};
        AppendUtf16(wide, c.valid ? c.codePoint : *instead);
        i += c.length;
    }
    return wide;
}

// UTF-16 text as UTF-8: a surrogate pair is one character above U+FFFF.
// Each unit that is not UTF-16 (a surrogate without its other half) becomes
// the character instead; without one, it makes the whole text empty.
inline String Utf16ToUtf8(std::wstring_view text, std::optional<char32_t> instead) {
    const auto isHigh = [](char32_t unit) { return unit >= 0xD800 && unit < 0xDC00; };
    const auto isLow = [](char32_t unit) { return unit >= 0xDC00 && unit < 0xE000; };
    String narrow;
    narrow.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = static_cast<char16_t>(text[i]);
        if (isHigh(c) && i + 1 < text.size() && isLow(static_cast<char16_t>(text[i + 1]))) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(text[++i]) - 0xDC00);
        } else if (isHigh(c) || isLow(c)) {
            if (!instead) return {};
            c = *instead;
        }
        AppendUtf8(narrow, c);
    }
    return narrow;
}

}  // namespace platform::win32
