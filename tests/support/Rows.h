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

// The one naming rule of a table's rows. A row is named by its `name`
// member, in plain words ("lone cr") or already as an identifier; a row
// with no name of its own (a text to convert, a path) is described by a
// `RowText(row)` written beside its table and numbered by its place, since
// two texts may make the same identifier ("+" and "-" make none).
template <class Row>
concept NamedRow = requires(const Row& row) { std::string_view(row.name); };

template <class Row>
concept DescribedRow = !NamedRow<Row> && requires(const Row& row) { RowText(row); };

template <class Row>
    requires NamedRow<Row> || DescribedRow<Row>
std::string RowWords(const Row& row) {
    if constexpr (NamedRow<Row>) {
        return std::string(row.name);
    } else {
        return RowText(row);
    }
}

struct RowName {
    template <class Row>
    std::string operator()(const testing::TestParamInfo<Row>& info) const {
        if constexpr (NamedRow<Row>) {
            return RowIdentifier(info.param.name);
        } else {
            return NumberedRowIdentifier(info.index, RowText(info.param));
        }
    }
};

// A row in a test's listing and in a failure's message: its words, on one
// line in ASCII.
template <class Row>
    requires NamedRow<Row> || DescribedRow<Row>
void PrintTo(const Row& row, std::ostream* out) {
    PrintRowText(RowWords(row), out);
}

}  // namespace testsupport

// Runs a TEST_P fixture over every row of a table (an array or a container),
// named and printed by the rule above:
//
//   INSTANTIATE_TABLE(BalanceFile, LoadThenSave, kLoads);
//
// The rows' PrintTo is made visible where the rows are declared.
#define INSTANTIATE_TABLE(Suite, Fixture, rows) \
    using ::testsupport::PrintTo;               \
    INSTANTIATE_TEST_SUITE_P(Suite, Fixture, ::testing::ValuesIn(rows), ::testsupport::RowName())
