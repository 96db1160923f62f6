// Every text converts as the independent reading says: the same value, or
// the conversion error with the text in its message.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "AmountOracle.h"
#include "money/Amount.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto expected = oracle::Amount(text);
    try {
        const money::Amount value = money::TextToAmount(text);
        if (!expected || *expected != value) std::abort();
        // The text form reads back as the same value.
        if (money::TextToAmount(money::AmountToText(value)) != value) std::abort();
    } catch (const platform::EConvertError& error) {
        if (expected) std::abort();
        if (error.Message != "'" + text + "' is not a valid integer value") std::abort();
    }
    return 0;
}
