// Names the rows of a table-driven test (TEST_P), so that a failure names
// its case: the row's name, which may be plain words, becomes a test name of
// letters and digits, each word capitalised ("lone cr" -> "LoneCr").
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace testsupport {

inline std::string RowIdentifier(std::string_view name) {
    std::string id;
    bool wordStart = true;
    for (unsigned char c : name) {
        if (c == '\'') continue;  // "program's" is one word
        if (std::isalnum(c) && c < 0x80) {
            id += wordStart ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
            wordStart = false;
        } else {
            wordStart = true;
        }
    }
    return id;
}

// A row without a name of its own, named by its place in the table and what
// it holds: "3_CDirABC".
inline std::string NumberedRowIdentifier(std::size_t index, std::string_view text) {
    const std::string id = RowIdentifier(text);
    return std::to_string(index) + (id.empty() ? "" : "_" + id);
}

// A row's text in a test's listing, on one line and in ASCII: other bytes
// as \xNN.
inline void PrintRowText(std::string_view text, std::ostream* out) {
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            *out << static_cast<char>(c);
        } else {
            *out << "\\x" << kHex[c >> 4] << kHex[c & 0xF];
        }
    }
}

// For INSTANTIATE_TEST_SUITE_P: any row with a name member.
struct RowName {
    template <class Row>
    std::string operator()(const testing::TestParamInfo<Row>& info) const {
        return RowIdentifier(info.param.name);
    }
};

}  // namespace testsupport
