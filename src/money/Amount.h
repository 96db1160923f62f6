// Amounts of whole kronor and their text forms.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/SysUtils.h"

namespace money {

using platform::String;

// Whole kronor, signed 32-bit. Arithmetic wraps around modulo 2^32.
using Amount = std::int32_t;

// balance + amount and balance - amount, wrapping around; never fail.
Amount plusa(Amount balance, Amount amount);
Amount minus(Amount balance, Amount amount);

// Decimal digits with a leading "-" when negative: 0, 350, -2147483648.
String AmountToText(Amount value);

// Leading spaces, then either an optional sign and decimal digits within the
// range of an Amount, or one of the prefixes $, x, X, 0x, 0X and at most 32
// bits of hexadecimal digits, taken as two's complement; nothing after.
// Anything else throws EConvertError "'text' is not a valid integer value",
// with the text exactly as given.
Amount TextToAmount(std::string_view text);

// The same rule without the error: whether text is an Amount, and if so its
// value in value. Every character the rule accepts is ASCII, so Windows-1252
// bytes convert exactly as the text they stand for.
bool TryTextToAmount(std::string_view text, Amount& value);

// The conversion error for a text that is not an Amount, given as
// Windows-1252 bytes; its message shows their characters. The message is
// built in one allocation, since the text may be as long as a file.
platform::EConvertError NotAnAmountInAnsi(std::string_view bytes);

}  // namespace money
