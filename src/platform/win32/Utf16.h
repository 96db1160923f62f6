// UTF-16, the text of the W functions; for the Windows backend's own use.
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

}  // namespace platform::win32
