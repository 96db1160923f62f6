// Windows-1252, the balance file's character set, as the program's text,
// and the program's one reading of UTF-8.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "platform/SysUtils.h"
#include "support/Rows.h"

namespace {

struct HighByte {
    const char* name;
    unsigned char byte;
    const char* utf8;  // the character, written out as UTF-8 bytes
};

// Bytes 80 to 9F, where Windows-1252 differs from Latin-1. The five that it
// leaves unassigned (81, 8D, 8F, 90, 9D) are the C1 controls of their own
// value, as Windows reads them.
const HighByte kHighBytes[] = {
    {"x80_Euro", 0x80, "\xE2\x82\xAC"},               // U+20AC
    {"x81_Unassigned", 0x81, "\xC2\x81"},             // U+0081
    {"x82_LowSingleQuote", 0x82, "\xE2\x80\x9A"},     // U+201A
    {"x83_FHook", 0x83, "\xC6\x92"},                  // U+0192
    {"x84_LowDoubleQuote", 0x84, "\xE2\x80\x9E"},     // U+201E
    {"x85_Ellipsis", 0x85, "\xE2\x80\xA6"},           // U+2026
    {"x86_Dagger", 0x86, "\xE2\x80\xA0"},             // U+2020
    {"x87_DoubleDagger", 0x87, "\xE2\x80\xA1"},       // U+2021
    {"x88_Circumflex", 0x88, "\xCB\x86"},             // U+02C6
    {"x89_PerMille", 0x89, "\xE2\x80\xB0"},           // U+2030
    {"x8A_SCaron", 0x8A, "\xC5\xA0"},                 // U+0160
    {"x8B_LeftAngleQuote", 0x8B, "\xE2\x80\xB9"},     // U+2039
    {"x8C_OE", 0x8C, "\xC5\x92"},                     // U+0152
    {"x8D_Unassigned", 0x8D, "\xC2\x8D"},             // U+008D
    {"x8E_ZCaron", 0x8E, "\xC5\xBD"},                 // U+017D
    {"x8F_Unassigned", 0x8F, "\xC2\x8F"},             // U+008F
    {"x90_Unassigned", 0x90, "\xC2\x90"},             // U+0090
    {"x91_LeftSingleQuote", 0x91, "\xE2\x80\x98"},    // U+2018
    {"x92_RightSingleQuote", 0x92, "\xE2\x80\x99"},   // U+2019
    {"x93_LeftDoubleQuote", 0x93, "\xE2\x80\x9C"},    // U+201C
    {"x94_RightDoubleQuote", 0x94, "\xE2\x80\x9D"},   // U+201D
    {"x95_Bullet", 0x95, "\xE2\x80\xA2"},             // U+2022
    {"x96_EnDash", 0x96, "\xE2\x80\x93"},             // U+2013
    {"x97_EmDash", 0x97, "\xE2\x80\x94"},             // U+2014
    {"x98_SmallTilde", 0x98, "\xCB\x9C"},             // U+02DC
    {"x99_TradeMark", 0x99, "\xE2\x84\xA2"},          // U+2122
    {"x9A_sCaron", 0x9A, "\xC5\xA1"},                 // U+0161
    {"x9B_RightAngleQuote", 0x9B, "\xE2\x80\xBA"},    // U+203A
    {"x9C_oe", 0x9C, "\xC5\x93"},                     // U+0153
    {"x9D_Unassigned", 0x9D, "\xC2\x9D"},             // U+009D
    {"x9E_zCaron", 0x9E, "\xC5\xBE"},                 // U+017E
    {"x9F_YDiaeresis", 0x9F, "\xC5\xB8"},             // U+0178
};

class Windows1252HighByte : public ::testing::TestWithParam<HighByte> {};

TEST_P(Windows1252HighByte, IsItsCharacter) {
    const HighByte& c = GetParam();
    const std::string byte(1, static_cast<char>(c.byte));
    EXPECT_EQ(platform::AnsiToString(byte), c.utf8);
    // The same between other bytes: each byte is one character on its own.
    EXPECT_EQ(platform::AnsiToString("a" + byte + "\xE5"), std::string("a") + c.utf8 + "\xC3\xA5");
}

INSTANTIATE_TABLE(AllOf80To9F, Windows1252HighByte, kHighBytes);

// The rest of the code page is Latin-1: every other byte is the character
// of its own value.
TEST(Windows1252, OtherBytesAreTheirOwnCharacter) {
    for (int byte = 0; byte < 0x100; ++byte) {
        if (byte >= 0x80 && byte <= 0x9F) continue;
        std::string expected;
        if (byte < 0x80) {
            expected = std::string(1, static_cast<char>(byte));
        } else {
            expected = {static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
        }
        EXPECT_EQ(platform::AnsiToString(std::string(1, static_cast<char>(byte))), expected)
            << "byte " << byte;
    }
}

// NextUtf8 at the start of a text: a well-formed sequence is its character;
// anything else is one byte, not valid, whose value it gives.
struct Utf8Row {
    const char* name;
    std::string text;
    bool valid;
    char32_t codePoint;
    std::size_t length;
};

void PrintTo(const Utf8Row& row, std::ostream* out) {
    *out << row.name << " \"";
    testsupport::PrintRowText(row.text, out);
    *out << '"';
}

const Utf8Row kUtf8Rows[] = {
    {"one byte", "a", true, U'a', 1},
    {"nul", std::string(1, '\0'), true, 0, 1},
    {"last of one byte", "\x7F", true, 0x7F, 1},
    {"two bytes", "\xC3\xA5", true, 0xE5, 2},
    {"least of two bytes", "\xC2\x80", true, 0x80, 2},
    {"three bytes", "\xE2\x82\xAC", true, 0x20AC, 3},
    {"least of three bytes", "\xE0\xA0\x80", true, 0x800, 3},
    {"last before surrogates", "\xED\x9F\xBF", true, 0xD7FF, 3},
    {"first after surrogates", "\xEE\x80\x80", true, 0xE000, 3},
    {"four bytes", "\xF0\x9F\x92\xB0", true, 0x1F4B0, 4},
    {"last code point", "\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4},
    {"followed by more", "\xC3\xA5\xC3\xA4", true, 0xE5, 2},
    {"overlong two bytes", "\xC1\xBF", false, 0xC1, 1},
    {"overlong nul", "\xC0\x80", false, 0xC0, 1},
    {"overlong three bytes", "\xE0\x9F\xBF", false, 0xE0, 1},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", false, 0xF0, 1},
    {"high surrogate", "\xED\xA0\x80", false, 0xED, 1},
    {"low surrogate", "\xED\xBF\xBF", false, 0xED, 1},
    {"above last code point", "\xF4\x90\x80\x80", false, 0xF4, 1},
    {"lead byte past four", "\xF5\x80\x80\x80", false, 0xF5, 1},
    {"truncated two bytes at end", "\xC3", false, 0xC3, 1},
    {"truncated four bytes at end", "\xF0\x9F\x92", false, 0xF0, 1},
    {"truncated before ascii", "\xE2\x82" "a", false, 0xE2, 1},
    {"lone continuation byte", "\x80", false, 0x80, 1},
    {"last continuation byte", "\xBF" "a", false, 0xBF, 1},
    {"windows 1252 a ring", "\xE5" "a", false, 0xE5, 1},
    {"byte ff", "\xFF", false, 0xFF, 1},
};

class Utf8Reading : public ::testing::TestWithParam<Utf8Row> {};

TEST_P(Utf8Reading, GivesTheCharacterOrOneInvalidByte) {
    const Utf8Row& row = GetParam();
    const platform::Utf8Character c = platform::NextUtf8(row.text, 0);
    EXPECT_EQ(c.valid, row.valid);
    EXPECT_EQ(static_cast<std::uint32_t>(c.codePoint), static_cast<std::uint32_t>(row.codePoint));
    EXPECT_EQ(c.length, row.length);
    // The same where the text starts later: i is where reading starts.
    const std::string later = "x" + row.text;
    const platform::Utf8Character atOne = platform::NextUtf8(later, 1);
    EXPECT_EQ(atOne.valid, row.valid);
    EXPECT_EQ(static_cast<std::uint32_t>(atOne.codePoint), static_cast<std::uint32_t>(row.codePoint));
    EXPECT_EQ(atOne.length, row.length);
    // A valid character written again is the same bytes.
    if (row.valid) {
        std::string written;
        platform::AppendUtf8(written, c.codePoint);
        EXPECT_EQ(written, row.text.substr(0, row.length));
    }
}

INSTANTIATE_TABLE(Rows, Utf8Reading, kUtf8Rows);

}  // namespace
