/*
 * Converts signed 32-bit amounts to and from text, and adds and subtracts them with wraparound.
 * Both parsers gather digits in a 64-bit accumulator, check the bound after each digit and write
 * the result only when the whole text has passed. TextToAmount turns a failed parse into an
 * exception; NotAnAmountInAnsi builds the same message for callers that parse Windows-1252 bytes
 * themselves.
 */
#include "money/Amount.h"

#include <charconv>
#include <utility>

namespace money {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the hexadecimal prefix at the start of rest, or 0.
std::size_t HexPrefixLength(std::string_view rest) {
    if (rest.empty()) return 0;
    if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X') return 1;
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) return 2;
    // A lone "0" ends here and is read as decimal, while "0x" alone leaves ParseHex no digits and
    // is refused.
    return 0;
}

bool ParseHex(std::string_view digits, Amount& value) {
    if (digits.empty()) return false;
    std::uint64_t bits = 0;
    for (const char c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0) return false;
        bits = bits * 16 + static_cast<std::uint64_t>(digit);
        // Checking at each digit keeps the next multiplication within 64 bits, however long the
        // text; leading zeros do not count against the limit.
        if (bits > 0xFFFFFFFFu) return false;
    }
    value = static_cast<Amount>(static_cast<std::uint32_t>(bits));
    return true;
}

bool ParseDecimal(std::string_view rest, Amount& value) {
    bool negative = false;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty()) return false;
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    std::uint64_t magnitude = 0;
    for (const char c : rest) {
        if (!IsDigit(c)) return false;
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
        if (magnitude > limit) return false;
    }
    const auto bits = static_cast<std::uint32_t>(magnitude);
    // Negating as unsigned lets the lowest amount through: for "-2147483648" bits is 0x80000000,
    // which 0u - bits leaves unchanged.
    value = static_cast<Amount>(negative ? 0u - bits : bits);
    return true;
}

}  // namespace

Amount plusa(Amount balance, Amount amount) {
    // Signed overflow would be undefined, so the sum is taken unsigned: 2147483647 + 1 gives
    // -2147483648.
    return static_cast<Amount>(static_cast<std::uint32_t>(balance) +
                               static_cast<std::uint32_t>(amount));
}

Amount minus(Amount balance, Amount amount) {
    return static_cast<Amount>(static_cast<std::uint32_t>(balance) -
                               static_cast<std::uint32_t>(amount));
}

String AmountToText(Amount value) {
    // The longest result, "-2147483648", has 11 characters, so to_chars cannot run out of room.
    char text[12];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return String(text, result.ptr);
}

bool TryTextToAmount(std::string_view text, Amount& value) {
    std::string_view rest = text;
    while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
    const std::size_t prefix = HexPrefixLength(rest);
    // Only the decimal branch takes a sign, so "-$10" and "$-10" both fail.
    return prefix > 0 ? ParseHex(rest.substr(prefix), value) : ParseDecimal(rest, value);
}

namespace {

constexpr std::string_view kNotAnAmountBefore = "'";
constexpr std::string_view kNotAnAmountAfter = "' is not a valid integer value";

}  // namespace

Amount TextToAmount(std::string_view text) {
    Amount value = 0;
    if (!TryTextToAmount(text, value)) {
        String message;
        message.reserve(kNotAnAmountBefore.size() + text.size() + kNotAnAmountAfter.size());
        message.append(kNotAnAmountBefore).append(text).append(kNotAnAmountAfter);
        throw platform::EConvertError(std::move(message));
    }
    return value;
}

platform::EConvertError NotAnAmountInAnsi(std::string_view bytes) {
    String message;
    // A non-ASCII byte can grow when converted, so the converted length is reserved, not
    // bytes.size().
    message.reserve(kNotAnAmountBefore.size() + platform::AnsiToStringLength(bytes) +
                    kNotAnAmountAfter.size());
    message.append(kNotAnAmountBefore);
    platform::AppendAnsi(message, bytes);
    message.append(kNotAnAmountAfter);
    return platform::EConvertError(std::move(message));
}

}  // namespace money
