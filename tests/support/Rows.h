// Names the rows of a table-driven test (TEST_P), so that a failure names
// its case: the row's name, which may be plain words, becomes a test name of
// letters and digits, each word capitalised ("lone cr" -> "LoneCr").
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace testsupport {

inline std::string RowIdentifier(std::string_view name) {
    std::string id;
    bool wordStart = true;
    for (unsigned char c : name) {
        if (std::isalnum(c) && c < 0x80) {
            id += wordStart ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
            wordStart = false;
        } else {
            wordStart = true;
        }
    }
    return id;
}

// For INSTANTIATE_TEST_SUITE_P: any row with a name member.
struct RowName {
    template <class Row>
    std::string operator()(const testing::TestParamInfo<Row>& info) const {
        return RowIdentifier(info.param.name);
    }
};

}  // namespace testsupport
