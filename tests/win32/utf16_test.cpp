// The program's UTF-8 text as UTF-16 for the W functions: characters above
// U+FFFF as surrogate pairs, and what a byte that is not UTF-8 becomes.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "platform/win32/Utf16.h"
#include "support/Rows.h"

namespace {

struct Utf16Row {
    const char* name;
    std::string utf8;
    std::optional<char32_t> instead;
    std::wstring utf16;
};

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

}  // namespace
