/*
 * Turns Windows-1252 bytes into UTF-8 text, reads UTF-8 back one character at a time, and gives
 * errors a form that can be shown. A byte becomes a code point in AnsiCharacter, and AppendUtf8
 * encodes that; NextUtf8 goes the other way and checks what it decodes. Nothing is remembered
 * between calls, so the functions can be called in any order.
 */
#include "platform/SysUtils.h"

#include <array>
#include <cstdint>
#include <new>

namespace platform {
namespace {

// Windows-1252 bytes 0x80 to 0x9F; the rest of the code page equals Latin-1.
// Unassigned bytes keep their own value as C1 controls.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

char32_t AnsiCharacter(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F) return kHighControls[byte - 0x80];
    return byte;
}

String JoinLines(const std::vector<String>& lines, std::string_view lineBreak) {
    String text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += lineBreak;
        text += lines[i];
    }
    return text;
}

// The lead byte's high bits tell the length and each later byte carries six bits: 0x20AC becomes
// E2 82 AC.
void AppendUtf8(String& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// i must be less than text.size(), since the lead byte is read unchecked.
Utf8Character NextUtf8(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return {lead, 1, true};
    // The lead byte gives the length, its payload and the least code point
    // of that length (anything less is overlong).
    std::size_t length = 0;
    char32_t c = 0;
    char32_t least = 0;
    // C0 and C1 could only start overlong forms, and F5 and up only values above 0x10FFFF, so they
    // keep length 0 and fail below.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07, least = 0x10000;
    }
    // Checking the room first keeps the loop from reading past the end of text.
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
        valid = IsUtf8Continuation(text[i + k]);
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, and is refused as overlong; ED A0 80 decodes to the
    // surrogate 0xD800.
    valid = valid && c >= least && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    if (valid) return {c, length, true};
    // A length of 1 lets a caller step past the bad byte and go on.
    return {lead, 1, false};
}

std::size_t AnsiToStringLength(std::string_view ansi) {
    std::size_t length = 0;
    for (const char c : ansi) {
        const char32_t cp = AnsiCharacter(static_cast<unsigned char>(c));
        // These limits must match AppendUtf8's. Three bytes are the most needed, as the table's
        // highest value is 0x2122.
        length += cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
    }
    return length;
}

void AppendAnsi(String& out, std::string_view ansi) {
    for (const char c : ansi) AppendUtf8(out, AnsiCharacter(static_cast<unsigned char>(c)));
}

String AnsiToString(std::string_view ansi) {
    String out;
    out.reserve(AnsiToStringLength(ansi));
    AppendAnsi(out, ansi);
    return out;
}

EOutOfMemory::EOutOfMemory() : Exception("Out of memory") {}

void PassCurrentError(const std::function<void(const Exception&)>& show) {
    try {
        // Throws the handled error again so that the handlers can sort it by type. The derived
        // types come before std::exception, which would otherwise take them too. An error thrown
        // by show itself passes on to the caller.
        throw;
    } catch (const Exception& error) {
        show(error);
    } catch (const std::bad_alloc&) {
        show(EOutOfMemory());
    } catch (const std::exception& error) {
        show(Exception(error.what()));
    } catch (...) {
        show(Exception("Unknown error"));
    }
}

EStringListError::EStringListError(int index)
    : Exception("List index out of bounds (" + std::to_string(index) + ")") {}

EFOpenError::EFOpenError(std::string_view fileName)
    : EFileStreamError("Cannot open file " + String(fileName)) {}

EFCreateError::EFCreateError(std::string_view fileName)
    : EFileStreamError("Cannot create file " + String(fileName)) {}

EWriteError::EWriteError() : EStreamError("Stream write error") {}

EReadError::EReadError() : EStreamError("Stream read error") {}

}  // namespace platform
