// Amounts: the conversion of text, the text form and the wrapping arithmetic.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <ostream>
#include <string>

#include "money/Amount.h"
#include "support/Rows.h"

namespace {

using money::Amount;

// One text and its outcome. An empty value means that the conversion must throw, which keeps a
// failure apart from a text that is worth 0.
struct ConversionCase {
    std::string text;
    std::optional<Amount> value;  // nullopt: not an Amount
};

// What the user may type, and what becomes of it.
const ConversionCase kConversions[] = {
    {"0", 0}, {"00", 0}, {"-0", 0}, {"+0", 0},
    {"007", 7},
    {"+5", 5},
    {"  42", 42},
    {"2147483647", INT32_MAX},
    {"00000000002147483647", INT32_MAX},
    {"-2147483648", INT32_MIN},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"$10", 16}, {"x10", 16}, {"X10", 16}, {"0x10", 16}, {"0X10", 16},
    {"$ff", 255}, {"$FF", 255}, {"$fF", 255},
    {" $5", 5},
    {"$7FFFFFFF", INT32_MAX},
    {"$80000000", INT32_MIN},
    {"$FFFFFFFF", -1},
    {"$0FFFFFFFF", -1},
    {"$000000000000001", 1},
    {"$100000000", std::nullopt},
    {"", std::nullopt},
    {" ", std::nullopt},
    {"-", std::nullopt}, {"+", std::nullopt}, {"$", std::nullopt},
    {"x", std::nullopt}, {"0x", std::nullopt},
    {"42 ", std::nullopt},
    {"4 2", std::nullopt},
    {"- 5", std::nullopt},
    {"+-5", std::nullopt},
    {"--5", std::nullopt},
    {"-$10", std::nullopt}, {"-0x10", std::nullopt}, {"+$10", std::nullopt},
    {"00x10", std::nullopt}, {"$-5", std::nullopt}, {"$ 5", std::nullopt},
    {"\t42", std::nullopt},
    {"12a", std::nullopt}, {"1.5", std::nullopt}, {"1,5", std::nullopt},
    {"1e3", std::nullopt}, {"1 000", std::nullopt}, {"0xg", std::nullopt},
    {"\xC3\xA5", std::nullopt},       // å as the window gives it
    {"5\xE5", std::nullopt},          // å as a Windows-1252 byte
    {std::string("4\0" "2", 3), std::nullopt},
};

// The brackets make an empty text and leading or trailing blanks visible in a row's name.
std::string RowText(const ConversionCase& c) { return "[" + c.text + "]"; }

class EachText : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(EachText, GivesItsValueOrTheError) {
    const ConversionCase& c = GetParam();
    // This asks whether a value is present, not whether it is nonzero, so the row {"0", 0} is
    // compared here as well.
    if (c.value) {
        EXPECT_EQ(money::TextToAmount(c.text), *c.value);
    } else {
        // Caught by hand because the message is checked too. ADD_FAILURE records a failure without
        // throwing, so a conversion that wrongly succeeds does not reach the handler.
        try {
            money::TextToAmount(c.text);
            ADD_FAILURE() << "no error";
        } catch (const platform::EConvertError& e) {
            // The whole text, untrimmed, between apostrophes.
            EXPECT_EQ(e.Message, "'" + c.text + "' is not a valid integer value");
        }
    }
}

INSTANTIATE_TABLE(AmountConversion, EachText, kConversions);

// 1 << 20 is 1048576 nines, far beyond the range of an Amount. The message must still hold every
// digit, so a fixed buffer or a shortened text would fail here.
TEST(AmountConversion, ErrorKeepsAVeryLongTextWhole) {
    const std::string text(1 << 20, '9');
    try {
        money::TextToAmount(text);
        FAIL() << "no error";
    } catch (const platform::EConvertError& e) {
        EXPECT_EQ(e.Message, "'" + text + "' is not a valid integer value");
    }
}

struct BoundariesAndSamplesRoundTripCase {
    Amount value;
    const char* text;
};

std::string RowText(const BoundariesAndSamplesRoundTripCase& c) { return c.text; }

// These texts must be in the exact form AmountToText writes, since they are checked in both
// directions; "007" converts to 7 but could not stand here. INT32_MIN is the edge case for the
// sign: its magnitude, 2147483648, does not fit a positive Amount.
const BoundariesAndSamplesRoundTripCase kBoundariesAndSamplesRoundTripCases[] = {
    {0, "0"}, {350, "350"}, {-50, "-50"}, {1, "1"}, {-1, "-1"},
    {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"},
    {INT32_MAX - 1, "2147483646"}, {INT32_MIN + 1, "-2147483647"},
};

class BoundariesAndSamplesRoundTrip
    : public ::testing::TestWithParam<BoundariesAndSamplesRoundTripCase> {};

TEST_P(BoundariesAndSamplesRoundTrip, Case) {
    const BoundariesAndSamplesRoundTripCase& c = GetParam();
    EXPECT_EQ(money::AmountToText(c.value), c.text);
    EXPECT_EQ(money::TextToAmount(c.text), c.value);
}

INSTANTIATE_TABLE(AmountText, BoundariesAndSamplesRoundTrip, kBoundariesAndSamplesRoundTripCases);

// plus is the expected balance + amount and minus the expected balance - amount, both wrapped to
// 32 bits.
struct WrapsAroundAtBothEndsCase {
    Amount balance, amount, plus, minus;
};

std::string RowText(const WrapsAroundAtBothEndsCase& c) {
    return std::to_string(c.balance) + " and " + std::to_string(c.amount);
}

// Results are taken modulo 2^32: INT32_MAX + 1 becomes INT32_MIN, and INT32_MIN twice adds up to
// -2^32, which is 0. Taking INT32_MIN from 0 would give 2147483648, one above INT32_MAX, so it
// wraps to INT32_MIN again.
const WrapsAroundAtBothEndsCase kWrapsAroundAtBothEndsCases[] = {
    {100, -50, 50, 150},
    {250, 300, 550, -50},
    {INT32_MAX, 1, INT32_MIN, INT32_MAX - 1},
    {INT32_MIN, 1, INT32_MIN + 1, INT32_MAX},
    {INT32_MIN, INT32_MIN, 0, 0},
    {0, INT32_MIN, INT32_MIN, INT32_MIN},
    {7, -1, 6, 8},  // $FFFFFFFF lowers a balance by one on deposit
};

class WrapsAroundAtBothEnds
    : public ::testing::TestWithParam<WrapsAroundAtBothEndsCase> {};

TEST_P(WrapsAroundAtBothEnds, Case) {
    const WrapsAroundAtBothEndsCase& c = GetParam();
    // Adds both operands to any failure below, which by itself would show only the results.
    SCOPED_TRACE(RowText(c));
    EXPECT_EQ(money::plusa(c.balance, c.amount), c.plus);
    EXPECT_EQ(money::minus(c.balance, c.amount), c.minus);
}

INSTANTIATE_TABLE(AmountArithmetic, WrapsAroundAtBothEnds, kWrapsAroundAtBothEndsCases);

}  // namespace
