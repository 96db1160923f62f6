// UTF-16, the text of the W functions; for the Windows backend's own use.
#pragma once

#include <string>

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

}  // namespace platform::win32
