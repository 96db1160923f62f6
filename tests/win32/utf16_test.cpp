// The program's UTF-8 text as UTF-16 for the W functions and back:
// characters from U+10000 on as surrogate pairs, and what a byte that is not
// UTF-8, or a unit that is not UTF-16, becomes.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "platform/win32/Utf16.h"
#include "support/Rows.h"
#include "support/TestSupport.h"

namespace {

// Drives the UTF-8 to UTF-16 test, and its valid rows are read a second time in the opposite
// direction by GivesBackEveryValidText. A row therefore has to hold its text correctly in both
// encodings, unless it is one of those that test skips.
struct Utf16Row {
    const char* name;
    std::string utf8;
    // With nullopt one invalid byte empties the whole result; with a character, each invalid byte
    // becomes that character and the valid text around it stays.
    std::optional<char32_t> instead;
    std::wstring utf16;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Utf16Row.
void PrintTo(const Utf16Row& row, std::ostream* out) {
    *out << row.name << " \"";
    testsupport::PrintRowText(row.utf8, out);
    *out << '"';
}

const Utf16Row kUtf16Rows[] = {
    {"empty", "", std::nullopt, L""},
    {"ascii", "Tovlek", std::nullopt, L"Tovlek"},
    {"swedish letters", "S\xC3\xA4tt in \xC3\xA5", std::nullopt, L"S\u00E4tt in \u00E5"},
    {"three bytes", "\xE2\x82\xAC", std::nullopt, L"\u20AC"},
    {"last before surrogates", "\xEF\xBF\xBF", std::nullopt, L"\uFFFF"},
    {"first above the plane", "\xF0\x90\x80\x80", std::nullopt, {wchar_t(0xD800), wchar_t(0xDC00)}},
    {"surrogate pair", "\xF0\x9F\x92\xB0", std::nullopt, {wchar_t(0xD83D), wchar_t(0xDCB0)}},
    {"last code point", "\xF4\x8F\xBF\xBF", std::nullopt, {wchar_t(0xDBFF), wchar_t(0xDFFF)}},
    {"invalid byte refused", "tovlek\xE5.txt", std::nullopt, L""},
    {"overlong refused", "\xC0\xAF", std::nullopt, L""},
    {"invalid byte replaced", "a\xE5" "b", U'\uFFFD', L"a\uFFFDb"},
    {"each invalid byte replaced", "\xF0\x9F\x92" "a", U'\uFFFD', L"\uFFFD\uFFFD\uFFFDa"},
    {"valid kept beside replaced", "\xFF\xC3\xA5", U'\uFFFD', L"\uFFFD\u00E5"},
};

class Utf8ToUtf16 : public ::testing::TestWithParam<Utf16Row> {};

TEST_P(Utf8ToUtf16, IsTheTextOrWhatTheCallerSays) {
    const Utf16Row& row = GetParam();
    EXPECT_EQ(platform::win32::Utf8ToUtf16(row.utf8, row.instead), row.utf16);
}

INSTANTIATE_TABLE(Rows, Utf8ToUtf16, kUtf16Rows);

// Every valid row read back: UTF-16 to UTF-8 gives the UTF-8 it came from.
TEST(Utf16ToUtf8, GivesBackEveryValidText) {
    for (const Utf16Row& row : kUtf16Rows) {
        // Skips the rows that cannot be turned back: those with a replacement, and the refused
        // ones, whose UTF-16 is empty though their UTF-8 is not. The "empty" row stays in.
        if (row.instead || (row.utf16.empty() && !row.utf8.empty())) continue;
        SCOPED_TRACE(row.name);
        EXPECT_EQ(platform::win32::Utf16ToUtf8(row.utf16, std::nullopt), row.utf8);
        // A replacement character must make no difference to valid text.
        EXPECT_EQ(platform::win32::Utf16ToUtf8(row.utf16, U'\uFFFD'), row.utf8);
    }
}

// Holds what Utf16Row's table cannot: UTF-16 input with lone surrogates.
struct Utf8Row {
    const char* name;
    std::wstring utf16;
    std::optional<char32_t> instead;
    std::string utf8;
};

void PrintTo(const Utf8Row& row, std::ostream* out) { *out << row.name; }

// The first unit of each surrogate range; as a pair they spell U+10000.
constexpr wchar_t kHigh = wchar_t(0xD800), kLow = wchar_t(0xDC00);

// In "two highs then a low" the first high has no low after it and becomes EF BF BD, while the
// second still pairs with the low and gives F0 90 80 80.
const Utf8Row kUtf8Rows[] = {
    {"last before surrogates", L"\uFFFF", std::nullopt, "\xEF\xBF\xBF"},
    {"first above the plane", {kHigh, kLow}, std::nullopt, "\xF0\x90\x80\x80"},
    {"pair between letters", {L'a', wchar_t(0xD83D), wchar_t(0xDCB0), L'b'}, std::nullopt,
     "a\xF0\x9F\x92\xB0" "b"},
    {"last code point", {wchar_t(0xDBFF), wchar_t(0xDFFF)}, std::nullopt, "\xF4\x8F\xBF\xBF"},
    {"lone high refused", {L'a', kHigh, L'b'}, std::nullopt, ""},
    {"lone low refused", {L'a', kLow}, std::nullopt, ""},
    {"high at the end refused", {L'a', kHigh}, std::nullopt, ""},
    {"lone high replaced", {L'a', kHigh, L'b'}, U'\uFFFD', "a\xEF\xBF\xBD" "b"},
    {"high at the end replaced", {L'a', kHigh}, U'\uFFFD', "a\xEF\xBF\xBD"},
    {"two highs then a low", {kHigh, kHigh, kLow}, U'\uFFFD', "\xEF\xBF\xBD\xF0\x90\x80\x80"},
    {"low then high replaced one by one", {kLow, kHigh}, U'\uFFFD', "\xEF\xBF\xBD\xEF\xBF\xBD"},
};

class Utf16ToUtf8Rows : public ::testing::TestWithParam<Utf8Row> {};

TEST_P(Utf16ToUtf8Rows, IsTheTextOrWhatTheCallerSays) {
    const Utf8Row& row = GetParam();
    EXPECT_EQ(platform::win32::Utf16ToUtf8(row.utf16, row.instead), row.utf8);
}

INSTANTIATE_TEST_SUITE_P(Rows, Utf16ToUtf8Rows, ::testing::ValuesIn(kUtf8Rows), testsupport::RowName());

// A file named with characters from U+10000 on is made under the name
// Windows spells with their surrogate pairs, and read back by the same name.
TEST(Utf16, AFileNameAboveThePlaneIsMadeWithItsSurrogatePairs) {
    // The file names below are relative and the search expects a single entry, so this comes
    // before the save and lives until the end of the test.
    testsupport::ScratchDir dir;
    const std::string name = "\xF0\x90\x80\x80 \xF0\x9F\x92\xB0.txt";  // U+10000, U+1F4B0
    platform::TStringList saved;
    saved.Add("5");
    saved.SaveToFile(name);

    // Spelled unit by unit, so that the expected name does not rest on the conversion being
    // tested.
    const std::wstring expected = {kHigh, kLow, L' ', wchar_t(0xD83D), wchar_t(0xDCB0), L'.', L't', L'x', L't'};
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(L"*", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    std::vector<std::wstring> names;
    do {
        // The pattern * also matches the directory's own entries, which would upset the count.
        if (found.cFileName != std::wstring(L".") && found.cFileName != std::wstring(L"..")) {
            names.push_back(found.cFileName);
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    // Stops the test here if the count is wrong, as names[0] is read next.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0] == expected) << platform::win32::Utf16ToUtf8(names[0], U'?');

    platform::TStringList loaded;
    loaded.LoadFromFile(name);
    // Text() ends the line with CR LF, so the added "5" comes back as "5\r\n".
    EXPECT_EQ(loaded.Text(), "5\r\n");
}

}  // namespace
